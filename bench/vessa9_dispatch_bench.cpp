// Calls sent as generated code sends them and run on the trampoline: a warm
// monomorphic member call, a call site that sees three receiver types, an
// unbound call and a call with a keyword argument, against a C++ virtual
// call doing the same work.
#include <benchmark/benchmark.h>

#include "bench/bench_runtime.h"
#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_dispatch_type.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

void* addOne(vessa_thread** slot) { return nativeReturn(slot, vessa_box_int(vessa_unbox_int(nativeArg(slot, 0)) + 1)); }

void* addBoth(vessa_thread** slot) {
  return nativeReturn(slot, vessa_box_int(vessa_unbox_int(nativeArg(slot, 0)) + vessa_unbox_int(nativeArg(slot, 1))));
}

// scale(x, -by): the bound keyword sits after the positional argument.
void* scaleBy(vessa_thread** slot) {
  protean by = as_object<keyword>(nativeArg(slot, 1))->value;
  return nativeReturn(slot, vessa_box_int(vessa_unbox_int(nativeArg(slot, 0)) * vessa_unbox_int(by)));
}

void* endOfRun(vessa_thread**) { return nullptr; }

// The script thread, the call sites' state and the receivers.
struct Bench {
  vessa_thread* thread;
  vessa_thread* slot;
  capture* caller;
  tag* add;
  tag* sum;
  tag* scale;
  protean receivers[3];
  protean byTwo;
  int64_t counter = 0;
  int64_t sink = 0;
};

Bench* makeBench() {
  return [] {
    benchRuntime();
    auto* s = new Bench;
    s->thread = prim_alloc_object_pool(1);
    s->slot = s->thread;
    vessa_thread** slot = &s->slot;
    s->thread->dispatch_params = prim_alloc_staticarray(slot, 512);
    s->caller = prim_alloc_capture(slot, 0, 0, 0, 0);
    s->caller->entry = &endOfRun;
    s->thread->current = s->caller;
    s->add = prim_gettag(u"add");
    s->sum = prim_gettag(u"bench sum");
    s->scale = prim_gettag(u"scale");
    tag* integerType[] = {integer_tag, integer_tag};
    for (int i = 0; i < 3; ++i) {
      char16_t name[] = u"bench receiver 0";
      name[15] = static_cast<char16_t>(u'0' + i);
      tag* typeName = prim_gettag(name);
      prim_registertype(typeName, prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr));
      prim_registernative(&addOne, typeName, s->add, 1, integerType, nullptr);
      s->receivers[i] = prim_ascopy_name(slot, typeName);
      s->thread->pool.push_pinned(vessa_unbox_object(s->receivers[i]));
    }
    prim_registernative(&addBoth, unbound_tag, s->sum, 2, integerType, nullptr);

    tag* owner = object_type(s->receivers[0])->name;
    signature* scaled = vessa9_new_signature(owner, s->scale, &scaleBy);
    scaled->params = static_cast<param*>(gc_pool::alloc_nonpool(3 * sizeof(param)));
    scaled->params[0] = {prim_gettag(u"x"), integer_tag, 0};
    scaled->params[1] = {prim_gettag(u"by"), integer_tag, param_flag_keyword};
    scaled->required_count = 1;
    scaled->keyword_count = 1;
    prim_register_signature(scaled);
    s->byTwo = prim_ascopy_name(slot, keyword_tag);
    as_object<keyword>(s->byTwo)->name = prim_gettag(u"by");
    as_object<keyword>(s->byTwo)->value = vessa_box_int(2);
    s->thread->pool.push_pinned(vessa_unbox_object(s->byTwo));
    return s;
  }();
}

// Made before the first benchmark runs; the call sites read it directly.
Bench* const gBench = makeBench();
Bench& bench() { return *gBench; }

// The continuation after the call: reads the result and ends the run.
void* afterCall(vessa_thread** slot) {
  bench().sink += vessa_unbox_int((*slot)->current->returned);
  return nullptr;
}

