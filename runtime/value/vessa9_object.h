// The object model: the header every heap object starts with, the records of
// the small built-in types, and the continuation type every native and every
// generated function has.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gmp.h>

#include "runtime/public/vessa9_value.h"

struct type;
struct tag;
struct vessa_thread;
struct gc_pool;

// A continuation takes the worker's thread slot and answers the next
// continuation; C++ cannot spell the recursive type, so it answers void*.
using vessa9_func = void* (*)(vessa_thread** slot);

// The header of every heap object.
struct any {
  uint32_t size;  // bytes, header included
  struct type* type;
};

struct keyword {
  any hdr;
  tag* name;
  protean value;
};

struct pair {
  any hdr;
  protean first;
  protean second;
};

enum : uint32_t { memberstream_flag_unbound = 1 };

struct memberstream {
  any hdr;
  uint32_t flags;
  protean target;
  tag* name;
  // The type whose method made it: an invocation calls with that method's
  // access, so a type can hand out one of its protected methods.
  struct type* caller;
};

// Native data wrapped as a script value. The copy callback gives the data for
// a copy of the object; the finaliser runs when the object is collected.
struct opaque_lt {
  any hdr;
  void* data;
  void* (*copy)(void* data);
  void (*finalizer)(void* data);
  void (*mark)(gc_pool* pool, uint16_t config, void* data);
};

// A heap integer, never changed after creation. A value of 64 bits (as a
// signed word) makes a compact object of the header and the word alone, 24
// bytes (its header's size says which form it is). A longer value of one
// limb keeps it in room: value points there with an allocation of 0, so GMP
// reads it as its own and never frees it, and the object needs no
// finalising. A longer value owns GMP storage.
struct vessa_integer {
  any hdr;
  union {
    mpz_t value;
    int64_t small;  // the compact form's value
  };
  mp_limb_t room[1];
};

struct vessa_decimal {
  any hdr;
  double value;
};

struct staticarray {
  any hdr;
  protean* begin;
  protean* end;    // append point
  protean* limit;  // capacity end
  protean slots[];
};

// The element storage of an array: one native-heap buffer owned by the array.
struct value_vector {
  protean* begin;
  protean* end;
  protean* cap;
};

struct vessa_array {
  any hdr;
  value_vector elements;
};

enum : uint8_t {
  capture_flag_handler = 1,
  capture_flag_protect = 2,
  capture_flag_waiting_load = 4,
  capture_flag_waiting_definition = 8,
  capture_flag_failure_only = 0x10,
  capture_flag_loop = 0x20,
  // A method frame that its method's return may hand back to the pool (see
  // prim_cache_capture).
  capture_flag_recyclable = 0x40,
  // A code block counted into a live count (prim_count_block), which its
  // escape_mark points at: a copy is counted into the same one.
  capture_flag_counted = 0x80,
};

// Operand-stack slots of a loop frame (capture_flag_loop): the condition
// block (void when the body tests the condition itself), the counter and the
// step, both inline integers; a walk's state follows them.
enum : int32_t { loop_slot_condition = 0, loop_slot_counter = 1, loop_slot_step = 2, loop_slots = 3 };
// What a walk's pass answers, in place of a continuation, when its element
// is to be stored into the local before loop_value is set to it
// (prim_iterate_walk_value).
constexpr uintptr_t iterate_walk_store_first = 1;

// Activation record and closure. Generated code writes these fields directly;
// the operand-stack slots follow the record in the same allocation.
struct capture {
  any hdr;
  vessa9_func entry;
  vessa9_func restart;
  capture* continuation;
  capture* home;
  tag* called_name;
  protean self;
  struct type* dispatch_type;
  protean given_block;
  protean returned;
  staticarray* locals;
  const char16_t* source_file;
  uint16_t line;
  uint16_t column;
  uint8_t flags;
  uint8_t autocollect_local;
  protean* stack_base;
  protean* stack_top;
  const char* local_names;
  // The thread's escape count when a recyclable frame was made; a counted
  // block's live count.
  uint64_t escape_mark;
  // A code block's lean entry, or null: its body's value for one argument,
  // computed while the block is current, without a continuation, as plain
  // code that saves only what it uses. It answers 0 when the body must run
  // the general way instead, with the argument in the thread's dispatch
  // parameters; it has then changed nothing that the general run does not
  // set again to the same values.
  protean (*leaf)(vessa_thread** slot, protean argument);
};

// Objects of user-defined and native-backed custom types: the data members
// sit at the offsets their type's data-member table gives.
struct custom {
  any hdr;
  protean members[];
};

template <class T>
inline T* as_object(protean w) {
  return static_cast<T*>(vessa_unbox_object(w));
}

inline protean object_word(const void* p) { return vessa_box_object(p); }

// Type of an object word's object.
inline struct type* object_type(protean w) { return as_object<any>(w)->type; }
