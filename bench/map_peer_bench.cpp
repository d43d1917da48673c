// The map program's work done with a C++ ordered map under a comparator that
// ignores ASCII case, as the script map's string keys compare: n string keys
// inserted, then each looked up, summing the values; at three sizes, so that
// the cost per operation can be read against log n. And mapgrowth's work:
// keys inserted in its scrambled order at its two sizes, whose times per
// insertion show how a plain balanced tree's cost grows once it outgrows
// the caches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>

namespace {

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
      return std::tolower(x) < std::tolower(y);
    });
  }
};

void BM_InsertThenLookup(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::map<std::string, int64_t, CaseInsensitiveLess> m;
    for (int64_t i = 0; i < n; ++i) m.emplace("k" + std::to_string(i), i);
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += m.find("k" + std::to_string(i))->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}
BENCHMARK(BM_InsertThenLookup)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ScrambledInserts(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::map<std::string, int64_t, CaseInsensitiveLess> m;
    int64_t x = 1;
    for (int64_t i = 0; i < n; ++i) {
      x = x * 48271 % 2147483647;
      m.emplace("k" + std::to_string(x), i);
    }
    benchmark::DoNotOptimize(m.size());
    state.PauseTiming();  // the tree's freeing is no part of the insertions
    m.clear();
    state.ResumeTiming();
  }
  state.counters["ns_per_insertion"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScrambledInserts)->Arg(50000)->Arg(400000)->Unit(benchmark::kMillisecond);

}  // namespace
