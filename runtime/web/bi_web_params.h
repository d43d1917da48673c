// The natives of a request's parameters.
#pragma once

#include "runtime/value/vessa9_object.h"

// Whether v is an object whose type is the one named t: how the web natives
// tell the values of a request and of a reply apart.
inline bool webIsA(protean v, tag* t) { return vessa_is_object(v) && object_type(v)->name == t; }

// Registers web_param_first and web_param_text; the FastCGI family's
// registration calls it.
void web_params_init_builtins();
