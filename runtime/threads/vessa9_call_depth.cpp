// The bound on a script thread's nested calls.
#include "runtime/threads/vessa9_call_depth.h"

#include <string>

#include "runtime/threads/vessa9_slices.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_object.h"

void t_boundCallDepth(vessa_thread* t) {
  int64_t depth = 0;
  for (const capture* c = t->current; c; c = c->continuation)
    if (++depth > kMostNestedCalls) break;
  if (depth <= kMostNestedCalls || t->end_request.load(std::memory_order_acquire)) return;
  t_requestThreadEnd(t, -1, "Calls were nested more than " + std::to_string(kMostNestedCalls) + " deep");
}
