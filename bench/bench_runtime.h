// The runtime object shared by the benchmarks of one program.
#pragma once

#include <cstdlib>

#include "runtime/registry/vessa9_runtime.h"

inline vessa9_runtime& benchRuntime() {
  static vessa9_runtime* rt = [] {
    // Without a home the runtime would search the machine's fixed paths.
    setenv("VESSA9_HOME", VESSA_BENCH_HOME, 0);
    auto* r = new vessa9_runtime(false);
    r->init();
    return r;
  }();
  return *rt;
}
