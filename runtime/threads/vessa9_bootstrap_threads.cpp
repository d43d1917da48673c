// The scheduler's operating-system threads: the event thread with its one
// event_base and wake-up pipe, which arms the events of parked script
// threads, and the worker threads.
#include "runtime/threads/vessa9_bootstrap_threads.h"

#include <event2/event.h>
#include <event2/thread.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_ready_waits.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/threads/vessa9_wait_ends.h"
#include "runtime/value/vessa9_gc.h"
#include "runtime/value/vessa9_globals.h"

std::atomic<int32_t> evInitted{0};

namespace {

// Guards the event-in list and the wake-up pipe's writes.
std::mutex eventTaskEvent;
vessa_thread* globalQueueInPtr = nullptr;
event_base* eventBase = nullptr;
int wakeRead = -1;
int wakeWrite = -1;

vessa_thread* popEventTasks() {
  vessa_thread* list = globalQueueInPtr;
  globalQueueInPtr = nullptr;
  return list;
}

void _event_available_cb(evutil_socket_t, short, void*) {
  std::lock_guard<std::mutex> lock(eventTaskEvent);
  for (vessa_thread* t = popEventTasks(); t;) {
    vessa_thread* next = t->queue_next;
    t->queue_next = nullptr;
    if (t->pending_io) t_armRecord(eventBase, t->pending_io);
    t = next;
  }
  char bytes[256];
  while (read(wakeRead, bytes, sizeof bytes) == sizeof bytes) {
  }
}

// A fresh base and wake-up pipe. A forked child calls it too: the parent's
// base may have been locked by its event thread at the fork, and the pipe is
// shared with the parent, whose event thread would eat the child's wake-ups.
void makeEventBase() {
  // Timers run on the precise monotonic clock: the coarse one it would use
  // otherwise lags by up to a tick, so that a wait could end before its time.
  // Nor is the clock read once per wake-up and kept: a timer added later in
  // the same round, after the thread was held up, would count from that
  // earlier moment and end too soon.
  event_config* config = event_config_new();
  if (config) event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER | EVENT_BASE_FLAG_NO_CACHE_TIME);
  eventBase = config ? event_base_new_with_config(config) : nullptr;
  if (config) event_config_free(config);
  int ends[2];
  if (!eventBase || pipe2(ends, O_CLOEXEC) != 0) {
    std::perror("event thread");
    std::abort();
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
  switchToNBIO(wakeRead);
  event* wake = event_new(eventBase, wakeRead, EV_READ | EV_PERSIST, _event_available_cb, nullptr);
  event_add(wake, nullptr);
}

void* master_event_thread(void*) {
  makeEventBase();
  evInitted.store(1, std::memory_order_release);
  for (;;) event_base_loop(eventBase, 0);
}

void* _worker_thread(void*) { t_runWorkerThread(); }

void* _main_thread(void*) { t_runMainThread(); }

void startThreads() {
  if (vessa9_gc_start_thread(&master_event_thread, nullptr) != 0) {
    std::perror("event thread");
    std::abort();
  }
  for (int i = 0; i < vessa9_workers_count; ++i)
    if (vessa9_gc_start_thread(&_worker_thread, nullptr) != 0) {
      std::perror("worker thread");
      std::abort();
    }
}

}  // namespace

void t_pushEventTask(vessa_thread* thread) {
  if (thread->pending_io) thread->pending_io->waiting = thread;
  std::lock_guard<std::mutex> lock(eventTaskEvent);
  thread->queue_next = globalQueueInPtr;
  globalQueueInPtr = thread;
  // When the pipe is full it already holds wake-ups enough.
  ssize_t written = write(wakeWrite, "1", 1);
  (void)written;
}

bool t_runOnEventThreadAfter(int32_t milliseconds, void (*fn)(int, short, void*), void* arg) {
  if (evInitted.load(std::memory_order_acquire) != 1) return false;
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return event_base_once(eventBase, -1, EV_TIMEOUT, fn, arg, &tv) == 0;
}

void t_bootstrap_initThreads() {
  evthread_use_pthreads();
  t_readyWaitsInit();
  startThreads();
}

// ---- fork

void t_forkPrepare() {
  // The tick takes the queue lock while it holds its own: its locks first.
  t_slicesForkPrepare();
  eventTaskEvent.lock();
  t_queuesForkPrepare();
  t_readyWaitsForkPrepare();
  t_waitEndsForkPrepare();
}

void t_forkParent() {
  t_waitEndsForkParent();
  t_readyWaitsForkParent();
  t_queuesForkParent();
  eventTaskEvent.unlock();
  t_slicesForkParent();
}

void t_forkChild() {
  bool onMain = t_onMainThread();
  t_waitEndsForkChild();
  t_readyWaitsForkChild();
  t_queuesForkChild();
  // Threads handed to the parent's event thread stay the parent's: their
  // events live in its base, which this process never touches again.
  globalQueueInPtr = nullptr;
  close(wakeRead);
  close(wakeWrite);
  eventTaskEvent.unlock();
  t_slicesForkChild();
  evInitted.store(0, std::memory_order_release);
  startThreads();
  while (evInitted.load(std::memory_order_acquire) != 1) usleep(500);
  // Main-only script threads need a main thread; the forking thread is one
  // only when it was the process main thread.
  if (!onMain && vessa9_gc_start_thread(&_main_thread, nullptr) != 0) {
    std::perror("main thread");
    std::abort();
  }
}
