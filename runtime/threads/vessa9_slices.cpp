// Time slices: the record of the script thread each OS thread runs, the
// tick that marks a slice over and hears the ready waits no idle worker is
// there to hear, and ends asked from outside a script thread.
#include "runtime/threads/vessa9_slices.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/base_unistring.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_ready_waits.h"
#include "runtime/threads/vessa9_wait_ends.h"

namespace {

// One per OS thread that runs script threads. The spin lock guards running
// against the tick, which sets the word of the thread it finds there; the
// reference the record holds keeps that thread alive meanwhile, even once
// it parked and another OS thread took it.
struct slice_record {
  std::atomic<bool> busy{false};
  vessa_thread* running = nullptr;
  uint64_t takes = 0;
  // The tick's own: the takes it saw last and its ticks since they changed.
  uint64_t seenTakes = 0;
  int32_t ticksRunning = 0;

  void lock() {
    while (busy.exchange(true, std::memory_order_acquire)) {
    }
  }
  void unlock() { busy.store(false, std::memory_order_release); }
};

struct tick_hold {
  void (*fn)(void*);
  void* arg;
  int32_t count;
};

// Never destroyed: OS threads use them until the process ends.
std::mutex& sliceRecordsLock = *new std::mutex;
std::vector<slice_record*>& sliceRecords = *new std::vector<slice_record*>;
thread_local slice_record* tSliceRecord = nullptr;

// The tick's thread runs while it has work and otherwise waits on wake;
// idle says that it waits, so that only then do pushes take its lock.
std::mutex& tickLock = *new std::mutex;
std::condition_variable& tickWake = *new std::condition_variable;
std::vector<tick_hold>& tickHolds = *new std::vector<tick_hold>;
std::atomic<bool> tickStarted{false};
bool tickWoken = false;
std::atomic<bool> tickIdle{false};

slice_record* ownSliceRecord() {
  if (!tSliceRecord) {
    tSliceRecord = new slice_record;
    std::lock_guard<std::mutex> lock(sliceRecordsLock);
    sliceRecords.push_back(tSliceRecord);
  }
  return tSliceRecord;
}

// With tickLock held.
bool tickHasWork() { return !tickHolds.empty() || t_readyThreadsWaiting() || t_readyWaitsUnheard(); }

// Marks the threads that have run a whole slice since the last take, when
// another thread waits for a worker.
void markSlicesOver(bool othersWait, bool fresh) {
  constexpr int32_t kTicks = kSliceMilliseconds / kSliceTickMilliseconds;
  std::lock_guard<std::mutex> lock(sliceRecordsLock);
  for (slice_record* r : sliceRecords) {
    r->lock();
    if (fresh || !r->running || r->takes != r->seenTakes) {
      r->seenTakes = r->takes;
      r->ticksRunning = 0;
    } else if (++r->ticksRunning >= kTicks && othersWait) {
      std::atomic_ref<uint64_t>(r->running->interrupts).fetch_or(thread_interrupt_slice, std::memory_order_release);
    }
    r->unlock();
  }
}

void tickOnce(bool fresh) {
  if (t_readyWaitsUnheard()) t_hearReadyWaitsNow();
  markSlicesOver(t_readyThreadsWaiting(), fresh);
  std::vector<tick_hold> holds;
  {
    std::lock_guard<std::mutex> lock(tickLock);
    holds = tickHolds;
  }
  for (const tick_hold& h : holds) h.fn(h.arg);
}

[[noreturn]] void tickLoop() {
  bool fresh = true;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceTickMilliseconds));
    tickOnce(fresh);
    fresh = false;
    std::unique_lock<std::mutex> lock(tickLock);
    if (tickHasWork()) continue;
    tickIdle.store(true);
    while (!tickWoken && !tickHasWork()) tickWake.wait(lock);
    tickWoken = false;
    tickIdle.store(false);
    // Whatever ran while the tick slept started its slice unseen.
    fresh = true;
  }
}

// Starts the tick's thread, or wakes it; tickLock held.
void wakeTickLocked() {
  if (!tickStarted.load()) {
    tickStarted.store(true);
    std::thread(&tickLoop).detach();
    return;
  }
  tickWoken = true;
  tickWake.notify_one();
}

}  // namespace

void t_sliceTaken(vessa_thread* t) {
  slice_record* r = ownSliceRecord();
  t->retain();
  std::atomic_ref<uint64_t>(t->interrupts).fetch_and(~thread_interrupt_slice, std::memory_order_relaxed);
  r->lock();
  vessa_thread* before = r->running;
  r->running = t;
  ++r->takes;
  r->unlock();
  if (before) before->release();
}

