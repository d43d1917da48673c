// The object pool: size classes, reuse, roots and pins, large objects and
// exactly-once finalisation.
#include "runtime/value/gc_pool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "runtime/text/base_unistring.h"
#include "runtime/value/gc_heap_store.h"
#include "runtime/value/vessa9_object.h"

namespace {

// Test-only configurations above the runtime's type indices.
constexpr uint16_t kLeaf = 60000;
constexpr uint16_t kNode = 60001;

// Starts like every object, with a header whose type stays null, so that the
// runtime's test for untraced objects leaves it alone.
struct Node {
  any hdr;
  Node* child;
  Node* sibling;
};

std::multiset<void*> finalised;

void countDtor(void* object) { finalised.insert(object); }

void markNode(gc_pool* pool, uint16_t, void* object) {
  auto* n = static_cast<Node*>(object);
  pool->add_live_object(n->child);
  pool->add_live_object(n->sibling);
}

// An object with more references than the mark's queue of found objects
// holds, whose mark function counts how often it traces each one.
constexpr uint16_t kFan = 60002;

struct Fan {
  any hdr;
  void* refs[40];
};

std::map<void*, int> traced;

void markFan(gc_pool* pool, uint16_t, void* object) {
  ++traced[object];
  for (void* r : static_cast<Fan*>(object)->refs) pool->add_live_object(r);
}

class PoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gc_pool::add_obj_config(kLeaf, nullptr, countDtor);
    gc_pool::add_obj_config(kNode, markNode, countDtor);
    gc_pool::add_obj_config(kFan, markFan, countDtor);
  }
  void SetUp() override {
    finalised.clear();
    traced.clear();
  }

  gc_pool pool{64 * 1024};
  Node* root = nullptr;

  void makeRoot() {
    root = static_cast<Node*>(pool.alloc(kNode, sizeof(Node)));
    pool.set_root_obj(nullptr, root);
  }
};

uint32_t blockOf(void* p) { return gc_pool::header_of(p)->size; }

