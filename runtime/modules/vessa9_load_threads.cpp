// The load threads: the script thread each module load runs its bodies on,
// the load frame under which they run, the answer to the loader's caller
// when they end, and the calls the loader holds while loads run.
#include "runtime/modules/vessa9_load_threads.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/modules/vessa9_library_loader.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_active_message.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"

namespace {

// What the loader hands a load thread: its bodies and the call to answer.
struct LoadJob {
  std::string path;
  std::vector<vessa9_func> bodies;
  vessa_thread* requester;
  fdData* reply;
};

// The threads whose loads run, and the calls held until none does. Under
// moduleTablesLock.
std::vector<vessa_thread*>& runningLoads() {
  static auto* running = new std::vector<vessa_thread*>;
  return *running;
}

std::vector<active_message>& heldCalls() {
  static auto* held = new std::vector<active_message>;
  return *held;
}

protean continuationWord(vessa9_func f) { return vessa_box_int(static_cast<int64_t>(reinterpret_cast<uintptr_t>(f))); }

vessa9_func continuationOf(protean word) {
  return reinterpret_cast<vessa9_func>(static_cast<uintptr_t>(vessa_unbox_int(word)));
}

// Makes the load frame of the path current and enters the first body; the
// later ones wait on its stack, the second on top.
void* runUnderLoadFrame(vessa_thread** slot, const std::string& path, const std::vector<vessa9_func>& bodies) {
  vessa_thread* t = *slot;
  protean pathString = newUtf8String(slot, path);
  t->pool.push_pinned(as_object<any>(pathString));
  capture* frame = prim_alloc_capture(slot, static_cast<int32_t>(bodies.size()), 0, 0, 0);
  t->pool.pop_pinned();
  frame->flags = capture_flag_waiting_load;
  frame->entry = &_pop_and_run_library;
  frame->home = t->current;
  frame->self = frame->given_block = frame->returned = object_word(global_void_proto);
  *frame->stack_top++ = pathString;
  for (size_t i = bodies.size(); i-- > 1;) *frame->stack_top++ = continuationWord(bodies[i]);
  t->current = frame;
  return reinterpret_cast<void*>(bodies.front());
}

// Whether the thread that sent a call waits, through the calls it is
// serving, on the load thread. Every thread on the way is parked in a call,
// so the fields read stay as they are.
bool waitsOn(vessa_thread* sender, const vessa_thread* load) {
  for (vessa_thread* t = sender; t; t = t->requester)
    if (t == load) return true;
  return false;
}

// The loader's own pipe: held calls go back into it.
void sendToLoader(const active_message& m) {
  any* loader = libraryLoader();
  fdData* in = active_message_member_record(object_word(loader), active_message_write_member());
  const char* bytes = reinterpret_cast<const char*>(&m);
  for (;;) {
    ssize_t n = ::write(in->fd, bytes, kMessageSize);
    if (n == static_cast<ssize_t>(kMessageSize)) return;
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // The loader's pipe is gone with the process's end: the call can
      // never be served.
      m.reply->release();
      m.sender->release();
      return;
    }
    // The pipe is full: the loader, which never waits, drains it.
    pollfd p{in->fd, POLLOUT, 0};
    poll(&p, 1, -1);
  }
}

// Called with the new load thread before it runs.
void startedLoad(vessa_thread* thread, void* data) {
  auto* job = static_cast<LoadJob*>(data);
  thread->requester = job->requester;
  thread->reply = job->reply;
  std::lock_guard<std::mutex> lock(moduleTablesLock());
  runningLoads().push_back(thread);
}

void* loadEnded(vessa_thread** slot);

// First continuation of a load thread: its job rides on the start frame.
void* loadThreadEntry(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* start = t->current;
  auto* job = reinterpret_cast<LoadJob*>(static_cast<uintptr_t>(vessa_unbox_int(*--start->stack_top)));
  start->entry = &loadEnded;
  std::string path = std::move(job->path);
  std::vector<vessa9_func> bodies = std::move(job->bodies);
  delete job;
  return runUnderLoadFrame(slot, path, bodies);
}

