// Natives of the pair type: its creators and the accessors of its two values.
// Values are stored as given, never copied.
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The prototype's copy holds null and null.
void* pair_create(vessa_thread** slot) { return nativeReturn(slot, prim_ascopy_name(slot, pair_tag)); }

// The block of a copy of the prototype, its two values still to be set.
// While the prototype is the runtime's plain record, which is all a copy of
// it repeats, the block is made straight away, without the copy's walk.
pair* pairBlock(vessa_thread** slot) {
  const any* proto = globalRuntime->prototype(pair_tag->type_index);
  if (proto->size != sizeof(pair) || (proto->type->flags & type_flag_user))
    return as_object<pair>(prim_ascopy_name(slot, pair_tag));
  auto* p = static_cast<pair*>(allocObjectHead(slot, pair_tag, sizeof(pair), sizeof(any)));
  p->hdr.type = proto->type;
  return p;
}

// The arguments stay reachable through the pending call while the new pair
// is allocated, so they are read after it.
void* pair_create_of(vessa_thread** slot) {
  pair* p = pairBlock(slot);
  p->first = nativeArg(slot, 0);
  p->second = nativeArg(slot, 1);
  return nativeReturn(slot, object_word(p));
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
