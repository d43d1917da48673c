// Compiling a transformed body for the JIT.
#include "emitter/vessa9_emitter_unit.h"

#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/TargetParser/Triple.h>

#include <atomic>
#include <memory>

#include "emitter/vessa9_emitter.h"
#include "runtime/calls/vessa9_calls.h"
#include "runtime/codegen/vessa9_jit.h"
#include "runtime/registry/vessa9_runtime.h"

namespace {

// Whether a call's answer is handed to prim_count_block.
bool countedBlock(const llvm::CallBase& alloc) {
  for (const llvm::User* user : alloc.users()) {
    const auto* call = llvm::dyn_cast<llvm::CallBase>(user);
    const llvm::Function* callee = call ? call->getCalledFunction() : nullptr;
    if (callee && callee->getName() == "prim_count_block" && call->getArgOperand(1) == &alloc) return true;
  }
  return false;
}

// Whether the module's code or data may be reached after a run of its entry
// has returned: it registers a definition (methods, types and traits keep
// their code in the registry), makes a method value, takes its current
// capture as a value or makes any capture other than its methods' own
// frames and counted blocks (a code block, a loop's body, a handler can be
// stored anywhere). Without those, only the call chain of a run ever refers
// to the code, the frames' texts and the call-site caches, so nothing does
// after the run; counted blocks keep the code until the last is found dead
// (the frames they reach point at lasting texts, see countBlocks).
bool codeOutlivesRun(const llvm::Module& module) {
  for (const char* name : {"prim_register_compiled_method2", "prim_register_compiled_type2",
                           "prim_register_compiled_trait2", "prim_complete_signature", "prim_note_frame_escape"}) {
    const llvm::Function* f = module.getFunction(name);
    if (f && !f->use_empty()) return true;
  }
  const llvm::Function* alloc = module.getFunction("prim_alloc_capture");
  if (!alloc) return false;
  for (const llvm::User* user : alloc->users()) {
    const auto* call = llvm::dyn_cast<llvm::CallBase>(user);
    if (!call || call->getCalledOperand() != alloc) return true;
    const auto* kind = llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(4));
    if ((!kind || kind->getSExtValue() != capture_kind_method) && !countedBlock(*call)) return true;
  }
  return false;
}

}  // namespace

vessa9_jit_unit vessa9_compile_for_jit(vessa9_runtime& runtime, expr::expressionlist_t* root, const std::string& label,
                                       expr::NoticeTracker& notices, std::string* dumpIR, bool traceIncludes,
                                       bool countBlocks) {
  static std::atomic<uint64_t> serial{0};
  vessa9_jit_unit unit;
  Vessa9JIT* jit = runtime.jit();
  if (!jit) {
    unit.failure = "the runtime has no JIT engine";
    return unit;
  }
  auto context = std::make_unique<llvm::LLVMContext>();
  auto module = std::make_unique<llvm::Module>(label, *context);
  module->setDataLayout(jit->dataLayout());
  module->setTargetTriple(jit->targetTriple().str());
  std::string entryName = "vessa9.body." + std::to_string(++serial);
  llvm::Function* head = nullptr;
  {
    // The emitter reads and extends the registry under the engine lock; the
    // machine code is made without it, at the first lookup, so that other
    // threads register and run meanwhile.
    EngineLock lock(runtime);
    vessa9_emitter emitter(&runtime, module.get());
    emitter.traceIncludes = traceIncludes;
    emitter.countBlocks = countBlocks;
    emitter.leaveSourceBodyUnoptimised = true;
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
  const bool outlives = codeOutlivesRun(*module);
  const bool counts = !outlives && module->getNamedGlobal(vessa9_emitter::kLiveBlocksSymbol);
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
  if (outlives) return unit;
  if (counts) {
    llvm::Expected<void*> count = jit->lookup(*dylib, vessa9_emitter::kLiveBlocksSymbol);
    if (!count) {
      // Kept for good, as a unit that cannot tell when its blocks are gone.
      llvm::consumeError(count.takeError());
      return unit;
    }
    unit.liveBlocks = static_cast<uint64_t*>(*count);
  }
  unit.releasable = &*dylib;
  return unit;
}
