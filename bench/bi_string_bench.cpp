// Strings at their edges: a million short appends through dispatch followed
// by one conversion to UTF-8, and case-insensitive comparison of long texts,
// each beside the same work done with ICU's UnicodeString.
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "bench/bench_runtime.h"
#include "runtime/calls/vessa9_calls.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Not a multiple of three: the loops run 333333 full rounds of the three pieces plus one more
// "word ". At 19 UTF-8 bytes a round that makes 333333 * 19 + 5 = 6333332 bytes, the figure
// utf8_bytes should show for both append benchmarks that report it.
constexpr int kPieces = 1000000;
constexpr size_t kLongText = 1 << 20;
// Short pieces of one, two and three UTF-8 bytes per character.
const char* const kPieceTexts[] = {"word ", "h\xC3\xA9llo ", "\xE6\x97\xA5\xE6\x9C\xAC "};

// Serves as the caller's continuation. Its null return is what stops the loop in callMember.
void* endOfRun(vessa_thread**) { return nullptr; }

struct Bench {
  vessa_thread* thread;
  // Natives take the address of this field rather than the thread itself, so the Bench has to stay
  // at one address while calls run.
  vessa_thread* slot;
  tag* append;
  tag* compare;
  protean pieces[3];
  int64_t sink = 0;
};

// The new string is pinned and nothing here unpins it, so it outlives the benchmark that made it.
// Each run of a benchmark function that calls this adds its strings to the pool for good.
protean makeString(vessa_thread** slot, const std::string& utf8) {
  protean s = prim_ascopy_name(slot, string_tag);
  as_object<vessa_string>(s)->text.appendC(utf8.data(), static_cast<uint32_t>(utf8.size()));
  (*slot)->pool.push_pinned(vessa_unbox_object(s));
  return s;
}

// Built on first use and kept until the process ends. The benchmarks call it before their timed
// loops, so the setup is not measured.
Bench& bench() {
  static Bench* b = [] {
    // Must come first: the pool, the tags and the strings below are made through the runtime.
    benchRuntime();
    auto* s = new Bench;
    s->thread = prim_alloc_object_pool(1);
    s->slot = s->thread;
    vessa_thread** slot = &s->slot;
    s->thread->dispatch_params = prim_alloc_staticarray(slot, 512);
    capture* caller = prim_alloc_capture(slot, 0, 0, 0, 0);
    // Pinned before the thread's current frame refers to it, so that it is already held when later
    // allocations are made.
    s->thread->pool.push_pinned(caller);
    caller->entry = &endOfRun;
    s->thread->current = caller;
    s->append = prim_gettag(u"append");
    s->compare = prim_gettag(u"oncompare");
    for (int i = 0; i < 3; ++i) s->pieces[i] = makeString(slot, kPieceTexts[i]);
    return s;
  }();
  return *b;
}

// One member call as generated code sends it, run to its return.
protean callMember(protean self, tag* name, protean arg) {
  Bench& b = bench();
  vessa_thread** slot = &b.slot;
  vessa_thread* th = *slot;
  staticarray* params = th->dispatch_params;
  // Drops the previous call's argument. Without this the arguments would pile up in the shared
  // array from call to call.
  params->end = params->begin;
  *params->end++ = arg;
  th->self = self;
  th->dispatch_type = typeOfValue(self);
  th->given_block = object_word(global_void_proto);
  th->call_tag = name;
  th->caller_dispatch_type = th->current->dispatch_type;
  // The frame resumes here once the member has returned, which ends the run with the result left
  // in the frame.
  th->current->entry = &endOfRun;
  // The dispatcher is the first step. Each step returns the next function to run, and null means
  // the call is complete.
  void* next = reinterpret_cast<void*>(th->dispatch_type->dispatcher);
  while (next) next = reinterpret_cast<vessa9_func>(next)(slot);
  return th->current->returned;
}

