// The library loader thread object: its thread type and registration, and
// the natives of findsymbols, loadlibrary and getlibrary, which hand the
// module bodies they find to load threads (vessa9_load_threads.h).
#include "runtime/modules/vessa9_library_loader.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/codegen/bi_sourcefile.h"
#include "runtime/codegen/vessa9_special_names.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/modules/vessa9_library_search.h"
#include "runtime/modules/vessa9_load_threads.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/base_unistring.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

const char16_t kUnableToLoad[] = u"Unable to load library";
constexpr int32_t kLoadFailure = -1;
constexpr char kRunFuncName[] = "vessa9_get_run_func";
constexpr char kInitFuncName[] = "vessa9_module_init";
const char16_t kPathName[] = u"path";

bool isTag(protean v) { return vessa_is_object(v) && object_type(v) == global_tag_proto->type; }

// A type's name as record symbols carry their owner: ASCII letters lowered.
std::string ownerName(const struct type* t) {
  std::string name = utf8Of(t->name->name);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// The record names that define the name: members of the type the second
// argument names and of each of its parents down to null, or, when it is no
// tag, the unbound method, the type and the trait of that name.
std::vector<std::string> recordNames(const std::string& encoded, protean owner) {
  std::vector<std::string> names;
  if (!isTag(owner)) {
    for (const char* kind : {"method.", "type.", "trait."}) names.push_back(kind + encoded);
    return names;
  }
  tag* ownerTag = as_object<tag>(owner);
  if (!ownerTag->type_index) return names;
  const struct type* t = globalRuntime->prototype(ownerTag->type_index)->type;
  const struct type* root = global_null_proto->type;
  for (;; t = t->parent) {
    names.push_back("method." + ownerName(t) + "." + encoded);
    if (t == root) break;
    // A placeholder has no parent yet; its chain still ends at null.
    if (!t->parent || t->parent == t) {
      names.push_back("method." + ownerName(root) + "." + encoded);
      break;
    }
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// A sourcefile of the path whose entry is the body.
protean newSourcefile(vessa_thread** slot, const std::string& path, vessa9_func body) {
  protean word = ascopyBuiltin(slot, sourcefile_tag);
  auto* s = as_object<sourcefile>(word);
  s->entry = body;
  s->path = new (gc_pool::alloc_nonpool(sizeof(unistring_t))) unistring_t();
  s->path->appendC(path.c_str(), static_cast<uint32_t>(path.size()));
  return word;
}

}  // namespace

// ---------------------------------------------------------------------------
// The three methods

extern "C" void* library_loader_find_symbols(vessa_thread** slot) {
  vessa_thread* t = *slot;
  vessa9_runtime& rt = *globalRuntime;
  protean name = nativeArg(slot, 0);
  protean owner = nativeArg(slot, 1);
  if (!isTag(name) || (isTag(owner) && as_object<tag>(owner) == anonymous_tag)) return returnBoolean(slot, false);

  std::vector<std::string> names = recordNames(encodeMethodName(utf8Of(as_object<tag>(name)->name)), owner);
  std::string path;
  std::vector<vessa9_func> bodies;
  {
    std::lock_guard<std::mutex> lock(moduleTablesLock());
    for (const std::string& n : names)
      if (rt.alreadyFoundSymbol(n)) return returnBoolean(slot, true);
    traceLoad(t, "Searching for symbols: %s\n", joined(names));
    if (!rt.maybeFindSymbols(names, path, bodies)) {
      traceLoad(t, "Failed to find symbols: %s\n", joined(names));
      return returnBoolean(slot, false);
    }
    rt.markLibraryAsLoaded(path, true);
    for (const std::string& n : names) rt.markSymbolAsFound(n);
  }
  traceLoad(t, "Running library: %s\n", path);
  return runOnLoadThread(slot, path, std::move(bodies));
}

extern "C" void* library_loader_load_library(vessa_thread** slot) {
  vessa_thread* t = *slot;
  vessa9_runtime& rt = *globalRuntime;
  std::string path = utf8Arg(slot, 0);
  vessa9_func body;
  {
    std::lock_guard<std::mutex> lock(moduleTablesLock());
    if (rt.alreadyLoadedLibrary(path)) return returnBoolean(slot, false);
    // The handle stays open for the life of the process, outside the table.
    library_wrapper* handle = library_wrapper::getWrapperFor(path);
    if (!handle || !handle->findSymbol(kRunFuncName)) {
      // Nothing was run: a later call may try the path again.
      delete handle;
      return prim_dispatch_failure(slot, kLoadFailure, kUnableToLoad);
    }
    // Recorded before the body runs, so that a body loading libraries itself
    // does not start this one again.
    keepLibraryHandle(handle);
    rt.markLibraryAsLoaded(path, true);
    body = vessa9_runtime::startModule(*handle);
  }
  traceLoad(t, "Running library: %s\n", path);
  return runOnLoadThread(slot, path, {body});
}

extern "C" void* library_loader_get_library(vessa_thread** slot) {
  vessa_thread* t = *slot;
  vessa9_runtime& rt = *globalRuntime;
  std::string path = utf8Arg(slot, 0);
  normalisePath(path);
  library_wrapper* handle = library_wrapper::getWrapperFor(path);
  if (!handle) return prim_dispatch_failure(slot, kLoadFailure, kUnableToLoad);
  vessa9_func body = nullptr;
  {
    std::lock_guard<std::mutex> lock(moduleTablesLock());
    bool loadedBefore = rt.alreadyLoadedLibrary(path);
    auto getRunFunc = reinterpret_cast<vessa9_func (*)()>(handle->findSymbol(kRunFuncName));
    if (!loadedBefore) {
      rt.markLibraryAsLoaded(path, true);
      traceLoad(t, "Loading library: %s\n", path);
      if (auto init = reinterpret_cast<void (*)()>(handle->findSymbol(kInitFuncName))) init();
    }
    if (getRunFunc) body = getRunFunc();
    if (loadedBefore || !getRunFunc)
      delete handle;
    else
      keepLibraryHandle(handle);
  }
  if (!body) return prim_dispatch_failure(slot, kLoadFailure, kUnableToLoad);
  return nativeReturn(slot, newSourcefile(slot, path, body));
}

// ---------------------------------------------------------------------------
// The thread type

void vessa9_runtime::startLibraryLoaderThread() {
  EngineLock lock(*this);
  any* proto = prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr);
  proto->type->flags |= type_flag_thread;
  tag* loader = library_thread_loader_tag_;
  // Registration starts the object's script thread.
  if (prim_registertype(loader, proto) != 0) return;
  tag* findNames[] = {tag_tag, any_tag};
  tag* findTypes[] = {tag_tag, any_tag};
  prim_register_native(&library_loader_find_symbols, loader, findsymbols_tag_, 2, findNames, findTypes, 0, nullptr,
                       nullptr, nullptr, nullptr);
  tag* pathNames[] = {prim_gettag(kPathName)};
  tag* pathTypes[] = {string_tag};
  prim_register_native(&library_loader_load_library, loader, prim_gettag(u"loadlibrary"), 1, pathNames, pathTypes, 0,
                       nullptr, nullptr, nullptr, nullptr);
  prim_register_native(&library_loader_get_library, loader, prim_gettag(u"getlibrary"), 1, pathNames, pathTypes, 0,
                       nullptr, nullptr, nullptr, nullptr);
  setLibraryLoader(getLibraryLoaderObject());
}

any* vessa9_runtime::getLibraryLoaderObject() const {
  uint32_t index = library_thread_loader_tag_ ? library_thread_loader_tag_->type_index : 0;
  return index ? prototype(index) : nullptr;
}
