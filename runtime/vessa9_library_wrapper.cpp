// Loaded module handles: shared objects opened through the collector and
// bitcode modules read lazily and handed to the JIT on their first found
// symbol, each in a JIT library of its own.
#include "runtime/vessa9_library_wrapper.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/MemoryBuffer.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/vessa9_gc.h"
#include "runtime/vessa9_jit.h"
#include "runtime/vessa9_runtime.h"

namespace {

constexpr char kRunFuncName[] = "vessa9_get_run_func";
constexpr char kInitFuncName[] = "vessa9_module_init";

bool isBitcodePath(const std::string& path) {
  return path.size() > 2 && strcasecmp(path.c_str() + path.size() - 3, ".bc") == 0;
}

void* openLazily(const char* path) { return vessa9_gc_dlopen(path, RTLD_LAZY); }

// Copies the file to a new temporary file; answers its path, or "" when the
// copy could not be made whole.
std::string uniqueCopyOf(const std::string& path) {
  const char* dir = std::getenv("TMPDIR");
  std::string copy = std::string(dir && *dir ? dir : "/tmp") + "/vessa9-module-XXXXXX.so";
  int out = mkostemps(copy.data(), 3, O_CLOEXEC);
  if (out < 0) return "";
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool whole = in >= 0;
  char buffer[65536];
  while (whole) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n == 0) break;
    whole = n > 0 && write(out, buffer, static_cast<size_t>(n)) == n;
  }
  if (in >= 0) ::close(in);
  whole = ::close(out) == 0 && whole;
  if (!whole) {
    unlink(copy.c_str());
    return "";
  }
  return copy;
}

// The image of a changed file under a name of its own; the copy is removed
// at once, the mapping stays.
void* openFreshCopy(const std::string& path) {
  std::string copy = uniqueCopyOf(path);
  if (copy.empty()) return nullptr;
  void* handle = openLazily(copy.c_str());
  unlink(copy.c_str());
  return handle;
}

}  // namespace

library_wrapper* library_wrapper::getWrapperFor(const std::string& path, bool fresh) {
  if (isBitcodePath(path)) return new bc_library_wrapper(path);
  void* handle = fresh ? openFreshCopy(path) : openLazily(path.c_str());
  return handle ? new dl_library_wrapper(handle) : nullptr;
}

// ---- shared objects

dl_library_wrapper::dl_library_wrapper(const std::string& path) : handle_(openLazily(path.c_str())) {}

void* dl_library_wrapper::findSymbol(const std::string& name) {
  return handle_ ? dlsym(handle_, name.c_str()) : nullptr;
}

// ---- bitcode

bc_library_wrapper::bc_library_wrapper(const std::string& path)
    : path_(path), context_(std::make_unique<llvm::LLVMContext>()) {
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
  module_.reset();
  runFunc_ = initFunc_ = nullptr;
}

bool bc_library_wrapper::handToJIT() {
  Vessa9JIT* jit = globalRuntime ? globalRuntime->jit() : nullptr;
  if (!jit) return false;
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
