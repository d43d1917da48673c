// Deep copies of a 100 000-element array into another thread's pool: of
// inline integers (the element storage alone) and of pairs holding a string
// (one identity-map entry and a few allocations per element).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/bench_runtime.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

constexpr size_t kElements = 100000;

// A pool of its own for the source graph, kept pinned for the whole run.
struct SourceArray {
  explicit SourceArray(bool pairs) : thread(prim_alloc_object_pool(8)), slot(thread) {
    array = prim_ascopy_name(&slot, array_tag);
    thread->pool.push_pinned(vessa_unbox_object(array));
    auto& e = as_object<vessa_array>(array)->elements;
    e.begin = static_cast<protean*>(std::calloc(kElements, sizeof(protean)));
    e.end = e.cap = e.begin + kElements;
    for (size_t i = 0; i < kElements; ++i) {
      protean value = vessa_box_int(static_cast<int64_t>(i));
      if (pairs) {
        protean text = prim_ascopy_name(&slot, string_tag);
        as_object<vessa_string>(text)->text.appendC("element");
        thread->pool.push_pinned(vessa_unbox_object(text));
        protean p = prim_ascopy_name(&slot, pair_tag);
        thread->pool.pop_pinned();
        as_object<pair>(p)->first = value;
        as_object<pair>(p)->second = text;
        value = p;
      }
      e.begin[i] = value;
    }
  }
  ~SourceArray() {
    thread->pool.pop_pinned();
    thread->release();
  }
  vessa_thread* thread;
  vessa_thread* slot;
  protean array;
};

void copyArray(benchmark::State& state, bool pairs) {
  benchRuntime();
  SourceArray source(pairs);
  vessa_thread* target = prim_alloc_object_pool(8);
  vessa_thread* slot = target;
  for (auto _ : state) benchmark::DoNotOptimize(prim_ascopydeep(&slot, source.array));
  state.SetItemsProcessed(state.iterations() * kElements);
  target->release();
}

void BM_DeepCopyArrayOfIntegers(benchmark::State& state) { copyArray(state, false); }
BENCHMARK(BM_DeepCopyArrayOfIntegers)->Unit(benchmark::kMillisecond);

void BM_DeepCopyArrayOfPairs(benchmark::State& state) { copyArray(state, true); }
BENCHMARK(BM_DeepCopyArrayOfPairs)->Unit(benchmark::kMillisecond);

}  // namespace
