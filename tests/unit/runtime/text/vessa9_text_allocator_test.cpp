// Tests for the text allocator: long blocks are mapped and aligned to huge
// pages, short ones come from the heap, long blocks given back lend their
// pages to the next, and a text that grows across the boundary keeps every
// code point.
#include "runtime/text/vessa9_text_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/text/base_unistring.h"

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

}  // namespace
