// The scheduler: worker threads and the process main thread running script
// threads through the continuation trampoline, their queues, the event thread
// that watches parked threads, and the making and ending of script threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_object.h"

// Set to 1 by the event thread once its loop is ready.
extern std::atomic<int32_t> evInitted;

// Starts the event thread and vessa9_workers_count workers, detached and
// through the collector. Does not wait for evInitted.
void t_bootstrap_initThreads();
// Around fork, on the forking thread. Prepare takes the scheduler's locks so
// that the child never inherits one held by a thread that does not exist
// there; parent releases them; child releases them, gives the child its own
// event base and wake-up pipe, drops the threads parked in the parent's
// event loop, and starts the event thread, the workers and (when the forking
// thread was not the main thread) a main thread again. The collector handles
// the fork itself.
void t_forkPrepare();
void t_forkParent();
void t_forkChild();
// The queues' part of the above, in vessa9_bootstrap_threads_common.cpp.
void t_queuesForkPrepare();
void t_queuesForkParent();
void t_queuesForkChild();

// Makes the calling OS thread the process main thread of the scheduler: it
// serves the main-only queue first and then the worker queue. Never returns.
[[noreturn]] void t_runMainThread();
// The trampoline of a worker thread. Never returns.
[[noreturn]] void t_runWorkerThread();

// Makes a script thread runnable: the main-only queue when it has
// thread_flag_main_only, else the worker queue. Any thread may call it.
void t_pushWorkerTask(vessa_thread* thread);
// Waits for the next runnable script thread, puts it into the slot and
// answers the continuation it resumes with. onMain only on the process main
// thread.
void* t_popWorkerTask(vessa_thread** slot, bool onMain);
// Whether a thread waits in either queue.
bool t_readyThreadsWaiting();
// Whether waits on the ready set may end unheard: the set is open and no
// worker waits on it, every one running a script thread.
bool t_readyWaitsUnheard();
// Whether the calling OS thread may run a native call of the script thread
// it runs itself, blocking in it, rather than park the thread and hand the
// call to another OS thread: no other thread waits in its queues, and the
// workers running such calls stay fewer than all of them. True counts the call in; t_nativeCallHereEnded counts it out.
bool t_nativeCallHere();
void t_nativeCallHereEnded();
// Whether the calling OS thread is the scheduler's main thread.
bool t_onMainThread();
// Hands a parked script thread to the event thread, which arms the event of
// its pending record. The caller must not touch the thread afterwards.
void t_pushEventTask(vessa_thread* thread);

// Runs fn on the event thread once, the given milliseconds from now; fn gets
// -1, EV_TIMEOUT and arg. False when the event thread has not started.
bool t_runOnEventThreadAfter(int32_t milliseconds, void (*fn)(int, short, void*), void* arg);

// Gives the thread its own pipe pair: a non-blocking read end and a blocking
// write end, both in-process pipe records. False, with errno set and the
// thread unchanged, when no pipe can be made.
bool t_makePipePair(vessa_thread* thread);

// A new script thread's start: counts it among the live workers and queues
// it; it begins at the entry of its current capture.
void t_startScriptThread(vessa_thread* thread);

extern "C" {
// The continuation of a parking or ending script thread: its OS thread takes
// the next runnable one.
void* prim_yield_worker(vessa_thread** slot);
// The home entry of every worker's root capture: drops the strand's
// reference (destroying the record at 0) and takes the next thread.
void* prim_kill_worker(vessa_thread** slot);
// Starts the capture on a new script thread (vessa9_runtime::runWorker, not
// keeping the process alive, not an active object). With out given, the new
// thread gets its own pipe pair and its record goes through out holding the
// caller's reference; otherwise that reference is dropped at once. When
// the pipe pair cannot be made no thread starts: out gets null and errno
// says why.
void prim_run_worker(vessa_thread** slot, capture* c, protean argument, vessa_thread** out, worker_callback callback,
                     void* callbackData);
}
