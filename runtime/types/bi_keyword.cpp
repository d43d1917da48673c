// Natives of the keyword type: the name and value of a keyword argument.
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

void* keyword_name(vessa_thread** slot) { return nativeReturn(slot, object_word(selfAs<keyword>(slot)->name)); }

void* keyword_value(vessa_thread** slot) { return nativeReturn(slot, selfAs<keyword>(slot)->value); }

}  // namespace

void keyword_init_builtins() {
  tag* kw = keyword_tag;
  vessa9_register_natives({
      {kw, u"name", keyword_name, {}},
      {kw, u"value", keyword_value, {}},
  });
}
