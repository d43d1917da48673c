// Linked into compiled test programs with -Wl,--wrap=vessa9_run: the
// program's own call of vessa9_run lands here, once the runtime is
// initialised, and test_print is registered before the run list starts.
#include <cstdint>

#include "runtime/vessa9_entry_points.h"
#include "tests/support/test_print.h"

extern "C" int32_t __real_vessa9_run(vessa9_func* runFuncs, int32_t count, int32_t argc, char** argv);

extern "C" int32_t __wrap_vessa9_run(vessa9_func* runFuncs, int32_t count, int32_t argc, char** argv) {
  registerTestPrint();
  return __real_vessa9_run(runFuncs, count, argc, argv);
}
