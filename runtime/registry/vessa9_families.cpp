// The start-up order of the built-in families.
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
