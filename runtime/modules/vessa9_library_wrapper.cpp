// Loaded module handles: shared objects opened through the collector, and
// the road to the code generator's bitcode handles.
#include "runtime/modules/vessa9_library_wrapper.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/codegen/vessa9_source_compiler.h"
#include "runtime/modules/vessa9_elf_check.h"
#include "runtime/value/vessa9_gc.h"

namespace {

bool isBitcodePath(const std::string& path) {
  return path.size() > 2 && strcasecmp(path.c_str() + path.size() - 3, ".bc") == 0;
}

// Opening a FIFO waits in open() for a writer, and a device may never
// answer, so such a file in a library folder, or named to the loader, would
// hold the loader and every load after it for good. A name without "/" is
// the platform loader's to look for along its own path. A path holding a
// NUL names no file: the system would read it only up to the NUL, and the
// file there, recorded under other texts, would have its body run again.
bool namesOtherThanAFile(const std::string& path, bool bitcode) {
  if (path.find('\0') != std::string::npos) return true;
  struct stat found;
  return (bitcode || path.find('/') != std::string::npos) && stat(path.c_str(), &found) == 0 &&
         !S_ISREG(found.st_mode);
}

// A name without "/" is the platform loader's to look for, so its file is
// not known here.
void* openLazily(const char* path) {
  if (std::strchr(path, '/') && !elfSegmentsInFile(path)) return nullptr;
  return vessa9_gc_dlopen(path, RTLD_LAZY);
}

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
  const bool bitcode = isBitcodePath(path);
  if (namesOtherThanAFile(path, bitcode)) return nullptr;
  if (bitcode) {
    std::string error;
    const vessa9_codegen_entries* codegen = vessa9_codegen(&error);
    if (!codegen) std::fprintf(stderr, "%s\n", error.c_str());
    return codegen ? codegen->openBitcode(path) : nullptr;
  }
  void* handle = fresh ? openFreshCopy(path) : openLazily(path.c_str());
  return handle ? new dl_library_wrapper(handle) : nullptr;
}

// ---- shared objects

dl_library_wrapper::dl_library_wrapper(const std::string& path) : handle_(openLazily(path.c_str())) {}

void* dl_library_wrapper::findSymbol(const std::string& name) {
  return handle_ ? dlsym(handle_, name.c_str()) : nullptr;
}
