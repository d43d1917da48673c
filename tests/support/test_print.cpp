// The test-only native test_print.
#include "tests/support/test_print.h"

#include <cstdio>
#include <string>

#include "runtime/base_unistring.h"
#include "runtime/vessa9_asstring.h"
#include "runtime/vessa9_globals.h"
#include "runtime/vessa9_native.h"
#include "runtime/vessa9_natives.h"
#include "runtime/vessa9_tag.h"

namespace {

// Turns its one argument into text, adds a newline and writes the line by its length, flushing at
// once so that it is out even if the program aborts later. registerTestPrint must run before a
// program calls test_print.
void* testPrint(vessa_thread** slot) {
  unistring_t text;
  _asstring(nativeArg(slot, 0), text);
  std::string line = text.toString();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return nativeReturn(slot, object_word(global_void_proto));
}

}  // namespace

void registerTestPrint() {
  tag* params[] = {any_tag};
  prim_registernative(&testPrint, unbound_tag, prim_gettag(u"test_print"), 1, params, nullptr);
}
