// The runtime object's code generation: the JIT engine and the module that
// holds the record types and entry-point declarations generated code uses.
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/Module.h>
#include <llvm/TargetParser/Host.h>
#include <llvm/TargetParser/Triple.h>

#include "runtime/vessa9_codegen_types.h"
#include "runtime/vessa9_jit.h"
#include "runtime/vessa9_runtime.h"

std::recursive_mutex& vessa9_runtime::engineMutex() {
  // Without an engine nothing takes the lock; this one only keeps the call valid.
  static std::recursive_mutex unused;
  return jit_ ? jit_->mutex() : unused;
}

// Outside compile-only mode; a host without JIT support leaves no engine.
void vessa9_runtime::startJIT() { jit_ = createJIT().release(); }

// In both modes: the module "vessa9" for the host, with every named record
// type and every declaration of an entry point.
void vessa9_runtime::buildCodegenModule() {
  context_ = new llvm::orc::ThreadSafeContext(std::make_unique<llvm::LLVMContext>());
  module_ = new llvm::Module("vessa9", *context_->getContext());
  if (jit_) {
    module_->setTargetTriple(jit_->targetTriple().str());
    module_->setDataLayout(jit_->dataLayout());
  } else {
    module_->setTargetTriple(llvm::sys::getProcessTriple());
  }
  codegen_ = new vessa9_codegen_types();
  codegen_->build(*module_);
}
