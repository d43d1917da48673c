// Loading the code-generation library on first use: found in the process or
// opened from the runtime library's own folder, started once under a lock.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "runtime/codegen/vessa9_source_compiler.h"
#include "runtime/registry/vessa9_runtime.h"

namespace {

#define VESSA_NAME_OF(symbol) VESSA_NAME_TEXT(symbol)
#define VESSA_NAME_TEXT(symbol) #symbol
constexpr char kEntriesName[] = VESSA_NAME_OF(VESSA_CODEGEN_ENTRIES);
constexpr char kLibraryName[] = "libvessa9_codegen.so";

// The folder of libvessa9_runtime.so, with its final slash; empty when the
// loader cannot tell.
std::string runtimeFolder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&vessa9_codegen_linked), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  return path.substr(0, path.rfind('/') + 1);
}

struct Loaded {
  std::once_flag once;
  const vessa9_codegen_entries* entries = nullptr;
  std::string error;
};

Loaded& loaded() {
  static Loaded* state = new Loaded();  // lives for the process, like the library
  return *state;
}

const vessa9_codegen_entries* linkedEntries() {
  return static_cast<const vessa9_codegen_entries*>(dlsym(RTLD_DEFAULT, kEntriesName));
}

// Opened without RTLD_GLOBAL: later loads of other modules then do not look
// their symbols up through LLVM's table.
const vessa9_codegen_entries* openLibrary(std::string& error) {
  if (const vessa9_codegen_entries* linked = linkedEntries()) return linked;
  std::string path = runtimeFolder() + kLibraryName;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* reason = nullptr;
  const vessa9_codegen_entries* entries = nullptr;
  if (!handle) {
    reason = dlerror();
  } else if (!(entries = static_cast<const vessa9_codegen_entries*>(dlsym(handle, kEntriesName)))) {
    reason = dlerror();
  }
  if (!entries) error = "Cannot load the code generator " + path + ": " + (reason ? reason : "unknown reason");
  return entries;
}

}  // namespace

bool vessa9_codegen_linked() { return linkedEntries() != nullptr; }

const vessa9_codegen_entries* vessa9_codegen(std::string* error) {
  Loaded& state = loaded();
  std::call_once(state.once, [&state] {
    state.entries = openLibrary(state.error);
    if (state.entries) state.entries->start(*globalRuntime);
  });
  if (!state.entries && error) *error = state.error;
  return state.entries;
}

vessa9_compiled_source vessa9_compile_at_run_time(const std::string& text, const std::string& path, int flags) {
  std::string error;
  const vessa9_codegen_entries* entries = vessa9_codegen(&error);
  if (!entries) return {nullptr, "Compiler error. " + error};
  return entries->compileSource(text, path, flags);
}
