// The handle of a bitcode module, read lazily and handed to the JIT, in a
// library of its own, when its first symbol is found. Lives in the
// code-generation library; the runtime makes one through its table.
#pragma once

#include <memory>
#include <string>

#include "runtime/modules/vessa9_library_wrapper.h"

namespace llvm {
class Function;
class LLVMContext;
class Module;
}  // namespace llvm

class bc_library_wrapper : public library_wrapper {
 public:
  // Reads the file lazily; no code is compiled until a symbol is found.
  explicit bc_library_wrapper(const std::string& path);
  ~bc_library_wrapper() override;
  void close() override;
  void* findSymbol(const std::string& name) override;
  bool handedToJIT() const { return handedToJIT_; }

 private:
  // Hands the module to the JIT in a library of its own; false when the
  // runtime has no engine or the JIT refuses it.
  bool handToJIT();

  std::string path_;
  // Declared before the module, which must go first.
  std::unique_ptr<llvm::LLVMContext> context_;
  // Null when the file could not be read, after close, and once in the JIT,
  // which owns it from then on.
  std::unique_ptr<llvm::Module> module_;
  llvm::Function* runFunc_ = nullptr;
  llvm::Function* initFunc_ = nullptr;
  bool handedToJIT_ = false;
  void* dylib_ = nullptr;  // the JIT's library of the module, once handed over
};
