// Making script threads from a capture: vessa9_runtime::runWorker and the
// exported prim_run_worker that split threads and the debugger call.
#include <fcntl.h>
#include <unistd.h>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

constexpr uint32_t kDispatchParamCount = 512;

bool isVoid(protean value) { return vessa_is_object(value) && object_type(value)->name == void_tag; }

}  // namespace

bool t_makePipePair(vessa_thread* thread) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  fdData* readEnd = fdData::make();
  fdData* writeEnd = fdData::make();
  readEnd->fd = ends[0];
  readEnd->family = fd_family_pipe;
  switchToNBIO(readEnd->fd);
  writeEnd->fd = ends[1];
  writeEnd->family = fd_family_pipe;
  thread->pipe_read = readEnd;
  thread->pipe_write = writeEnd;
  t_prepNewFD(readEnd);
  return true;
}

vessa_thread* vessa9_runtime::runWorker(capture* c, protean argument, bool keepsAlive, bool activeObject, bool withPipe,
                                        worker_callback callback, void* callbackData) {
  vessa_thread* thread = prim_alloc_object_pool(1);
  // The pipe comes first: a thread whose pipe cannot be made (the process
  // out of descriptors) is dropped before anything was copied into it,
  // counted or queued, and errno still tells why.
  if (withPipe && !t_makePipePair(thread)) {
    int code = errno;
    thread->release();
    errno = code;
    return nullptr;
  }
  thread->retain();
  // Everything below allocates in the new pool; each new object is stored in
  // the record (its pool's root) before the next allocation.
  vessa_thread* target = thread;
  vessa_thread** slot = &target;
  prim_threadvar_set2(slot, html_reply_tag_, ascopyBuiltin(slot, string_tag), nullptr);
  thread->dispatch_params = prim_alloc_staticarray(slot, kDispatchParamCount);
  if (activeObject) thread->flags |= thread_flag_keep_failure;

  thread->current = as_object<capture>(prim_ascopydeep(slot, object_word(c)));
  auto* root = as_object<capture>(ascopyBuiltin(slot, capture_tag));
  root->self = object_word(global_void_proto);
  root->entry = &prim_kill_worker;
  thread->self = object_word(global_void_proto);
  thread->current->continuation = root;

  if (keepsAlive) keepAliveCount_.fetch_add(1);
  if (!isVoid(argument)) {
    protean copied = prim_ascopydeep(slot, argument);
    prim_staticarray_append(slot, thread->dispatch_params, copied);
  }
  if (callback) callback(thread, callbackData);
  // Counts the thread among the live workers and queues it: from here on it
  // belongs to whichever OS thread runs it.
  t_startScriptThread(thread);
  return thread;
}

extern "C" void prim_run_worker(vessa_thread**, capture* c, protean argument, vessa_thread** out,
                                worker_callback callback, void* callbackData) {
  vessa_thread* thread = globalRuntime->runWorker(c, argument, false, false, out != nullptr, callback, callbackData);
  if (out)
    *out = thread;
  else
    thread->release();
}
