// Integer and decimal natives called through dispatch as compiled code calls
// them: inline add and multiply, add and divide of a heap integer of 64 bits
// by an inline one, heap multiply of 1000-digit numbers against GMP's
// mpz_mul on the same operands, and decimal and integer formatting.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <string>

#include "bench/bench_runtime.h"
#include "runtime/calls/vessa9_dispatch_type.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/types/bi_integer.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The script thread, the call's state and its operands.
struct Bench {
  vessa_thread* thread;
  vessa_thread* slot;
  capture* caller;
  protean self = 0;
  tag* name = nullptr;
  protean args[3] = {};
  int argCount = 0;
  protean sink = 0;
  protean bigA, bigB;  // 1000 decimal digits each
  protean wide;        // past the inline range, within 64 bits
  protean none, three, f, d;
};

vessa_thread** slotOf(Bench* b) { return &b->slot; }

protean pinned(Bench* b, protean v) {
  if (vessa_is_object(v)) b->thread->pool.push_pinned(vessa_unbox_object(v));
  return v;
}

protean text(Bench* b, const char16_t* s) {
  protean word = pinned(b, prim_ascopy_name(slotOf(b), string_tag));
  as_object<vessa_string>(word)->text.appendU(s);
  return word;
}

// 1000 decimal digits, the first not zero.
std::string digits(char lead) {
  std::string s(1000, '7');
  s[0] = lead;
  for (size_t i = 1; i < s.size(); ++i) s[i] = static_cast<char>('0' + (i * 7 + lead) % 10);
  return s;
}

Bench* makeBench() {
  benchRuntime();
  auto* b = new Bench;
  b->thread = prim_alloc_object_pool(4);
  b->slot = b->thread;
  vessa_thread** slot = slotOf(b);
  b->thread->dispatch_params = prim_alloc_staticarray(slot, 512);
  b->caller = prim_alloc_capture(slot, 0, 0, 0, 0);
  b->thread->pool.push_pinned(b->caller);
  b->thread->current = b->caller;
  b->bigA = pinned(b, prim_alloc_reified_integer64_chars(slot, digits('9').c_str(), 10));
  b->bigB = pinned(b, prim_alloc_reified_integer64_chars(slot, digits('3').c_str(), 10));
  b->wide = pinned(b, prim_alloc_reified_integer64_chars(slot, "1099511627776000", 10));
  b->none = text(b, u"");
  b->three = text(b, u"3");
  b->f = text(b, u"f");
  b->d = text(b, u"d");
  return b;
}

Bench* const gBench = makeBench();

void* afterCall(vessa_thread** slot) {
  gBench->sink = (*slot)->current->returned;
  return nullptr;
}

// Steps 2 to 10 of a member call, as generated code does them inline.
void* callSite(vessa_thread** slot) {
  Bench& b = *gBench;
  vessa_thread* th = *slot;
  staticarray* params = th->dispatch_params;
  params->end = params->begin;
  for (int i = 0; i < b.argCount; ++i) *params->end++ = b.args[i];
  th->self = b.self;
  th->dispatch_type = typeOfValue(b.self);
  th->given_block = object_word(global_void_proto);
  th->call_tag = b.name;
  th->caller_dispatch_type = th->current->dispatch_type;
  th->current->entry = &afterCall;
  return th->dispatch_type->dispatcher(slot);
}

void runCall(benchmark::State& state, protean self, const char16_t* name, std::initializer_list<protean> args) {
  Bench& b = *gBench;
  b.self = self;
  b.name = prim_gettag(name);
  b.argCount = 0;
  for (protean a : args) b.args[b.argCount++] = a;
  vessa_thread** slot = slotOf(&b);
  auto once = [&] {
    void* next = reinterpret_cast<void*>(&callSite);
    while (next) next = reinterpret_cast<vessa9_func>(next)(slot);
  };
  // Warm: past the lazy type dispatcher's threshold.
  for (int i = 0; i <= kLazyTypeCalls + 100; ++i) once();
  if (typeOfValue(self)->dispatcher != &dispatch_type_fast) state.SkipWithError("the type's dispatcher is still lazy");
  for (auto _ : state) once();
  benchmark::DoNotOptimize(b.sink);
  state.SetItemsProcessed(state.iterations());
}

void BM_InlineAdd(benchmark::State& state) {
  runCall(state, vessa_box_int(123456789), u"+", {vessa_box_int(987654321)});
}
BENCHMARK(BM_InlineAdd);

void BM_InlineMultiply(benchmark::State& state) {
  runCall(state, vessa_box_int(123456789), u"*", {vessa_box_int(-98765)});
}
BENCHMARK(BM_InlineMultiply);

// The primitive compiled code calls for two inline operands, without dispatch.
void BM_SafeMathOpMultiply(benchmark::State& state) {
  vessa_thread** slot = slotOf(gBench);
  int64_t a = 123456789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(prim_safe_math_op(slot, 2, a, -98765));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SafeMathOpMultiply);

void BM_Heap64Add(benchmark::State& state) { runCall(state, gBench->wide, u"+", {vessa_box_int(987654321)}); }
BENCHMARK(BM_Heap64Add);

void BM_Heap64Divide(benchmark::State& state) { runCall(state, gBench->wide, u"/", {vessa_box_int(1048576)}); }
BENCHMARK(BM_Heap64Divide);

void BM_HeapMultiply1000Digits(benchmark::State& state) { runCall(state, gBench->bigA, u"*", {gBench->bigB}); }
BENCHMARK(BM_HeapMultiply1000Digits);

// The same product with GMP alone, into a result that keeps its limbs: the
// floor the native path is measured against.
void BM_GmpMul1000Digits(benchmark::State& state) {
  mpz_t r;
  mpz_init(r);
  IntegerOperand a(heapInteger(gBench->bigA)), b(heapInteger(gBench->bigB));
  for (auto _ : state) {
    mpz_mul(r, a, b);
    benchmark::DoNotOptimize(r->_mp_d);
  }
  mpz_clear(r);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GmpMul1000Digits);

void BM_DecimalAsString(benchmark::State& state) {
  Bench& b = *gBench;
  runCall(state, vessa_box_decimal(3.14159265358979), u"asString", {b.none, b.three, b.f});
}
BENCHMARK(BM_DecimalAsString);

void BM_IntegerAsString(benchmark::State& state) {
  Bench& b = *gBench;
  runCall(state, vessa_box_int(-123456789012), u"asString", {b.none, b.none, b.d});
}
BENCHMARK(BM_IntegerAsString);

}  // namespace
