// The count of a script thread pipe's writers, the pipes each thread is
// counted in, and the wake-up of a read parked on a pipe when the last of
// its writers ends.
#include "runtime/threads/vessa9_pipe_writers.h"

#include <event2/event.h>

#include <algorithm>

#include "runtime/threads/vessa9_bootstrap_threads.h"

namespace {

// On the event thread: a read armed on the pipe hears the end as readiness
// and finds the writers gone; one that is not armed yet finds them gone as
// it is armed (t_armRecord).
void wakeParkedRead(evutil_socket_t, short, void* data) {
  auto* readEnd = static_cast<fdData*>(data);
  if (event_initialized(&readEnd->ev) && event_pending(&readEnd->ev, EV_READ, nullptr))
    event_active(&readEnd->ev, EV_READ, 0);
  readEnd->release();
}

void leave(fdData* readEnd) {
  if (readEnd->liveWriters.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  readEnd->retain();
  // Without an event thread nothing is parked.
  if (!t_runOnEventThreadAfter(0, &wakeParkedRead, readEnd)) readEnd->release();
}

// Lets go the pipes whose thread and readers are all gone, which the list
// alone still holds. The list's room doubles while more than half of it
// stays, so that a thread splitting without end spends a constant on each.
void dropEnded(std::vector<fdData*>& pipes) {
  auto ended = std::remove_if(pipes.begin(), pipes.end(), [](fdData* readEnd) {
    if (readEnd->refcount.load(std::memory_order_acquire) != 1) return false;
    readEnd->release();
    return true;
  });
  pipes.erase(ended, pipes.end());
  if (pipes.size() > pipes.capacity() / 2) pipes.reserve(2 * pipes.capacity());
}

// The writer's thread runs this, or has not started yet.
void countIn(vessa_thread* writer, fdData* readEnd) {
  std::vector<fdData*>& pipes = writer->counted_in;
  if (pipes.size() == pipes.capacity()) dropEnded(pipes);
  // Counted before it is marked, so that no reader sees a marked pipe
  // without it.
  readEnd->liveWriters.fetch_add(1, std::memory_order_relaxed);
  readEnd->writersCounted.store(true, std::memory_order_release);
  readEnd->retain();
  pipes.push_back(readEnd);
}

}  // namespace

void t_pipeWritersPair(vessa_thread* splitting, vessa_thread* split) {
  countIn(split, splitting->pipe_read);
  countIn(splitting, split->pipe_read);
}

void t_pipeWritersEnd(vessa_thread* thread) {
  for (fdData* readEnd : thread->counted_in) {
    leave(readEnd);
    readEnd->release();
  }
  thread->counted_in.clear();
}

bool t_pipeWritersGone(const fdData* record) {
  return record->writersCounted.load(std::memory_order_acquire) &&
         record->liveWriters.load(std::memory_order_acquire) == 0;
}
