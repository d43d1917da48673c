// The shared accessor pair of a data-member index: every custom type's
// getter and setter of its member at that index use the same two natives.
#pragma once

#include "runtime/value/vessa9_object.h"

struct AccessorPair {
  vessa9_func getter;  // answers the member's value
  vessa9_func setter;  // stores its argument into the member and answers it
};

AccessorPair vessa9_accessor_pair(uint32_t index);

// The offset in t's instances of the member whose getter (or setter) entry
// is, when the entry is the member's own accessor native and a store into
// t's instances needs nothing more than the store: generated code that holds
// a call's selection may then read or write the member itself. 0 otherwise.
uint32_t vessa9_accessor_offset(const struct type* t, vessa9_func entry, bool setter);
