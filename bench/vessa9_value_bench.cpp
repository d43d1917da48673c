// Boxing and unboxing of value words, inline and through heap integers.
#include <benchmark/benchmark.h>

#include "bench/bench_runtime.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

void BM_BoxUnboxInline(benchmark::State& state) {
  int64_t v = 12345;
  for (auto _ : state) {
    protean w = vessa_box_int(v);
    benchmark::DoNotOptimize(w);
    v = vessa_unbox_int(w) + 1;
  }
}
BENCHMARK(BM_BoxUnboxInline);

void BM_KindTest(benchmark::State& state) {
  protean words[4] = {vessa_box_int(3), vessa_box_decimal(2.5), vessa_box_object(&words), vessa_box_int(-9)};
  size_t i = 0;
  for (auto _ : state) {
    protean w = words[i++ & 3];
    benchmark::DoNotOptimize(vessa_is_inline_int(w) + 2 * vessa_is_object(w));
  }
}
BENCHMARK(BM_KindTest);

void BM_BoxDecimal(benchmark::State& state) {
  double d = 1.0;
  for (auto _ : state) {
    protean w = vessa_box_decimal(d);
    benchmark::DoNotOptimize(w);
    d = vessa_unbox_decimal(w) + 0.5;
  }
}
BENCHMARK(BM_BoxDecimal);

void BM_MakeIntProteanHeap(benchmark::State& state) {
  benchRuntime();
  vessa_thread* thread = prim_alloc_object_pool(1);
  vessa_thread* slot = thread;
  int64_t v = int64_t(1) << 60;
  for (auto _ : state) benchmark::DoNotOptimize(MakeIntProtean(&slot, v++));
  thread->release();
}
BENCHMARK(BM_MakeIntProteanHeap);

}  // namespace
