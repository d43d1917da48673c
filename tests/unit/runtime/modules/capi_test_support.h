// What the C module interface's tests share: loading the test module once
// and making strings and bytes.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_asstring.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

inline protean stringWord(vessa_thread** slot, const std::string& utf8) {
  vessa_string* s = newString(slot);
  s->text.appendC(utf8.data(), static_cast<uint32_t>(utf8.size()));
  return object_word(s);
}

inline protean bytesWord(vessa_thread** slot, const std::string& bytes) {
  vessa_bytes* b = newBytes(slot);
  prim_bytes_setptr(b, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  return object_word(b);
}

// A value's text as script code's string conversion gives it.
inline std::string textOf(protean v) {
  unistring_t text;
  _asstring(v, text);
  return text.toString();
}

// Loads the test module through vcapi_loadmodule, once per process.
inline void loadTestModule() {
  static bool loaded = [] {
    CallHarness h;
    h.callUnbound(T(u"vcapi_loadmodule"), {h.keep(stringWord(h.slot(), VESSA_CAPI_TEST_MODULE))});
    EXPECT_FALSE(lastCall().failed) << lastCall().message;
    return !lastCall().failed;
  }();
  ASSERT_TRUE(loaded);
}

// A function the test module exports for its tests.
template <class Fn>
Fn testModuleFunction(const char* name) {
  void* module = dlopen(VESSA_CAPI_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
  return module ? reinterpret_cast<Fn>(dlsym(module, name)) : nullptr;
}
