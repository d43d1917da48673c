// Natives of the memberstream type: invoke, which calls the named method on
// the memberstream's target in place of itself.
#include "runtime/calls/vessa9_calls.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The pending call is redirected, its arguments left as they are, and the
// call continues through dispatch: the invoked method returns straight into
// the frame that called invoke, and a miss fails as that call would.
void* memberstream_invoke(vessa_thread** slot) {
  vessa_thread* th = *slot;
  auto* m = as_object<memberstream>(th->self);
  th->self = m->target;
  th->call_tag = m->name;
  if (m->caller) th->caller_dispatch_type = m->caller;
  if (m->flags & memberstream_flag_unbound) {
    th->dispatch_type = nullptr;
    return reinterpret_cast<void*>(acquireField(m->name->unbound_dispatcher));
  }
  th->dispatch_type = typeOfValue(m->target);
  return reinterpret_cast<void*>(acquireField(th->dispatch_type->dispatcher));
}

}  // namespace

void memberstream_init_builtins() {
  vessa9_register_natives({
      {memberstream_tag, u"invoke", memberstream_invoke, {}, rest_tag},
  });
}
