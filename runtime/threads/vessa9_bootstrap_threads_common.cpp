// The scheduler's queues: the worker queue and the main-only queue with the
// pop rules that pick a taken thread's continuation, and the trampoline that
// workers and the process main thread run over them.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/threads/vessa9_arena_trim.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_ready_waits.h"
#include "runtime/threads/vessa9_wait_ends.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"

namespace {

struct task_event {
  std::mutex mutex;
  std::condition_variable condition;
};

// A singly linked list through the threads' queue links, first in first out.
struct ThreadQueue {
  vessa_thread* head = nullptr;
  vessa_thread* tail = nullptr;

  void append(vessa_thread* t) {
    t->queue_next = nullptr;
    if (tail)
      tail->queue_next = t;
    else
      head = t;
    tail = t;
  }
  vessa_thread* take() {
    vessa_thread* t = head;
    head = t->queue_next;
    if (!head) tail = nullptr;
    t->queue_next = nullptr;
    return t;
  }
};

// Guards both queues; workers wait on its condition. Never destroyed: the
// threads wait on it until the process ends, and a condition destroyed
// under its waiters blocks the exit.
task_event& workerTaskEvent = *new task_event;
// The main thread waits on a condition of its own, so that a push onto the
// main-only queue wakes it for sure instead of some worker.
std::condition_variable& mainTaskCondition = *new std::condition_variable;
bool mainWaiting = false;
// Workers waiting on the readiness set, and the wake-ups sent to them that
// none has taken yet: a push sends one only while some waiter has none.
std::atomic<int32_t> idleOnSet{0};
std::atomic<int32_t> wakesSent{0};
ThreadQueue globalQueueOutPtr;
ThreadQueue globalQueueMainOutPtr;
// OS threads running a native call on their own script thread's behalf
// instead of handing it off, and whether any thread ever asked for the main
// thread only (from then on the main thread runs none: only it serves them).
std::atomic<int32_t> nativeCallsHere{0};
std::atomic<bool> mainOnlyWanted{false};

thread_local bool tOnMain = false;

}  // namespace

bool t_onMainThread() { return tOnMain; }

void t_pushWorkerTask(vessa_thread* thread) {
  bool toMain = thread->flags & thread_flag_main_only;
  if (toMain && !mainOnlyWanted.load(std::memory_order_relaxed)) mainOnlyWanted.store(true);
  const bool onSet = t_readyWaitsOpen();
  thread->armed.store(nullptr, std::memory_order_relaxed);
  bool wakeMain;
  bool wakeOnSet = false;
  {
    std::lock_guard<std::mutex> lock(workerTaskEvent.mutex);
    if (thread->pending_io) thread->pending_io->waiting = nullptr;
    (toMain ? globalQueueMainOutPtr : globalQueueOutPtr).append(thread);
    wakeMain = mainWaiting;
    if (!toMain && onSet && idleOnSet.load() > wakesSent.load()) {
      wakesSent.fetch_add(1);
      wakeOnSet = true;
    }
  }
  // The main thread serves the worker queue too, so it hears every push it
  // may be waiting for, unless a worker waiting on the readiness set was
  // woken for it; a worker only hears pushes it may take.
  if (!toMain && !onSet) workerTaskEvent.condition.notify_one();
  if (wakeOnSet) t_wakeIdleWorker();
  if (wakeMain && !wakeOnSet) mainTaskCondition.notify_one();
  // No idle worker takes it: it waits for a running thread's slice to end.
  if (!wakeOnSet) t_sliceTickWanted();
}

bool t_readyThreadsWaiting() {
  std::lock_guard<std::mutex> lock(workerTaskEvent.mutex);
  return globalQueueOutPtr.head || globalQueueMainOutPtr.head;
}

bool t_nativeCallHere() {
  if (!t_readyWaitsOpen() || (tOnMain && mainOnlyWanted.load())) return false;
  {
    std::lock_guard<std::mutex> lock(workerTaskEvent.mutex);
    if (globalQueueOutPtr.head || (tOnMain && globalQueueMainOutPtr.head)) return false;
  }
  // One worker at least never runs such a call, so a call that blocks long
  // leaves it (and the main thread, where it serves the queue) to run the
  // others.
  int32_t running = nativeCallsHere.load(std::memory_order_relaxed);
  do {
    if (running + 1 >= vessa9_workers_count) return false;
  } while (!nativeCallsHere.compare_exchange_weak(running, running + 1));
  return true;
}

void t_nativeCallHereEnded() { nativeCallsHere.fetch_sub(1); }

bool t_readyWaitsUnheard() { return t_readyWaitsOpen() && idleOnSet.load() == 0; }

