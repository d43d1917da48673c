// The fork hooks: the scheduler's and the heap store's locks around fork,
// and the restart of the runtime's threads in the child.
#include "runtime/threads/vessa9_fork.h"

#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/value/gc_heap_store.h"
#include "runtime/value/vessa9_gc.h"

extern "C" void _fork_prep() {
  t_forkPrepare();
  gc_heap_store::shared().hold_for_fork();
}

extern "C" void _fork_parent() {
  gc_heap_store::shared().release_after_fork();
  t_forkParent();
}

extern "C" void _fork_child() {
  gc_heap_store::shared().release_after_fork();
  vessa9_gc_after_fork_child();
  t_forkChild();
}
