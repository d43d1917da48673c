// The JIT engine: ORC's LLJIT for the host, with the runtime's own exported
// symbols visible to the code it compiles, and the runtime's code lock.
#pragma once

#include <llvm/ADT/StringRef.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/Support/Error.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace llvm {
class DataLayout;
class Triple;
namespace orc {
class JITDylib;
class LLJIT;
}  // namespace orc
}  // namespace llvm

class Vessa9JIT {
 public:
  ~Vessa9JIT();
  Vessa9JIT(const Vessa9JIT&) = delete;
  Vessa9JIT& operator=(const Vessa9JIT&) = delete;

  // The runtime's one code lock (recursive), given at creation: code
  // generation, dispatcher generation and the registrations that change code
  // take it. Making, removing and adding to a library take it themselves.
  // Machine code is made under a lock of its own (lookup), so that a long
  // compile holds up no registration.
  std::recursive_mutex& mutex() { return mutex_; }

  // Modules compiled here must use this layout and triple.
  const llvm::DataLayout& dataLayout() const;
  const llvm::Triple& targetTriple() const;

  // Where each compilation of the running program goes: source files, run-time
  // compiles, generated accessors and initialisers. Their names must differ.
  llvm::orc::JITDylib& mainDylib();
  // A library of its own, for a loaded bitcode module whose entry names other
  // modules export too; the label only names it in diagnostics. Code in it
  // sees its own symbols first, then the process's.
  llvm::Expected<llvm::orc::JITDylib&> createDylib(llvm::StringRef label);
  // Removes a library createDylib made, with its machine code, its data and
  // their unwind records: nothing may run or read them any more, and no other
  // library may link against it. The reference is dead afterwards.
  llvm::Error removeDylib(llvm::orc::JITDylib& dylib);
  // The libraries createDylib made that removeDylib has not removed.
  uint64_t liveDylibs() const { return liveDylibs_.load(std::memory_order_relaxed); }

  // Compilation happens when one of the module's symbols is first looked up.
  llvm::Error addModule(llvm::orc::ThreadSafeModule module, llvm::orc::JITDylib& dylib);
  // The address of a symbol a module added to the library defines, compiling
  // it first when needed. Takes only the machine-code lock: one compile runs
  // at a time, on the one target machine, whoever else holds the code lock.
  llvm::Expected<void*> lookup(llvm::orc::JITDylib& dylib, llvm::StringRef name);

 private:
  friend std::unique_ptr<Vessa9JIT> createJIT(std::recursive_mutex& codeLock);
  Vessa9JIT(std::recursive_mutex& codeLock, std::unique_ptr<llvm::orc::LLJIT> jit, llvm::orc::JITDylib& processSymbols);

  std::recursive_mutex& mutex_;
  std::recursive_mutex machineCode_;
  std::unique_ptr<llvm::orc::LLJIT> jit_;
  llvm::orc::JITDylib& processSymbols_;  // the process's exported symbols, behind every library
  uint64_t dylibSerial_ = 0;
  std::atomic<uint64_t> liveDylibs_{0};
};

// A JIT engine for the host, or null when the host has no target or the
// target no JIT support, or the process's symbols cannot be loaded. Never
// throws; the native target is initialised on the first call. The lock
// outlives the engine.
std::unique_ptr<Vessa9JIT> createJIT(std::recursive_mutex& codeLock);
