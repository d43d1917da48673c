// Helpers for the registry tests: types, signatures and natives made by hand.
#pragma once

#include <initializer_list>
#include <string>

#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"
#include "tests/unit/runtime/test_runtime.h"

inline void* testNative(vessa_thread** slot) { return nativeReturn(slot, vessa_box_int(1)); }
inline void* otherNative(vessa_thread** slot) { return nativeReturn(slot, vessa_box_int(2)); }

inline tag* T(const char16_t* name) { return prim_gettag(name); }

// A registered user type derived from parent (null by default), named name.
inline struct type* makeType(const char16_t* name, tag* parent = nullptr) {
  testRuntime();
  any* proto = prim_alloc_custom(nullptr, parent ? parent : null_tag, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(prim_registertype(T(name), proto), 0);
  return proto->type;
}

// A signature with required parameters of the given types; entry null makes
// a requirement.
inline signature* makeSig(tag* owner, const char16_t* name, std::initializer_list<tag*> types,
                          vessa9_func entry = testNative, uint8_t flags = 0) {
  signature* s = vessa9_new_signature(owner, T(name), entry);
  s->flags = flags;
  if (types.size()) {
    s->params = static_cast<param*>(gc_pool::alloc_nonpool((types.size() + 1) * sizeof(param)));
    int i = 0;
    for (tag* t : types) {
      s->params[i] = {T((u"p" + std::u16string(1, char16_t(u'0' + i))).c_str()), t, 0};
      ++i;
    }
    s->required_count = static_cast<int32_t>(types.size());
  }
  return s;
}

inline methods_header* group(struct type* t, const char16_t* name) { return t->dispatch->findGroup(T(name)); }
