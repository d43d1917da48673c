// Loading the code-generation library on first use: found in the process or
// opened from the runtime library's own folder, started once under a lock;
// giving its machine code pages back to the system.
#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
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
  // The files the process mapped only for the library: it and what it needs
  // that nothing loaded before it did.
  std::set<std::string> files;
  // Set once the library is started, after which files stays as it is.
  std::atomic<bool> started{false};
};

// One line of /proc/self/maps: the range, its permissions, and its file
// (empty for an anonymous mapping).
struct Mapping {
  uintptr_t start = 0, end = 0;
  std::string permissions, file;
};

template <typename Visit>
void forEachMapping(Visit visit) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, offset, device, inode;
    Mapping m;
    fields >> range >> m.permissions >> offset >> device >> inode;
    std::getline(fields >> std::ws, m.file);
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    m.start = std::stoull(range.substr(0, dash), nullptr, 16);
    m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    visit(m);
  }
}

std::set<std::string> mappedFiles() {
  std::set<std::string> files;
  forEachMapping([&files](const Mapping& m) {
    if (!m.file.empty() && m.file[0] == '/') files.insert(m.file);
  });
  return files;
}

Loaded& loaded() {
  static Loaded* state = new Loaded();  // lives for the process, like the library
  return *state;
}

const vessa9_codegen_entries* linkedEntries() {
  return static_cast<const vessa9_codegen_entries*>(dlsym(RTLD_DEFAULT, kEntriesName));
}

// Opened without RTLD_GLOBAL: later loads of other modules then do not look
// their symbols up through LLVM's table.
const vessa9_codegen_entries* openLibrary(std::string& error, std::set<std::string>& files) {
  if (const vessa9_codegen_entries* linked = linkedEntries()) return linked;
  std::string path = runtimeFolder() + kLibraryName;
  const std::set<std::string> before = mappedFiles();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  for (const std::string& file : mappedFiles())
    if (!before.count(file)) files.insert(file);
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
    state.entries = openLibrary(state.error, state.files);
    if (state.entries) state.entries->start(*globalRuntime);
    state.started.store(state.entries != nullptr, std::memory_order_release);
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

void vessa9_release_compiled_code(void* releasable) {
  // Only a loaded library answers a compilation releasable.
  if (releasable) vessa9_codegen(nullptr)->releaseCode(releasable);
}

// Executable mappings of a file are never written, so none holds a page of
// its own: dropping them loses nothing, and a later run faults the pages in
// again from the file (mostly still in the page cache).
void vessa9_release_code_generator_pages() {
  Loaded& state = loaded();
  if (!state.started.load(std::memory_order_acquire) || state.files.empty()) return;
  forEachMapping([&state](const Mapping& m) {
    if (m.permissions == "r-xp" && state.files.count(m.file))
      madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED);
  });
}
