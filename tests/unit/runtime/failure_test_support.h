// What the tests of failures, dispatch failures, keywords and creators share:
// a log of the hand-written continuations that ran, types made once per
// process, and the error state the core library's fail recorded.
#pragma once

#include <string>
#include <vector>

#include "runtime/text/vessa9_text.h"
#include "tests/support/core_library.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

inline std::vector<std::string>& events() {
  static std::vector<std::string> list;
  return list;
}

// The registered type of that name, made (derived from parent) on first use.
inline struct type* namedType(const char16_t* name, tag* parent = nullptr) {
  tag* t = T(name);
  return t->type_index ? testRuntime().prototype(t->type_index)->type : makeType(name, parent);
}

// Runs continuations from next until one answers null (the root's entry).
inline void runOn(vessa_thread** slot, void* next) {
  while (next) next = reinterpret_cast<vessa9_func>(next)(slot);
}

inline int64_t errorCode(const vessa_thread* t) { return vessa_unbox_int(errorStateValue(t, u"_error_code")); }

inline std::string errorMessage(const vessa_thread* t) {
  protean m = errorStateValue(t, u"_error_msg");
  return m ? as_object<vessa_string>(m)->text.toString() : "<none>";
}
