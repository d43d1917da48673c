// Bytes made and read in tests, and calls of the bytes natives through
// dispatch as compiled code makes them.
#pragma once

#include <string>

#include "runtime/text/bi_bytes.h"
#include "tests/unit/runtime/text/string_test_support.h"

class BytesNativesTest : public StringNativesTest {
 protected:
  // A bytes of the thread's pool, kept alive for the test, holding content.
  protean bytes(const std::string& content) {
    protean b = h.instance(bytes_tag);
    as_object<vessa_bytes>(b)->buffer = content;
    return b;
  }
  static std::string content(protean b) { return as_object<vessa_bytes>(b)->buffer; }
  static int64_t marker(protean b) { return as_object<vessa_bytes>(b)->marker; }
  static bool isBytes(protean v) { return vessa_is_object(v) && object_type(v)->name == bytes_tag; }

  // The content as upper-case hexadecimal, for readable expectations.
  static std::string hex(const std::string& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : data) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

  // The new bytes a method answers, checked to be bytes and distinct from
  // self.
  std::string result(protean self, const char16_t* method, std::vector<protean> args = {}) {
    protean r = call(self, method, std::move(args));
    EXPECT_FALSE(lastCall().failed) << lastCall().message;
    if (!isBytes(r) || r == self) {
      ADD_FAILURE() << "not a new bytes";
      return "<none>";
    }
    return content(r);
  }

  static void expectNoFailure() { EXPECT_FALSE(lastCall().failed) << lastCall().message; }
};
