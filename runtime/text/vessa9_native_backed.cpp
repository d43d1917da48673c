// The opaque data member of the native-backed types.
#include "runtime/text/vessa9_native_backed.h"

#include "runtime/calls/vessa9_keywords.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

// Gives a script type one data member that holds its native data, and fetches that data on demand.
// Registration sets the member to 0; nativeBackedOpaque later swaps in an opaque value and returns
// the same one on further calls while its finalizer matches.
void registerNativeBackedType(tag* name) { registerNativeBackedType(name, name); }

void registerNativeBackedType(tag* name, tag* member) {
  tag* names[] = {member};
  tag* types[] = {any_tag};
  protean defaults[] = {vessa_box_int(0)};
  prim_register_custom(name, null_tag, 1, names, types, defaults);
}

void* nativeBackedOncreate(vessa_thread** slot) {
  // A non-null answer from the prelude is passed straight on, and self is not returned here.
  if (void* next = prim_oncreate_prelude(slot, &nativeBackedOncreate)) return next;
  return nativeReturn(slot, (*slot)->self);
}

opaque_lt* nativeBackedOpaque(vessa_thread** slot, protean object, void (*finalizer)(void*)) {
  protean member = 0;
  prim_custom_getdata(slot, object, 0, &member);
  if (vessa_is_object(member) && object_type(member) == global_opaque_proto->type) {
    auto* o = as_object<opaque_lt>(member);
    // The finalizer identifies whose data this is: without the comparison, a caller could cast
    // another family's data to its own type.
    if (!o->data || o->finalizer == finalizer) return o;
  }
  vessa_thread* th = *slot;
  th->pool.push_pinned(vessa_unbox_object(object));
  member = ascopyBuiltin(slot, opaque_tag);
  th->pool.pop_pinned();
  prim_custom_setdata(slot, object, 0, member);
  return as_object<opaque_lt>(member);
}
