// Lifetime of script-thread records.
#include "runtime/vessa9_thread.h"

vessa_thread::~vessa_thread() {
  while (external_roots) {
    external_pool_root* next = external_roots->next;
    gc_pool::free_nonpool(external_roots);
    external_roots = next;
  }
  delete threadvars;
  if (requester) requester->release();
  // The pool, a member, is destroyed after everything above.
}

void vessa_thread::release() {
  if (refcount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  this->~vessa_thread();
  gc_pool::free_nonpool(this);
}
