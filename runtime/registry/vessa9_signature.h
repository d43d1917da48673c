// Making signatures and member methods outside the pools.
#pragma once

#include "runtime/registry/vessa9_type.h"

// A member made from a signature: its entry, data and implementation kind.
member_method* vessa9_make_member(signature* s);
// A whole copy of a signature; the parameter array is shared.
signature* vessa9_copy_signature(const signature* s);
