// Process-wide counts of the events after which a record that a native
// keeps of objects' links, such as the map descents' last path, may no
// longer hold. The stores: a store into a data member of a type whose links
// such a record follows (type_flag_counted_links, set on the map's nodes),
// by a setter, a native or a copy. The epoch: those stores, collections and
// the ends of pools, which may free objects and hand their blocks to others.
// A record made under one count holds while the count is the same, save for
// what the native that keeps it changed itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/registry/vessa9_type.h"

extern std::atomic<uint64_t> vessa9_link_stores;
extern std::atomic<uint64_t> vessa9_link_epoch;

inline uint64_t vessa9_linkStores() { return vessa9_link_stores.load(std::memory_order_relaxed); }
inline uint64_t vessa9_linkEpoch() { return vessa9_link_epoch.load(std::memory_order_relaxed); }

// Counts a store into a counted type's member, in both counts.
[[gnu::noinline, gnu::cold]] void vessa9_linksStored();
// Counts a collection or the end of a pool, in the epoch.
void vessa9_objectsFreed();

// For a store into a data member of an object of type t.
[[gnu::always_inline]] inline void vessa9_noteMemberStore(const struct type* t) {
  if (t->flags & type_flag_counted_links) [[unlikely]]
    vessa9_linksStored();
}