void t_sliceLeft() {
  slice_record* r = tSliceRecord;
  if (!r || !r->running) return;
  r->lock();
  vessa_thread* before = r->running;
  r->running = nullptr;
  ++r->takes;
  r->unlock();
  before->release();
}

void t_sliceTickWanted() {
  if (tickIdle.load()) {
    std::lock_guard<std::mutex> lock(tickLock);
    wakeTickLocked();
    return;
  }
  if (tickStarted.load()) return;
  std::lock_guard<std::mutex> lock(tickLock);
  if (!tickStarted.load()) wakeTickLocked();
}

void t_sliceHoldTick(void (*fn)(void*), void* arg) {
  std::lock_guard<std::mutex> lock(tickLock);
  auto held = std::find_if(tickHolds.begin(), tickHolds.end(),
                           [&](const tick_hold& h) { return h.fn == fn && h.arg == arg; });
  if (held != tickHolds.end()) {
    ++held->count;
    return;
  }
  tickHolds.push_back({fn, arg, 1});
  wakeTickLocked();
}

void t_sliceReleaseTick(void (*fn)(void*), void* arg) {
  std::lock_guard<std::mutex> lock(tickLock);
  auto held = std::find_if(tickHolds.begin(), tickHolds.end(),
                           [&](const tick_hold& h) { return h.fn == fn && h.arg == arg; });
  if (held != tickHolds.end() && --held->count == 0) tickHolds.erase(held);
}

void t_requestThreadEnd(vessa_thread* t, int32_t code, std::string message) {
  delete t->end_request.exchange(new thread_end_request{code, std::move(message)}, std::memory_order_acq_rel);
  std::atomic_ref<uint64_t>(t->interrupts).fetch_or(thread_interrupt_end, std::memory_order_seq_cst);
  t_cutWaitsForEnd(t);
}

void t_cancelThreadEnd(vessa_thread* t) {
  std::atomic_ref<uint64_t>(t->interrupts).fetch_and(~thread_interrupt_end, std::memory_order_relaxed);
  delete t->end_request.exchange(nullptr, std::memory_order_acq_rel);
}

namespace {
// The failure of the end asked of the thread, taken; null when none is.
void* raiseAskedEnd(vessa_thread** slot) {
  thread_end_request* asked = (*slot)->end_request.exchange(nullptr, std::memory_order_acq_rel);
  if (!asked) return nullptr;
  unistring_t message;
  message.appendC(asked->message.c_str(), static_cast<uint32_t>(asked->message.size()));
  const int32_t code = asked->code;
  delete asked;
  return raiseFailure(slot, code, std::move(message));
}
}  // namespace

void* t_failAskedEnd(vessa_thread** slot) {
  std::atomic_ref<uint64_t>((*slot)->interrupts).fetch_and(~thread_interrupt_end, std::memory_order_acquire);
  return raiseAskedEnd(slot);
}

extern "C" void* prim_slice_over(vessa_thread** slot, vessa9_func resume) {
  vessa_thread* t = *slot;
  const uint64_t word = std::atomic_ref<uint64_t>(t->interrupts).exchange(0, std::memory_order_acquire);
  if (word & thread_interrupt_collect) t->pool.collect_if_outgrown();
  if (word & thread_interrupt_end) {
    if (void* failure = raiseAskedEnd(slot)) return failure;
  }
  if (!(word & (thread_interrupt_slice | thread_interrupt_end))) return reinterpret_cast<void*>(resume);
  // Behind every thread that is ready now; this OS thread must not touch the
  // record once it is queued.
  t->resume = resume;
  t_pushWorkerTask(t);
  return reinterpret_cast<void*>(&prim_yield_worker);
}

void t_slicesForkPrepare() {
  tickLock.lock();
  sliceRecordsLock.lock();
}

void t_slicesForkParent() {
  sliceRecordsLock.unlock();
  tickLock.unlock();
}

void t_slicesForkChild() {
  // The other OS threads are gone with their records; the threads those held
  // keep the references, as the rest of their state stays the parent's.
  sliceRecords.clear();
  if (tSliceRecord) sliceRecords.push_back(tSliceRecord);
  new (&tickWake) std::condition_variable;
  tickStarted.store(false);
  tickWoken = false;
  tickIdle.store(false);
  sliceRecordsLock.unlock();
  tickLock.unlock();
}
