// Time slices and ends asked from outside a script thread. Generated code
// tests one word of the thread record, vessa_thread::interrupts, at every
// loop round and method head, and the natives that drive loops test it at
// every round; a tick on a thread of its own sets it once the script thread
// an OS thread runs has held it for a slice without parking, and an end
// asked for a thread sets it too. Where the word is set the test's out-of-line
// road either gives the worker to the next ready thread, the thread going to
// the back of the queue and resuming where it tested, or raises the failure
// the end asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_object.h"

// The bits lie below the alignment of a loop test's entry, with which a
// compiled loop's round ors the word (emitter/vessa9_emitter_loops.cpp).
enum : uint64_t {
  // The slice is over: the worker goes to the next ready thread.
  thread_interrupt_slice = 1,
  // An end was asked: end_request holds its failure.
  thread_interrupt_end = 2,
  // The thread's pool asks for a collection, which it could not make where
  // the storage that asks for it was taken (gc_pool::set_collect_signal):
  // the thread collects, then goes on where it tested.
  thread_interrupt_collect = 4,
};

// How long a script thread runs before it gives up its worker, and the tick
// that measures it.
inline constexpr int32_t kSliceMilliseconds = 50;
inline constexpr int32_t kSliceTickMilliseconds = 10;

struct thread_end_request {
  int32_t code;
  std::string message;  // UTF-8
};

inline uint64_t t_interrupts(vessa_thread* t) {
  return std::atomic_ref<uint64_t>(t->interrupts).load(std::memory_order_acquire);
}

// The OS thread now runs the script thread (the scheduler's pop, before its
// continuation runs): its slice starts. Holds a reference until the OS
// thread takes another one or none.
void t_sliceTaken(vessa_thread* t);
// The OS thread runs no script thread any more (at the start of every pop).
void t_sliceLeft();
// Work for the tick may have come: a thread was queued, or the last worker
// waiting on the ready set left it. Starts the tick's thread on first use.
void t_sliceTickWanted();

// Keeps the tick running while at least one holder wants it, whether or not
// a thread is ready (the watched pages' deadlines), and has it call fn(arg)
// at every tick, on the tick's thread; each hold is undone by one release.
void t_sliceHoldTick(void (*fn)(void*), void* arg);
void t_sliceReleaseTick(void (*fn)(void*), void* arg);

// Asks the thread to fail with the code and message at its next loop round
// or method head; a later ask before that replaces an earlier one. Any OS
// thread may call it while it holds a reference to the thread.
void t_requestThreadEnd(vessa_thread* t, int32_t code, std::string message);
// Drops an end asked of the calling OS thread's own script thread that it
// has not met yet.
void t_cancelThreadEnd(vessa_thread* t);
// Whether an end was asked of the thread: a native that runs long without
// a loop round of its own (a regular expression's backtracking) looks now
// and then, and gives up.
inline bool t_endAsked(vessa_thread* t) { return t_interrupts(t) & thread_interrupt_end; }
// The failure of the end asked of the calling OS thread's own script thread,
// which a native that gave up on it answers; null when none was asked.
void* t_failAskedEnd(vessa_thread** slot);

// The fork hooks' part: the tick's locks around fork, and in the child only
// the forking OS thread's record is kept, the tick stopped until needed.
void t_slicesForkPrepare();
void t_slicesForkParent();
void t_slicesForkChild();

extern "C" {
// The out-of-line road of a set word: collects when the pool asked, then
// raises an asked end's failure, or queues the thread to resume at `resume`
// and answers the worker's next thread's continuation when its slice is
// over, or else answers `resume` itself.
void* prim_slice_over(vessa_thread** slot, vessa9_func resume);
}

// For natives that drive loops: null while the word is clear, else the
// continuation prim_slice_over answers, the thread resuming at `resume`.
inline void* t_sliceCheck(vessa_thread** slot, vessa9_func resume) {
  return t_interrupts(*slot) ? prim_slice_over(slot, resume) : nullptr;
}
