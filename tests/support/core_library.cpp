// Loading the core library into a native test program.
#include "tests/support/core_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

void* endOfBody(vessa_thread**) { return nullptr; }

[[noreturn]] void giveUp(const std::string& what) {
  std::fprintf(stderr, "loadCoreLibrary: %s\n", what.c_str());
  std::abort();
}

// Opens a module of the home's VessaLibraries and runs its body to its end.
void runModuleBody(const char* file) {
  std::string path = std::string(VESSA_TEST_HOME) + "/VessaLibraries/" + file;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!module) giveUp(dlerror());
  auto init = reinterpret_cast<void (*)()>(dlsym(module, "vessa9_module_init"));
  auto runFunc = reinterpret_cast<vessa9_func (*)()>(dlsym(module, "vessa9_get_run_func"));
  if (!init || !runFunc) giveUp(path + " is no module");
  init();

  // The body runs as the first entry of a program's run list does: called
  // without arguments from a root capture, whose entry ends the trampoline.
  TestThread holder;
  vessa_thread** slot = holder.slot();
  vessa_thread* t = holder.thread();
  t->dispatch_params = prim_alloc_staticarray(slot, 512);
  capture* root = prim_alloc_capture(slot, 0, 0, 0, 0);
  holder.pool().push_pinned(root);
  root->entry = &endOfBody;
  root->self = root->given_block = object_word(global_void_proto);
  t->current = root;
  t->self = t->given_block = root->self;
  t->dispatch_type = nullptr;
  t->call_tag = prim_gettag(u"vessa9_module_body");
  void* next = reinterpret_cast<void*>(runFunc());
  while (next) next = reinterpret_cast<vessa9_func>(next)(slot);
  if (t->flags & thread_flag_failing) giveUp(path + ": the module's body failed");
}

// The native tests run without the library loader's thread, so the stand-in
// for the outside library, whose traits the core body takes, runs first.
void runCoreBody() {
  runModuleBody("outside_library.so");
  runModuleBody("vessa9-core.so");
}

}  // namespace

void loadCoreLibrary() {
  static bool loaded = (runCoreBody(), true);
  (void)loaded;
}

protean errorStateValue(const vessa_thread* thread, const char16_t* name) {
  const threadvar_node* n = thread->threadvars ? thread->threadvars->find(prim_gettag(name)) : nullptr;
  if (!n || !vessa_is_object(n->pair.value) || object_type(n->pair.value) != global_pair_proto->type) return 0;
  return as_object<pair>(n->pair.value)->first;
}
