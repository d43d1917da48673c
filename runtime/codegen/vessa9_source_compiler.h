// The runtime's one road to the compiler stages: source text compiled while
// the program runs into an entry the JIT has made machine code of, and the
// few other entry points of the code-generation library, libvessa9_codegen.so,
// which the runtime loads only when something first needs it, so that a
// program that never compiles never maps LLVM.
#pragma once

#include <string>

#include "runtime/value/vessa9_object.h"

class library_wrapper;
class vessa9_runtime;

enum : int {
  kSourceAutoCollect = 1,  // the body collects its output
  kSourcePlainText = 4,    // the text begins in plain-text (template) mode
  // The unit counts its code blocks (liveBlocks), so that it stays
  // releasable when it makes some.
  kSourceCountBlocks = 8,
};

struct vessa9_compiled_source {
  vessa9_func entry = nullptr;  // null after a failure
  std::string failure;          // the failure's message, from the first error of the stage that failed
  // The compilation's code when it may be given back once no run of the
  // entry is left (vessa9_release_compiled_code); null when it stays for the
  // process's life: it defines something or makes code blocks it does not
  // count, which may outlive any run.
  void* releasable = nullptr;
  // With kSourceCountBlocks, for a releasable compilation that makes code
  // blocks: the count (a gc_live_count) of its blocks alive in any pool,
  // which must be zero before the code is given back; null when it makes
  // none.
  uint64_t* liveBlocks = nullptr;
};

// ---- the code-generation library's side

// Parses the UTF-8 text (a leading U+FEFF dropped) under the path's name and
// transforms it without a lock, then generates and JIT-compiles it under the
// engine lock. Failures: "Parser error. <path>: <notice> line: <n>, col:
// <m>" for the parser and the transformer, "Compiler error. ..." in the same
// form for the code generator (a failing compile-time include among them).
// Built in
// emitter/vessa9_emitter_source.cpp; the runtime reaches it through the table.
vessa9_compiled_source vessa9_compile_source(const std::string& text, const std::string& path, int flags);

// Everything the runtime calls in the library, exported as one table
// (runtime/codegen/vessa9_runtime_codegen.cpp).
struct vessa9_codegen_entries {
  // Gives the runtime object its JIT engine (outside compile-only mode), the
  // module of declarations and their types. Called once, under the loader's
  // lock, before any other entry.
  void (*start)(vessa9_runtime& runtime);
  decltype(&vessa9_compile_source) compileSource;
  // A handle of the bitcode module at the path, even when the file is not
  // readable as bitcode (it then defines nothing); no code is compiled until
  // a symbol is found.
  library_wrapper* (*openBitcode)(const std::string& path);
  // Removes the code of a compilation that was releasable.
  void (*releaseCode)(void* releasable);
};

#define VESSA_CODEGEN_ENTRIES vessa9_codegen_entry_table
extern "C" const vessa9_codegen_entries VESSA_CODEGEN_ENTRIES;

// ---- the runtime's side (vessa9_codegen_loader.cpp); any thread may call

// Whether the program links the library itself, so that it is already in the
// process's global scope.
bool vessa9_codegen_linked();
// The library's table, started for the runtime object on the first call.
// Found in the process when the program links the library, else opened
// beside libvessa9_runtime.so. Null when it cannot be loaded, on this and
// every later call, with *error (when given) set to
// "Cannot load the code generator <path>: <reason>".
const vessa9_codegen_entries* vessa9_codegen(std::string* error);
// vessa9_compile_source through the table; when the library cannot be
// loaded, the failure is "Compiler error. " and the loader's message.
vessa9_compiled_source vessa9_compile_at_run_time(const std::string& text, const std::string& path, int flags);
// Gives back the code of a compilation compileSource answered releasable;
// no thread may still run it or read its data. Takes the engine lock.
void vessa9_release_compiled_code(void* releasable);
// Gives back to the system the resident machine code of the library and of
// what only it brought into the process, which a later compile faults in
// again from the files: for a long-lived process that compiles seldom, whose
// idle memory would otherwise keep the whole code generator. Does nothing
// when the library was not loaded, or is linked into the program.
void vessa9_release_code_generator_pages();
