// Tags: interned, case-insensitive names that live for the process. Every
// name of the language is one; elsewhere names compare by pointer identity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/value/vessa9_object.h"

struct methods_header;

struct tag {
  any hdr;
  uint32_t type_index;     // prototype-table slot of the type this names; 0 none
  uint32_t unbound_group;  // slot of this name's unbound method group; 0 none
  vessa9_func unbound_dispatcher;
  char16_t* name;  // normalised, in the case first interned; owned
  uint32_t hash;   // over the case-folded name
  void* module_global;
  void* unbound_dispatch_fn;
  // The groups that member calls of this name last ran, newest first: a
  // hint for the type dispatchers, which any thread may overwrite. Each
  // group names its own type and name, so an entry is never stale, only
  // absent.
  methods_header* member_cache[2];
};

extern "C" {
// Intern zero-terminated UTF-16 text; never null. Any thread may call these.
tag* prim_gettag(const char16_t* name);
// At most count units (stops at a zero unit); null for an empty name.
tag* prim_gettagsegment(const char16_t* units, uint32_t count);
tag* prim_gettag_u32(const int32_t* name);
// The existing tag of the name, or null; never creates one.
tag* prim_tag_exists_u32(const int32_t* name);
}

// The unbound dispatcher of a tag no unbound method has claimed yet.
extern vessa9_func tag_default_unbound_dispatcher;

// Number of tags interned so far.
size_t tag_count();

// Hash of a normalised name, over its case-folded text.
uint32_t tag_hash(const char16_t* name, size_t length);
