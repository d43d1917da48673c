// Tests for the text allocator: long blocks are mapped and aligned to huge
// pages, short ones come from the heap, long blocks given back lend their
// pages to the next, a text that grows across the boundary keeps every code
// point, and a long text made room in grows in place.
#include "runtime/text/vessa9_text_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/text/base_unistring.h"
#include "runtime/text/vessa9_text_growth.h"

namespace {

bool hugeAligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & (kTextMappedBytes - 1)) == 0; }

TEST(TextAllocator, LongBlocksAreMappedOnHugePageBoundaries) {
  struct Row {
    size_t bytes;
    bool mapped;
  };
  for (Row row : {Row{16, false}, Row{kTextMappedBytes - 4, false}, Row{kTextMappedBytes, true},
                  Row{kTextMappedBytes + 4, true}, Row{5 * kTextMappedBytes + 12, true}}) {
    auto* block = static_cast<unsigned char*>(textAllocate(row.bytes));
    if (row.mapped) {
      EXPECT_TRUE(hugeAligned(block)) << row.bytes;
    }
    // Every byte is writable, the last one included.
    block[0] = 1;
    block[row.bytes - 1] = 2;
    EXPECT_EQ(block[0] + block[row.bytes - 1], 3);
    textDeallocate(block, row.bytes);
  }
}

TEST(TextAllocator, AGivenBackBlocksPagesMoveIntoTheNextLongBlock) {
  // A size no other case here gives back, so the block kept is this one.
  const size_t bytes = 3 * kTextMappedBytes;
  auto* given = static_cast<unsigned char*>(textAllocate(bytes));
  for (size_t at = 0; at < bytes; at += 4096) given[at] = static_cast<unsigned char>(at / 4096 % 251 + 1);
  textDeallocate(given, bytes);
  // The larger block begins with the pages just given back, as they were
  // written: they were moved, not made afresh, and the rest is writable.
  const size_t larger = 4 * kTextMappedBytes;
  auto* block = static_cast<unsigned char*>(textAllocate(larger));
  EXPECT_TRUE(hugeAligned(block));
  for (size_t at = 0; at < bytes; at += 4096)
    ASSERT_EQ(block[at], static_cast<unsigned char>(at / 4096 % 251 + 1)) << at;
  block[larger - 1] = 7;
  EXPECT_EQ(block[larger - 1], 7);
  textDeallocate(block, larger);
}

TEST(TextAllocator, TextGrownPastTheBoundaryKeepsItsCodePoints) {
  unistring_t text;
  const size_t count = 3 * kTextMappedBytes / sizeof(int);
  for (size_t i = 0; i < count; ++i) text.appendCodePoint(static_cast<int>(i % 0x10000));
  ASSERT_EQ(text.size(), count);
  EXPECT_TRUE(hugeAligned(text.data()));
  for (size_t i = 0; i < count; i += 4099) ASSERT_EQ(text.data()[i], static_cast<int>(i % 0x10000)) << i;
  // Copies and shrinking go through the same allocator.
  unistring_t copy = text;
  copy.str().resize(10);
  copy.str().shrink_to_fit();
  EXPECT_EQ(copy.data()[9], 9);
  EXPECT_EQ(text.data()[count - 1], static_cast<int>((count - 1) % 0x10000));
}

TEST(TextAllocator, ALongTextMadeRoomInGrowsInPlace) {
  using Text = unistring_t::string_type;
  Text text;
  for (int i = 0; text.capacity() * sizeof(int) < kTextMappedBytes; ++i) text.push_back(i);
  text.resize(text.capacity());
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<int>(i);
  const int* block = text.data();
  for (size_t round = 0; round < 3; ++round) {
    const size_t size = text.size(), capacity = text.capacity();
    textMakeRoom(text, capacity - size + 1);
    // Doubled as an append doubles, and still where it was, whole.
    EXPECT_EQ(text.capacity(), 2 * capacity) << round;
    ASSERT_EQ(text.data(), block) << round;
    for (size_t i = 0; i < size; i += 1021) ASSERT_EQ(text[i], static_cast<int>(i)) << i;
    ASSERT_EQ(text.size(), size);
    while (text.size() < text.capacity()) text.push_back(static_cast<int>(text.size()));
  }
  // Room already there, or a short text's heap block, is left as it is.
  const size_t capacity = text.capacity();
  text.resize(capacity - 8);
  textMakeRoom(text, 8);
  EXPECT_EQ(text.capacity(), capacity);
  Text small(10, 1);
  const size_t smallCapacity = small.capacity();
  textMakeRoom(small, 100);
  EXPECT_EQ(small.capacity(), smallCapacity);
  // A grown block goes back whole: the next long one is writable to its end.
  text = Text();
  auto* next = static_cast<unsigned char*>(textAllocate(9 * kTextMappedBytes));
  next[9 * kTextMappedBytes - 1] = 5;
  EXPECT_EQ(next[9 * kTextMappedBytes - 1], 5);
  textDeallocate(next, 9 * kTextMappedBytes);
}

// Copies of a grown text and appends of a text to itself go as always.
TEST(TextAllocator, AGrownTextAppendedToItselfKeepsBothHalves) {
  unistring_t text;
  const size_t count = kTextMappedBytes / sizeof(int) + 5;
  for (size_t i = 0; i < count; ++i) text.appendCodePoint(static_cast<int>(i % 977));
  unistring_t::string_type& own = text.str();
  textMakeRoom(own, own.size());
  own.append(own);
  ASSERT_EQ(own.size(), 2 * count);
  for (size_t i = 0; i < 2 * count; i += 997) ASSERT_EQ(own[i], static_cast<int>(i % count % 977)) << i;
  unistring_t copy = text;
  EXPECT_TRUE(copy == text);
}

}  // namespace
