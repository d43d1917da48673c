// Compiling source text into a module of its own for the emitter units:
// parse, transform and emit, without running anything.
#pragma once

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <functional>
#include <memory>
#include <string>

#include "emitter/vessa9_emitter.h"

struct EmittedModule {
  std::unique_ptr<llvm::LLVMContext> context;
  std::unique_ptr<llvm::Module> module;
  llvm::Function* entry = nullptr;
  std::string notices;  // every stage's errors, one per line
  std::string verifierReport;  // empty when the module verifies
};

// The emitter's debug flag and leaveSourceBodyUnoptimised are set as given;
// adjust, when given, sees the transformed tree before it is emitted.
EmittedModule emitSource(const std::string& source, bool debug = false,
                         const std::function<void(expr::expressionlist_t*)>& adjust = nullptr,
                         bool sourceBodyUnoptimised = false);

// The functions of the module whose names start with the prefix.
size_t countFunctions(const llvm::Module& m, const std::string& prefix);
// Whether f calls the named function.
bool calls(const llvm::Function& f, const std::string& callee);
