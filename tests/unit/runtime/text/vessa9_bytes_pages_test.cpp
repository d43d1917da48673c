// Tests for the kept pages of long bytes buffers: a long buffer's pages move
// into the next long buffer's spare room as they were written, a buffer
// that took pages from several runs gives all of them back, a long buffer
// grown for an append gives up its old block, short buffers
// neither give nor take, the store keeps no more than its bound, and a
// release leaves nothing to take.
#include "runtime/text/vessa9_bytes_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
constexpr size_t kMiB = size_t{1} << 20;

// A buffer of size bytes, every one of them mark.
std::string marked(size_t size, char mark) { return std::string(size, mark); }

// Gives a buffer's pages to the store as the bytes' finaliser does.
void giveUp(std::string buffer) { keepBytesPages(buffer); }

// The whole pages of buffer's spare room whose first byte is mark.
size_t markedSparePages(const std::string& buffer, char mark) {
  const auto first = (reinterpret_cast<uintptr_t>(buffer.data()) + buffer.size() + 1 + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(buffer.data()) + buffer.capacity() + 1) & ~(kPage - 1);
  size_t count = 0;
  for (uintptr_t at = first; at < end; at += kPage) count += *reinterpret_cast<const char*>(at) == mark;
  return count;
}

// A buffer holding head with room for capacity bytes, warmed from the store.
std::string warmed(const std::string& head, size_t capacity) {
  std::string buffer = head;
  buffer.reserve(capacity);
  warmBytesSpare(buffer);
  return buffer;
}

class BytesPages : public ::testing::Test {
 protected:
  void SetUp() override { releaseKeptBytesPages(); }
  void TearDown() override { releaseKeptBytesPages(); }
};

TEST_F(BytesPages, ALongBuffersPagesFillTheNextLongBuffersSpareRoomAsWritten) {
  giveUp(marked(4 * kMiB, 'a'));
  const std::string buffer = warmed("head", 4 * kMiB);
  // The content and its terminator stay; all but the pages the old block
  // only partly held carry the old writes: moved, not made afresh.
  EXPECT_EQ(buffer, "head");
  EXPECT_EQ(buffer.c_str()[4], '\0');
  EXPECT_GE(markedSparePages(buffer, 'a'), 4 * kMiB / kPage - 2);
}

TEST_F(BytesPages, ShortBuffersNeitherGiveNorTakePages) {
  struct Row {
    size_t size;
    bool moved;
  };
  // A buffer that gives its pages up reads zero bytes where they were.
  for (Row row : {Row{kBytesPagesLeast / 2, false}, Row{kBytesPagesLeast, true}}) {
    std::string buffer = marked(row.size, 'b');
    keepBytesPages(buffer);
    EXPECT_EQ(buffer[row.size / 2] == 'b', !row.moved) << row.size;
  }
  // A buffer that takes pages reads the given ones in its spare room.
  for (Row row : {Row{kBytesPagesLeast / 2, false}, Row{2 * kBytesPagesLeast, true}}) {
    std::string buffer(row.size, 'x');
    buffer.clear();
    warmBytesSpare(buffer);
    EXPECT_EQ(markedSparePages(buffer, 'b') > 0, row.moved) << row.size;
  }
}

TEST_F(BytesPages, ABufferWarmedFromSeveralRunsGivesAllItsPagesBack) {
  giveUp(marked(3 * kMiB, 'c'));
  giveUp(marked(3 * kMiB, 'c'));
  std::string buffer = warmed("", 6 * kMiB);
  ASSERT_GE(markedSparePages(buffer, 'c'), 6 * kMiB / kPage - 4);
  // Written again whole, then given up: every page of both runs comes back.
  buffer.assign(6 * kMiB, 'd');
  giveUp(std::move(buffer));
  EXPECT_GE(markedSparePages(warmed("", 6 * kMiB), 'd'), 6 * kMiB / kPage - 4);
}

TEST_F(BytesPages, ALongBufferGrownKeepsItsContentAndGivesUpItsOldBlock) {
  std::string buffer = marked(3 * kMiB, 'g');
  buffer.shrink_to_fit();
  growBytesBuffer(buffer, 1);
  EXPECT_GE(buffer.capacity(), 6 * kMiB);
  EXPECT_EQ(buffer, marked(3 * kMiB, 'g'));
  EXPECT_GE(markedSparePages(warmed("", 3 * kMiB), 'g'), 3 * kMiB / kPage - 2);
}

TEST_F(BytesPages, TheStoreKeepsNoMoreThanItsBound) {
  for (int i = 0; i < 4; ++i) giveUp(marked(30 * kMiB, 'e'));
  const size_t pages = markedSparePages(warmed("", 128 * kMiB), 'e');
  EXPECT_GE(pages, 30 * kMiB / kPage);
  EXPECT_LE(pages, 64 * kMiB / kPage);
  // A buffer past the bound gives up the bound's worth of its pages.
  releaseKeptBytesPages();
  giveUp(marked(100 * kMiB, 'e'));
  EXPECT_EQ(markedSparePages(warmed("", 128 * kMiB), 'e'), 64 * kMiB / kPage);
}

TEST_F(BytesPages, AReleaseLeavesNothingToTake) {
  giveUp(marked(4 * kMiB, 'f'));
  releaseKeptBytesPages();
  // Malloc may hand the old block back, pages the store never took still
  // written, so the spare room is written first: a warming that finds
  // nothing leaves every page of it as it was.
  std::string buffer;
  buffer.reserve(4 * kMiB);
  std::memset(buffer.data() + 1, 'z', buffer.capacity());
  const size_t before = markedSparePages(buffer, 'z');
  ASSERT_GE(before, 4 * kMiB / kPage - 1);
  warmBytesSpare(buffer);
  EXPECT_EQ(markedSparePages(buffer, 'z'), before);
}

}  // namespace