void BM_StringAppendThenUtf8(benchmark::State& state) {
  Bench& b = bench();
  protean target = makeString(&b.slot, "");
  auto& text = as_object<vessa_string>(target)->text;
  size_t bytes = 0;
  for (auto _ : state) {
    text.clear();
    // Clearing alone may keep the buffer of the last iteration. Asking for it back makes every
    // iteration pay for growth again, as the ICU benchmark does with its fresh string.
    text.str().shrink_to_fit();
    for (int i = 0; i < kPieces; ++i) callMember(target, b.append, b.pieces[i % 3]);
    std::string utf8;
    text.toUTF8(utf8, -1, nullptr);
    bytes = utf8.size();
    benchmark::DoNotOptimize(utf8.data());
  }
  // Items are appends, but the time per item also carries its share of the clearing and of the one
  // conversion.
  state.SetItemsProcessed(state.iterations() * kPieces);
  state.counters["utf8_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StringAppendThenUtf8)->Unit(benchmark::kMillisecond);

// The same appends calling the native directly, without dispatch.
void BM_StringAppendNativeThenUtf8(benchmark::State& state) {
  Bench& b = bench();
  protean target = makeString(&b.slot, "");
  auto& text = as_object<vessa_string>(target)->text;
  vessa_thread* th = b.thread;
  // Receiver and continuation are set once, as no dispatch happens; the loop rewrites just the
  // argument.
  th->self = target;
  th->current->entry = &endOfRun;
  for (auto _ : state) {
    text.clear();
    text.str().shrink_to_fit();
    for (int i = 0; i < kPieces; ++i) {
      staticarray* params = th->dispatch_params;
      params->end = params->begin;
      *params->end++ = b.pieces[i % 3];
      // The return value is dropped: no trampoline runs, so the difference from the benchmark
      // above is the cost of dispatch.
      string_Append(&b.slot);
    }
    std::string utf8;
    text.toUTF8(utf8, -1, nullptr);
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetItemsProcessed(state.iterations() * kPieces);
}
BENCHMARK(BM_StringAppendNativeThenUtf8)->Unit(benchmark::kMillisecond);

void BM_IcuAppendThenUtf8(benchmark::State& state) {
  icu::UnicodeString pieces[3];
  // Converted ahead of the timed loop, as the script strings are, so that appends are UTF-16 to
  // UTF-16.
  for (int i = 0; i < 3; ++i) pieces[i] = icu::UnicodeString::fromUTF8(kPieceTexts[i]);
  size_t bytes = 0;
  for (auto _ : state) {
    icu::UnicodeString text;
    for (int i = 0; i < kPieces; ++i) text.append(pieces[i % 3]);
    std::string utf8;
    text.toUTF8String(utf8);
    bytes = utf8.size();
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetItemsProcessed(state.iterations() * kPieces);
  state.counters["utf8_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IcuAppendThenUtf8)->Unit(benchmark::kMillisecond);

// The conversion alone, of the text the appends above build.
void BM_StringToUtf8(benchmark::State& state) {
  unistring_t text;
  for (int i = 0; i < kPieces; ++i) text.appendC(kPieceTexts[i % 3]);
  for (auto _ : state) {
    std::string utf8;
    text.toUTF8(utf8, -1, nullptr);
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetItemsProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_StringToUtf8)->Unit(benchmark::kMillisecond);

void BM_IcuToUtf8(benchmark::State& state) {
  icu::UnicodeString text;
  for (int i = 0; i < kPieces; ++i) text.append(icu::UnicodeString::fromUTF8(kPieceTexts[i % 3]));
  for (auto _ : state) {
    std::string utf8;
    text.toUTF8String(utf8);
    benchmark::DoNotOptimize(utf8.data());
  }
  // Every piece lies in the basic plane, so code points equal UTF-16 units: 14 a round, 333333 *
  // 14 + 5 = 4666667.
  state.SetItemsProcessed(state.iterations() * text.countChar32());
}
BENCHMARK(BM_IcuToUtf8)->Unit(benchmark::kMillisecond);

// Two texts equal but for letter case, so the comparison runs to the end.
std::pair<std::string, std::string> caseTwins(bool ascii) {
  std::string lower, upper;
  for (size_t i = 0; i < kLongText; ++i) {
    if (ascii) {
      lower += static_cast<char>('a' + i % 26);
      // Odd positions become capitals, giving "aBcD...". As 26 is even, a given letter has the
      // same case each time it recurs.
      upper += static_cast<char>(i % 2 ? 'A' + i % 26 : 'a' + i % 26);
    } else {
      // Greek small and capital letters, two bytes each.
      const unsigned k = static_cast<unsigned>(i % 17);
      // Seventeen letters run from alpha, 0x3B1, to rho, 0x3C1, and stop before final sigma,
      // 0x3C2, which has no capital at the same distance of 0x20. As 17 is odd, each letter turns
      // up in both cases over two rounds.
      const unsigned small = 0x3B1 + k, capital = i % 2 ? 0x391 + k : small;
      // The top five bits go into the lead byte and the low six into the next: 0x3B1 gives CE B1,
      // its capital 0x391 gives CE 91, and 0x3C1 gives CF 81.
      lower += static_cast<char>(0xC0 | small >> 6);
      lower += static_cast<char>(0x80 | (small & 0x3F));
      upper += static_cast<char>(0xC0 | capital >> 6);
      upper += static_cast<char>(0x80 | (capital & 0x3F));
    }
  }
  return {lower, upper};
}

void BM_StringOnCompareCaseless(benchmark::State& state) {
  Bench& b = bench();
  auto [lower, upper] = caseTwins(state.range(0) != 0);
  protean left = makeString(&b.slot, lower);
  protean right = makeString(&b.slot, upper);
  for (auto _ : state) {
    protean r = callMember(left, b.compare, right);
    // The result is a tagged word, so it is compared with a boxed zero. An early mismatch would
    // end the comparison at once and make the timing meaningless.
    if (r != vessa_box_int(0)) state.SkipWithError("the twins compared unequal");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kLongText);
}
// Argument 1 selects the ASCII twins and 0 the Greek ones. Items are characters, so the Greek run
// covers twice the UTF-8 bytes for the same count.
BENCHMARK(BM_StringOnCompareCaseless)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_IcuCaseCompare(benchmark::State& state) {
  auto [lower, upper] = caseTwins(state.range(0) != 0);
  const icu::UnicodeString left = icu::UnicodeString::fromUTF8(lower);
  const icu::UnicodeString right = icu::UnicodeString::fromUTF8(upper);
  for (auto _ : state) {
    // Folds case by Unicode's default rules, which cover the Greek pairs as well as the ASCII
    // ones.
    int8_t r = left.caseCompare(right, U_FOLD_CASE_DEFAULT);
    if (r != 0) state.SkipWithError("the twins compared unequal");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kLongText);
}
BENCHMARK(BM_IcuCaseCompare)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
