// Library search: the folder walk, the candidate tests, and the runtime
// object's module table and found-symbol set, with the search over the
// home's library folder and then the master home's.
#include "runtime/modules/vessa9_library_search.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/registry/vessa9_runtime.h"

namespace {

constexpr const char* kModuleExtensions[] = {"dylib", "so", "dll", "bc"};

// The file's modification time, or false when its status cannot be read.
bool modificationTime(const std::string& path, int64_t& out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  out = static_cast<int64_t>(st.st_mtime);
  return true;
}

}  // namespace

void* findLibraryFile(const std::string& folder, std::string& outPath, library_file_callback callback, void* userData) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return nullptr;
  std::vector<std::string> subfolders;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '-' || e->d_name[0] == '.') continue;
    if (e->d_type == DT_DIR) {
      subfolders.push_back(e->d_name);
      continue;
    }
    if (void* answer = callback(folder, e->d_name, userData)) {
      outPath = folder + "/" + e->d_name;
      closedir(dir);
      return answer;
    }
  }
  closedir(dir);
  for (auto sub = subfolders.rbegin(); sub != subfolders.rend(); ++sub)
    if (void* answer = findLibraryFile(folder + "/" + *sub, outPath, callback, userData)) return answer;
  return nullptr;
}

void* _findsymbol(const std::string& folder, const char* fileName, void* userData) {
  const char* dot = std::strrchr(fileName, '.');
  if (!dot) return nullptr;
  bool candidate = false;
  for (const char* extension : kModuleExtensions) candidate = candidate || strcasecmp(dot + 1, extension) == 0;
  if (!candidate) return nullptr;
  return globalRuntime->symbolsInLibrary(folder + "/" + fileName, *static_cast<std::vector<std::string>*>(userData));
}

void* findlib_corefile(const std::string&, const char* fileName, void*) {
  static char found;
  return strncasecmp(fileName, kCoreLibraryPrefix, sizeof kCoreLibraryPrefix - 1) == 0 ? &found : nullptr;
}

void keepLibraryHandle(library_wrapper* handle) {
  // Touched only where the tables are, so it takes no lock either.
  static std::vector<std::unique_ptr<library_wrapper>> kept;
  kept.emplace_back(handle);
}

// ---- the runtime object's tables

bool vessa9_runtime::alreadyFoundSymbol(const std::string& name) const { return foundSymbols_.count(name) != 0; }

void vessa9_runtime::markSymbolAsFound(const std::string& name) { foundSymbols_.insert(name); }

int64_t vessa9_runtime::markLibraryAsLoaded(const std::string& path, bool loaded) {
  // A module starting or ending may have defined what earlier calls missed.
  DispatchChange change;
  dynamic_library& entry = libraries_[path];
  entry.loaded = loaded;
  int64_t time;
  if (!modificationTime(path, time)) return 0;
  entry.modification_time = time;
  return time;
}

bool vessa9_runtime::alreadyLoadedLibrary(const std::string& path) const {
  auto found = libraries_.find(path);
  return found != libraries_.end() && found->second.loaded;
}

library_wrapper* vessa9_runtime::symbolsInLibrary(const std::string& path, const std::vector<std::string>& names) {
  dynamic_library& entry = libraries_[path];
  if (entry.loaded) {
    // A body that has run is never started again while its file is
    // unchanged, whoever opened it: the core library and the modules of
    // loadlibrary have no handle here, and running their bodies twice would
    // register their types and traits twice.
    int64_t time;
    if (!modificationTime(path, time) || time == entry.modification_time) return nullptr;
    // The file changed since its body ran: the new image is opened beside
    // the old one, whose code stays in use.
    if (entry.handle) entry.handle->close();
    entry.handle.reset(library_wrapper::getWrapperFor(path, true));
    entry.modification_time = time;
    if (!entry.handle) return nullptr;
  } else if (!entry.handle) {
    entry.handle.reset(library_wrapper::getWrapperFor(path));
    int64_t time;
    if (modificationTime(path, time)) entry.modification_time = time;
    if (!entry.handle) return nullptr;
  }
  for (const std::string& name : names)
    if (entry.handle->findSymbol(name)) return entry.handle.get();
  return nullptr;
}

bool vessa9_runtime::maybeFindSymbols(const std::vector<std::string>& names, std::string& outPath,
                                      std::vector<vessa9_func>& outRunFuncs) {
  std::string path;
  void* userData = const_cast<std::vector<std::string>*>(&names);
  void* found = findLibraryFile(std::string(sVessa9Home) + kLibrariesFolder, path, &_findsymbol, userData);
  if (!found)
    if (const char* master = std::getenv("VESSA9_MASTER_HOME")) {
      path.clear();
      found = findLibraryFile(std::string(master) + kLibrariesFolder, path, &_findsymbol, userData);
    }
  if (!found) return false;
  auto* handle = static_cast<library_wrapper*>(found);
  vessa9_func run = startModule(*handle);
  if (!run) return false;
  outRunFuncs.push_back(run);
  outPath = path;
  return true;
}

vessa9_func vessa9_runtime::startModule(library_wrapper& handle) {
  auto getRunFunc = reinterpret_cast<vessa9_func (*)()>(handle.findSymbol("vessa9_get_run_func"));
  if (!getRunFunc) return nullptr;
  if (auto init = reinterpret_cast<void (*)()>(handle.findSymbol("vessa9_module_init"))) init();
  return getRunFunc();
}
