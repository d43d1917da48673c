// The bound on a script thread's nested calls.
#include "runtime/threads/vessa9_call_depth.h"

#include <string>

#include "runtime/threads/vessa9_slices.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_object.h"

namespace {

// The frame a return from c goes on to. A protect's or a waiting handler's
// frame ends its segment of the chain and leads on through its home, as a
// return passes it: a recursion through protect or handle nests there.
const capture* callerOf(const capture* c) {
  if (c->continuation) return c->continuation;
  if (c->flags & capture_flag_protect) return c->home;
  if ((c->flags & capture_flag_handler) && c->home) return c->home->continuation;
  return nullptr;
}

}  // namespace

void t_boundCallDepth(vessa_thread* t) {
  // A frame in a heap takes at least a capture's bytes, and a larger one is
  // a large object of its own: a pool that cannot hold more frames than the
  // bound needs no walk, which keeps the count off every ordinary program's
  // collections.
  const gc_pool::stats& held = t->pool.statistics();
  if (held.heap_bytes / sizeof(capture) + held.large_objects <= static_cast<uint64_t>(kMostNestedCalls)) return;
  int64_t depth = 0;
  for (const capture* c = t->current; c; c = callerOf(c))
    if (++depth > kMostNestedCalls) break;
  if (depth <= kMostNestedCalls || t->end_request.load(std::memory_order_acquire)) return;
  t_requestThreadEnd(t, -1, "Calls were nested more than " + std::to_string(kMostNestedCalls) + " deep");
}
