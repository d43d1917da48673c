// Arrays that a registration replaced while other threads may still read the
// old copy: they are kept for the process's life, reachable from here.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Keeps a replaced block (from malloc) alive and reachable. Thread-safe.
void vessa9_retire(void* block);

// A list that one writer (holding the engine lock) appends to while other
// threads read it without a lock. Readers take size() first, then items.
template <class T>
class PublishedList {
 public:
  uint32_t size() const { return count_.load(std::memory_order_acquire); }
  T* const* items() const { return items_.load(std::memory_order_acquire); }
  T* operator[](uint32_t i) const { return items()[i]; }

  void push_back(T* item) {
    uint32_t n = count_.load(std::memory_order_relaxed);
    T** items = items_.load(std::memory_order_relaxed);
    if (n == capacity_) {
      uint32_t capacity = capacity_ ? capacity_ * 2 : 4;
      auto* grown = static_cast<T**>(std::calloc(capacity, sizeof(T*)));
      if (!grown) throw std::bad_alloc();
      if (n) std::memcpy(grown, items, n * sizeof(T*));
      items_.store(grown, std::memory_order_release);
      if (items) vessa9_retire(items);
      items = grown;
      capacity_ = capacity;
    }
    items[n] = item;
    count_.store(n + 1, std::memory_order_release);
  }

 private:
  std::atomic<T**> items_{nullptr};
  std::atomic<uint32_t> count_{0};
  uint32_t capacity_ = 0;
};