TEST_F(PoolTest, SizeClasses) {
  struct Case {
    uint32_t request;
    uint32_t block;
    bool large;
  } cases[] = {{1, 8, false},       {20, 24, false},    {24, 24, false},      {2044, 2048, false},
               {2047, 2048, false}, {2048, 2048, true}, {65536, 65536, true}, {100000, 100000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    void* p = pool.alloc(kLeaf, c.request);
    EXPECT_EQ(bool(gc_pool::header_of(p)->flags & gc_flag_large), c.large);
    EXPECT_EQ(blockOf(p), c.block);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  }
}

TEST_F(PoolTest, FreedBlocksReturnToTheirClass) {
  void* a = pool.alloc(kLeaf, 20);
  pool.free(a);
  EXPECT_TRUE(gc_pool::header_of(a)->flags & gc_flag_free);
  EXPECT_EQ(finalised.count(a), 1u);
  void* b = pool.alloc(kLeaf, 24);  // same class, 3
  EXPECT_EQ(b, a);
  EXPECT_FALSE(gc_pool::header_of(b)->flags & gc_flag_free);
}

TEST_F(PoolTest, NextClassUpIsTakenBeforeCollecting) {
  gc_pool small(gc_pool::kMinHeapCapacity);
  void* bigger = small.alloc(kLeaf, 32);
  small.free(bigger);
  // 48 bytes used by the freed block; 83 pinned 24-byte blocks leave 24
  // bytes, too few for a 24-byte block and its header.
  for (int i = 0; i < 83; ++i) small.push_pinned(small.alloc(kLeaf, 8));
  void* p = small.alloc(kLeaf, 24);
  EXPECT_EQ(p, bigger);
  EXPECT_EQ(blockOf(p), 32);
  EXPECT_EQ(small.statistics().collections, 0u);
  EXPECT_EQ(small.statistics().heaps, 1u);
}

TEST_F(PoolTest, ReachableAndPinnedSurviveUnreachableAreReclaimed) {
  makeRoot();
  auto* kept = static_cast<Node*>(pool.alloc(kNode, sizeof(Node)));
  root->child = kept;
  kept->sibling = static_cast<Node*>(pool.alloc(kLeaf, sizeof(Node)));
  void* pinned = pool.alloc(kLeaf, 40);
  pool.push_pinned(pinned);
  void* lost = pool.alloc(kLeaf, 40);
  void* lostLarge = pool.alloc(kLeaf, 5000);

  pool.collect();
  EXPECT_EQ(finalised.count(lost), 1u);
  EXPECT_EQ(finalised.count(lostLarge), 1u);
  EXPECT_EQ(finalised.count(pinned), 0u);
  EXPECT_EQ(finalised.count(kept), 0u);
  EXPECT_EQ(finalised.count(kept->sibling), 0u);
  EXPECT_EQ(finalised.count(root), 0u);
  EXPECT_FALSE(gc_pool::header_of(kept)->flags & gc_flag_marked);

  pool.pop_pinned();
  pool.collect();
  EXPECT_EQ(finalised.count(pinned), 1u);
  EXPECT_EQ(finalised.count(lost), 1u);  // never finalised twice
}

TEST_F(PoolTest, DeepGraphsDoNotRecurse) {
  makeRoot();
  Node* tail = root;
  for (int i = 0; i < 200000; ++i) {
    auto* n = static_cast<Node*>(pool.alloc(kNode, sizeof(Node)));
    tail->child = n;
    tail = n;
  }
  pool.collect();
  EXPECT_TRUE(finalised.empty());
}

constexpr uint64_t kChainNodes = 100000;
constexpr uint64_t kChainLive = (kChainNodes + 1) * (sizeof(Node) + sizeof(gc_pool_obj_header));

// A chain of kChainNodes live nodes built in a pool of the smallest heap,
// with garbage leaf blocks of 64 bytes made after each node, and one of
// RARE bytes after every thousandth when RARE is not 0: the chain's head,
// the pool's root.
Node* buildChain(gc_pool& pool, int garbagePerNode, uint32_t rare = 0) {
  auto* head = static_cast<Node*>(pool.alloc(kNode, sizeof(Node)));
  pool.set_root_obj(nullptr, head);
  Node* tail = head;
  for (uint64_t i = 0; i < kChainNodes; ++i) {
    auto* n = static_cast<Node*>(pool.alloc(kNode, sizeof(Node)));
    tail->child = n;
    tail = n;
    for (int k = 0; k < garbagePerNode; ++k) pool.alloc(kLeaf, 64);
    if (rare && i % 1000 == 0) pool.alloc(kLeaf, rare);
  }
  return head;
}

// The pool's statistics after buildChain, and the blocks finalised while it
// lived.
struct Grown {
  gc_pool::stats stats;
  size_t finalised;
};

Grown growChain(int garbagePerNode) {
  gc_pool small(gc_pool::kMinHeapCapacity);
  buildChain(small, garbagePerNode);
  return {small.statistics(), finalised.size()};
}

// A live set that keeps growing, as the frames of a deep recursion do: each
// collection finds most of the pool alive, so the pool grows with what
// survives and collects a number of times that grows with the logarithm of
// the live set, not with its size, while staying within a few times of it.
TEST_F(PoolTest, ALiveSetThatKeepsGrowingIsCollectedLogarithmicallyOften) {
  Grown g = growChain(0);
  EXPECT_LT(g.stats.collections, 40u);
  EXPECT_LT(g.stats.heap_bytes, 4 * kChainLive);
  EXPECT_EQ(g.finalised, 0u);
}

// A live set built with nothing dying, as a large map's nodes and keys are:
// each collection finds alive all that was made since the one before, so
// the next one waits for twice the survivors' worth of allocation, and the
// collections together mark each block about half a time instead of once.
TEST_F(PoolTest, ALiveSetBeingBuiltWaitsForTwiceItsSurvivors) {
  gc_pool small(gc_pool::kMinHeapCapacity);
  auto* head = static_cast<Node*>(small.alloc(kNode, sizeof(Node)));
  small.set_root_obj(nullptr, head);
  Node* tail = head;
  uint64_t made = 1, collections = small.statistics().collections;
  std::vector<uint64_t> madeAt;  // the nodes alive when each collection ran
  for (uint64_t i = 0; i < kChainNodes; ++i) {
    auto* n = static_cast<Node*>(small.alloc(kNode, sizeof(Node)));
    if (small.statistics().collections != collections) {
      collections = small.statistics().collections;
      madeAt.push_back(made);
    }
    tail->child = n;
    tail = n;
    ++made;
  }
  ASSERT_GE(madeAt.size(), 4u);
  for (size_t k = 1; k + 1 < madeAt.size(); ++k)
    EXPECT_GE(4 * (madeAt[k + 1] - madeAt[k]), 7 * madeAt[k]) << "after collection " << k;
}

// The same live set made among garbage of another size class, as a map's
// nodes are among the strings and frames of its inserts: what a collection
// frees is mostly blocks of the other class, so the pool is never more than
// half alive, yet the nodes' class runs out of room after each collection.
// The room the pool adds then grows with the survivors too.
TEST_F(PoolTest, ALiveSetAmongGarbageOfAnotherClassIsCollectedLogarithmicallyOften) {
  Grown g = growChain(3);
  EXPECT_LT(g.stats.collections, 60u);
  EXPECT_LT(g.stats.heap_bytes, 16 * kChainLive);
}

// The room a pool adds before a collection is due is only what is left of
// the allocation allowed until it, not another live set's worth: a live set
// grown among garbage of one class, then garbage of another, as a map's
// lookups make after its inserts, keeps the heaps within a few times the
// live set, one collection per live set made.
TEST_F(PoolTest, TheRoomAddedBeforeACollectionIsDueIsWhatIsLeftOfItsAllowance) {
  gc_pool small(gc_pool::kMinHeapCapacity);
  buildChain(small, 3);
  uint64_t before = small.statistics().collections;
  constexpr uint64_t kMade = 8 * kChainLive / 100;
  for (uint64_t i = 0; i < kMade; ++i) small.alloc(kLeaf, 192);
  EXPECT_LT(small.statistics().heap_bytes, 7 * kChainLive / 2);
  EXPECT_LE(small.statistics().collections - before, kMade * (192 + sizeof(gc_pool_obj_header)) / kChainLive + 1);
}

// Then garbage of classes the live set's growth made only rarely, as a
// map's lookups make strings after its inserts: each collection gives such a
// class back only as much room as it used since the one before. A
// collection marks the whole live set, so the next one waits for as much
// allocation as the live set holds, and the heaps added meanwhile stay
// within a few times the live set.
TEST_F(PoolTest, GarbageOfARareClassBesideALiveSetIsCollectedOncePerLiveSetMade) {
  gc_pool small(gc_pool::kMinHeapCapacity);
  buildChain(small, 3, 192);
  uint64_t before = small.statistics().collections;
  constexpr uint64_t kRounds = 8;
  for (uint64_t i = 0; i < kRounds * kChainLive / 200; ++i) small.alloc(kLeaf, 192);
  EXPECT_LE(small.statistics().collections - before, kRounds);
  EXPECT_LT(small.statistics().heap_bytes, 8 * kChainLive);
}

// A small live set among garbage of many classes, as a connection's state
// is among its requests' objects: the runs of dead blocks between the
// survivors are carved again whatever their classes, so the pool collects
// about once per heap made, never grows, and the survivors keep what they
// hold.
TEST_F(PoolTest, ASmallLiveSetAmongGarbageOfManyClassesIsCollectedOncePerHeapMade) {
  makeRoot();
  constexpr uint64_t kHeaps = 40;
  constexpr uint32_t kSurvivors = 30;
  Node* tail = root;
  uint64_t made = 0;
  for (uint32_t i = 0; made < kHeaps * 64 * 1024; ++i) {
    uint32_t size = 8 + (i * 40) % 600;
    std::memset(pool.alloc(kLeaf, size), 0xAB, size);
    made += ((size + 7) & ~7u) + sizeof(gc_pool_obj_header);
    if (i % 200 == 0 && i < 200 * kSurvivors) {
      tail->child = static_cast<Node*>(pool.alloc(kNode, sizeof(Node)));
      tail = tail->child;
    }
  }
  EXPECT_LE(pool.statistics().collections, kHeaps + kHeaps / 4);
  EXPECT_EQ(pool.statistics().heaps, 1u);
  uint32_t chain = 0;
  for (Node* n = root->child; n; n = n->child) {
    EXPECT_EQ(gc_pool::header_of(n)->config, kNode);
    EXPECT_FALSE(gc_pool::header_of(n)->flags & gc_flag_free);
    ++chain;
  }
  EXPECT_EQ(chain, kSurvivors);
}

// The bytes from `from` on, `length` of them, that are resident.
size_t residentBytes(const void* from, size_t length) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto start = reinterpret_cast<uintptr_t>(from) & ~(page - 1);
  size_t pages = (reinterpret_cast<uintptr_t>(from) + length - start + page - 1) / page;
  std::vector<unsigned char> in(pages);
  if (mincore(reinterpret_cast<void*>(start), pages * page, in.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char p : in) resident += (p & 1) ? page : 0;
  return resident;
}

// A heap's room is one span until blocks are carved from it, so that a
// large heap, as a growing live set adds, costs memory only as far as
// objects have been made in it, and a collection that empties it leaves it
// so again.
TEST_F(PoolTest, AFreshHeapIsTouchedOnlyWhereBlocksAreCarved) {
  constexpr uint32_t kCapacity = 64 << 20;
  gc_pool big(kCapacity);
  auto* first = static_cast<char*>(big.alloc(kLeaf, 64));
  for (int i = 0; i < 1000; ++i) big.alloc(kLeaf, 64);
  // Huge pages, where the system gives them, make up to two resident.
  EXPECT_LE(residentBytes(first, kCapacity - kHugePage), 2 * kHugePage);
  big.collect();
  EXPECT_EQ(finalised.size(), 1001u);
  EXPECT_LE(residentBytes(first, kCapacity - kHugePage), 2 * kHugePage);
  EXPECT_EQ(big.alloc(kLeaf, 64), first);
}

// Whether the system faults a range's pages in with one call.
bool systemFaultsRangesIn() {
  void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return false;
  const bool faults = madvise(probe, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
  munmap(probe, 4096);
  return faults;
}

// A fresh heap's span is carved a huge page at a time, each faulted in
// whole by the store before its first block: the blocks run on across the
// pages without a gap, the page being carved is resident and the next ones
// are not, and a collection finds the span whole again from its rest on.
TEST_F(PoolTest, AFreshHeapIsCarvedAHugePageAtATimeEachFaultedInFirst) {
  if (gc_pool::stress) GTEST_SKIP() << "under stress every allocation collects, and the blocks made die";
  if (!systemFaultsRangesIn()) GTEST_SKIP() << "the system faults no range in at once";
  gc_heap_store store(0, 0);
  constexpr uint32_t kCapacity = 16 << 20;
  gc_pool big(kCapacity, store);
  auto* first = static_cast<char*>(big.alloc(kLeaf, 64));
  auto* page = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(first) + kHugePage - 1) & ~(kHugePage - 1));
  char* last = first;
  size_t made = 1;
  // Into the second whole page.
  while (last < page + kHugePage + 4096) {
    auto* next = static_cast<char*>(big.alloc(kLeaf, 64));
    ASSERT_EQ(next, last + 64 + sizeof(gc_pool_obj_header));
    last = next;
    ++made;
  }
  EXPECT_EQ(residentBytes(page, 2 * kHugePage), 2 * kHugePage);
  EXPECT_EQ(residentBytes(page + 2 * kHugePage, kHugePage), 0u);
  // Every page's fault counts as slow: both whole pages were faulted in.
  EXPECT_EQ(store.statistics().slow_huge_pages, 2u);
  big.collect();
  EXPECT_EQ(finalised.size(), made);
  EXPECT_EQ(big.alloc(kLeaf, 64), first);
}

