// Allocation primitives: objects, staticarrays, copies of prototypes and
// boxed integers.
#include "runtime/value/vessa9_llvmbootstrap.h"

#include <new>

#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/value/vessa9_pool_mark_funcs.h"
#include "runtime/value/vessa9_tag.h"

void* allocConfiguredHead(vessa_thread** slot, uint16_t config, uint32_t size, uint32_t zeroed) {
  vessa_thread* t = slot ? *slot : nullptr;
  void* p = t ? t->pool.alloc(config, size, zeroed) : gc_pool::alloc_nonpool(size);
  static_cast<any*>(p)->size = size;
  return p;
}

extern "C" void* prim_alloc_object(vessa_thread** slot, tag* typeTag, uint32_t size) {
  return allocObjectHead(slot, typeTag, size, size);
}

extern "C" staticarray* prim_alloc_staticarray(vessa_thread** slot, uint32_t n) {
  uint32_t size = static_cast<uint32_t>(sizeof(staticarray) + n * sizeof(protean));
  auto* a = static_cast<staticarray*>(prim_alloc_object(slot, staticarray_tag, size));
  a->hdr.type = global_staticarray_proto->type;
  a->begin = a->end = a->slots;
  a->limit = a->slots + n;
  return a;
}

extern "C" protean prim_ascopy_name(vessa_thread** slot, tag* typeTag) {
  if (typeTag == true_tag) return object_word(global_true_proto);
  if (typeTag == false_tag) return object_word(global_false_proto);
  return prim_ascopy(slot, object_word(globalRuntime->prototype(typeTag->type_index)));
}

protean ascopyBuiltin(vessa_thread** slot, tag* typeTag) {
  return prim_ascopy(slot, object_word(globalRuntime->builtinPrototype(typeTag->type_index)));
}

protean newPairOf(vessa_thread** slot, protean first, protean second) {
  auto* made = static_cast<pair*>(allocObjectHead(slot, pair_tag, sizeof(pair), 0));
  made->hdr.type = global_pair_proto->type;
  made->first = first;
  made->second = second;
  return object_word(made);
}

namespace {

// The block of a built-in heap integer of `size` bytes (compact or whole),
// its value still to be set.
[[gnu::always_inline]] inline vessa_integer* integerBlock(vessa_thread** slot, uint32_t size) {
  auto* made = static_cast<vessa_integer*>(allocObjectHead(slot, integer_tag, size, 0));
  made->hdr.type = global_integer_proto->type;
  return made;
}

// The pool whose cells hold the compact integers, of the integer type,
// made in slot's thread, or null: outside a pool (no thread), and before
// the pool knows the integer type, a compact integer is a block of its own.
gc_pool* cellPool(vessa_thread** slot, struct type* integerType) {
  vessa_thread* t = slot ? *slot : nullptr;
  return t && gc_pool::cell_type == integerType ? &t->pool : nullptr;
}

[[gnu::noinline]] protean compactIntegerOf(vessa_thread** slot, int64_t value) {
  struct type* integerType = global_integer_proto->type;
  vessa_integer* made;
  if (gc_pool* pool = cellPool(slot, integerType)) {
    made = static_cast<vessa_integer*>(pool->alloc_cell());
    made->hdr.type = integerType;
  } else {
    made = integerBlock(slot, kCompactIntegerSize);
  }
  setCompactInteger(made, value);
  return object_word(made);
}

}  // namespace

vessa_integer* newHeapInteger(vessa_thread** slot) {
  vessa_integer* made = integerBlock(slot, sizeof(vessa_integer));
  setIntegerValue(made, 0, false);
  return made;
}

// A cell taken inline, without a call: everything else out of line, so that
// the common case keeps to few registers.
protean heapInteger64Of(vessa_thread** slot, int64_t value) {
  static_assert(kCompactIntegerSize == gc_pool::kCellSize);
  struct type* integerType = global_integer_proto->type;
  if (gc_pool* pool = cellPool(slot, integerType)) [[likely]]
    if (auto* made = static_cast<vessa_integer*>(pool->alloc_cell_fast())) {
      made->hdr.type = integerType;
      setCompactInteger(made, value);
      return object_word(made);
    }
  return compactIntegerOf(slot, value);
}

protean heapIntegerOf(vessa_thread** slot, __int128 value) {
  if (value >= INT64_MIN && value <= INT64_MAX) return heapInteger64Of(slot, static_cast<int64_t>(value));
  vessa_integer* made = integerBlock(slot, sizeof(vessa_integer));
  setIntegerValue(made, value);
  return object_word(made);
}

protean MakeWideIntProtean(vessa_thread** slot, __int128 value) {
  if (value >= VESSA_INLINE_INT_MIN && value <= VESSA_INLINE_INT_MAX) return vessa_box_int(static_cast<int64_t>(value));
  return heapIntegerOf(slot, value);
}

extern "C" vessa_thread* prim_alloc_object_pool(uint32_t n) {
  uint32_t capacity = n * static_cast<uint32_t>(globalRuntime->threadHeapSize());
  auto* t = new (gc_pool::alloc_nonpool(sizeof(vessa_thread))) vessa_thread(capacity);
  t->pool.set_root_obj(&gc_vessa_thread_mark_func, t);
  return t;
}

extern "C" uint8_t* prim_bytes_getptr(vessa_bytes* bytes, uint32_t* length) {
  if (length) *length = static_cast<uint32_t>(bytes->buffer.size());
  return reinterpret_cast<uint8_t*>(bytes->buffer.data());
}
