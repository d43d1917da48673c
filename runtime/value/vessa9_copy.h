// Copying values between heaps: the shallow copy behind ascopy and the deep
// copy that carries a value graph into another script thread's pool.
#pragma once

#include <cstddef>
#include <vector>

#include "runtime/value/vessa9_object.h"

// Source object (by address) to its copy. A deep copy records every
// container before copying its children, so sharing and cycles carry over.
// Open addressing in one array: a deep copy records every object it makes,
// and a node per entry would cost an allocation each.
class copy_map {
 public:
  void reserve(size_t entries);
  // The recorded copy, or 0 (never an object word) when there is none.
  protean find(const any* source) const;
  // Keeps the first copy recorded for a source.
  void emplace(const any* source, protean copy);

 private:
  struct entry {
    const any* source;
    protean copy;
  };
  size_t indexOf(const any* source) const;
  void grow();

  std::vector<entry> slots_;  // a power of two in size, or empty
  size_t used_ = 0;
  unsigned shift_ = 64;  // 64 - log2 of the size
};

extern "C" {
// Every new object goes into the pool of the slot's thread, or outside the
// pools (never collected) when the slot is null or holds no thread; that
// pool must not be in use by another OS thread. Both may collect it; they
// raise no failure. Non-objects, traits and objects of shared types and of
// null, void, boolean and tag come back unchanged.

// A copy of one object that shares what it contains (except the data
// members of a user type, which are deep-copied).
protean prim_ascopy(vessa_thread** slot, protean value);
// A copy of everything reachable from the value. The walk keeps its own work
// list, so the depth of nesting is bounded by memory, not by the native stack.
protean prim_ascopydeep(vessa_thread** slot, protean value);
}

// True when the value's deep copy is its shallow copy and needs no walk: a
// number, an object never copied, or a string, bytes, integer or decimal
// object (kinds that hold no other value).
bool copyIsFlat(protean value);

// Whether prim_ascopy copies the object as one block of its bytes: a
// built-in string whose text lies in its own room, which that copy points
// at the copy's own room. Its copy is then inlineStringCopyInto a block of
// the source's configuration and size.
bool copiesAsInlineString(const any* source);
// Whether it does so for every such string of type t and size bytes.
bool copiesAsInlineStringOf(const struct type* t, uint32_t size);
// That copy, made in a block the caller took for it: nothing collects.
protean inlineStringCopyInto(void* block, const any* source);

// The workers of the two primitives; map may be null.
protean _prim_ascopy(vessa_thread** slot, protean value, copy_map* map);
protean _prim_ascopydeep(vessa_thread** slot, protean value, copy_map* map);

// Asked by an opaque value's finaliser: true when the value was the last
// holder of its native data, which it must then finalise. Copies of an
// opaque value without a copy callback share the data, so it is finalised
// once, after every holder is gone. Any thread may call this.
bool opaque_release_data(void* data);
