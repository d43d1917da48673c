// The zlib family's one native: the version text of the zlib in use.
#include <zlib.h>

#include <cstring>

#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/value/vessa9_tag.h"

namespace {

void* zlib_version_native(vessa_thread** slot) { return returnUtf8(slot, zlibVersion(), std::strlen(zlibVersion())); }

}  // namespace

void zlib_init_builtins() { vessa9_register_natives({{unbound_tag, u"zlib_version", zlib_version_native, {}}}); }
