// Natives of the boolean type: the creator that turns any value into true or
// false by the truth of conditions.
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

void* boolean_create(vessa_thread** slot) {
  return nativeReturn(slot, object_word(prim_asboolean(nativeArg(slot, 0))));
}

}  // namespace

void boolean_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"boolean", boolean_create, {any_tag}},
  });
}
