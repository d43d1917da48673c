// Type-level dispatch: the fast form of a type's dispatcher, and the probe
// table that it and the method plans look keys up in.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/registry/vessa9_type.h"

// A type's dispatcher stays lazy until a lazy call finds more than this many
// lazy calls counted before it.
constexpr int32_t kLazyTypeCalls = 5000;

// An immutable open-addressed map from non-zero 64-bit keys (tag addresses,
// type indices) to small values, built whole and then published. At most half
// full, so a lookup is one multiply and, mostly, one compare.
template <class Value>
class ProbeTable {
 public:
  using Entry = std::pair<uint64_t, Value>;

  // A key given twice keeps its first value. The block comes from malloc
  // and is never freed while a reader may hold it.
  static ProbeTable* make(const std::vector<Entry>& entries, Value missing) {
    uint32_t bits = 1;
    while ((size_t(1) << bits) < 2 * entries.size()) ++bits;
    size_t size = size_t(1) << bits;
    auto* t = static_cast<ProbeTable*>(std::calloc(1, sizeof(ProbeTable) + size * sizeof(Slot)));
    if (!t) throw std::bad_alloc();
    t->shift_ = 64 - bits;
    t->mask_ = size - 1;
    t->missing_ = missing;
    for (const Entry& e : entries) {
      size_t i = t->home(e.first);
      while (t->slots_[i].key && t->slots_[i].key != e.first) i = (i + 1) & t->mask_;
      if (!t->slots_[i].key) t->slots_[i] = {e.first, e.second};
    }
    return t;
  }

  Value find(uint64_t key) const {
    for (size_t i = home(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == key) return s.value;
      if (!s.key) return missing_;
    }
  }

 private:
  struct Slot {
    uint64_t key;
    Value value;
  };

  size_t home(uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> shift_; }

  uint32_t shift_;
  size_t mask_;
  Value missing_;
  Slot slots_[];
};

// Continues with the group's current dispatch entry.
inline void* enterGroup(vessa_thread** slot, methods_header* group) {
  return acquireField(group->dispatch)(slot, group);
}

// The dispatcher of a type once its table exists: the group of the call
// tag, else the _unknowntag group, else not found.
void* dispatch_type_fast(vessa_thread** slot);

// Builds the type's table from its current groups, publishes it and resets
// the lazy-call counter. The caller holds the engine lock.
void generateDiscriminatorFunction(type_dispatch_data* d);

// A call whose self is a placeholder's empty prototype goes on with the
// prototype that now stands for the name: the placeholder's has none of the
// real type's data members for the method to read.
void replacePlaceholderSelf(vessa_thread* thread, struct type* placeholder);
