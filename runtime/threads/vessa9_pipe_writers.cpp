// The count of a script thread pipe's writers, and the wake-up of a read
// parked on the pipe when the last of them ends.
#include "runtime/threads/vessa9_pipe_writers.h"

#include <event2/event.h>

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

}  // namespace

void t_pipeWriterJoins(fdData* readEnd) {
  // Counted before it is marked, so that no reader sees a marked pipe
  // without it.
  readEnd->liveWriters.fetch_add(1, std::memory_order_relaxed);
  readEnd->writersCounted.store(true, std::memory_order_release);
}

void t_pipeWriterLeaves(fdData* readEnd) {
  if (readEnd->liveWriters.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  readEnd->retain();
  // Without an event thread nothing is parked.
  if (!t_runOnEventThreadAfter(0, &wakeParkedRead, readEnd)) readEnd->release();
}

bool t_pipeWritersGone(const fdData* record) {
  return record->writersCounted.load(std::memory_order_acquire) &&
         record->liveWriters.load(std::memory_order_acquire) == 0;
}
