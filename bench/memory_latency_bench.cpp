// The time of one dependent load from memory of the sizes a map's descent
// meets: a walk along a random cycle of cache lines, each load's address in
// the line before, as each level of a tree waits for the node the level
// above links. 1 MB is one core's L2, 4 MB a part of the shared L3; 12 MB
// and 93 MB are what a map of 50 000 and of 400 000 string keys takes
// (bench/map_growth.sh), on huge pages as the pool's large heaps ask for,
// and the larger also on 4 KB pages.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr size_t kLine = 64;
constexpr int64_t kHops = 1 << 20;

// One line of the walk: the address of the next.
struct Line {
  Line* next;
  char rest[kLine - sizeof(Line*)];
};
static_assert(sizeof(Line) == kLine);

// The lines of `megabytes`, linked into one cycle in a random order; made
// once per size and kept, as shuffling 93 MB of lines costs far more than
// a run of the walk.
Line* cycleOf(int64_t megabytes, bool huge) {
  static std::map<std::pair<int64_t, bool>, Line*> made;
  Line*& first = made[{megabytes, huge}];
  if (first) return first;
  const size_t count = static_cast<size_t>(megabytes) * (1 << 20) / kLine;
  void* memory = mmap(nullptr, count * kLine, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  madvise(memory, count * kLine, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  auto* lines = static_cast<Line*>(memory);
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (size_t i = count - 1; i > 0; --i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::swap(order[i], order[state % (i + 1)]);
  }
  for (size_t i = 0; i < count; ++i) lines[order[i]].next = &lines[order[(i + 1) % count]];
  return first = &lines[order[0]];
}

void BM_DependentLoad(benchmark::State& state) {
  Line* at = cycleOf(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    for (int64_t i = 0; i < kHops; ++i) at = at->next;
    benchmark::DoNotOptimize(at);
  }
  state.SetItemsProcessed(state.iterations() * kHops);
  state.counters["ns_per_load"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kHops), benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_DependentLoad)->ArgNames({"MB", "huge"})->Args({1, 1})->Args({4, 1})->Args({12, 1})->Args({93, 1})->Args({93, 0});

}  // namespace
