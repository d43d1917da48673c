// Small-object allocation and reclamation in a thread pool, against malloc
// and free of the same sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/value/gc_pool.h"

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

}  // namespace