// The load frame has ended: answers the loader's caller with its outcome (a
// failure of a body as the failure), and once no load runs, sends the held
// calls to the loader again. The thread then ends.
void* loadEnded(vessa_thread** slot) {
  vessa_thread* t = *slot;
  protean value = t->current->returned;
  uint32_t flags = 0;
  if (t->flags & thread_flag_failing) flags = active_message_failure_reply(slot, t->flags & thread_flag_abort, value);
  std::vector<active_message> held;
  {
    std::lock_guard<std::mutex> lock(moduleTablesLock());
    std::vector<vessa_thread*>& running = runningLoads();
    running.erase(std::find(running.begin(), running.end(), t));
    if (running.empty()) held.swap(heldCalls());
  }
  vessa_thread* requester = t->requester;
  fdData* reply = t->reply;
  t->requester = nullptr;
  t->reply = nullptr;
  if (requester) active_message_answer(requester, reply, value, flags);
  for (const active_message& m : held) sendToLoader(m);
  t->flags &= ~(thread_flag_failing | thread_flag_abort | thread_flag_handling);
  t->failure_params = nullptr;
  capture* end = t->current->continuation;
  t->current = end;
  return reinterpret_cast<void*>(end->entry);
}

}  // namespace

std::mutex& moduleTablesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void traceLoad(const vessa_thread* t, const char* format, const std::string& text, const char* extra) {
  if (!globalRuntime->printLibLoads()) return;
  std::printf("[0x%llX] ", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(t)));
  std::printf(format, text.c_str(), extra);
  std::fflush(stdout);
}

void* runOnLoadThread(vessa_thread** slot, const std::string& path, std::vector<vessa9_func> bodies) {
  vessa_thread* t = *slot;
  auto* job = new LoadJob{path, std::move(bodies), t->requester, t->reply};
  // The call's answer is the load thread's now.
  t->requester = nullptr;
  t->reply = nullptr;
  capture* start = prim_alloc_capture(slot, 1, 0, 0, 0);
  start->entry = &loadThreadEntry;
  start->self = start->given_block = start->returned = voidWord();
  *start->stack_top++ = vessa_box_int(static_cast<int64_t>(reinterpret_cast<uintptr_t>(job)));
  // The load thread keeps a failure's parameters for its answer, as an
  // active object's thread does.
  vessa_thread* load = globalRuntime->runWorker(start, voidWord(), false, true, false, &startedLoad, job);
  load->release();
  return returnVoid(slot);
}

bool loaderHoldsCall(const active_message& m) {
  std::lock_guard<std::mutex> lock(moduleTablesLock());
  const std::vector<vessa_thread*>& running = runningLoads();
  if (running.empty()) return false;
  for (const vessa_thread* load : running)
    if (waitsOn(m.sender, load)) return false;
  heldCalls().push_back(m);
  return true;
}

// ---------------------------------------------------------------------------
// The load frame

extern "C" void* _pop_and_run_library(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* frame = segmentEnd(t->current);
  bool failing = t->flags & thread_flag_failing;
  t->current = frame;
  if (!failing && frame->stack_top - frame->stack_base > 1)
    return reinterpret_cast<void*>(continuationOf(*--frame->stack_top));

  unistring_t pathText = as_object<vessa_string>(frame->stack_base[0])->text;
  std::string path = pathText.toString();
  {
    std::lock_guard<std::mutex> lock(moduleTablesLock());
    globalRuntime->markLibraryAsLoaded(path, !failing);
  }
  traceLoad(t, "Finished running library: %s%s \n", failing ? "FAILED " : "", path.c_str());
  capture* home = frame->home;
  t->current = home;
  std::memset(reinterpret_cast<char*>(frame) + offsetof(capture, entry), 0, frame->hdr.size - offsetof(capture, entry));
  home->returned = booleanWord(!failing);
  return reinterpret_cast<void*>(home->entry);
}