// A span that ends one word past a huge page's end, carved up to that end:
// what is left of it is never a block shorter than its header (it once
// went to a free list with the size of minus one word, and the pool wrote
// far outside its lists).
TEST_F(PoolTest, ASpanEndingAWordPastAHugePageLeavesNoWordAlone) {
  if (gc_pool::stress) GTEST_SKIP() << "under stress every allocation collects, and the blocks made die";
  gc_heap_store store(0, 0);
  gc_pool big(16 << 20, store);
  // Leaves carved on from the top until the next block's header would lie
  // at `at`, the last one sized to reach it exactly; answers the last.
  auto carveTo = [&](char* at) {
    for (;;) {
      auto* p = static_cast<char*>(big.alloc(kLeaf, 64));
      const size_t rest = static_cast<size_t>(at - (p + blockOf(p)));
      if (rest == 0) return p;
      if (rest >= 24 && rest <= 2000)
        return static_cast<char*>(big.alloc(kLeaf, static_cast<uint32_t>(rest - sizeof(gc_pool_obj_header))));
    }
  };
  auto* start = static_cast<char*>(big.alloc(kLeaf, 64));
  char* page = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
  // A live block right after the page's end and its first word: the dead
  // blocks before it become one span that ends there.
  char* last = carveTo(page + 8);
  ASSERT_EQ(last + blockOf(last), page + 8);
  void* kept = big.alloc(kLeaf, 64);
  ASSERT_EQ(static_cast<char*>(kept), page + 8 + sizeof(gc_pool_obj_header));
  big.set_root_obj(nullptr, kept);
  big.collect();
  // The span carved again from its start, as far as the page's end where
  // its carving stops there, then on.
  EXPECT_EQ(big.alloc(kLeaf, 64), start);
  carveTo(page);
  for (int i = 0; i < 100; ++i) ASSERT_NE(big.alloc(kLeaf, 64), nullptr);
  big.collect();
  EXPECT_FALSE(finalised.count(kept));
  for (int i = 0; i < 100; ++i) ASSERT_NE(big.alloc(kLeaf, 64), nullptr);
}

// The heaps of a pool that ended go back to its store, from which the next
// pool asking for heaps of that size takes them, as a server's next
// connection thread takes those of the last one.
TEST_F(PoolTest, AnEndedPoolsHeapIsTakenByTheNextPool) {
  gc_heap_store store(gc_heap_store::kKeptBytes);
  void* first;
  uint64_t mapped;
  {
    gc_pool ended(64 * 1024, store);
    first = ended.alloc(kLeaf, 64);
    mapped = store.statistics().mapped_bytes;
  }
  EXPECT_EQ(store.statistics().kept_heaps, 1u);
  gc_pool next(64 * 1024, store);
  EXPECT_EQ(next.alloc(kLeaf, 64), first);
  EXPECT_EQ(store.statistics().reused, 1u);
  EXPECT_EQ(store.statistics().mapped_bytes, mapped);
}

// Past the store's bound an ended pool's heaps go back to the system: all
// that stays mapped is what the store keeps.
TEST_F(PoolTest, PastItsStoresBoundAnEndedPoolsHeapsAreUnmapped) {
  constexpr size_t kBound = 4 << 20;
  gc_heap_store store(kBound);
  {
    gc_pool grown(gc_pool::kMinHeapCapacity, store);
    buildChain(grown, 3);
    ASSERT_GT(store.statistics().mapped_bytes, 2 * kBound);
  }
  const gc_heap_store::counters c = store.statistics();
  EXPECT_LE(c.kept_bytes, kBound);
  EXPECT_GT(c.unmapped, 0u);
  EXPECT_EQ(c.mapped_bytes, c.kept_bytes);
}

// A collection that finds most of a grown pool dead gives the heaps it
// emptied back to the store, keeping room for twice the survivors, and the
// pool goes on growing from there when its live set grows again.
TEST_F(PoolTest, ACollectionThatEmptiesMostOfAPoolGivesItsEmptiedHeapsBack) {
  if (gc_pool::stress) GTEST_SKIP() << "under stress emptied heaps are walked for their free lists";
  gc_heap_store store(gc_heap_store::kKeptBytes);
  gc_pool small(gc_pool::kMinHeapCapacity, store);
  Node* head = buildChain(small, 3);
  const gc_pool::stats grown = small.statistics();
  head->child = nullptr;
  small.collect();
  const gc_pool::stats& after = small.statistics();
  EXPECT_LT(after.heap_bytes, grown.heap_bytes / 16);
  EXPECT_EQ(after.heaps, grown.heaps - after.heaps_given);
  const gc_heap_store::counters c = store.statistics();
  EXPECT_EQ(c.kept_heaps + c.unmapped, after.heaps_given);
  // The pool grows again from there.
  buildChain(small, 0);
  EXPECT_GT(small.statistics().heap_bytes, kChainLive);
}

// A pool about to wait collects only when it grew past its first heap;
// then the free runs of the heaps with survivors go back to the system too.
TEST_F(PoolTest, APoolAboutToWaitCollectsWhenItGrewAndHandsBackItsFreePages) {
  for (int i = 0; i < 100; ++i) pool.alloc(kLeaf, 64);
  EXPECT_FALSE(pool.collect_before_waiting());
  EXPECT_EQ(pool.statistics().collections, 0u);

  gc_pool small(gc_pool::kMinHeapCapacity);
  Node* head = buildChain(small, 3);
  Node* tail = head;
  while (tail->child) tail = tail->child;
  // The chain's last nodes lie in its newest heap, a few megabytes large:
  // the tail alone survives there, amid a run of dead blocks.
  const auto* run = reinterpret_cast<const char*>((reinterpret_cast<uintptr_t>(tail) - (256 << 10)) & ~uintptr_t{4095});
  ASSERT_EQ(residentBytes(run, 128 << 10), size_t{128} << 10);
  head->child = tail;
  const uint64_t collections = small.statistics().collections;
  EXPECT_TRUE(small.collect_before_waiting());
  EXPECT_EQ(small.statistics().collections, collections + 1);
  EXPECT_GE(small.statistics().pages_released, uint64_t{128} << 10);
  EXPECT_EQ(residentBytes(run, 128 << 10), 0u);
  EXPECT_EQ(head->child, tail);
}

