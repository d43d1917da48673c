// The constant records a compiled module exports for each method, type and
// trait it defines. The code generator writes them and the registration
// primitives read them, so their layout is fixed and pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/value/vessa9_object.h"

struct signature;

// Every text is zero-terminated UTF-16 as written in the source, case kept;
// a null text is an absent one.

enum : uint16_t {
  compiled_method_flag_protected = 1,
  compiled_method_flag_private = 2,
  compiled_method_flag_keyword_values = 4,  // signature_flag_keyword_values
  compiled_method_flag_frozen = 0x40,
};

enum : uint8_t {
  compiled_param_flag_keyword = 1,
  compiled_param_flag_optional = 2,
};

enum : uint16_t {
  compiled_type_flag_thread = 2,
  compiled_type_flag_generic_creator = 4,  // the type declares no oncreate of its own
};

// Access of a data member: no public accessor, or the accessor's visibility.
enum : uint16_t {
  compiled_data_access_none = 0,
  compiled_data_access_public = 12,
  compiled_data_access_protected = 13,
  compiled_data_access_private = 14,
};
// Beside the access: the member's initialiser answers a constant (a literal
// number, boolean, void, null or string) and does nothing else.
enum : uint16_t { compiled_data_flag_constant_default = 0x100 };

struct compiled_param_rep {
  const char16_t* name;
  const char16_t* type;  // null for any
  uint8_t flags;
};

struct compiled_method_rep {
  const char16_t* owner;  // null for an unbound method
  const char16_t* name;   // as written, not encoded
  const char16_t* rest;
  const char16_t* return_type;
  vessa9_func body;  // null for a requirement
  uint16_t flags;
  int16_t param_count;
  const compiled_param_rep* params;  // null when the count is 0
  const compiled_method_rep* next;   // always null, never read
  // For a method whose head reads its keyword values from their positions:
  // the bound head, which binds a call's keyword arguments by the signature
  // in the cell and enters body, and the cell, which registration fills with
  // the method's signature. Null for any other.
  vessa9_func bound_head;
  signature** bound_cell;
};

struct compiled_data_rep {
  const char16_t* name;
  const char16_t* type;     // null for any
  vessa9_func initialiser;  // computes the default for a new instance, or null
  uint16_t access;
};

struct compiled_type_rep {
  const char16_t* name;
  const char16_t* parent;  // null for null
  const char16_t* trait;   // a trait clause names "$$trait." and the type name
  uint16_t flags;
  int16_t data_count;
  const compiled_data_rep* data;       // the type's own members, in declaration order
  const compiled_method_rep* methods;  // always null, never read
};

struct compiled_trait_rep {
  const char16_t* name;
  const char16_t* const* imports;  // zero-terminated, or null
};

static_assert(offsetof(compiled_param_rep, type) == 8 && offsetof(compiled_param_rep, flags) == 16 &&
              sizeof(compiled_param_rep) == 24);
static_assert(offsetof(compiled_method_rep, name) == 8 && offsetof(compiled_method_rep, rest) == 16 &&
              offsetof(compiled_method_rep, return_type) == 24 && offsetof(compiled_method_rep, body) == 32 &&
              offsetof(compiled_method_rep, flags) == 40 && offsetof(compiled_method_rep, param_count) == 42 &&
              offsetof(compiled_method_rep, params) == 48 && offsetof(compiled_method_rep, next) == 56 &&
              offsetof(compiled_method_rep, bound_head) == 64 && offsetof(compiled_method_rep, bound_cell) == 72 &&
              sizeof(compiled_method_rep) == 80);
static_assert(offsetof(compiled_type_rep, parent) == 8 && offsetof(compiled_type_rep, trait) == 16 &&
              offsetof(compiled_type_rep, flags) == 24 && offsetof(compiled_type_rep, data_count) == 26 &&
              offsetof(compiled_type_rep, data) == 32 && offsetof(compiled_type_rep, methods) == 40 &&
              sizeof(compiled_type_rep) == 48);
static_assert(offsetof(compiled_data_rep, type) == 8 && offsetof(compiled_data_rep, initialiser) == 16 &&
              offsetof(compiled_data_rep, access) == 24 && sizeof(compiled_data_rep) == 32);
static_assert(offsetof(compiled_trait_rep, imports) == 8 && sizeof(compiled_trait_rep) == 16);

extern "C" {
// Entry of the frame prim_try_load_symbol leaves waiting for the library
// loader's answer: continues the module body, or fails when nothing was found.
void* _finish_try_load_symbol(vessa_thread** slot);
}
