// The runtime object shared by the tests of one test program.
#include "tests/unit/runtime/test_runtime.h"

#include <cstdlib>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

vessa9_runtime& testRuntime() {
  static vessa9_runtime* rt = [] {
    // Without a home the runtime would search the machine's fixed paths.
    setenv("VESSA9_HOME", VESSA_TEST_HOME, 0);
    auto* r = new vessa9_runtime(false);
    r->init();
    // The units run calls on threads of their own, not on the scheduler the
    // loader's thread needs: a missing name fails at once unless a test
    // installs a loader of its own.
    setLibraryLoader(nullptr);
    return r;
  }();
  return *rt;
}

TestThread::TestThread(uint32_t heaps) {
  testRuntime();
  thread_ = prim_alloc_object_pool(heaps);
  slot_ = thread_;
}

TestThread::~TestThread() { thread_->release(); }