TEST_F(PoolTest, NonpoolAndFreeBlocksAreNeverTraced) {
  makeRoot();
  auto* outside = static_cast<Node*>(gc_pool::alloc_nonpool(sizeof(Node)));
  auto* beyond = static_cast<Node*>(pool.alloc(kLeaf, sizeof(Node)));
  outside->child = beyond;  // reachable only through a nonpool block
  root->child = outside;
  pool.collect();
  EXPECT_EQ(gc_pool::header_of(outside)->flags, gc_flag_nonpool);
  EXPECT_EQ(finalised.count(beyond), 1u);
  gc_pool::free_nonpool(outside);
  gc_pool::free_nonpool(nullptr);
}

// A nonpool block keeps its whole size, and a size its header cannot hold
// is refused rather than cut down to a smaller block.
TEST(NonpoolBlocks, KeepLargeSizesAndRefuseWhatTheHeaderCannotHold) {
  for (size_t size : {size_t{65536}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<char*>(gc_pool::alloc_nonpool(size));
    EXPECT_EQ(blockOf(block), size);
    EXPECT_EQ(block[size - 1], 0);
    gc_pool::free_nonpool(block);
  }
  for (size_t size : {size_t{1} << 32, SIZE_MAX - 7, SIZE_MAX}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(gc_pool::alloc_nonpool(size), std::bad_alloc);
  }
}

TEST_F(PoolTest, LargeAllocationsCountTowardCollection) {
  makeRoot();
  // Only large objects, none reachable: without counting them the pool
  // would grow without bound and never collect.
  for (int i = 0; i < 200; ++i) pool.alloc(kLeaf, 4096);
  EXPECT_GT(pool.statistics().collections, 0u);
  EXPECT_GT(finalised.size(), 150u);
}

TEST_F(PoolTest, BuffersMadeOutsideThePoolCountTowardCollection) {
  makeRoot();
  // Small objects whose long buffers lie outside the pool, counted as they
  // are made: without counting them a few small records would hold
  // gigabytes and never be collected.
  for (int i = 0; i < 200; ++i) {
    pool.count_outside_bytes(1 << 20);
    pool.alloc(kLeaf, 32);
  }
  EXPECT_GT(pool.statistics().collections, 100u);
  EXPECT_GT(finalised.size(), 100u);
}

// A live set that keeps growing among large garbage objects, as the
// partitions of a recursive sort are: the next collection waits for as many
// bytes of large objects as the last one found alive, so the collections
// grow with the logarithm of the live set, not once per standard heap of
// large objects made.
TEST_F(PoolTest, LargeGarbageBesideAGrowingLiveSetIsCollectedLogarithmicallyOften) {
  gc_pool small(gc_pool::kMinHeapCapacity);
  auto* head = static_cast<Node*>(small.alloc(kNode, sizeof(Node)));
  small.set_root_obj(nullptr, head);
  Node* tail = head;
  constexpr uint64_t kLarge = 4096;
  for (uint64_t i = 0; i < kChainNodes; ++i) {
    auto* n = static_cast<Node*>(small.alloc(kNode, sizeof(Node)));
    tail->child = n;
    tail = n;
    if (i % 25 == 0) small.alloc(kLeaf, kLarge);
  }
  // 4000 large objects, 2000 standard heaps' worth of them.
  EXPECT_LT(small.statistics().collections, 100u);
  EXPECT_GT(finalised.size(), kChainNodes / 25 / 2);
}

// Bytes a mark function traces outside the pool (an array's element
// buffer) count as alive as well: garbage beside them, of small blocks or
// large objects, waits for as many bytes before the next collection.
constexpr uint16_t kBuffered = 60003;
constexpr uint64_t kBufferBytes = 8 << 20;

void markBuffered(gc_pool* pool, uint16_t, void*) { pool->add_traced_bytes(kBufferBytes); }

TEST_F(PoolTest, BytesTracedOutsideThePoolDelayTheNextCollection) {
  gc_pool::add_obj_config(kBuffered, markBuffered, nullptr);
  for (uint32_t size : {64u, 4096u}) {
    SCOPED_TRACE(size);
    gc_pool small(gc_pool::kMinHeapCapacity);
    small.set_root_obj(nullptr, small.alloc(kBuffered, sizeof(Node)));
    small.collect();
    const uint64_t before = small.statistics().collections;
    for (uint64_t made = 0; made < kBufferBytes / 2; made += size + sizeof(gc_pool_obj_header)) small.alloc(kLeaf, size);
    EXPECT_EQ(small.statistics().collections, before);
  }
}

TEST_F(PoolTest, DestructionFinalisesEveryLiveBlockOnce) {
  std::set<void*> live;
  {
    gc_pool p(1 << 20);  // room for everything: no collection runs
    for (int i = 0; i < 500; ++i) live.insert(p.alloc(kLeaf, 8 + (i % 40) * 8));
    for (int i = 0; i < 5; ++i) live.insert(p.alloc(kLeaf, 3000));
    void* gone = p.alloc(kLeaf, 16);
    p.free(gone);
    EXPECT_EQ(finalised.count(gone), 1u);
    finalised.clear();
  }
  EXPECT_EQ(finalised.size(), live.size());
  for (void* o : live) EXPECT_EQ(finalised.count(o), 1u);
}

TEST_F(PoolTest, MarkingAnInteriorObjectKeepsItsOwner) {
  makeRoot();
  // An owner block with room for an interior Node behind its own fields.
  constexpr uint32_t kOwnerSize = sizeof(Node) + sizeof(gc_pool_obj_header) + sizeof(Node);
  auto* owner = static_cast<Node*>(pool.alloc(kNode, kOwnerSize));
  auto* inner = static_cast<Node*>(gc_pool::make_interior(owner, owner + 1, kLeaf, sizeof(Node)));
  root->child = inner;
  pool.collect();
  EXPECT_EQ(finalised.count(owner), 0u);
  root->child = nullptr;
  pool.collect();
  EXPECT_EQ(finalised.count(owner), 1u);
  EXPECT_EQ(finalised.count(inner), 0u);  // never an object of its own
}

// The fast path writes a block's size, configuration and flags as one word:
// a block carved from the span and one taken off its free list (whose
// header held the free flag and another configuration) must both come out
// with the header of a new object, listed for finalising only when their
// configuration has a destructor.
TEST_F(PoolTest, AFastBlocksHeaderIsThatOfANewObjectWhereverTheBlockCame) {
  constexpr uint16_t kBare = 60004;
  gc_pool::add_obj_config(kBare, nullptr, nullptr);
  pool.alloc(kLeaf, 8);  // takes the first span and gives the list its room
  const size_t listed = pool.finalisable_entries();
  void* carved = pool.alloc_fast(kLeaf, 40, 40);
  void* bare = pool.alloc_fast(kBare, 20, 0);
  ASSERT_NE(carved, nullptr);
  ASSERT_NE(bare, nullptr);
  pool.free(carved);
  void* reused = pool.alloc_fast(kBare, 36, 0);
  ASSERT_EQ(reused, carved);
  void* relisted = pool.alloc_fast(kLeaf, 20, 0);
  ASSERT_NE(relisted, nullptr);
  struct Case {
    void* object;
    uint32_t block;
    uint16_t config;
    uint8_t flags;
  } cases[] = {{bare, 24, kBare, 0}, {reused, 40, kBare, 0}, {relisted, 24, kLeaf, gc_flag_finalisable}};
  for (const Case& c : cases) {
    const gc_pool_obj_header* h = gc_pool::header_of(c.object);
    EXPECT_EQ(h->size, c.block);
    EXPECT_EQ(h->config, c.config);
    EXPECT_EQ(h->flags, c.flags);
    EXPECT_EQ(static_cast<const void*>(h->next), static_cast<const void*>(&pool)) << "a live block names its pool";
  }
  EXPECT_EQ(pool.finalisable_entries(), listed + 2) << "the fast blocks of kLeaf, and no other";
  pool.collect();
  EXPECT_EQ(finalised.count(carved), 1u) << "freed once; its block reused without a destructor";
  EXPECT_EQ(finalised.count(relisted), 1u);
}

// Two blocks made in one step lie one right after the other, each with the
// header, flags and listing that alloc_block would give it, and are
// collected and reused as blocks made apart.
TEST_F(PoolTest, AdjacentBlocksAreEachWhatAllocBlockMakes) {
  constexpr uint16_t kPlain = 60005;
  gc_pool::add_obj_config(kPlain, nullptr, nullptr);
  makeRoot();  // takes the first span and gives the list its room
  const size_t listed = pool.finalisable_entries();
  auto* first = static_cast<Node*>(pool.alloc_adjacent(kNode, sizeof(Node), kPlain, 20));
  ASSERT_NE(first, nullptr);
  void* second = gc_pool::block_after(first);
  EXPECT_EQ(static_cast<char*>(second), reinterpret_cast<char*>(first) + sizeof(Node) + sizeof(gc_pool_obj_header));
  struct Case {
    void* object;
    uint32_t block;
    uint16_t config;
    uint8_t flags;
  } cases[] = {{first, sizeof(Node), kNode, gc_flag_finalisable}, {second, 24, kPlain, 0}};
  for (const Case& c : cases) {
    const gc_pool_obj_header* h = gc_pool::header_of(c.object);
    EXPECT_EQ(h->size, c.block);
    EXPECT_EQ(h->config, c.config);
    EXPECT_EQ(h->flags, c.flags);
    EXPECT_EQ(static_cast<const void*>(h->next), static_cast<const void*>(&pool));
  }
  EXPECT_EQ(pool.finalisable_entries(), listed + 1) << "the block of kNode, and no other";

  // Both kept, then each dropped in turn; nothing was zero-filled.
  std::memset(first, 0, sizeof(Node));
  std::memset(second, 0, 24);
  first->child = static_cast<Node*>(second);
  root->child = first;
  pool.collect();
  EXPECT_TRUE(finalised.empty());
  first->child = nullptr;
  pool.collect();
  EXPECT_TRUE(finalised.empty()) << "a block without a destructor leaves no trace";
  EXPECT_EQ(pool.alloc_block(kPlain, 24), second) << "the second block went back to its class";
  root->child = nullptr;
  pool.collect();
  EXPECT_EQ(finalised.count(first), 1u);
  EXPECT_EQ(pool.alloc_block(kLeaf, sizeof(Node)), first) << "the first block went back to its class";
}

// Pairs are carved while a span has room for both and the finalising list
// for their entries, spans taken as they are used up, and none once either
// lacks room; the heaps stay walkable, so that a collection after it
// reclaims the dead pairs, keeps the live ones and makes room again.
TEST_F(PoolTest, AdjacentBlocksAreCarvedWhileASpanHasRoom) {
  makeRoot();
  EXPECT_EQ(pool.alloc_adjacent(kLeaf, gc_pool::kLargeObjectSize, kLeaf, 8), nullptr) << "a large size";
  EXPECT_EQ(pool.alloc_adjacent(kLeaf, 8, kLeaf, gc_pool::kLargeObjectSize), nullptr) << "a large size";
  std::vector<Node*> kept;
  size_t pairs = 0;
  Node* last = root;
  while (auto* first = static_cast<Node*>(pool.alloc_adjacent(kNode, sizeof(Node), kLeaf, 40))) {
    ASSERT_LT(++pairs, 10000u);
    void* second = gc_pool::block_after(first);
    ASSERT_EQ(gc_pool::header_of(second)->size, 40u);
    std::memset(first, 0, sizeof(Node));
    std::memset(second, 0, 40);
    if (pairs % 2) {
      first->child = static_cast<Node*>(second);
      last->sibling = first;
      last = first;
      kept.push_back(first);
    }
  }
  const size_t made = finalised.size();
  EXPECT_GT(pairs, 64 * 1024 / 2 / (sizeof(Node) + 40 + 32)) << "most of the heap was carved";
  EXPECT_EQ(pool.statistics().collections, 0u) << "carving never collects";
  pool.collect();
  EXPECT_EQ(finalised.size(), made + pairs / 2 * 2) << "each dead pair's two blocks";
  for (Node* n : kept) {
    EXPECT_EQ(finalised.count(n), 0u);
    EXPECT_EQ(finalised.count(n->child), 0u);
  }
  EXPECT_NE(pool.alloc_adjacent(kNode, sizeof(Node), kLeaf, 40), nullptr) << "a collection makes spans again";
}

// Every live object is found as often as it is referred to, by references
// side by side, far apart and to itself, and is traced once per collection.
TEST_F(PoolTest, AnObjectFoundManyTimesIsTracedOnce) {
  gc_pool big(1 << 20);  // room for everything: only the test collects
  std::vector<Fan*> live;
  for (int i = 0; i < 300; ++i) live.push_back(static_cast<Fan*>(big.alloc(kFan, sizeof(Fan))));
  std::vector<Fan*> dead;
  for (int i = 0; i < 50; ++i) dead.push_back(static_cast<Fan*>(big.alloc(kFan, sizeof(Fan))));
  EXPECT_EQ(big.statistics().collections, 0u);
  big.set_root_obj(nullptr, live[0]);
  uint32_t seed = 12345;
  auto any = [&] {
    seed = seed * 1103515245 + 12345;
    return live[(seed >> 8) % live.size()];
  };
  for (size_t i = 0; i < live.size(); ++i) {
    Fan* f = live[i];
    f->refs[0] = live[(i + 1) % live.size()];
    f->refs[1] = f->refs[2] = any();
    for (int k = 3; k < 39; ++k) f->refs[k] = any();
    f->refs[39] = f;
  }
  for (Fan* f : dead)
    for (void*& r : f->refs) r = any();

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    big.collect();
    EXPECT_EQ(traced.size(), live.size());
    for (Fan* f : live) {
      EXPECT_EQ(traced[f], round);
      EXPECT_FALSE(gc_pool::header_of(f)->flags & gc_flag_marked);
    }
  }
  EXPECT_EQ(finalised.size(), dead.size());
  for (Fan* f : dead) EXPECT_EQ(finalised.count(f), 1u);
}

