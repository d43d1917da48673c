// The functions every compiled module exports, built into any module; the
// caller holds the module's context. Part of the code-generation library.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <utility>

struct tag;
namespace llvm {
class Constant;
class Function;
class GlobalVariable;
class Module;
}  // namespace llvm

using ModuleGlobalList = std::span<const std::pair<tag*, llvm::GlobalVariable*>>;
using TextPointerFn = std::function<llvm::Constant*(const std::u16string&)>;

// The initialiser of a module compiled ahead of time: stores the interned
// tag of each tag global, then a copy of each prototype into its global, in
// list order. text gives the module's UTF-16 text of a name.
llvm::Function* createModuleInitializeFunc(llvm::Module& m, const char* name, ModuleGlobalList tags,
                                           ModuleGlobalList prototypes, const TextPointerFn& text);
// The run-function accessor `name`, answering unifyModuleRunFuncs(bodies).
llvm::Function* createModuleRunFunc(llvm::Module& m, std::span<llvm::Function* const> bodies, const char* name);
// One continuation that runs the bodies in order and then returns to its
// caller; the body itself when there is one.
llvm::Function* unifyModuleRunFuncs(llvm::Module& m, std::span<llvm::Function* const> bodies);
