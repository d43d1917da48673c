// Lifetime of script-thread records.
#include "runtime/threads/vessa9_thread.h"

#include <unicode/ucnv.h>

#include "runtime/calls/vessa9_failure_frames.h"
#include "runtime/threads/vessa9_active_message.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_pipe_writers.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/threads/vessa9_threadvars.h"

namespace {

// Room for 2^40 escapes per thread before its count could reach the next
// thread's base.
std::atomic<uint64_t> nextEscapeBase{1};

}  // namespace

vessa_thread::vessa_thread(uint32_t heapCapacity)
    : frame_escapes(nextEscapeBase.fetch_add(1, std::memory_order_relaxed) << 40), pool(heapCapacity) {
  pool.set_collect_signal(&interrupts, thread_interrupt_collect);
}

vessa_thread::~vessa_thread() {
  while (external_roots) {
    external_pool_root* next = external_roots->next;
    gc_pool::free_nonpool(external_roots);
    external_roots = next;
  }
  threadvar_table::destroy(threadvars);
  dropFailureFrames(this);
  // Closed at once even while other holders count references, so that a
  // peer reading the other end sees end of file.
  for (fdData** end : {&pipe_read, &pipe_write, &message_pipe})
    if (*end) {
      (*end)->close();
      (*end)->release();
      *end = nullptr;
    }
  t_pipeWritersEnd(this);
  if (requester) requester->release();
  active_message_drop_held(this);
  if (utf8_converter) ucnv_close(utf8_converter);
  delete end_request.load(std::memory_order_acquire);
  // The pool, a member, is destroyed after everything above.
}

void vessa_thread::release() {
  if (refcount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  this->~vessa_thread();
  gc_pool::free_nonpool(this);
}