// The last objects found when nothing is left to trace are still waiting to
// be checked: they are marked, and those with references traced, as are
// pinned objects found last of all.
TEST_F(PoolTest, ObjectsFoundLastAreMarked) {
  auto* outer = static_cast<Fan*>(pool.alloc(kFan, sizeof(Fan)));
  pool.set_root_obj(nullptr, outer);
  auto* inner = static_cast<Fan*>(pool.alloc(kFan, sizeof(Fan)));
  std::vector<void*> leaves;
  auto leaf = [&] {
    leaves.push_back(pool.alloc(kLeaf, 24));
    return leaves.back();
  };
  for (int k = 0; k < 39; ++k) outer->refs[k] = leaf();
  outer->refs[39] = inner;
  for (void*& r : inner->refs) r = leaf();
  for (int k = 0; k < 20; ++k) pool.push_pinned(leaf());
  EXPECT_EQ(pool.statistics().collections, 0u);

  pool.collect();
  EXPECT_TRUE(finalised.empty());
  EXPECT_EQ(traced[outer], 1);
  EXPECT_EQ(traced[inner], 1);
  for (void* l : leaves) EXPECT_FALSE(gc_pool::header_of(l)->flags & gc_flag_marked);

  for (int k = 0; k < 20; ++k) pool.pop_pinned();
  outer->refs[39] = nullptr;
  pool.collect();
  EXPECT_EQ(finalised.count(inner), 1u);
  EXPECT_EQ(finalised.size(), 1u + 40 + 20);
}

