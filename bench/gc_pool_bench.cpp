// Small-object allocation and reclamation in a thread pool, against malloc
// and free of the same sizes; collections under a live set that keeps growing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_object.h"

namespace {

constexpr uint16_t kConfig = 60100;
constexpr size_t kBatch = 1024;

// Sizes of typical small script objects: pairs, keywords, short arrays.
uint32_t sizeAt(size_t i) { return 16 + (i * 24) % 112; }

void markNothing(gc_pool*, uint16_t, void*) {}

// Every batch becomes unreachable at once; the pool reclaims it when an
// allocation finds no room, as a script thread's pool does.
void BM_PoolAllocReclaim(benchmark::State& state) {
  gc_pool::add_obj_config(kConfig, markNothing, nullptr);
  gc_pool pool(1 << 20);
  for (auto _ : state)
    for (size_t i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(pool.alloc(kConfig, sizeAt(i)));
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["collections"] = static_cast<double>(pool.statistics().collections);
}
BENCHMARK(BM_PoolAllocReclaim);

// The same with a live set the thread keeps throughout: its heap is walked
// at every collection.
void BM_PoolAllocReclaimWithLiveSet(benchmark::State& state) {
  gc_pool::add_obj_config(kConfig, markNothing, nullptr);
  gc_pool pool(1 << 20);
  for (size_t i = 0; i < 2000; ++i) pool.push_pinned(pool.alloc(kConfig, sizeAt(i)));
  for (auto _ : state)
    for (size_t i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(pool.alloc(kConfig, sizeAt(i)));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PoolAllocReclaimWithLiveSet);

void BM_MallocFree(benchmark::State& state) {
  std::vector<void*> live(kBatch);
  for (auto _ : state) {
    for (size_t i = 0; i < kBatch; ++i) {
      live[i] = std::malloc(sizeAt(i));
      std::memset(live[i], 0, sizeAt(i));  // pool objects come zero-filled
      benchmark::DoNotOptimize(live[i]);
    }
    for (void* p : live) std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MallocFree);

// A collection with a live graph: the cost of marking and sweeping.
void BM_PoolCollectLive(benchmark::State& state) {
  gc_pool::add_obj_config(kConfig, markNothing, nullptr);
  gc_pool pool(1 << 20);
  for (size_t i = 0; i < 10000; ++i) pool.push_pinned(pool.alloc(kConfig, sizeAt(i)));
  for (auto _ : state) pool.collect();
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PoolCollectLive);

constexpr uint16_t kLink = 60101;

struct Link {
  any hdr;
  Link* next;
};

void markLink(gc_pool* pool, uint16_t, void* object) { pool->add_live_object(static_cast<Link*>(object)->next); }

// A live set that only grows, as the frames of a deep recursion do: the
// time per object stays the same whatever the depth when the pool grows
// with what survives instead of marking it all again at every heap filled.
void BM_PoolGrowingLiveSet(benchmark::State& state) {
  gc_pool::add_obj_config(kLink, markLink, nullptr);
  const auto depth = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    gc_pool pool(1 << 20);
    auto* head = static_cast<Link*>(pool.alloc(kLink, sizeof(Link)));
    pool.set_root_obj(nullptr, head);
    for (size_t i = 0; i < depth; ++i) {
      auto* link = static_cast<Link*>(pool.alloc(kLink, 160));
      link->next = head;
      head = link;
      pool.set_root_obj(nullptr, head);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * depth));
}
BENCHMARK(BM_PoolGrowingLiveSet)->Arg(100000)->Arg(400000)->Arg(1600000)->Unit(benchmark::kMillisecond);

}  // namespace
