// A growable array whose elements never move: one writer appends (or grows
// it to cover an index) while other threads read without a lock.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <new>

// Segment s holds kFirst << s elements, so 32 segments cover far more than
// any table of the runtime needs. Elements are value-initialised when their
// segment is made; the size is published with a release store after the
// element is written, and readers load it with acquire.
template <class T>
class StableVector {
 public:
  static constexpr size_t kFirst = 1024;
  static constexpr size_t kSegments = 32;

  StableVector() = default;
  StableVector(const StableVector&) = delete;
  StableVector& operator=(const StableVector&) = delete;
  ~StableVector() {
    for (auto& s : segments_) {
      T* p = s.load(std::memory_order_relaxed);
      if (!p) continue;
      size_t n = segmentLength(&s - segments_);
      for (size_t i = 0; i < n; ++i) p[i].~T();
      std::free(p);
    }
  }

  size_t size() const { return size_.load(std::memory_order_acquire); }

  T& operator[](size_t i) { return slot(i); }
  const T& operator[](size_t i) const { return const_cast<StableVector*>(this)->slot(i); }

  // Writer side: stores the value at the end, then publishes the new size,
  // so a reader never finds an unwritten element below size(). Answers the
  // element's index.
  template <class V>
  size_t append(V value) {
    size_t i = size_.load(std::memory_order_relaxed);
    T& element = ensureSegment(i);
    if constexpr (requires { element.store(value, std::memory_order_relaxed); })
      element.store(value, std::memory_order_release);
    else
      element = value;
    size_.store(i + 1, std::memory_order_release);
    return i;
  }

 private:
  static size_t segmentOf(size_t i) { return std::bit_width(i / kFirst + 1) - 1; }
  static size_t segmentStart(size_t s) { return kFirst * ((size_t(1) << s) - 1); }
  static size_t segmentLength(size_t s) { return kFirst << s; }

  T& slot(size_t i) {
    size_t s = segmentOf(i);
    return segments_[s].load(std::memory_order_acquire)[i - segmentStart(s)];
  }

  T& ensureSegment(size_t i) {
    size_t s = segmentOf(i);
    T* p = segments_[s].load(std::memory_order_relaxed);
    if (!p) {
      size_t n = segmentLength(s);
      p = static_cast<T*>(std::malloc(n * sizeof(T)));
      if (!p) throw std::bad_alloc();
      for (size_t k = 0; k < n; ++k) new (p + k) T();
      segments_[s].store(p, std::memory_order_release);
    }
    return p[i - segmentStart(s)];
  }

  std::atomic<T*> segments_[kSegments] = {};
  std::atomic<size_t> size_{0};
};
