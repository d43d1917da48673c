// The sourcefile record: a compiled body's entry and the path it came from.
#pragma once

#include <string>

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

struct sourcefile {
  any hdr;
  vessa9_func entry;   // null in an empty sourcefile
  void* function;      // the code-generation function of a run-time compile, or null
  unistring_t* path;   // nonpool box owned by the object, or null
};

extern "C" {
// A new sourcefile in the thread's pool (outside the pools with a null slot)
// with the entry and, as its path, the zero-terminated UTF-8 text decoded
// without validation. The function field stays null.
sourcefile* prim_alloc_sourcefile(vessa_thread** slot, const char* path, vessa9_func entry);
}

// The sourcefile of UTF-8 text compiled with the run-time compiler's flags
// (kSourceAutoCollect, kSourcePlainText): the one made before for the same
// text and flags, whatever its path, or one compiled now, kept outside the
// pools for the life of the process. Null, with the compiler's message in
// failure, when the text does not compile. Any thread may call this.
sourcefile* compiledSourcefile(const std::string& text, const std::string& path, int flags, std::string& failure);