// Steps 2 to 10 of making a member call, inline as generated code does them.
inline void* sendMember(vessa_thread** slot, protean self, tag* name, std::initializer_list<protean> args) {
  vessa_thread* th = *slot;
  capture* cur = th->current;
  staticarray* params = th->dispatch_params;
  params->end = params->begin;
  for (protean v : args) *params->end++ = v;
  th->self = self;
  th->dispatch_type = typeOfValue(self);  // generated code emits this test inline
  th->given_block = object_word(global_void_proto);
  th->call_tag = name;
  th->caller_dispatch_type = cur->dispatch_type;
  cur->entry = &afterCall;
  return th->dispatch_type->dispatcher(slot);
}

void* monomorphicSite(vessa_thread** slot) {
  Bench& b = bench();
  return sendMember(slot, b.receivers[0], b.add, {vessa_box_int(b.counter++ & 0xFFFF)});
}

void* polymorphicSite(vessa_thread** slot) {
  Bench& b = bench();
  int64_t i = b.counter++;
  return sendMember(slot, b.receivers[i % 3], b.add, {vessa_box_int(i & 0xFFFF)});
}

void* keywordSite(vessa_thread** slot) {
  Bench& b = bench();
  return sendMember(slot, b.receivers[0], b.scale, {vessa_box_int(b.counter++ & 0xFFFF), b.byTwo});
}

void* unboundSite(vessa_thread** slot) {
  Bench& b = bench();
  vessa_thread* th = *slot;
  staticarray* params = th->dispatch_params;
  params->end = params->begin;
  *params->end++ = vessa_box_int(b.counter++ & 0xFFFF);
  *params->end++ = vessa_box_int(1);
  th->self = object_word(global_void_proto);
  th->dispatch_type = nullptr;
  th->given_block = object_word(global_void_proto);
  th->call_tag = b.sum;
  th->current->entry = &afterCall;
  return b.sum->unbound_dispatcher(slot);
}

// One call per iteration, from the call site's continuation to the one after it.
void runCalls(benchmark::State& state, vessa9_func site) {
  Bench& b = bench();
  vessa_thread** slot = &b.slot;
  auto once = [&] {
    void* next = reinterpret_cast<void*>(site);
    while (next) next = reinterpret_cast<vessa9_func>(next)(slot);
  };
  // Warm: past the lazy type dispatchers' threshold.
  for (int i = 0; i < 20000; ++i) once();
  struct type* t = b.thread->dispatch_type;
  if (t && t->dispatcher != &dispatch_type_fast) state.SkipWithError("the type's dispatcher is still lazy");
  for (auto _ : state) once();
  benchmark::DoNotOptimize(b.sink);
  state.SetItemsProcessed(state.iterations());
}

void BM_MonomorphicMemberCall(benchmark::State& state) { runCalls(state, &monomorphicSite); }
BENCHMARK(BM_MonomorphicMemberCall);

void BM_ThreeReceiverTypes(benchmark::State& state) { runCalls(state, &polymorphicSite); }
BENCHMARK(BM_ThreeReceiverTypes);

void BM_UnboundCall(benchmark::State& state) { runCalls(state, &unboundSite); }
BENCHMARK(BM_UnboundCall);

void BM_KeywordArgumentCall(benchmark::State& state) { runCalls(state, &keywordSite); }
BENCHMARK(BM_KeywordArgumentCall);

// The same work as a virtual call: take the argument, answer it plus one.
// Two implementations, chosen at run time, keep the compiler from turning
// the call into a direct one.
struct Adder {
  virtual ~Adder() = default;
  virtual int64_t add(int64_t x) = 0;
};

struct PlusOne : Adder {
  int64_t add(int64_t x) override { return x + 1; }
};

struct PlusTwo : Adder {
  int64_t add(int64_t x) override { return x + 2; }
};

__attribute__((noinline)) Adder* makeAdder(int kind) {
  if (kind) return new PlusTwo;
  return new PlusOne;
}

void BM_VirtualCall(benchmark::State& state) {
  volatile int kind = 0;
  Adder* target = makeAdder(kind);
  int64_t counter = 0, sink = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);
    sink += target->add(counter++ & 0xFFFF);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
  delete target;
}
BENCHMARK(BM_VirtualCall);

}  // namespace
