// The one data member of the native-backed types (regexp, ucal, locale): it
// starts as the integer 0 and becomes, on first use, an opaque value whose
// native data the type's family makes and owns.
#pragma once

#include "runtime/value/vessa9_object.h"

// Registers the type name, derived from null, with one data member of the
// same name, of type any, whose default is the integer 0. Start-up only.
void registerNativeBackedType(tag* name);
// The same with the data member under its own name.
void registerNativeBackedType(tag* name, tag* member);

// The oncreate without parameters of a type whose instances start as its
// prototype: the type called by name answers a copy of it.
void* nativeBackedOncreate(vessa_thread** slot);

// The opaque value in the object's data member, holding either no data or
// data that finalizer owns. Any other value there (the initial 0, or what a
// script stored through the member's accessors) is replaced by a fresh opaque
// without data, in the slot's pool; the object stays pinned while that
// allocation may collect the pool.
opaque_lt* nativeBackedOpaque(vessa_thread** slot, protean object, void (*finalizer)(void*));

// The holder in the object's member for data whose copies start afresh: on
// first use the opaque gets make's new holder, make as its copy callback and
// finalizer as its owner.
template <class Holder>
Holder& nativeHolder(vessa_thread** slot, protean object, void* (*make)(void*), void (*finalizer)(void*)) {
  opaque_lt* o = nativeBackedOpaque(slot, object, finalizer);
  if (!o->data) {
    o->data = make(nullptr);
    o->copy = make;
    o->finalizer = finalizer;
    o->mark = nullptr;
  }
  return *static_cast<Holder*>(o->data);
}
