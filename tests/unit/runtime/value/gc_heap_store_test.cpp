// The heap store: heaps given back are kept for the next take of as many
// bytes, and past the store's bound go back to the system.
#include "runtime/value/gc_heap_store.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/value/gc_pool.h"

namespace {

// Whether the system still maps the page at `at`.
bool mapped(void* at) {
  unsigned char resident;
  return mincore(at, 4096, &resident) == 0 || errno != ENOMEM;
}

TEST(HeapStoreTest, AGivenHeapIsTakenAgainForAsManyBytes) {
  gc_heap_store store(gc_heap_store::kKeptBytes);
  constexpr size_t kBytes = 256 << 10;
  void* heap = store.take(kBytes);
  std::memset(heap, 0x5a, kBytes);
  store.give(heap, kBytes);
  EXPECT_EQ(store.statistics().kept_heaps, 1u);
  EXPECT_EQ(store.statistics().kept_bytes, kBytes);
  // Other bytes are another heap; the same bytes are the kept one.
  void* other = store.take(2 * kBytes);
  EXPECT_NE(other, heap);
  EXPECT_EQ(store.statistics().reused, 0u);
  EXPECT_EQ(store.take(kBytes), heap);
  const gc_heap_store::counters c = store.statistics();
  EXPECT_EQ(c.reused, 1u);
  EXPECT_EQ(c.kept_heaps, 0u);
  EXPECT_EQ(c.mapped_bytes, 3 * kBytes);
  store.give(heap, kBytes);
  store.give(other, 2 * kBytes);
}

TEST(HeapStoreTest, PastItsBoundHeapsGoBackToTheSystem) {
  struct Case {
    size_t bytes;  // each heap's, before rounding
    size_t bound;  // in heaps of that size
  } cases[] = {{100 << 10, 2}, {5 << 20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const size_t each = gc_heap_store::rounded(c.bytes);
    gc_heap_store store(c.bound * each);
    std::vector<void*> heaps;
    for (size_t i = 0; i < c.bound + 2; ++i) heaps.push_back(store.take(c.bytes));
    for (void* heap : heaps) store.give(heap, c.bytes);
    const gc_heap_store::counters counts = store.statistics();
    EXPECT_EQ(counts.kept_heaps, c.bound);
    EXPECT_EQ(counts.unmapped, 2u);
    EXPECT_EQ(counts.mapped_bytes, c.bound * each);
    // The first heaps given are kept, those past the bound unmapped.
    for (size_t i = 0; i < heaps.size(); ++i) EXPECT_EQ(mapped(heaps[i]), i < c.bound) << i;
  }
}

TEST(HeapStoreTest, LargeHeapsLieOnWholeHugePages) {
  EXPECT_EQ(gc_heap_store::rounded(1), 4096u);
  EXPECT_EQ(gc_heap_store::rounded(kHugePage), kHugePage);
  EXPECT_EQ(gc_heap_store::rounded(2 * kHugePage + 1), 3 * kHugePage);
  gc_heap_store store(0);
  void* heap = store.take(3 * kHugePage);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(heap) % kHugePage, 0u);
  store.give(heap, 3 * kHugePage);
  EXPECT_FALSE(mapped(heap));
}

// The advice flags (VmFlags) of the mapping that holds `at`, each with a
// space before and after.
std::string adviceAt(const void* at) {
  const auto address = reinterpret_cast<uintptr_t>(at);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream words(line);
    if (words >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      inside = from <= address && address < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

// Whether the system takes the advice the store gives: huge pages where
// asked for, and the faulting in of a range in one call.
bool systemTakesAdvice() {
  const size_t bytes = 2 * kHugePage;
  void* probe = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool takes = madvise(probe, bytes, MADV_HUGEPAGE) == 0 && madvise(probe, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
  munmap(probe, bytes);
  return takes;
}

// Huge pages whose first faults come slower than the store's bound, a few
// in a row, leave the room after them and the heaps mapped next to pages of
// the standard size; faults within the bound leave both on huge pages.
TEST(HeapStoreTest, HugePagesSlowInARowLeaveTheRestOfTheirRoomAndTheNextHeapsToStandardPages) {
  struct Case {
    int64_t slowNs;
    bool slow;
  } cases[] = {{0, true}, {INT64_MAX, false}};
  if (!systemTakesAdvice()) GTEST_SKIP() << "the system has no huge pages or faults no range in at once";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slowNs);
    gc_heap_store store(0, c.slowNs);
    constexpr size_t kBytes = 8 * kHugePage;
    auto* heap = static_cast<char*>(store.take(kBytes));
    EXPECT_NE(adviceAt(heap).find(" hg "), std::string::npos);
    constexpr int kInARow = gc_heap_store::kSlowHugePagesInARow;
    for (int i = 1; i <= kInARow; ++i) {
      // Short of the pages in a row, the rest keeps its advice.
      EXPECT_NE(adviceAt(heap + (kInARow + 1) * kHugePage).find(" hg "), std::string::npos) << i;
      store.fault_in(heap + i * kHugePage, heap + kBytes);
    }
    // The pages faulted in are resident whole, whatever their advice.
    std::vector<unsigned char> in(kInARow * kHugePage / 4096);
    ASSERT_EQ(mincore(heap + kHugePage, kInARow * kHugePage, in.data()), 0);
    for (unsigned char page : in) EXPECT_TRUE(page & 1);
    EXPECT_EQ(store.statistics().slow_huge_pages, static_cast<uint64_t>(c.slow ? kInARow : 0));
    const char* rest = heap + (kInARow + 1) * kHugePage;
    EXPECT_EQ(adviceAt(rest).find(" nh ") != std::string::npos, c.slow);
    EXPECT_EQ(adviceAt(rest).find(" hg ") != std::string::npos, !c.slow);
    void* next = store.take(kBytes);
    EXPECT_EQ(adviceAt(next).find(" hg ") != std::string::npos, !c.slow);
    store.give(next, kBytes);
    store.give(heap, kBytes);
  }
}

}  // namespace
