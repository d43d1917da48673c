// The runtime object shared by the tests of one test program.
#pragma once

#include "runtime/registry/vessa9_runtime.h"
#include "runtime/threads/vessa9_thread.h"

// Initialises the runtime on first use.
vessa9_runtime& testRuntime();

// A script-thread record with its own pool, released when the holder goes.
class TestThread {
 public:
  explicit TestThread(uint32_t heaps = 1);
  ~TestThread();
  TestThread(const TestThread&) = delete;
  TestThread& operator=(const TestThread&) = delete;

  vessa_thread** slot() { return &slot_; }
  gc_pool& pool() { return thread_->pool; }
  vessa_thread* thread() { return thread_; }

 private:
  vessa_thread* thread_;
  vessa_thread* slot_;
};
