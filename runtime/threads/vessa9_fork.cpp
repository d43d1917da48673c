// The fork hooks: the scheduler's locks around fork and the restart of the
// runtime's threads in the child.
#include "runtime/threads/vessa9_fork.h"

#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/value/vessa9_gc.h"

extern "C" void _fork_prep() { t_forkPrepare(); }

extern "C" void _fork_parent() { t_forkParent(); }

extern "C" void _fork_child() {
  vessa9_gc_after_fork_child();
  t_forkChild();
}
