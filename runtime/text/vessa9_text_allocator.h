// The allocator of string texts. A text that has grown to a huge page or
// more lives in a mapping of its own, aligned to huge pages and asked to be
// backed by them: a text that doubles as it grows writes every page of every
// block it passes through, and where the first write to a page is a costly
// fault (on a virtual machine above all) those faults, not the copies, were
// the greater part of a long run of appends. Smaller texts come from the heap.
#pragma once

#include <cstddef>

// Blocks of at least this many bytes are mapped.
constexpr size_t kTextMappedBytes = size_t{2} << 20;

// bytes from the heap or, from kTextMappedBytes on, a mapping of its own;
// throws std::bad_alloc when neither has room.
void* textAllocate(size_t bytes);
// Gives back a block that textAllocate made for the same bytes.
void textDeallocate(void* block, size_t bytes) noexcept;

template <class T>
struct text_allocator {
  using value_type = T;

  text_allocator() = default;
  template <class U>
  text_allocator(const text_allocator<U>&) noexcept {}

  T* allocate(size_t n) { return static_cast<T*>(textAllocate(n * sizeof(T))); }
  void deallocate(T* block, size_t n) noexcept { textDeallocate(block, n * sizeof(T)); }

  template <class U>
  bool operator==(const text_allocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const text_allocator<U>&) const noexcept {
    return false;
  }
};
