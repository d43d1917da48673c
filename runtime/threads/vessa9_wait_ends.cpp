// The cutting of parked waits for an asked end: the asks the event thread
// has yet to serve, and the step that meets the end after a completion.
#include "runtime/threads/vessa9_wait_ends.h"

#include <event2/event.h>

#include <mutex>
#include <vector>

#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_ready_waits.h"
#include "runtime/threads/vessa9_slices.h"

namespace {

// A thread still on its way into a readiness wait is tried again this soon.
constexpr int32_t kRetryMilliseconds = 1;

// The threads whose waits the next pass cuts, one reference each, and
// whether a pass is planned.
std::mutex asksLock;
std::vector<vessa_thread*>& asks = *new std::vector<vessa_thread*>;
bool passPlanned = false;

// Whether the armed record is a wait that a timeout may end: a transfer's
// or a sleep's. Other waits (a name's lookup) keep their own ends.
bool cuttable(const fdData* r) {
  return r->callback == &t_issueRead_cb || r->callback == &t_issueRecv_cb || r->callback == &t_issueWrite_cb ||
         r->callback == &t_issueSend_cb || r->callback == &t_issueTimeout_cb;
}

// On the event thread: ends the record's wait as timed out when it is still
// armed.
bool cutArmed(fdData* r) {
  if (!r || !cuttable(r) || !event_pending(&r->ev, EV_READ | EV_WRITE | EV_TIMEOUT, nullptr)) return false;
  event_active(&r->ev, EV_TIMEOUT, 0);
  return true;
}

void pass(evutil_socket_t, short, void*);

// With asksLock held.
void planPass(int32_t milliseconds) {
  if (!passPlanned) passPlanned = t_runOnEventThreadAfter(milliseconds, &pass, nullptr);
}

// On the event thread. A thread parked on the event thread's road has its
// record armed (t_armedForEnd cuts one armed later); one that is not armed
// may be in a readiness wait, or on its way into one.
void pass(evutil_socket_t, short, void*) {
  std::vector<vessa_thread*> taken;
  {
    std::lock_guard<std::mutex> lock(asksLock);
    taken.swap(asks);
    passPlanned = false;
  }
  std::vector<vessa_thread*> again;
  for (vessa_thread* t : taken) {
    if (t_endAsked(t) && !cutArmed(t->armed.load(std::memory_order_acquire)) &&
        t_cutReadyWait(t) == ReadyCut::kNotYet) {
      again.push_back(t);
      continue;
    }
    t->release();
  }
  if (again.empty()) return;
  std::lock_guard<std::mutex> lock(asksLock);
  asks.insert(asks.end(), again.begin(), again.end());
  planPass(kRetryMilliseconds);
}

}  // namespace

void t_cutWaitsForEnd(vessa_thread* t) {
  // Without the event thread no thread is parked.
  if (evInitted.load(std::memory_order_acquire) != 1) return;
  t->retain();
  std::lock_guard<std::mutex> lock(asksLock);
  asks.push_back(t);
  planPass(0);
}

void t_armedForEnd(fdData* r) {
  r->waiting->armed.store(r, std::memory_order_release);
  if (t_endAsked(r->waiting)) cutArmed(r);
}

extern "C" void* t_completeThenEnd(vessa_thread** slot);

vessa9_func t_resumeFromWait(vessa_thread* t, vessa9_func completion) {
  if (!t_endAsked(t)) return completion;
  t->end_after = completion;
  return &t_completeThenEnd;
}

// Runs the completion t_resumeFromWait kept, then meets the end where the
// completion returns, as a loop round there would.
extern "C" void* t_completeThenEnd(vessa_thread** slot) {
  vessa_thread* t = *slot;
  vessa9_func completion = t->end_after;
  t->end_after = nullptr;
  void* next = completion(slot);
  // The completion parked the thread again: the OS thread runs another one
  // now, or this one resumed, this step kept again.
  if (*slot != t || next == reinterpret_cast<void*>(&t_completeThenEnd)) return next;
  // It issued its transfer again, which ended at once: that transfer's
  // completion runs first.
  if (t->pending_io) {
    t->end_after = reinterpret_cast<vessa9_func>(next);
    return reinterpret_cast<void*>(&t_completeThenEnd);
  }
  return prim_slice_over(slot, reinterpret_cast<vessa9_func>(next));
}

void t_waitEndsForkPrepare() { asksLock.lock(); }

void t_waitEndsForkParent() { asksLock.unlock(); }

void t_waitEndsForkChild() {
  asks.clear();
  passPlanned = false;
  asksLock.unlock();
}
