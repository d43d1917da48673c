// The code generator: inline integer arithmetic and comparison as generated
// code runs them, against the runtime call that computes the same results,
// and the time to emit a small source into a module.
#include <benchmark/benchmark.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/TargetParser/Triple.h>

#include <memory>

#include "bench/bench_runtime.h"
#include "emitter/vessa9_emitter.h"
#include "parser/vessa9_parser.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/codegen/vessa9_jit.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "transformer/vessa9_transformer.h"

namespace {

using BinaryFn = uint64_t(vessa_thread**, uint64_t, uint64_t);

// i64 name(slot, lhs, rhs): the inline paths of the operator; 0 where the
// call would be dispatched.
BinaryFn* jitShortcut(const char16_t* op, bool signOnly) {
  vessa9_runtime& rt = benchRuntime();
  auto context = std::make_unique<llvm::LLVMContext>();
  auto module = std::make_unique<llvm::Module>("emitter_bench", *context);
  module->setDataLayout(rt.jit()->dataLayout());
  module->setTargetTriple(rt.jit()->targetTriple().str());
  {
    vessa9_emitter emitter(&rt, module.get());
    vessa9_emitter::fbd d(&rt, *context);
    llvm::IRBuilder<>& b = *d.builder;
    auto* type = llvm::FunctionType::get(b.getInt64Ty(), {b.getPtrTy(), b.getInt64Ty(), b.getInt64Ty()}, false);
    d.current = d.head = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, "shortcut", module.get());
    b.SetInsertPoint(llvm::BasicBlock::Create(*context, "entry", d.current));
    llvm::BasicBlock* destination = llvm::BasicBlock::Create(*context, "destination", d.current);
    vessa9_emitter::incoming_list incoming;
    emitter.emitShortcutMath(d, destination, prim_gettag(op), d.current->getArg(1), d.current->getArg(2), nullptr,
                             incoming, signOnly);
    b.CreateRet(b.getInt64(0));
    b.SetInsertPoint(destination);
    llvm::PHINode* phi = b.CreatePHI(b.getInt64Ty(), static_cast<unsigned>(incoming.size()));
    for (auto& [v, from] : incoming) phi->addIncoming(v, from);
    b.CreateRet(phi);
    emitter.completeFunction(d.current, 2);
  }
  auto library = rt.jit()->createDylib("emitter_bench");
  if (!library) return nullptr;
  if (rt.jit()->addModule(llvm::orc::ThreadSafeModule(std::move(module), std::move(context)), *library)) return nullptr;
  auto address = rt.jit()->lookup(*library, "shortcut");
  return address ? reinterpret_cast<BinaryFn*>(*address) : nullptr;
}

void runShortcut(benchmark::State& state, const char16_t* op, bool signOnly) {
  BinaryFn* f = jitShortcut(op, signOnly);
  if (!f) {
    state.SkipWithError("no JIT");
    return;
  }
  vessa_thread* thread = prim_alloc_object_pool(1);
  vessa_thread* slot = thread;
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(&slot, vessa_box_int(i & 0xFFFF), vessa_box_int(12345)));
    ++i;
  }
  thread->release();
}

void BM_GeneratedInlineAdd(benchmark::State& state) { runShortcut(state, u"+", false); }
void BM_GeneratedInlineMultiply(benchmark::State& state) { runShortcut(state, u"*", false); }
void BM_GeneratedInlineCompare(benchmark::State& state) { runShortcut(state, u"oncompare", true); }

// What every inline-integer operation cost before: the runtime's safe call.
void BM_RuntimeSafeMathAdd(benchmark::State& state) {
  benchRuntime();
  vessa_thread* thread = prim_alloc_object_pool(1);
  vessa_thread* slot = thread;
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(prim_safe_math_op(&slot, 0, i & 0xFFFF, 12345));
    ++i;
  }
  thread->release();
}

void BM_EmitRecursiveMethods(benchmark::State& state) {
  vessa9_runtime& rt = benchRuntime();
  const char* source =
      "define fib(n::integer) => { #n < 2 ? return #n; return fib(#n - 1) + fib(#n - 2) }\n"
      "define fact(n) => { #n <= 1 ? return 1; return #n * fact(#n - 1) }\n"
      "local(i = 0, total = 0)\nwhile(#i < 10) => { #total += fib(#i); #i += 1 }\n";
  for (auto _ : state) {
    expr::Vessa9Parser parser;
    expr::expressionlist_t* tree = parser.parse("bench.vessa", source, 0);
    vessa9_transformer transformer;
    transformer.transform(tree);
    llvm::LLVMContext context;
    llvm::Module module("bench", context);
    vessa9_emitter emitter(&rt, &module);
    benchmark::DoNotOptimize(emitter.compileEntry(tree, "bench_entry"));
  }
}

BENCHMARK(BM_GeneratedInlineAdd);
BENCHMARK(BM_GeneratedInlineMultiply);
BENCHMARK(BM_GeneratedInlineCompare);
BENCHMARK(BM_RuntimeSafeMathAdd);
BENCHMARK(BM_EmitRecursiveMethods);

}  // namespace
