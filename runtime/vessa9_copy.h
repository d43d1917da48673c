// Copying values between heaps: the shallow copy behind ascopy and the deep
// copy that carries a value graph into another script thread's pool.
#pragma once

#include <unordered_map>

#include "runtime/vessa9_object.h"

// Source object (by address) to its copy. A deep copy records every
// container before copying its children, so sharing and cycles carry over.
using copy_map = std::unordered_map<const any*, protean>;

extern "C" {
// Every new object goes into the pool of the slot's thread, or outside the
// pools (never collected) when the slot is null or holds no thread; that
// pool must not be in use by another OS thread. Both may collect it; they
// raise no failure. Non-objects, traits and objects of shared types and of
// null, void, boolean and tag come back unchanged.

// A copy of one object that shares what it contains (except the data
// members of a user type, which are deep-copied).
protean prim_ascopy(vessa_thread** slot, protean value);
// A copy of everything reachable from the value.
protean prim_ascopydeep(vessa_thread** slot, protean value);
}

// The workers of the two primitives; map may be null.
protean _prim_ascopy(vessa_thread** slot, protean value, copy_map* map);
protean _prim_ascopydeep(vessa_thread** slot, protean value, copy_map* map);
