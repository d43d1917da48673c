// The sourcefile type: a runnable module body with the path it came from,
// made by run-time compilation of source text (cached for the life of the
// process), by the library loader and by a vessaapp's file table.
#include "runtime/codegen/bi_sourcefile.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/codegen/vessa9_source_compiler.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/bi_string.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

// Equal keys have the same text and flags; the path takes no part.
struct CacheKey {
  std::string text;
  int flags;
  bool operator==(const CacheKey& other) const { return flags == other.flags && text == other.text; }
};

// h = h * 5 + b over the bytes taken as signed, then the two flags in bits 0
// and 1.
struct CacheHash {
  size_t operator()(const CacheKey& k) const {
    uint32_t h = 0;
    for (char c : k.text) h = h * 5 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    h = (h & ~1u) | ((k.flags & kSourceAutoCollect) ? 1u : 0u);
    h = (h & ~2u) | ((k.flags & kSourcePlainText) ? 2u : 0u);
    return h;
  }
};

// Guarded by the engine lock. The compiled objects live outside the pools
// and are never freed.
struct CompileCache {
  std::vector<sourcefile*> list;
  std::unordered_map<CacheKey, size_t, CacheHash> index;
};

CompileCache& compileCache() {
  static CompileCache* cache = new CompileCache();
  return *cache;
}

sourcefile* selfSourcefile(vessa_thread** slot) { return as_object<sourcefile>((*slot)->self); }

std::string stringUtf8(protean stringValue) { return as_object<vessa_string>(stringValue)->text.toString(); }

unistring_t* newPath(const char* utf8) {
  auto* path = new (gc_pool::alloc_nonpool(sizeof(unistring_t))) unistring_t();
  path->appendC(utf8);
  return path;
}

// The body runs at once under the call that reached invoke.
void* sourcefile_invoke(vessa_thread** slot) {
  sourcefile* self = selfSourcefile(slot);
  if (!self->entry) return nativeReturn(slot, voidWord());
  return reinterpret_cast<void*>(self->entry);
}

void* sourcefile_filename(vessa_thread** slot) {
  sourcefile* self = selfSourcefile(slot);
  if (!self->path) return nativeReturn(slot, voidWord());
  protean s = ascopyBuiltin(slot, string_tag);
  as_object<vessa_string>(s)->text = *self->path;
  return nativeReturn(slot, s);
}

void* sourcefile_expose(vessa_thread** slot) {
  return nativeReturn(slot, MakeIntProtean(slot, reinterpret_cast<int64_t>(selfSourcefile(slot)->entry)));
}

void* sourcefile_recover(vessa_thread** slot) {
  sourcefile* self = selfSourcefile(slot);
  self->entry = reinterpret_cast<vessa9_func>(GetIntParam(nativeArg(slot, 0)));
  return nativeReturn(slot, object_word(self));
}

// sourcefile(text, path, autoCollect, plainText)
void* sourcefile_oncreate(vessa_thread** slot) {
  int flags = (nativeArg(slot, 2) == object_word(global_true_proto) ? kSourceAutoCollect : 0) |
              (nativeArg(slot, 3) == object_word(global_true_proto) ? kSourcePlainText : 0);
  std::string failure;
  sourcefile* made = compiledSourcefile(stringUtf8(nativeArg(slot, 0)), stringUtf8(nativeArg(slot, 1)), flags, failure);
  if (!made) {
    unistring_t message;
    message.appendC(failure.c_str());
    return raiseFailure(slot, -1, message);
  }
  return nativeReturn(slot, object_word(made));
}

}  // namespace

sourcefile* compiledSourcefile(const std::string& text, const std::string& path, int flags, std::string& failure) {
  CacheKey key{text, flags};
  CompileCache& cache = compileCache();
  {
    EngineLock lock(*globalRuntime);
    auto found = cache.index.find(key);
    if (found != cache.index.end()) return cache.list[found->second];
  }
  vessa9_compiled_source compiled = vessa9_compile_at_run_time(text, path, flags);
  if (!compiled.entry) {
    failure = compiled.failure;
    return nullptr;
  }
  sourcefile* made = prim_alloc_sourcefile(nullptr, path.c_str(), compiled.entry);
  EngineLock lock(*globalRuntime);
  cache.index[key] = cache.list.size();
  cache.list.push_back(made);
  return made;
}

extern "C" sourcefile* prim_alloc_sourcefile(vessa_thread** slot, const char* path, vessa9_func entry) {
  sourcefile* s = as_object<sourcefile>(ascopyBuiltin(slot, sourcefile_tag));
  s->entry = entry;
  s->function = nullptr;
  s->path = newPath(path ? path : "");
  return s;
}

void sourcefile_init_builtins() {
  tag* s = sourcefile_tag;
  vessa9_register_natives({
      {s, u"invoke", sourcefile_invoke, {}, rest_tag},
      {unbound_tag, u"sourcefile", sourcefile_oncreate, {string_tag, string_tag, boolean_tag, boolean_tag}},
      {s, u"oncreate", prim_empty_oncreate, {}},
      {s, u"filename", sourcefile_filename, {}},
      {s, u"expose", sourcefile_expose, {}},
      {s, u"recover", sourcefile_recover, {integer_tag}},
  });
}