TEST_F(PoolTest, OnlyTheAskedPrefixIsZeroFilled) {
  void* p = pool.alloc(kLeaf, 64);
  std::memset(p, 0xAB, 64);
  pool.free(p);
  auto* q = static_cast<unsigned char*>(pool.alloc(kLeaf, 64, 20));
  ASSERT_EQ(static_cast<void*>(q), p);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(q[i], 0) << i;  // whole words
  for (int i = 24; i < 64; ++i) EXPECT_EQ(q[i], 0xAB) << i;
}

TEST_F(PoolTest, NewObjectsAreZeroFilled) {
  void* p = pool.alloc(kLeaf, 64);
  std::memset(p, 0xAB, 64);
  pool.free(p);
  auto* q = static_cast<unsigned char*>(pool.alloc(kLeaf, 64));
  ASSERT_EQ(static_cast<void*>(q), p);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(q[i], 0);
}

TEST_F(PoolTest, EveryPrefixLengthIsZeroFilledToWholeWords) {
  for (uint32_t zeroed = 0; zeroed <= 96; zeroed += 4) {
    void* p = pool.alloc(kLeaf, 96);
    std::memset(p, 0xAB, 96);
    pool.free(p);
    auto* q = static_cast<unsigned char*>(pool.alloc(kLeaf, 96, zeroed));
    ASSERT_EQ(static_cast<void*>(q), p);
    const uint32_t words = (zeroed + 7) / 8 * 8;
    for (uint32_t i = 0; i < 96; ++i) ASSERT_EQ(q[i], i < words ? 0 : 0xAB) << zeroed << " " << i;
    pool.free(q);
  }
}

TEST_F(PoolTest, ObjectsWithDestructorsPastTheirListsFirstRoomAreFinalisedOnce) {
  gc_pool big(8 << 20);  // room for everything: only the collections below run
  auto* top = static_cast<Node*>(big.alloc(kNode, sizeof(Node)));
  big.set_root_obj(nullptr, top);
  std::set<void*> kept, dropped;
  Node* last = top;
  for (int i = 0; i < 5000; ++i) {
    void* o = i % 3 ? big.alloc_block(kLeaf, 24) : big.alloc(kNode, sizeof(Node));
    if (i % 3) {
      dropped.insert(o);
      continue;
    }
    last->sibling = static_cast<Node*>(o);
    last = last->sibling;
    kept.insert(o);
  }
  // Blocks without a destructor are never listed.
  for (int i = 0; i < 100; ++i) big.alloc_plain(kLeaf, 24);
  big.collect();
  EXPECT_EQ(finalised.size(), dropped.size());
  for (void* o : dropped) EXPECT_EQ(finalised.count(o), 1u);
  for (void* o : kept) EXPECT_EQ(finalised.count(o), 0u);
  big.collect();
  EXPECT_EQ(finalised.size(), dropped.size());
  top->sibling = nullptr;
  big.collect();
  EXPECT_EQ(finalised.size(), dropped.size() + kept.size());
}

// An object holding a text whose first word points at its local room while
// its characters are inline.
struct TextHolder {
  any hdr;
  void* first;
  size_t length;
  char local[16];
};

TEST_F(PoolTest, ADeadObjectWhoseTextIsInlineCostsNoDestructorCall) {
  constexpr uint16_t kText = 60002;
  gc_pool_obj_config config{kText, nullptr, countDtor};
  config.inline_text_at = static_cast<int32_t>(offsetof(TextHolder, first));
  config.inline_room_at = static_cast<int32_t>(offsetof(TextHolder, local));
  gc_pool::add_obj_config(config);
  static char outside[16];
  gc_pool p(1 << 20);
  std::set<void*> owning;
  for (int i = 0; i < 300; ++i) {
    auto* t = static_cast<TextHolder*>(p.alloc(kText, sizeof(TextHolder)));
    if (i % 3) {
      t->first = t->local;
    } else {
      t->first = outside;
      owning.insert(t);
    }
  }
  p.collect();
  EXPECT_EQ(finalised.size(), owning.size());
  for (void* o : owning) EXPECT_EQ(finalised.count(o), 1u);
}

// A record with a text of its own, listed for finalising only once its text
// takes a block.
struct HeldText {
  any hdr;
  unistring_t text;
};

void destroyHeldText(void* object) {
  static_cast<HeldText*>(object)->text.~unistring_t();
  finalised.insert(object);
}

class LateListingTest : public PoolTest {
 protected:
  static constexpr uint16_t kHeld = 60003;
  static void SetUpTestSuite() {
    PoolTest::SetUpTestSuite();
    gc_pool_obj_config config{kHeld, nullptr, destroyHeldText};
    config.inline_text_at = static_cast<int32_t>(offsetof(HeldText, text));
    config.inline_room_at = config.inline_text_at + static_cast<int32_t>(unistring_t::inlineRoomAt());
    config.listed_late = true;
    gc_pool::add_obj_config(config);
  }

  gc_pool held{1 << 20};  // room for everything: only the collections below run

  HeldText* make(size_t length) { return make(held, length); }
  static HeldText* make(gc_pool& in, size_t length) {
    auto* h = new (in.alloc(kHeld, sizeof(HeldText))) HeldText;
    h->text.str().holdIn(offsetof(HeldText, text));
    for (size_t i = 0; i < length; ++i) h->text.appendCodePoint('a');
    return h;
  }
  static bool listed(void* object) { return gc_pool::header_of(object)->flags & gc_flag_finalisable; }
  // A held text of length elements kept beside its holder, which it ends,
  // in a block with room for them and the zero after them from its room on.
  static size_t roomAt() { return offsetof(HeldText, text) + unistring_t::inlineRoomAt(); }
  static HeldText* beside(gc_pool& in, size_t length) {
    static_assert(offsetof(HeldText, text) + sizeof(unistring_t) == sizeof(HeldText));
    auto* h = new (in.alloc(kHeld, static_cast<uint32_t>(roomAt() + 4 * (length + 1)))) HeldText;
    h->text.str().holdIn(offsetof(HeldText, text));
    h->text.str().holdBeside(length);
    for (size_t i = 0; i < length; ++i) h->text.appendCodePoint('a' + static_cast<int>(i));
    return h;
  }
  static bool isBeside(HeldText* h) {
    return reinterpret_cast<const char*>(h->text.data()) == reinterpret_cast<const char*>(h) + roomAt() &&
           !h->text.str().isLocal();
  }
};

