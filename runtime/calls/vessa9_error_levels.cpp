// The levels of the error state that protect pushes and its handler pops,
// made natively while the error family's methods those steps call are the
// core library's own: the same variables, levels and messages, in the same
// order, as error_push and error_pop make them.
#include "runtime/calls/vessa9_error_levels.h"

#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The four variables in the order error_push and error_pop visit them, and
// the code an abort leaves.
enum Variable { kCode, kMsg, kObj, kStack, kVariables };
constexpr int64_t kAbortedCode = -9946;

tag* const* variables() {
  static tag* const names[kVariables] = {prim_gettag(u"_error_code"), prim_gettag(u"_error_msg"),
                                         prim_gettag(u"_error_obj"), prim_gettag(u"_error_stack")};
  return names;
}

bool roadHolds() {
  static CoreRoad road(u"error_levels");
  return road.holds();
}

bool isPair(protean v) { return vessa_is_object(v) && object_type(v)->name == pair_tag; }

// A variable the natives may take over: unconstrained, and missing, or
// holding a level, or a value of no truth (which its getter replaces by a
// fresh level).
bool plain(const threadvar_node* n) { return !n || (!n->pair.constraint && (isPair(n->pair.value) || !vessa_truth(n->pair.value))); }

// What error_msg_noerror answers: a new string.
protean noErrorText(vessa_thread** slot) {
  vessa_string* text = newString(slot);
  text->text.appendC("No error");
  return object_word(text);
}

// A level of the variable's defaults above below.
protean defaultLevel(vessa_thread** slot, int variable, protean below) {
  gc_pool& pool = (*slot)->pool;
  if (vessa_is_object(below)) pool.push_pinned(vessa_unbox_object(below));
  protean first = variable == kCode ? vessa_box_int(0) : variable == kMsg ? noErrorText(slot) : object_word(global_null_proto);
  if (vessa_is_object(first)) pool.push_pinned(vessa_unbox_object(first));
  protean level = newPairOf(slot, first, below);
  if (vessa_is_object(first)) pool.pop_pinned();
  if (vessa_is_object(below)) pool.pop_pinned();
  return level;
}

// As the variable's getter leaves it: a fresh level of defaults when it has
// none, made (a null value first, as threadvar_get's default makes it) when
// it is missing.
threadvar_node* ensureLevel(vessa_thread** slot, int variable) {
  tag* name = variables()[variable];
  if (!(*slot)->threadvars) (*slot)->threadvars = threadvar_table::make();
  threadvar_node* n = (*slot)->threadvars->find(name);
  if (!n) {
    (*slot)->threadvars->reserve((*slot)->threadvars->count() + 1);
    n = (*slot)->threadvars->insert(name);
    n->pair.value = object_word(global_null_proto);
  }
  if (!vessa_truth(n->pair.value)) {
    const protean level = defaultLevel(slot, variable, object_word(global_null_proto));
    n->pair.value = level;
  }
  return n;
}

threadvar_node* nodeOf(vessa_thread* t, int variable) {
  return t->threadvars ? t->threadvars->find(variables()[variable]) : nullptr;
}

// error_levels_push(): true once each variable has gained a level of
// defaults above the ones it had, as error_push leaves them; false, with
// nothing changed, while that road is not the core library's own or a
// variable holds what error_push would treat otherwise.
void* error_levels_push(vessa_thread** slot) {
  for (int v = 0; v < kVariables; ++v)
    if (!plain(nodeOf(*slot, v))) return returnBoolean(slot, false);
  if (!roadHolds()) return returnBoolean(slot, false);
  for (int v = 0; v < kVariables; ++v) ensureLevel(slot, v);
  for (int v = 0; v < kVariables; ++v) {
    threadvar_node* n = nodeOf(*slot, v);
    const protean level = defaultLevel(slot, v, n->pair.value);
    n->pair.value = level;
  }
  return returnBoolean(slot, true);
}

// error_levels_pop(): whether the top code was the aborted one, read as
// protect's handler reads it through error_code, once each variable is
// back to the level below its top, as error_pop leaves them; void, with
// nothing changed, while that road is not the core library's own or the
// variables hold what those steps would treat otherwise.
void* error_levels_pop(vessa_thread** slot) {
  const threadvar_node* code = nodeOf(*slot, kCode);
  if (!plain(code) || (code && isPair(code->pair.value) && !vessa_is_inline_int(as_object<pair>(code->pair.value)->first)))
    return returnVoid(slot);
  for (int v = kMsg; v < kVariables; ++v) {
    const threadvar_node* n = nodeOf(*slot, v);
    if (!n || n->pair.constraint || !isPair(n->pair.value)) return returnVoid(slot);
  }
  if (!roadHolds()) return returnVoid(slot);
  threadvar_node* top = ensureLevel(slot, kCode);
  const bool aborted = vessa_unbox_int(as_object<pair>(top->pair.value)->first) == kAbortedCode;
  for (int v = 0; v < kVariables; ++v) {
    threadvar_node* n = nodeOf(*slot, v);
    n->pair.value = as_object<pair>(n->pair.value)->second;
  }
  return returnBoolean(slot, aborted);
}

}  // namespace

void error_levels_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"error_levels_push", error_levels_push, {}},
      {unbound_tag, u"error_levels_pop", error_levels_pop, {}},
  });
}
