// The sourcefile record: a compiled body's entry and the path it came from.
#pragma once

#include "runtime/base_unistring.h"
#include "runtime/vessa9_object.h"

struct sourcefile {
  any hdr;
  vessa9_func entry;   // null in an empty sourcefile
  void* function;      // the code-generation function of a run-time compile, or null
  unistring_t* path;   // nonpool box owned by the object, or null
};
