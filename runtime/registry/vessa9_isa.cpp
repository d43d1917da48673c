// Type tests and truth values.
#include "runtime/registry/vessa9_isa.h"

#include <gmp.h>

#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/registry/vessa9_type.h"

// Answers what type a value has, how far that type lies from a named one, and whether the value
// counts as true. Inline integers and decimals carry no type pointer, so they borrow the type of
// their global prototype. Value tests find the type record first and then climb its parents in
// prim_typeisa.
extern "C" struct type* prim_typeself(protean value) { return typeOfValue(value); }

extern "C" tag* prim_type(protean value) { return prim_typeself(value)->name; }

extern "C" any* prim_anyself(protean value) {
  if (vessa_is_object(value)) return as_object<any>(value);
  return vessa_is_inline_int(value) ? global_integer_proto : global_decimal_proto;
}

bool _traitIsA(const trait* t, const tag* name) {
  if (t->hdr.type->name == name) return true;
  for (trait** i = t->imports; i && *i; ++i)
    if (_traitIsA(*i, name)) return true;
  return false;
}

// A smaller answer is a closer match, and a type beats its own trait: a grandparent (d = 2) gives
// 5 and that grandparent's trait 6. Null matches only itself, never as an ancestor. A root, with
// no parent or itself as parent, ends the climb with 0.
extern "C" int32_t prim_typeisa(struct type* t, tag* name) {
  if (name == null_tag) return t->name == null_tag;
  for (int32_t d = 0;; ++d) {
    if (t->name == name) return 2 * d + 1;
    if (const trait* own = t->trait_obj) {
      if (own->hdr.type->name == name) return 2 * d + 2;
      for (trait** i = own->imports; i && *i; ++i)
        if (_traitIsA(*i, name)) return 2 * d + 2;
    }
    if (!t->parent || t->parent == t) return 0;
    t = t->parent;
  }
}

// A tag without a type index names no type, so the climb is skipped.
int32_t vessa_isa_tag(protean value, tag* name) {
  if (!name->type_index) return 0;
  struct type* t = prim_typeself(value);
  if (name == void_tag && vessa_is_object(value) && t->name != void_tag) return 0;
  return prim_typeisa(t, name);
}

// A name that is neither a tag nor a string answers 0, as for no match.
extern "C" int32_t prim_isa(protean value, protean name) {
  if (!vessa_is_object(name)) return 0;
  tag* t;
  struct type* kind = object_type(name);
  if (kind->name == tag_tag)
    t = as_object<tag>(name);
  else if (kind->name == string_tag)
    t = prim_gettag_u32(as_object<vessa_string>(name)->text.data());
  else
    return 0;
  return vessa_isa_tag(value, t);
}

bool vessa_truth(protean value) {
  if (vessa_is_inline_int(value)) return vessa_unbox_int(value) != 0;
  if (!vessa_is_object(value)) return vessa_unbox_decimal(value) != 0.0;
  auto* o = as_object<any>(value);
  if (o == global_true_proto) return true;
  if (o == global_false_proto || o == global_null_proto || o == global_void_proto) return false;
  tag* kind = o->type->name;
  if (kind == string_tag) return !reinterpret_cast<vessa_string*>(o)->text.empty();
  // A heap integer is read by its value: integer 0 is false however it is held.
  if (kind == integer_tag) return heapSign(reinterpret_cast<vessa_integer*>(o)) != 0;
  return true;
}

extern "C" any* prim_asboolean(protean value) {
  return vessa_truth(value) ? global_true_proto : global_false_proto;
}
