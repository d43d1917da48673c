// The counts of link changes that natives' records of links are checked
// against (vessa9_link_epoch.h).
#include "runtime/value/vessa9_link_epoch.h"

std::atomic<uint64_t> vessa9_link_stores{0};
std::atomic<uint64_t> vessa9_link_epoch{0};

void vessa9_linksStored() {
  vessa9_link_stores.fetch_add(1, std::memory_order_relaxed);
  vessa9_link_epoch.fetch_add(1, std::memory_order_relaxed);
}

void vessa9_objectsFreed() { vessa9_link_epoch.fetch_add(1, std::memory_order_relaxed); }
