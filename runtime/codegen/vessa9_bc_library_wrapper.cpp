// Bitcode module handles: the module read lazily and handed to the JIT on
// its first found symbol, in a JIT library of its own.
#include "runtime/codegen/vessa9_bc_library_wrapper.h"

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MemoryBuffer.h>

#include "runtime/codegen/vessa9_jit.h"
#include "runtime/registry/vessa9_runtime.h"

namespace {

constexpr char kRunFuncName[] = "vessa9_get_run_func";
constexpr char kInitFuncName[] = "vessa9_module_init";

}  // namespace

bc_library_wrapper::bc_library_wrapper(const std::string& path)
    : path_(path), context_(std::make_unique<llvm::LLVMContext>()) {
  // An unreadable or malformed file is not reported here: module_ stays null, and findSymbol then
  // answers null for every name.
  auto buffer = llvm::MemoryBuffer::getFile(path);
  if (!buffer) return;
  auto module = llvm::getOwningLazyBitcodeModule(std::move(*buffer), *context_);
  if (!module) {
    llvm::consumeError(module.takeError());
    return;
  }
  module_ = std::move(*module);
  runFunc_ = module_->getFunction(kRunFuncName);
  initFunc_ = module_->getFunction(kInitFuncName);
}

bc_library_wrapper::~bc_library_wrapper() = default;

void bc_library_wrapper::close() {
  // Once the JIT has the module, module_ is already null and this changes nothing: dylib_ stays
  // set, so symbols are still found after close.
  module_.reset();
  runFunc_ = initFunc_ = nullptr;
}

bool bc_library_wrapper::handToJIT() {
  Vessa9JIT* jit = globalRuntime ? globalRuntime->jit() : nullptr;
  if (!jit) return false;
  // Function bodies are still unread in the lazy module, so they are all loaded before it is given
  // away. A failure up to the move below leaves module_ in place, and the next findSymbol tries
  // again.
  if (llvm::Error e = module_->materializeAll()) {
    llvm::consumeError(std::move(e));
    return false;
  }
  auto dylib = jit->createDylib(path_);
  if (!dylib) {
    llvm::consumeError(dylib.takeError());
    return false;
  }
  // From here the JIT owns the module and its context, for good.
  llvm::orc::ThreadSafeModule tsm(std::move(module_), std::move(context_));
  // Both pointed into the module just moved. With handedToJIT_ set before addModule, a refusal
  // there is final: dylib_ stays null and later searches stop at that test instead of reaching for
  // module_.
  runFunc_ = initFunc_ = nullptr;
  handedToJIT_ = true;
  if (llvm::Error e = jit->addModule(std::move(tsm), *dylib)) {
    llvm::consumeError(std::move(e));
    return false;
  }
  dylib_ = &*dylib;
  return true;
}

void* bc_library_wrapper::findSymbol(const std::string& name) {
  if (!handedToJIT_) {
    if (!module_) return nullptr;
    llvm::GlobalValue* found = name == kRunFuncName ? runFunc_ : name == kInitFuncName ? initFunc_ : nullptr;
    if (!found && name != kRunFuncName && name != kInitFuncName) {
      found = module_->getGlobalVariable(name, true);
      if (!found) found = module_->getFunction(name);
    }
    // A function whose body is not yet read does not count as a declaration, so only symbols
    // defined elsewhere are turned away, before anything is handed over.
    if (!found || found->isDeclaration()) return nullptr;
    if (!handToJIT()) return nullptr;
  }
  if (!dylib_) return nullptr;
  auto address = globalRuntime->jit()->lookup(*static_cast<llvm::orc::JITDylib*>(dylib_), name);
  if (!address) {
    llvm::consumeError(address.takeError());
    return nullptr;
  }
  return *address;
}
