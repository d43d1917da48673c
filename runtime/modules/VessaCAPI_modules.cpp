// Loading C modules and listing their data sources, and the family's
// registration function.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/modules/VessaCAPI.h"
#include "runtime/modules/vessa9_elf_check.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/vessa9_icutext.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

std::vector<tag*> vcapiDataSourceNames();
void vcapids_init_builtins();

namespace {

void* failWithLoaderText(vessa_thread** slot, const char* text) {
  unistring_t message;
  if (text) message.appendC(text);
  return raiseFailure(slot, -1, std::move(message));
}

// vcapi_loadmodule(path::string): opens one C module and runs its entry.
// The handle is never kept: the module stays loaded for the process.
void* vcapi_loadmodule(vessa_thread** slot) {
  std::string path = as_object<vessa_string>(nativeArg(slot, 0))->text.toString();
  // The system reads a path only up to a NUL, which would open another file
  // than the one named.
  if (size_t nul = path.find('\0'); nul != std::string::npos)
    return failWithLoaderText(slot, (path.substr(0, nul) + ": a path holding a NUL names no file").c_str());
  // One level of symbolic link, its text taken as it stands.
  char link[4096];
  ssize_t n = readlink(path.c_str(), link, sizeof(link) - 1);
  if (n >= 0) path.assign(link, static_cast<size_t>(n));
  // The loader opens a path (a name with a "/") as it finds it: a FIFO or a
  // device there would hold the thread in open() for good, so only a
  // regular file or a folder (a bundle) is handed on.
  struct stat found;
  if (path.find('/') != std::string::npos && stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode) &&
      !S_ISDIR(found.st_mode))
    return failWithLoaderText(slot, (path + ": not a regular file").c_str());
  if (path.find('/') != std::string::npos && !elfSegmentsInFile(path.c_str()))
    return failWithLoaderText(slot, (path + ": file too short").c_str());
  void* library = dlopen(path.c_str(), RTLD_NOW);
  if (!library) library = dlopen(path.c_str(), RTLD_NOW);
  if (!library) return failWithLoaderText(slot, dlerror());
  dlerror();
  auto entry = reinterpret_cast<vessa_module_entry>(dlsym(library, "registerVessaModule"));
  if (!entry) {
    // The text is taken before dlclose, which may overwrite it.
    const char* error = dlerror();
    std::string text = error ? error : "";
    dlclose(library);
    return failWithLoaderText(slot, text.c_str());
  }
  entry();
  return returnVoidResult(slot);
}

// vcapi_listdatasources(): the registered names as tags.
void* vcapi_listdatasources(vessa_thread** slot) {
  std::vector<tag*> names = vcapiDataSourceNames();
  staticarray* list = prim_alloc_staticarray(slot, static_cast<uint32_t>(names.size()));
  for (tag* name : names) *list->end++ = object_word(name);
  return nativeReturn(slot, object_word(list));
}

}  // namespace

void vcapicall_init_builtins() {
  tag* u = unbound_tag;
  vessa9_register_natives({
      {u, u"vcapi_loadmodule", vcapi_loadmodule, {string_tag}},
      {u, u"vcapi_listdatasources", vcapi_listdatasources, {}},
  });
  vcapids_init_builtins();
}
