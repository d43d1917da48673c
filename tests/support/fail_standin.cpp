// The test-only stand-in for the core library's fail.
#include "tests/support/fail_standin.h"

#include "runtime/vessa9_creators.h"
#include "runtime/vessa9_failures.h"
#include "runtime/vessa9_globals.h"
#include "runtime/vessa9_llvmbootstrap.h"
#include "runtime/vessa9_native.h"
#include "runtime/vessa9_natives.h"
#include "runtime/vessa9_tag.h"
#include "runtime/vessa9_text.h"
#include "runtime/vessa9_thread.h"
#include "runtime/vessa9_threadvars.h"

namespace {

// fail(code, message) or, re-raising, fail(code, message, stack).
void* failStandin(vessa_thread** slot) {
  vessa_thread* t = *slot;
  // Unconstrained, so these never fail.
  prim_threadvar_set2(slot, prim_gettag(u"_error_code"), nativeArg(slot, 0), nullptr);
  prim_threadvar_set2(slot, prim_gettag(u"_error_msg"), nativeArg(slot, 1), nullptr);
  if (nativeArgCount(slot) < 3) {
    ensureParamsCapacity(slot, 3);
    protean stack = prim_ascopy_name(slot, string_tag);
    appendFailureStack(as_object<vessa_string>(stack)->text, t->current);
    staticarray* params = t->dispatch_params;
    params->begin[2] = stack;
  }
  t->dispatch_params->end = t->dispatch_params->begin + 3;
  return prim_fail_now(slot);
}

}  // namespace

void installFailStandin() {
  // Typed, so that it is chosen over an untyped fail another fixture may
  // register; registered once, since a replaced method is never freed.
  static bool installed = [] {
    tag* params[] = {integer_tag, string_tag};
    return prim_registernative(&failStandin, unbound_tag, fail_tag, 2, params, rest_tag) == 1;
  }();
  (void)installed;
}

protean threadVariable(const vessa_thread* thread, const char16_t* name) {
  const threadvar_node* n = thread->threadvars ? thread->threadvars->find(prim_gettag(name)) : nullptr;
  return n ? n->pair.value : 0;
}
