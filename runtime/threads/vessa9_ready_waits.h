// Readiness waits that the workers serve themselves. A script thread waiting
// for its descriptor to become readable is registered, one-shot, in an epoll
// set on which every idle worker waits, so the worker that hears the
// descriptor ready resumes the thread at once: no event thread between the
// park and the resume, one wake-up per wait. A wake-up descriptor in the same
// set brings an idle worker to the worker queue. The event thread only ticks
// the timeouts of these waits, and only while one of them has a timeout.
#pragma once

#include <cstdint>

#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_thread.h"

// Makes the set and its wake-up descriptor, when there are workers to serve
// it; without them (or when they cannot be made) no wait takes this road.
// Before the workers start.
void t_readyWaitsInit();
// Whether waits take this road: idle workers wait on the set.
bool t_readyWaitsOpen();

// Parks the thread until the record's descriptor is readable (status
// io_status_read) or the timeout passes (io_status_timed_out; -1 waits
// without limit, whole seconds otherwise), and answers the continuation the
// OS thread goes on with. Null, with nothing changed, when the road is
// closed or the descriptor cannot be watched (the caller parks it on the
// event thread instead). The caller must not touch the thread after a
// continuation is answered. Null as well when an end was asked of the
// thread: its wait then goes to the event thread, which ends it at once.
void* t_parkUntilReadable(vessa_thread** slot, fdData* record, int32_t timeoutSeconds, vessa9_func continuation);

// Ends the thread's wait on the set as timed out, queueing the thread, for
// an end asked of it (vessa9_wait_ends.h): kCut when it did; kNotYet when
// the thread is still on its way into the wait, which it named but has not
// begun, and may be cut on a later try; kNone when the thread waits on no
// wait of the set (it runs, or waits elsewhere, or its wait ended).
enum class ReadyCut { kCut, kNotYet, kNone };
ReadyCut t_cutReadyWait(vessa_thread* t);

// Gives back the slot the record's waits used; the record is going and no
// wait holds it.
void t_forgetReadySlot(fdData* record);

// What an idle worker heard while it waited on the set.
struct ReadyWake {
  // The thread whose wait ended, its record's status set; null otherwise.
  vessa_thread* thread;
  // Whether the worker took a wake-up that t_wakeIdleWorker sent.
  bool woken;
};
// On a worker with nothing to run, the queue lock not held: waits for the
// next wait to end or the next wake-up.
ReadyWake t_waitOnReadySet();
// Without waiting: queues the threads whose waits ended while no worker
// waited on the set (the slice tick calls it then). The wake-ups stay for
// the workers.
void t_hearReadyWaitsNow();
// Sends one wake-up to the workers waiting on the set.
void t_wakeIdleWorker();

// Around fork, as the scheduler's other parts: the child gets a set and a
// wake-up descriptor of its own, and the waits parked in the parent stay the
// parent's (never resumed in the child).
void t_readyWaitsForkPrepare();
void t_readyWaitsForkParent();
void t_readyWaitsForkChild();
