// The code-generation library's start for the runtime object (its JIT engine
// and the module of record types and entry-point declarations generated code
// uses) and the table through which the runtime reaches the library.
#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/Module.h>
#include <llvm/TargetParser/Host.h>
#include <llvm/TargetParser/Triple.h>

#include "runtime/codegen/vessa9_bc_library_wrapper.h"
#include "runtime/codegen/vessa9_codegen_types.h"
#include "runtime/codegen/vessa9_jit.h"
#include "runtime/codegen/vessa9_source_compiler.h"
#include "runtime/registry/vessa9_runtime.h"

namespace {

// Outside compile-only mode an engine, unless the host has no JIT support;
// in both modes the module "vessa9" for the host, with every named record
// type and every declaration of an entry point.
void startCodegen(vessa9_runtime& rt) {
  vessa9_codegen_state state;
  if (!rt.compileOnly()) state.jit = createJIT(rt.engineMutex()).release();
  state.context = new llvm::orc::ThreadSafeContext(std::make_unique<llvm::LLVMContext>());
  state.module = new llvm::Module("vessa9", *state.context->getContext());
  if (state.jit) {
    state.module->setTargetTriple(state.jit->targetTriple().str());
    state.module->setDataLayout(state.jit->dataLayout());
  } else {
    state.module->setTargetTriple(llvm::sys::getProcessTriple());
  }
  state.types = new vessa9_codegen_types();
  state.types->build(*state.module);
  rt.adoptCodegen(state);
}

library_wrapper* openBitcode(const std::string& path) { return new bc_library_wrapper(path); }

// A failure to remove leaves the library as it was: its code stays, which
// is what happened to every compilation before they were released.
void releaseCode(void* releasable) {
  if (Vessa9JIT* jit = globalRuntime->jit())
    llvm::consumeError(jit->removeDylib(*static_cast<llvm::orc::JITDylib*>(releasable)));
}

}  // namespace

extern "C" const vessa9_codegen_entries VESSA_CODEGEN_ENTRIES = {&startCodegen, &vessa9_compile_source, &openBitcode,
                                                                 &releaseCode};