namespace {
// The continuation a taken thread resumes at, on the OS thread that took it.
void* resumeAt(vessa_thread** slot, vessa_thread* t) {
  *slot = t;
  t_sliceTaken(t);
  if (fdData* record = t->pending_io) {
    vessa9_func next = record->completion;
    // The reference the thread took when it parked.
    if (!record->release()) t->pending_io = nullptr;
    return reinterpret_cast<void*>(t_resumeFromWait(t, next));
  }
  if (vessa9_func next = t->resume) {
    t->resume = nullptr;
    return reinterpret_cast<void*>(next);
  }
  return reinterpret_cast<void*>(t->current->entry);
}
}  // namespace

void* t_popWorkerTask(vessa_thread** slot, bool onMain) {
  t_sliceLeft();
  vessa_thread* t;
  {
    std::unique_lock<std::mutex> lock(workerTaskEvent.mutex);
    for (;;) {
      if (onMain && globalQueueMainOutPtr.head) {
        t = globalQueueMainOutPtr.take();
        break;
      }
      if (globalQueueOutPtr.head) {
        t = globalQueueOutPtr.take();
        break;
      }
      if (onMain) {
        mainWaiting = true;
        mainTaskCondition.wait(lock);
        mainWaiting = false;
      } else if (t_readyWaitsOpen()) {
        idleOnSet.fetch_add(1);
        lock.unlock();
        t_trimArenasWhenIdle();
        const ReadyWake heard = t_waitOnReadySet();
        // The last idle worker leaves the set: the tick hears it meanwhile.
        if (idleOnSet.fetch_sub(1) == 1) t_sliceTickWanted();
        if (heard.woken) wakesSent.fetch_sub(1);
        if (vessa_thread* ready = heard.thread) {
          // The worker that heard the wait end runs its thread, unless only
          // the main thread may.
          if (!(ready->flags & thread_flag_main_only)) {
            ready->pending_io->waiting = nullptr;
            ready->flags &= ~thread_flag_on_main;
            return resumeAt(slot, ready);
          }
          t_pushWorkerTask(ready);
        }
        lock.lock();
      } else {
        workerTaskEvent.condition.wait(lock);
      }
    }
    if (onMain)
      t->flags |= thread_flag_on_main;
    else
      t->flags &= ~thread_flag_on_main;
  }
  return resumeAt(slot, t);
}

extern "C" void* prim_yield_worker(vessa_thread** slot) { return t_popWorkerTask(slot, tOnMain); }

extern "C" void* prim_kill_worker(vessa_thread** slot) {
  vessa_thread* t = *slot;
  *slot = nullptr;
  // The slice's hold goes first, so that the strand's reference is the last
  // and the record, pipes and all, is gone before the thread stops counting.
  t_sliceLeft();
  t->release();
  t_noteThreadEnded();
  globalRuntime->liveWorkerCount().fetch_sub(1);
  return prim_yield_worker(slot);
}

void t_queuesForkPrepare() { workerTaskEvent.mutex.lock(); }

void t_queuesForkParent() { workerTaskEvent.mutex.unlock(); }

void t_queuesForkChild() {
  // The conditions may count waiters that do not exist in the child, which
  // would swallow its wake-ups: start them afresh; the queues stay.
  workerTaskEvent.mutex.unlock();
  new (&workerTaskEvent.condition) std::condition_variable;
  new (&mainTaskCondition) std::condition_variable;
  mainWaiting = false;
  idleOnSet.store(0);
  wakesSent.store(0);
  // Only the forking thread runs on in the child, and it is in no such call.
  nativeCallsHere.store(0);
}

void t_startScriptThread(vessa_thread* thread) {
  globalRuntime->liveWorkerCount().fetch_add(1);
  t_pushWorkerTask(thread);
}

namespace {
// Continuations never return to the loop for good: each answers the next.
// A native that finds the memory it needs cannot be had throws, through the
// generated code that called it, to here, where its call fails as any other
// failure would: the thread's handlers run and the process goes on.
[[noreturn]] void trampoline(bool onMain) {
  vessa_thread* slot = nullptr;
  void* next = t_popWorkerTask(&slot, onMain);
  for (;;) {
    try {
      for (;;) next = reinterpret_cast<vessa9_func>(next)(&slot);
    } catch (const std::bad_alloc&) {
      if (!slot) throw;
      slot->pool.drop_pins();
      // What died since the last collection is given back before the
      // handlers run, so that they, and what the program does after, have
      // the memory that is free at all.
      slot->pool.collect();
      next = prim_dispatch_failure(&slot, -1, u"Out of memory");
    }
  }
}
}  // namespace

void t_runWorkerThread() { trampoline(false); }

void t_runMainThread() {
  tOnMain = true;
  trampoline(true);
}
