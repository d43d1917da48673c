// Type tests and truth values: what every member call and every condition
// of compiled code asks of a value. None allocates or takes a lock, except
// prim_isa interning a string it has not seen.
#pragma once

#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_object.h"

struct trait;

extern "C" {
tag* prim_type(protean value);
struct type* prim_typeself(protean value);
any* prim_anyself(protean value);
// Distance of a type to the type or trait a tag names: 0 not a; 2d+1 the
// type d parent steps up; 2d+2 its trait or one that trait imports.
int32_t prim_typeisa(struct type* t, tag* name);
// The same for a value against a type name given as a tag or string value.
int32_t prim_isa(protean value, protean name);
// The true or the false singleton.
any* prim_asboolean(protean value);
}

bool _traitIsA(const trait* t, const tag* name);

// Distance of a value to the type or trait a tag names (prim_isa's rule for
// a name already held as a tag).
int32_t vessa_isa_tag(protean value, tag* name);

// Truth in conditions: false, null, void, the empty string, an integer 0 (in
// either representation) and a decimal zero are false; all else is true.
bool vessa_truth(protean value);

// The type record of a value, as prim_typeself answers it, inline for the hot
// paths of dispatch, which cannot afford a call per argument.
inline struct type* typeOfValue(protean value) {
  if (vessa_is_object(value)) return object_type(value);
  return vessa_is_inline_int(value) ? global_integer_proto->type : global_decimal_proto->type;
}
