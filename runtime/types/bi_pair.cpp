// Natives of the pair type: its creators and the accessors of its two values.
// Values are stored as given, never copied.
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The prototype's copy holds null and null.
void* pair_create(vessa_thread** slot) { return nativeReturn(slot, ascopyBuiltin(slot, pair_tag)); }

// The arguments stay reachable through the pending call while the new pair
// is allocated.
void* pair_create_of(vessa_thread** slot) {
  return nativeReturn(slot, newPairOf(slot, nativeArg(slot, 0), nativeArg(slot, 1)));
}

void* pair_first(vessa_thread** slot) { return nativeReturn(slot, selfAs<pair>(slot)->first); }

void* pair_second(vessa_thread** slot) { return nativeReturn(slot, selfAs<pair>(slot)->second); }

void* pair_set_first(vessa_thread** slot) {
  selfAs<pair>(slot)->first = nativeArg(slot, 0);
  return nativeReturn(slot, voidWord());
}

void* pair_set_second(vessa_thread** slot) {
  selfAs<pair>(slot)->second = nativeArg(slot, 0);
  return nativeReturn(slot, voidWord());
}

}  // namespace

// pair(a, b) made at its call site, its two values the pending call's
// arguments, while pair's unbound methods are the runtime's creators and the
// core library's own (the road pair_of); 0 when the call must be
// dispatched, as it is for a keyword argument, whose binding is the
// dispatch's to decide.
extern "C" protean prim_pair_of(vessa_thread** slot) {
  static CoreRoad road(u"pair_of");
  if (!road.holds()) return 0;
  protean first = nativeArg(slot, 0), second = nativeArg(slot, 1);
  if (isKeywordWord(first) || isKeywordWord(second)) return 0;
  return newPairOf(slot, first, second);
}

void pair_init_builtins() {
  tag* any = any_tag;
  tag* p = pair_tag;
  vessa9_register_natives({
      {unbound_tag, u"pair", pair_create, {}},
      {unbound_tag, u"pair", pair_create_of, {any, any}},
      // The levels of the error state are made under a name of the error
      // family's own, so that a script's own pair leaves failing alone.
      {unbound_tag, u"error_level", pair_create_of, {any, any}},
      {p, u"first", pair_first, {}},
      {p, u"second", pair_second, {}},
      {p, u"first=", pair_set_first, {any}},
      {p, u"second=", pair_set_second, {any}},
  });
}
