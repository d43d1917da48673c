// The runtime object shared by the benchmarks of one program.
#pragma once

#include "runtime/vessa9_runtime.h"

inline vessa9_runtime& benchRuntime() {
  static vessa9_runtime* rt = [] {
    auto* r = new vessa9_runtime(false);
    r->init();
    return r;
  }();
  return *rt;
}
