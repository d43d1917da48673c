// Registration of natives, constants and native-backed custom types: how
// every built-in family makes its methods and types known. Callers after
// start-up hold the engine lock around custom types and their registration.
#pragma once

#include <initializer_list>

#include "runtime/value/vessa9_object.h"

struct signature;

extern "C" {
// 1 registered, 0 refused. Parameters are named p0, p1, ... and required.
int32_t prim_registernative(vessa9_func fn, tag* owner, tag* name, int32_t n, tag** types, tag* rest);
int32_t prim_registernative_flags(vessa9_func fn, tag* owner, tag* name, int32_t n, tag** types, tag* rest,
                                  int32_t flags);
int32_t prim_register_native(vessa9_func fn, tag* owner, tag* name, int32_t required, tag** requiredNames,
                             tag** requiredTypes, int32_t optional, tag** optionalNames, tag** optionalTypes,
                             tag* rest, tag* returnType);
// 1 when the registry accepted the signature, 0 otherwise.
int32_t prim_register_signature(signature* s);
// An unbound method of that name, without parameters, answering the value.
int32_t prim_registerconstant(tag* name, protean value);
// 0 registered, 1 refused.
int32_t prim_registertype(tag* name, any* prototype);
// The prototype of a new, not yet registered, custom type derived from the
// parent with n data members after the parent's. The prototype and the deep
// copies of the defaults in its member slots live outside the pools, so the
// thread is not used.
any* prim_alloc_custom(vessa_thread** slot, tag* parent, int32_t n, tag** names, tag** types, protean* defaults,
                       const uint16_t* flags);
int32_t prim_register_custom(tag* name, tag* parent, int32_t n, tag** names, tag** types, protean* defaults);
int32_t prim_custom_getdata(vessa_thread** slot, protean object, int32_t index, protean* out);
int32_t prim_custom_setdata(vessa_thread** slot, protean object, int32_t index, protean value);
}

// A fresh signature outside the pools: a copy of the signature prototype
// with owner, name and entry set.
signature* vessa9_new_signature(tag* owner, tag* name, vessa9_func entry);

// Registers one native from a table row: owner, name, native, parameter
// types (all required); rest names a rest parameter or is null.
struct NativeRow {
  tag* owner;
  const char16_t* name;
  vessa9_func fn;
  std::initializer_list<tag*> params;
  tag* rest = nullptr;
  int32_t flags = 0;
};
void vessa9_register_natives(std::initializer_list<NativeRow> rows);