// A text kept beside its holder owns nothing: edits within its room stay
// there and list nothing; a copy or a move of it takes its elements into a
// text of its own, leaving the room the holder's; the edit that outgrows the
// room lists the holder, as a text leaving its own room does.
TEST_F(LateListingTest, ATextBesideItsHolderIsListedOnlyOnceItOutgrowsItsRoom) {
  HeldText* h = beside(held, 11);
  EXPECT_TRUE(isBeside(h));
  EXPECT_FALSE(h->text.str().isLocal());
  EXPECT_EQ(h->text.str().capacity(), 11u);
  h->text.str().erase(0, 3);
  h->text.str().push_back('z');
  h->text.str().shrink_to_fit();
  EXPECT_TRUE(isBeside(h));
  EXPECT_EQ(h->text.str(), unistring_t::string_type({'d', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'z'}));
  EXPECT_FALSE(listed(h));
  unistring_t copied = h->text;
  unistring_t taken = std::move(h->text);
  EXPECT_EQ(copied.str(), taken.str());
  EXPECT_NE(taken.data(), h->text.data());
  EXPECT_TRUE(h->text.empty());
  EXPECT_TRUE(isBeside(h));
  EXPECT_FALSE(listed(h));
  // Assigning from a text that owns a block makes the holder's text own it.
  HeldText* assigned = beside(held, 9);
  assigned->text = std::move(taken);
  EXPECT_FALSE(isBeside(assigned));
  EXPECT_TRUE(listed(assigned));
  HeldText* grown = beside(held, 11);
  grown->text.appendCodePoint('!');
  EXPECT_FALSE(isBeside(grown));
  EXPECT_TRUE(listed(grown));
  EXPECT_EQ(grown->text.size(), 12u);
  EXPECT_EQ(grown->text.data()[0], 'a');
  EXPECT_EQ(grown->text.data()[11], '!');
  EXPECT_EQ(held.finalisable_entries(), 2u);
}

// Dead holders of texts beside them cost no destructor call, as those with
// inline texts do, and the checked sweep finds no text they lost.
TEST_F(LateListingTest, ADeadHolderOfATextBesideItIsNotDestroyed) {
  gc_pool p(1 << 20);
  std::set<void*> owning;
  for (int i = 0; i < 300; ++i) {
    HeldText* h = beside(p, 8 + static_cast<size_t>(i % 20));
    if (i % 3 == 0) {
      h->text.appendC(" and past its room");
      owning.insert(h);
    }
  }
  p.collect();
  EXPECT_EQ(p.statistics().finalised, owning.size());
  EXPECT_EQ(finalised.size(), owning.size());
  for (void* o : owning) EXPECT_EQ(finalised.count(o), 1u);
}

TEST_F(LateListingTest, AnObjectIsListedOnceWhenItsTextFirstTakesABlock) {
  HeldText* shortOne = make(unistring_t::string_type::kInline);
  EXPECT_FALSE(listed(shortOne));
  EXPECT_EQ(held.finalisable_entries(), 0u);
  HeldText* grown = make(unistring_t::string_type::kInline + 1);
  EXPECT_TRUE(listed(grown));
  EXPECT_EQ(held.finalisable_entries(), 1u);
  // Growing on, to a larger block, lists it no second time.
  for (int i = 0; i < 100; ++i) grown->text.appendCodePoint('b');
  EXPECT_EQ(held.finalisable_entries(), 1u);
  // A block given to a held text by a move or a copy lists its holder.
  HeldText* movedInto = make(2);
  unistring_t outside;
  outside.appendC("a text past the room");
  movedInto->text = std::move(outside);
  EXPECT_TRUE(listed(movedInto));
  HeldText* copiedInto = make(0);
  copiedInto->text = grown->text;
  EXPECT_TRUE(listed(copiedInto));
  EXPECT_EQ(held.finalisable_entries(), 3u);
  // The text moved out leaves the holder listed, and what now holds the
  // block is a free text that lists nothing.
  unistring_t taken = std::move(movedInto->text);
  EXPECT_EQ(taken.size(), 20u);
  EXPECT_EQ(held.finalisable_entries(), 3u);
  // Swapping with a free text lists the holder that receives a block.
  HeldText* swapped = make(1);
  swapped->text.str().swap(taken.str());
  EXPECT_TRUE(listed(swapped));
  EXPECT_EQ(held.finalisable_entries(), 4u);
  EXPECT_TRUE(taken.str().isLocal());
  // A text that owns a block when it is first held lists its holder at once.
  auto* made = new (held.alloc(kHeld, sizeof(HeldText))) HeldText{{}, unistring_t(30, 'c')};
  EXPECT_FALSE(listed(made));
  made->text.str().holdIn(offsetof(HeldText, text));
  EXPECT_TRUE(listed(made));
  EXPECT_EQ(held.finalisable_entries(), 5u);
}

TEST_F(LateListingTest, ADeadObjectWithABlockIsDestroyedAndOneWithout) {
  std::set<void*> owning;
  void* kept = nullptr;
  {
    gc_pool p(1 << 20);
    kept = make(p, 40);
    p.push_pinned(kept);
    for (int i = 0; i < 300; ++i) {
      HeldText* h = make(p, static_cast<size_t>(i % 12));
      if (i % 12 > static_cast<int>(unistring_t::string_type::kInline)) owning.insert(h);
    }
    // A text that took a block and went back into its room costs no call.
    HeldText* shrunk = make(p, 30);
    shrunk->text.str().resize(3);
    shrunk->text.str().shrink_to_fit();
    p.collect();
    EXPECT_EQ(p.statistics().finalised, owning.size());
    EXPECT_EQ(finalised.size(), owning.size());
    for (void* o : owning) EXPECT_EQ(finalised.count(o), 1u);
    EXPECT_EQ(finalised.count(kept), 0u);
    // Only the survivor stays listed; the pool's end destroys it.
    EXPECT_EQ(p.finalisable_entries(), 1u);
    finalised.clear();
  }
  EXPECT_EQ(finalised.size(), 1u);
  EXPECT_EQ(finalised.count(kept), 1u);
}

TEST_F(LateListingTest, BlocksOutsideThePoolsHeapsAreNeverListed) {
  auto* outside = new (gc_pool::alloc_nonpool(sizeof(HeldText))) HeldText;
  outside->text.str().holdIn(offsetof(HeldText, text));
  outside->text.appendC("longer than the text's own room");
  EXPECT_FALSE(listed(outside));
  outside->text.~unistring_t();
  gc_pool::free_nonpool(outside);
  EXPECT_EQ(held.finalisable_entries(), 0u);
}

// Cells: the pool's records of compact heap integers, 24 bytes each with no
// block header, in chunks of their own.
constexpr uint16_t kHolder = 60003;

// Holds cells, and the next holder.
struct Holder {
  any hdr;
  Holder* next;
  void* cells[200];
};

