// The start-up order of the built-in families, and the registration
// functions of the families that are not built yet.
#include "runtime/registry/vessa9_families.h"

namespace {

#define VESSA_FAMILY_ROW(init) {#init, &init},
constexpr BuiltinFamily kFamilies[] = {VESSA_BUILTIN_FAMILIES(VESSA_FAMILY_ROW)};
#undef VESSA_FAMILY_ROW

}  // namespace

std::span<const BuiltinFamily> builtinFamilies() { return kFamilies; }

void vessa9_init_builtin_families() {
  for (const BuiltinFamily& family : kFamilies) family.init();
}

// ---- families not built yet
// Each keeps an empty registration function so that the order above holds
// from the start; the change that builds a family replaces its function here
// with the real one in its own runtime/bi_<family>.cpp.
void XMLStream_register() {}
