// Call-site caches: the dispatch generation, and the miss path of a call
// site that sends the call and keeps its selection when only the receiver's
// type and the argument types decided it.
#include "runtime/calls/vessa9_call_sites.h"

#include <cstdlib>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_dispatch_method.h"
#include "runtime/calls/vessa9_dispatch_type.h"
#include "runtime/calls/vessa9_dispatch_unbound.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_accessors.h"
#include "runtime/registry/vessa9_retired.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_tag.h"

uint64_t vessa9_dispatch_generation = 1;
struct type* vessa9_integer_type = nullptr;

void bumpDispatchGeneration() { __atomic_fetch_add(&vessa9_dispatch_generation, 1, __ATOMIC_RELEASE); }

namespace {

uint64_t classOf(protean v) {
  if (vessa_is_object(v)) {
    struct type* t = object_type(v);
    return t == vessa9_integer_type ? call_site_class_integer : reinterpret_cast<uint64_t>(t);
  }
  return vessa_is_inline_int(v) ? call_site_class_integer : call_site_class_decimal;
}

const MethodPlan* planOfGroup(const methods_header* g) {
  if (!g || acquireField(g->dispatch) == &type_dispatch_data::dispatch_method_lazy) return nullptr;
  return static_cast<const MethodPlan*>(acquireField(g->generated_dispatcher));
}

// The plan of the group a call of name on t enters, when t dispatches by its
// groups (not a proxy's forwarding nor a placeholder's wait) and has a group
// of that name: the _unknowntag group a miss falls back on is not cached.
const MethodPlan* memberPlan(struct type* t, tag* name) {
  vessa9_func d = acquireField(t->dispatcher);
  if (!t->dispatch || (d != &dispatch_type_fast && d != &type_dispatch_data::dispatch_type_lazy)) return nullptr;
  return planOfGroup(t->dispatch->findGroup(name));
}

const MethodPlan* unboundPlan(tag* name) {
  if (acquireField(name->unbound_dispatcher) != &dispatch_unbound_plan) return nullptr;
  return static_cast<const MethodPlan*>(acquireField(name->unbound_dispatch_fn));
}

// The head an entry holds for a creator: the instance is made at each call,
// as the name's plan makes it, before its oncreate runs. A plan replaced
// meanwhile by another thread's change is dispatched afresh.
void* enterCachedCreator(vessa_thread** slot) {
  tag* name = (*slot)->call_tag;
  if (const MethodPlan* plan = unboundPlan(name))
    if (void* next = enterLoneCreator(slot, plan)) return next;
  return acquireField(name->unbound_dispatcher)(slot);
}

}  // namespace

void* prim_call_site_dispatch(vessa_thread** slot, call_site* site, vessa9_func dispatcher) {
  vessa_thread* th = *slot;
  // Read before the dispatch: a change made meanwhile voids what it selected.
  uint64_t generation = __atomic_load_n(&vessa9_dispatch_generation, __ATOMIC_ACQUIRE);
  struct type* key = th->dispatch_type;
  protean self = th->self;
  tag* name = th->call_tag;
  const staticarray* params = th->dispatch_params;
  auto n = static_cast<uint32_t>(params->end - params->begin);
  bool fill = n <= kCallSiteGuards && __atomic_load_n(&site->fills, __ATOMIC_RELAXED) < kCallSiteMaxFills;
  uint64_t classes[kCallSiteGuards] = {};
  // The selection below reads only the arguments' types, and the call may
  // drop and collect an argument before it (a creator's bound keywords go
  // as its instance is made), so each object stands in as a header of its
  // type.
  protean args[kCallSiteGuards] = {};
  any standIns[kCallSiteGuards];
  if (fill)
    for (uint32_t i = 0; i < n; ++i) {
      protean v = params->begin[i];
      classes[i] = classOf(v);
      if (vessa_is_object(v)) {
        standIns[i] = {sizeof(any), object_type(v)};
        v = object_word(&standIns[i]);
      }
      args[i] = v;
    }

  void* next = dispatcher(slot);
  // A dispatch that parked the thread (a data-source call handed to a native
  // thread, a wait) has given it away: it may already run on another OS
  // thread and its pool may have freed the arguments read above.
  if (!fill || next == reinterpret_cast<void*>(&prim_yield_worker)) return next;
  __atomic_fetch_add(&site->fills, 1, __ATOMIC_RELAXED);
  const MethodPlan* plan = key ? memberPlan(key, name) : unboundPlan(name);
  LoneSelection s;
  // The continuation must be the member's head itself, and the call's self
  // unchanged (a placeholder's call goes on with another) unless a creator
  // made it.
  if (!plan || !loneSelection(plan, args, n, s) || reinterpret_cast<void*>(s.entry) != next ||
      ((*slot)->self != self && !s.creator) || (s.creator && key))
    return next;
  auto* e = static_cast<call_site_entry*>(std::calloc(1, sizeof(call_site_entry)));
  if (!e) return next;
  *e = {generation, key, s.creator ? &enterCachedCreator : s.head, s.run_type ? s.run_type : key, {}, 0};
  for (uint32_t i = 0; i < n; ++i)
    if (s.typed >> i & 1) e->guards[i] = classes[i];
  if (key && !s.creator && !s.typed && n <= 1) e->member = vessa9_accessor_offset(key, s.head, n == 1);
  call_site_entry* old = __atomic_exchange_n(&site->cached, e, __ATOMIC_ACQ_REL);
  if (old->generation != 0) vessa9_retire(old);
  return next;
}
