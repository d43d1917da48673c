// Compiling a transformed body for the JIT.
#include "emitter/vessa9_emitter_unit.h"

#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/TargetParser/Triple.h>

#include <atomic>
#include <memory>

#include "emitter/vessa9_emitter.h"
#include "runtime/codegen/vessa9_jit.h"
#include "runtime/registry/vessa9_runtime.h"

vessa9_jit_unit vessa9_compile_for_jit(vessa9_runtime& runtime, expr::expressionlist_t* root, const std::string& label,
                                       expr::NoticeTracker& notices, std::string* dumpIR, bool traceIncludes) {
  static std::atomic<uint64_t> serial{0};
  vessa9_jit_unit unit;
  Vessa9JIT* jit = runtime.jit();
  if (!jit) {
    unit.failure = "the runtime has no JIT engine";
    return unit;
  }
  EngineLock lock(runtime);
  auto context = std::make_unique<llvm::LLVMContext>();
  auto module = std::make_unique<llvm::Module>(label, *context);
  module->setDataLayout(jit->dataLayout());
  module->setTargetTriple(jit->targetTriple().str());
  std::string entryName = "vessa9.body." + std::to_string(++serial);
  llvm::Function* head = nullptr;
  {
    vessa9_emitter emitter(&runtime, module.get());
    emitter.traceIncludes = traceIncludes;
    head = emitter.compileEntry(root, entryName);
    for (auto& e : emitter.errors) notices.errors.push_back(e);
    for (auto& w : emitter.warnings) notices.warnings.push_back(w);
  }
  if (dumpIR) {
    llvm::raw_string_ostream out(*dumpIR);
    module->print(out, nullptr);
  }
  if (!head) return unit;
  std::string report;
  llvm::raw_string_ostream out(report);
  if (llvm::verifyModule(*module, &out)) {
    unit.failure = "the generated module does not verify: " + out.str();
    return unit;
  }
  // Record symbols repeat across compilations; each gets a library of its own.
  llvm::Expected<llvm::orc::JITDylib&> dylib = jit->createDylib(label);
  if (!dylib) {
    unit.failure = llvm::toString(dylib.takeError());
    return unit;
  }
  if (llvm::Error e = jit->addModule(llvm::orc::ThreadSafeModule(std::move(module), std::move(context)), *dylib)) {
    unit.failure = llvm::toString(std::move(e));
    return unit;
  }
  llvm::Expected<void*> address = jit->lookup(*dylib, entryName);
  if (!address) {
    unit.failure = llvm::toString(address.takeError());
    return unit;
  }
  unit.entry = reinterpret_cast<vessa9_func>(*address);
  return unit;
}
