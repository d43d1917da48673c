// The development core module: a test-only stand-in for vessa9-core that a
// program's run list starts with. Its body registers test_print, the native
// the test programs print through, and the stand-in for fail.
#include <cstdio>
#include <string>

#include "runtime/base_unistring.h"
#include "runtime/vessa9_asstring.h"
#include "runtime/vessa9_globals.h"
#include "runtime/vessa9_native.h"
#include "runtime/vessa9_natives.h"
#include "runtime/vessa9_tag.h"
#include "tests/support/fail_standin.h"

namespace {

// test_print(value): the value's text and a newline on standard output.
void* testPrint(vessa_thread** slot) {
  unistring_t text;
  _asstring(nativeArg(slot, 0), text);
  std::string line = text.toString();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return nativeReturn(slot, object_word(global_void_proto));
}

// The module body: registers the natives and returns to the caller.
void* devCoreBody(vessa_thread** slot) {
  tag* params[] = {any_tag};
  prim_registernative(&testPrint, unbound_tag, prim_gettag(u"test_print"), 1, params, nullptr);
  installFailStandin();
  return reinterpret_cast<void*>((*slot)->current->entry);
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void vessa9_module_init() {}
__attribute__((visibility("default"))) vessa9_func vessa9_get_run_func() { return &devCoreBody; }
}
