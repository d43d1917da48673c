// Interning a name that exists and a name that is new.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_runtime.h"
#include "runtime/value/vessa9_tag.h"

namespace {

void BM_InternKnown(benchmark::State& state) {
  benchRuntime();
  prim_gettag(u"Some_Method Name");
  for (auto _ : state) benchmark::DoNotOptimize(prim_gettag(u"some_method  name"));
}
BENCHMARK(BM_InternKnown);

void BM_InternNew(benchmark::State& state) {
  benchRuntime();
  uint64_t n = 0;
  char16_t name[32] = u"fresh_name_";
  for (auto _ : state) {
    uint64_t k = n++;
    int i = 11;
    do {
      name[i++] = static_cast<char16_t>(u'a' + k % 26);
      k /= 26;
    } while (k);
    name[i] = 0;
    benchmark::DoNotOptimize(prim_gettag(name));
  }
}
BENCHMARK(BM_InternNew);

}  // namespace
