// Unbound dispatch: the builder that a name's unbound dispatcher becomes
// after a change, and the dispatcher that runs the name's plan.
#include "runtime/calls/vessa9_dispatch_unbound.h"

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_dispatch_method.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"

void generateDispatchFunction(tag* name) {
  vessa9_runtime& rt = *globalRuntime;
  EngineLock lock(rt);
  rt.noteDispatcherBuilt(name);
  // Unbound groups apply the whole rule even with one member, and have no
  // _unknowntag to fall back on.
  publishPlan(name->unbound_dispatch_fn, buildMethodPlan(rt.unboundGroup(name->unbound_group), nullptr, false));
  publishField(name->unbound_dispatcher, &dispatch_unbound_plan);
}

void* dispatch_unbound_plan(vessa_thread** slot) {
  tag* name = (*slot)->call_tag;
  return runMethodPlan(slot, static_cast<const MethodPlan*>(acquireField(name->unbound_dispatch_fn)));
}

extern "C" void* prim_lazy_unbound_dispatch_builder(vessa_thread** slot) {
  tag* name = (*slot)->call_tag;
  {
    EngineLock lock(*globalRuntime);
    if (acquireField(name->unbound_dispatcher) == &prim_lazy_unbound_dispatch_builder) generateDispatchFunction(name);
  }
  return acquireField(name->unbound_dispatcher)(slot);
}
