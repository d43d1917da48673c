// The runtime's one road to the compiler stages: source text compiled while
// the program runs into an entry the JIT has made machine code of.
#pragma once

#include <string>

#include "runtime/vessa9_object.h"

enum : int {
  kSourceAutoCollect = 1,  // the body collects its output
  kSourcePlainText = 4,    // the text begins in plain-text (template) mode
};

struct vessa9_compiled_source {
  vessa9_func entry = nullptr;  // null after a failure
  std::string failure;          // the failure's message, from the first error of the stage that failed
};

// Parses the UTF-8 text under the path's name and transforms it without a
// lock, then generates and JIT-compiles it under the engine lock. Failures:
// "Parser error. <path>: <notice> line: <n>, col: <m>" for the parser and the
// transformer, "Compiler error. ..." in the same form for the code generator
// (a failing compile-time include among them).
vessa9_compiled_source vessa9_compile_source(const std::string& text, const std::string& path, int flags);
