// The shared accessor pair of a data-member index: every custom type's
// getter and setter of its member at that index use the same two natives.
#pragma once

#include "runtime/value/vessa9_object.h"

struct AccessorPair {
  vessa9_func getter;  // answers the member's value
  vessa9_func setter;  // stores its argument into the member and answers it
};

AccessorPair vessa9_accessor_pair(uint32_t index);