void markHolder(gc_pool* pool, uint16_t, void* object) {
  auto* holder = static_cast<Holder*>(object);
  pool->add_live_object(holder->next);
  for (void* cell : holder->cells) pool->add_live_object(cell);
}

class CellTest : public PoolTest {
 protected:
  static void SetUpTestSuite() {
    PoolTest::SetUpTestSuite();
    gc_pool::add_obj_config(kHolder, markHolder, nullptr);
  }
  // A cell holding value, as the runtime's maker writes one.
  static void* makeCell(gc_pool& pool, int64_t value) {
    auto* cell = static_cast<vessa_integer*>(pool.alloc_cell());
    cell->hdr.type = static_cast<struct type*>(const_cast<void*>(gc_pool::cell_type));
    cell->small = value;
    return cell;
  }
  static int64_t valueOf(const void* cell) { return static_cast<const vessa_integer*>(cell)->small; }
};

// The values whose cells the tests keep: the ends of the inline range one
// past, the ends of 64 bits, and others of every size between.
int64_t keptValue(uint64_t i) {
  const int64_t edges[] = {VESSA_INLINE_INT_MAX + 1, VESSA_INLINE_INT_MIN - 1, INT64_MAX, INT64_MIN};
  if (i % 8 < 4) return edges[i % 8];
  return static_cast<int64_t>(i * 0x9E3779B97F4A7C15ULL);
}

TEST_F(CellTest, CellsLieTwentyFourBytesApartWithoutHeaders) {
  if (gc_pool::stress) GTEST_SKIP() << "under stress every allocation collects, and the cells made die";
  gc_heap_store store(0);
  gc_pool fresh(gc_pool::kMinHeapCapacity, store);
  auto* last = static_cast<char*>(makeCell(fresh, keptValue(0)));
  for (uint64_t i = 1; i < 1000; ++i) {
    auto* next = static_cast<char*>(makeCell(fresh, keptValue(i)));
    ASSERT_EQ(next, last + gc_pool::kCellSize) << i;
    EXPECT_TRUE(gc_pool::is_cell(last));
    EXPECT_EQ(static_cast<any*>(static_cast<void*>(last))->size, gc_pool::kCellSize);
    EXPECT_EQ(valueOf(last), keptValue(i - 1));
    last = next;
  }
  EXPECT_EQ(fresh.statistics().cell_chunks, 1u);
  EXPECT_EQ(fresh.statistics().heap_bytes, gc_pool::kMinHeapCapacity);
}

// A chain of holders keeps one cell in four of those made, among collections
// the pool makes and more that the test asks for: every kept cell keeps its
// value and its tag, dead cells are carved again (the chunks hold far fewer
// than all the cells made), and once nothing is kept the chunks go back to
// the store but the current one; all of them when the pool ends.
TEST_F(CellTest, LiveCellsKeepTheirValuesAcrossCollectionsAndDeadOnesAreReused) {
  constexpr uint64_t kKept = 100000, kMadePerKept = 4;
  gc_heap_store store(gc_heap_store::kKeptBytes);
  {
    gc_pool cells(gc_pool::kMinHeapCapacity, store);
    auto* head = static_cast<Holder*>(cells.alloc(kHolder, sizeof(Holder)));
    cells.set_root_obj(nullptr, head);
    Holder* holder = head;
    size_t at = 0;
    for (uint64_t i = 0; i < kKept; ++i) {
      for (uint64_t k = 1; k < kMadePerKept; ++k) makeCell(cells, -static_cast<int64_t>(k));
      if (at == std::size(holder->cells)) {
        holder->next = static_cast<Holder*>(cells.alloc(kHolder, sizeof(Holder)));
        holder = holder->next;
        at = 0;
      }
      holder->cells[at++] = makeCell(cells, keptValue(i));
      if (i % 10000 == 0) cells.collect();
    }
    cells.collect();
    EXPECT_GT(cells.statistics().collections, 10u);
    std::set<void*> seen;
    uint64_t i = 0;
    for (Holder* h = head; h; h = h->next)
      for (void* cell : h->cells) {
        if (!cell) continue;
        ASSERT_TRUE(gc_pool::is_cell(cell)) << i;
        ASSERT_EQ(valueOf(cell), keptValue(i)) << i;
        seen.insert(cell);
        ++i;
      }
    EXPECT_EQ(i, kKept);
    EXPECT_EQ(seen.size(), kKept);
    EXPECT_LT(cells.statistics().cell_bytes, kKept * kMadePerKept * gc_pool::kCellSize / 2);
    head->next = nullptr;
    std::fill(std::begin(head->cells), std::end(head->cells), nullptr);
    cells.collect();
    EXPECT_EQ(cells.statistics().cell_chunks, 1u);
  }
  EXPECT_EQ(store.statistics().mapped_bytes, store.statistics().kept_bytes);
}

// A pool whose heap never grew but whose cells did collects before a wait
// once it made a heap's worth of them since its last collection.
TEST_F(CellTest, APoolAboutToWaitCollectsWhenItsCellsGrew) {
  if (gc_pool::stress) GTEST_SKIP() << "under stress every allocation collects";
  gc_pool cells(64 * 1024);
  // Kept cells, whose worth the next collection waits for.
  for (uint32_t i = 0; i < 3 * cells.standard_heap_size() / gc_pool::kCellSize; ++i)
    cells.push_pinned(makeCell(cells, keptValue(i)));
  cells.collect();
  const uint64_t collections = cells.statistics().collections;
  for (uint32_t i = 0; i <= cells.standard_heap_size() / gc_pool::kCellSize; ++i) makeCell(cells, keptValue(i));
  ASSERT_EQ(cells.statistics().collections, collections);
  ASSERT_EQ(cells.statistics().heap_bytes, cells.standard_heap_size());
  EXPECT_TRUE(cells.collect_before_waiting());
  EXPECT_EQ(cells.statistics().collections, collections + 1);
}

#if defined(VESSA_CHECKED)
// A reference to a cell a collection freed stops the process, as one to a
// freed block does.
TEST_F(CellTest, AReferenceToAFreedCellIsReported) {
  std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        gc_pool cells(gc_pool::kMinHeapCapacity);
        auto* head = static_cast<Holder*>(cells.alloc(kHolder, sizeof(Holder)));
        cells.set_root_obj(nullptr, head);
        void* freed = makeCell(cells, keptValue(1));
        cells.collect();
        head->cells[0] = freed;
        cells.collect();
      },
      "a live object refers to the freed block");
  GTEST_FLAG_SET(death_test_style, style);
}
#endif

#if defined(VESSA_CHECKED)
// What the stress runs rest on: an object that only a native local holds
// across an allocation is freed by it, and the next collection that finds a
// reference to the freed block stops the process. Without stress the first
// allocation would not collect, and the process would live on.
TEST_F(PoolTest, StressFindsAnObjectLeftUnrootedAcrossAnAllocation) {
  // The runtime's threads are running: the child starts afresh.
  std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        gc_pool::stress = true;
        makeRoot();
        void* unrooted = pool.alloc(kLeaf, 40);
        pool.alloc(kLeaf, 40);
        root->child = static_cast<Node*>(unrooted);
        pool.alloc(kLeaf, 40);
      },
      "a live object refers to the freed block");
  GTEST_FLAG_SET(death_test_style, style);
}
#endif

}  // namespace
