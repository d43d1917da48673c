// The runtime object: construction from the environment and initialisation
// of the object model.
#include "runtime/registry/vessa9_runtime.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/codegen/vessa9_source_compiler.h"
#include "runtime/io/bi_evdns.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_runtime_natives.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/value/vessa9_gc.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_pool_mark_funcs.h"
#include "runtime/value/vessa9_tag.h"

extern "C" {
vessa9_runtime* globalRuntime = nullptr;
}

// Daemon mode and the lock file act before any setting is read. The home is
// searched only by init(), so that a daemon searches from "/".
vessa9_runtime::vessa9_runtime(bool compileOnly) : compileOnly_(compileOnly) {
  detachAndLock();
  globalRuntime = this;
  readSettings();
}

bool vessa9_runtime::init() {
  vessa9_gc_init();
  readDebugSetting();
  findHome();
  redirectStandardStreams();
  prototypes_.append(nullptr);
  unboundGroups_.append(nullptr);
  // The compiler driver and the programs that link the code generator start
  // it here; every other program loads it only when it first compiles.
  if (compileOnly_ || vessa9_codegen_linked()) {
    std::string error;
    if (!vessa9_codegen(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
  }
  seedRandomGenerators();
  vessa9_boots_on();
#define VESSA_RUNTIME_TAG_INTERN(name, text) name##_tag_ = prim_gettag(text);
  VESSA_RUNTIME_TAGS(VESSA_RUNTIME_TAG_INTERN)
#undef VESSA_RUNTIME_TAG_INTERN
  if (!compileOnly_) {
    registerRuntimeNatives();
    vessa9_init_builtin_families();
    registerBuiltinObjConfigs();
  }
  builtInTypeCount_ = static_cast<uint32_t>(prototypes_.size());
  for (uint32_t i = 0; i < builtInTypeCount_; ++i) builtinPrototypes_.push_back(prototype(i));
  if (!compileOnly_) startThreads();
  return true;
}

// The built-in kinds' configurations replace the custom ones addType gave
// their type indices.
void vessa9_runtime::registerBuiltinObjConfigs() {
  gc_pool::not_gc_obj = &gc_not_gc_obj_func;
  struct Row {
    tag* name;
    gc_mark_func mark;
    gc_dtor_func dtor;
  };
  const Row rows[] = {
      {void_tag, nullptr, nullptr},
      {null_tag, nullptr, nullptr},
      {tag_tag, nullptr, nullptr},
      {boolean_tag, nullptr, nullptr},
      {staticarray_tag, gc_staticarray_mark_func, nullptr},
      {capture_tag, gc_capture_mark_func, nullptr},
      {pair_tag, gc_pair_mark_func, nullptr},
      {keyword_tag, gc_keyword_mark_func, nullptr},
      {signature_tag, nullptr, nullptr},
      {memberstream_tag, gc_memberstream_mark_func, nullptr},
      {sourcefile_tag, nullptr, gc_sourcefile_dtor_func},
      {array_tag, gc_array_mark_func, gc_array_dtor_func},
      {opaque_tag, gc_opaque_mark_func, gc_opaque_dtor_func},
      {dsinfo_tag, gc_dsinfo_mark_func, gc_dsinfo_dtor_func},
  };
  registerUserObjConfigs();
  for (const Row& r : rows) gc_pool::add_obj_config(static_cast<uint16_t>(r.name->type_index), r.mark, r.dtor);
  gc_pool::add_obj_config(gc_string_obj_config(static_cast<uint16_t>(string_tag->type_index)));
  gc_pool::add_obj_config(gc_integer_obj_config(static_cast<uint16_t>(integer_tag->type_index)));
  gc_pool::untraced_config = static_cast<uint16_t>(integer_tag->type_index);
  gc_pool::cell_type = global_integer_proto->type;
  gc_pool::add_obj_config(gc_bytes_obj_config(static_cast<uint16_t>(bytes_tag->type_index)));
}

// The runtime's own natives, before any built-in family.
void vessa9_runtime::registerRuntimeNatives() { vessa9_register_runtime_natives(); }

// The scheduler's threads, the wait for the event thread, the DNS family,
// non-blocking standard input and the library loader thread.
void vessa9_runtime::startThreads() {
  t_bootstrap_initThreads();
  while (evInitted.load(std::memory_order_acquire) != 1) usleep(500);
  evdns_init_builtins();
  switchToNBIO(STDIN_FILENO);
  startLibraryLoaderThread();
}
