// Script threads made by hand for the scheduler's and the parked transfers'
// tests: each starts at a chosen continuation and finds its probe, where it
// leaves what it saw for the test to check.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/value/vessa9_gc.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "tests/unit/runtime/test_runtime.h"

using SteadyClock = std::chrono::steady_clock;

struct Probe {
  fdData* record = nullptr;
  int32_t timeoutSeconds = -1;
  uint32_t size = 0;
  std::atomic<int> resumed{0};
  uint16_t status = 0;
  uint32_t done = 0;
  std::string bytes;
  bool onMain = false;
  bool onMainFlag = false;
  SteadyClock::time_point started;
  SteadyClock::time_point ended;
  std::atomic<bool> finished{false};
};

// Probes by index; a thread's capture carries its probe's index as self.
inline std::atomic<Probe*>* probeTable() {
  static std::atomic<Probe*> table[4096];
  return table;
}

// The probe's capture is the root of its thread: an entry that a failure
// reaches runs while the failing frame is still current, and finds it by the
// walk the unwinding took.
inline Probe* probeOf(vessa_thread** slot) {
  return probeTable()[vessa_unbox_int(segmentEnd((*slot)->current)->self)].load(std::memory_order_acquire);
}

// A script thread that starts at `start`, with one reference (the strand's,
// which prim_kill_worker drops) and no pipes.
inline vessa_thread* makeScriptThread(vessa9_func start, Probe* probe) {
  static std::atomic<int64_t> next{0};
  testRuntime();
  int64_t index = next.fetch_add(1) % 4096;
  probeTable()[index].store(probe, std::memory_order_release);
  vessa_thread* t = prim_alloc_object_pool(1);
  vessa_thread* slot = t;
  t->dispatch_params = prim_alloc_staticarray(&slot, 512);
  capture* c = prim_alloc_capture(&slot, 0, 0, 0, 0);
  c->entry = start;
  c->self = vessa_box_int(index);
  t->current = c;
  return t;
}

inline void startScriptThread(vessa9_func start, Probe* probe) {
  probe->started = SteadyClock::now();
  t_startScriptThread(makeScriptThread(start, probe));
}

// The end of a transfer as its completion continuation sees it.
inline void noteCompletion(vessa_thread** slot, Probe* p, bool ownsBuffer) {
  fdData* r = t_takePendingIO(*slot);
  p->status = r->status;
  p->done = r->done;
  if (ownsBuffer) {
    p->bytes.assign(reinterpret_cast<char*>(r->buffer), r->done);
    t_freeIOData(r);
  }
}

// Ends the script thread after recording where it ran.
inline void* finishProbe(vessa_thread** slot, Probe* p) {
  p->ended = SteadyClock::now();
  p->onMain = t_onMainThread();
  p->onMainFlag = ((*slot)->flags & thread_flag_on_main) != 0;
  p->resumed.fetch_add(1);
  p->finished.store(true, std::memory_order_release);
  return prim_kill_worker(slot);
}

// A continuation that finishes its thread's probe at once.
inline void* justFinish(vessa_thread** slot) { return finishProbe(slot, probeOf(slot)); }

template <class Done>
inline bool waitUntil(Done done, std::chrono::milliseconds limit) {
  auto deadline = SteadyClock::now() + limit;
  while (!done()) {
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  return waitUntil([&] { return flag.load(std::memory_order_acquire); }, limit);
}

// A thread's probe is finished just before prim_kill_worker lowers the count.
// Threads an earlier test left running may end meanwhile, so the count may
// fall below where it started.
inline bool liveWorkersReturnTo(int32_t count) {
  return waitUntil([&] { return globalRuntime->liveWorkerCount().load() <= count; }, std::chrono::seconds(5));
}

inline double secondsBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Makes a collector-registered thread of this test program the scheduler's
// main thread, once; it serves the main-only queue for the rest of the run.
inline void startMainThreadServer() {
  static bool started = [] {
    testRuntime();
    return vessa9_gc_start_thread([](void*) -> void* { t_runMainThread(); }, nullptr) == 0;
  }();
  (void)started;
}

// A pipe whose read end is a non-blocking in-process pipe record and whose
// write end stays a plain descriptor.
inline fdData* pipeReadRecord(int* writeEnd) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  fdData* r = fdData::make();
  r->fd = ends[0];
  r->family = fd_family_pipe;
  switchToNBIO(r->fd);
  *writeEnd = ends[1];
  return r;
}

// The descriptors the process has open.
inline int openDescriptors() {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  return count - 1;  // the directory's own descriptor
}

// Records an earlier test left behind (a caller's reply pipe goes with its
// last holder) may close meanwhile, so the count may fall below where it
// started; a leak of the test's own leaves it above.
inline bool descriptorsReturnTo(int count) {
  return waitUntil([&] { return openDescriptors() <= count; }, std::chrono::seconds(5));
}
