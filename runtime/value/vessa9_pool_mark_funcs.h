// Mark functions and destructors of the built-in object kinds, the one shared
// by user-defined types, and the thread record's root mark function.
#pragma once

#include "runtime/public/vessa9_value.h"
#include "runtime/value/gc_pool.h"

struct type;

void gc_staticarray_mark_func(gc_pool* pool, uint16_t config, void* object);
void gc_capture_mark_func(gc_pool* pool, uint16_t config, void* object);
void gc_pair_mark_func(gc_pool* pool, uint16_t config, void* object);
void gc_keyword_mark_func(gc_pool* pool, uint16_t config, void* object);
void gc_memberstream_mark_func(gc_pool* pool, uint16_t config, void* object);
void gc_array_mark_func(gc_pool* pool, uint16_t config, void* object);
void gc_opaque_mark_func(gc_pool* pool, uint16_t config, void* object);
void gc_dsinfo_mark_func(gc_pool* pool, uint16_t config, void* object);
void gc_custom_mark_func(gc_pool* pool, uint16_t config, void* object);
void gc_vessa_thread_mark_func(gc_pool* pool, uint16_t config, void* object);

// Kinds that hold no pool objects have no mark function: marking one of
// them sets its mark and traces nothing.

void gc_integer_dtor_func(void* object);
void gc_string_dtor_func(void* object);
void gc_bytes_dtor_func(void* object);
void gc_array_dtor_func(void* object);
void gc_sourcefile_dtor_func(void* object);
void gc_opaque_dtor_func(void* object);
void gc_dsinfo_dtor_func(void* object);
void gc_custom_dtor_func(void* object);

// The configurations of strings, integers and bytes, with where the text lies
// in the object and where it keeps short contents inline. A string's text is
// ours and is listed late, as is an integer's limbs, inline while they fit
// its room; a bytes buffer is the library's string, whose inline room is
// recognised at start-up (left unplaced when its layout differs).
gc_pool_obj_config gc_string_obj_config(uint16_t id);
gc_pool_obj_config gc_integer_obj_config(uint16_t id);
gc_pool_obj_config gc_bytes_obj_config(uint16_t id);

// True for objects that are never traced: traits, shared (never copied)
// objects, and the objects of null, void, boolean and tag.
bool gc_not_gc_obj_func(gc_pool* pool, void* object);

// Marks a value word's object, when it is one.
inline void gc_mark_value(gc_pool* pool, protean value) {
  if (vessa_is_object(value)) pool->add_live_object(vessa_unbox_object(value));
}
