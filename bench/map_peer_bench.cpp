// The map program's work done with a C++ ordered map under a comparator that
// ignores ASCII case, as the script map's string keys compare: n string keys
// inserted, then each looked up, summing the values; at three sizes, so that
// the cost per operation can be read against log n.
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

}  // namespace
