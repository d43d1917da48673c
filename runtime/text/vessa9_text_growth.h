// Growth in place of long texts. A long block lies at the front of a
// reservation of address space, so that a text appended to grows where it
// is: no copy, and only the pages it goes on to write are made.
#pragma once

#include <cstddef>

#include "runtime/text/vessa9_text_allocator.h"

// While one lives on a thread, that thread's next request for a long block
// is met, where the reservation of the long block it names has room, by
// that block grown in place, and the block's giving back that follows is
// then no giving back. It lives only around the one reallocation of the
// text that owns the block.
class TextGrowth {
 public:
  TextGrowth(void* block, size_t bytes) noexcept;
  ~TextGrowth();
  TextGrowth(const TextGrowth&) = delete;
  TextGrowth& operator=(const TextGrowth&) = delete;

 private:
  friend void* textAllocate(size_t bytes);
  friend void textDeallocate(void* block, size_t bytes) noexcept;
  void* block_;
  size_t bytes_;
  bool grown_ = false;
  TextGrowth* outer_;
};

// The growth behind textMakeRoom, apart from the test that comes first on
// every append.
template <class String>
[[gnu::noinline]] void textGrow(String& text, size_t more) {
  const size_t capacity = text.capacity();
  if (more > text.max_size() - text.size()) return;
  if ((capacity + 1) * sizeof(typename String::value_type) < kTextMappedBytes) return;
  TextGrowth growth(text.data(), (capacity + 1) * sizeof(typename String::value_type));
  // The string doubles its capacity for this as for an append.
  text.reserve(text.size() + more);
}

// Makes room in text (a basic_string over text_allocator) for more elements
// as its own append would, by the same doubling, but in place where its
// block is long.
template <class String>
inline void textMakeRoom(String& text, size_t more) {
  if (more > text.capacity() - text.size()) [[unlikely]]
    textGrow(text, more);
}
