// Primitives that compiled code and the built-ins call to make objects.
// A thread slot of null (or one holding no thread) allocates outside the
// pools: such objects are never collected.
#pragma once

#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_object.h"
#include "runtime/value/vessa9_tag.h"

extern "C" {
// Block of the thread's pool with the tag's type index as its configuration;
// writes the header's size and nothing else. May collect the pool.
void* prim_alloc_object(vessa_thread** slot, tag* typeTag, uint32_t size);
// New empty staticarray with room for n values.
staticarray* prim_alloc_staticarray(vessa_thread** slot, uint32_t n);
// The boolean singletons for true and false, the single object of a shared
// type, otherwise a shallow copy (prim_ascopy, vessa9_copy.h) of the tag's
// prototype. The tag names a type.
protean prim_ascopy_name(vessa_thread** slot, tag* typeTag);
}

// The same as prim_alloc_object with only the first zeroed bytes of the block
// zero-filled (all of it outside the pools): for an object whose other words
// its maker constructs before anything can read them. Inline, so that a
// maker of constant sizes gets the pool's fast path folded to them; every
// other case (no thread, the pool's general path) is out of line, in
// allocConfiguredHead, which takes the configuration itself.
void* allocConfiguredHead(vessa_thread** slot, uint16_t config, uint32_t size, uint32_t zeroed);
__attribute__((always_inline)) inline void* allocObjectHead(vessa_thread** slot, tag* typeTag, uint32_t size,
                                                            uint32_t zeroed) {
  vessa_thread* t = slot ? *slot : nullptr;
  const auto config = static_cast<uint16_t>(typeTag ? typeTag->type_index : 0);
  void* p = t ? t->pool.alloc_fast(config, size, zeroed) : nullptr;
  if (!p) [[unlikely]]
    return allocConfiguredHead(slot, config, size, zeroed);
  static_cast<any*>(p)->size = size;
  return p;
}

// A block for an object of the configuration whose maker writes every word
// of it before anything can read them: nothing is zero-filled in the
// thread's pool (but a large block), all of it outside the pools. May
// collect the pool.
inline void* allocWholeBlock(vessa_thread** slot, uint16_t config, uint32_t size) {
  vessa_thread* t = slot ? *slot : nullptr;
  return t ? t->pool.alloc_block(config, size) : gc_pool::alloc_nonpool(size);
}

// A shallow copy of the prototype start-up made for the built-in type the
// tag names: the record that type's natives fill in. A type a script later
// registers under the name takes the name's prototype slot but not this.
// The natives make the built-in record rather than the new type's instance
// because they write the built-in record's words, which the new type's
// layout need not hold, and because the runtime's own readers of these
// records (the error state's levels, a map's walk, the tests for a pair)
// expect the built-in type: so the record's layout and its block's
// configuration, the built-in kind's at the name's index, agree.
protean ascopyBuiltin(vessa_thread** slot, tag* typeTag);

// A new built-in pair of first and second in the thread's pool, the pair's
// header and the two values, whatever type now stands under the name pair.
// The values must stay reachable meanwhile: the allocation may collect the
// pool.
protean newPairOf(vessa_thread** slot, protean first, protean second);

// A new built-in heap integer of the whole record, holding 0 in its room.
// May collect the pool.
vessa_integer* newHeapInteger(vessa_thread** slot);

// A new heap integer holding the value, never inline: compact when the
// value is a 64-bit one. May collect the pool.
protean heapInteger64Of(vessa_thread** slot, int64_t value);
protean heapIntegerOf(vessa_thread** slot, __int128 value);

// Inline when it fits, else a new heap integer. Inline, so that a native's
// result that fits costs no call.
inline protean MakeIntProtean(vessa_thread** slot, int64_t value) {
  if (vessa_int_fits_inline(value)) return vessa_box_int(value);
  return heapInteger64Of(slot, value);
}
protean MakeWideIntProtean(vessa_thread** slot, __int128 value);
