// Turning one source text into the body function of the module the compiler
// driver builds. Every failure prints one line and ends the process.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emitter/vessa9_compile_unit.h"

namespace llvm {
class Function;
class Module;
}  // namespace llvm

class vessa9_emitter;

// Prints the message and a line end on standard output and ends the process
// with status -1: every driver error but the target errors ends this way.
[[noreturn]] void failWith(const std::string& message);

// Where parser, transformer and code-generator diagnostics go.
extern FILE* ERROUT;
// Whether a stand-alone template body prints what it collected when it ends.
extern bool gPrintCollectedOutput;
// The unit every source of the run is compiled under, by the base name of
// its path, made on first use: sources named the same in different folders
// share one. Lives until the process exits.
extern std::map<std::string, std::unique_ptr<const vessa9_compile_unit>> gCompileUnitCache;

// The body of the source bytes, under an entry name unique among the modules
// the driver builds; the path is quoted in messages and names the body, and
// its base name chooses the unit in gCompileUnitCache.
llvm::Function* compileScript(const std::string& path, const std::string& bytes, vessa9_emitter& emitter,
                              bool autoCollect);
// compileScript on the bytes of the file at the path.
llvm::Function* compileSourceFile(const std::string& path, vessa9_emitter& emitter, bool autoCollect);

// Compiles the file at the path and appends its body to the functions and an
// empty entry to the modules.
void doCompileSource(const std::string& path, vessa9_emitter& emitter,
                     std::vector<std::unique_ptr<llvm::Module>>& modules, std::vector<llvm::Function*>& functions,
                     bool autoCollect);
