// Strings made and read in tests, and calls of the string natives through
// dispatch as compiled code makes them.
#pragma once

#include <string>
#include <vector>

#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

// A row of an editing method's table: the method runs on self with args and
// either leaves self as after or fails with message, leaving self as it was.
struct EditCase {
  std::string self;
  std::vector<protean> args;
  std::string after;              // self afterwards
  const char* message = nullptr;  // the failure, if it fails
};

class StringNativesTest : public ::testing::Test {
 protected:
  CallHarness h;

  // A string of the thread's pool, kept alive for the test, from UTF-8 text.
  protean str(const std::string& utf8) {
    protean s = h.instance(string_tag);
    as_object<vessa_string>(s)->text.appendC(utf8.data(), static_cast<uint32_t>(utf8.size()));
    return s;
  }
  protean codePoints(const std::vector<int>& cps) {
    protean s = h.instance(string_tag);
    as_object<vessa_string>(s)->text.str().assign(cps.begin(), cps.end());
    return s;
  }
  static std::string utf8(protean s) { return as_object<vessa_string>(s)->text.toString(); }
  static std::vector<int> elements(protean s) {
    const auto& t = as_object<vessa_string>(s)->text.str();
    return {t.begin(), t.end()};
  }
  static bool isString(protean v) { return vessa_is_object(v) && object_type(v)->name == string_tag; }

  protean call(protean self, const char16_t* name, std::vector<protean> args = {}) {
    return h.callMember(self, T(name), args);
  }
  static protean i(int64_t v) { return vessa_box_int(v); }
  static protean yes() { return object_word(global_true_proto); }
  static protean no() { return object_word(global_false_proto); }
  static protean voidWord() { return CallHarness::voidWord(); }

  // Expects the last call to have failed with code -1 and this message.
  static void expectFailure(const std::string& message) {
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, -1);
    EXPECT_EQ(lastCall().message, message);
  }
};
