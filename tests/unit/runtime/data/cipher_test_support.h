// What the cipher family's tests share: calls of its tags and natives with
// strings, bytes and keywords, their results and failures, and the openssl
// tool run in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unit/runtime/io/io_test_support.h"
#include "tests/unit/runtime/modules/capi_test_support.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The openssl tool, run in dir; true when it exits 0.
inline bool tool(const ScratchDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.path() + "' && (" + command + ") >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}
inline constexpr const char* kProviders = " -provider legacy -provider default";

class CipherCalls : public ::testing::Test {
 protected:
  protean bytes(const std::string& content) { return h.keep(bytesWord(h.slot(), content)); }
  protean text(const std::string& content) { return h.keep(stringWord(h.slot(), content)); }
  protean kw(const char16_t* name, protean value) { return h.keywordArg(name, value); }
  protean call(const char16_t* name, const std::vector<protean>& args) { return h.callUnbound(T(name), args); }
  // The bytes a successful call answered.
  std::string bytesResult(const char16_t* name, const std::vector<protean>& args) {
    protean r = call(name, args);
    EXPECT_FALSE(lastCall().failed) << lastCall().message;
    if (lastCall().failed || !vessa_isa_tag(r, bytes_tag)) return "<none>";
    return as_object<vessa_bytes>(r)->buffer;
  }
  void expectFailure(const char16_t* name, const std::vector<protean>& args, int64_t code, const std::string& message) {
    call(name, args);
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, code);
    EXPECT_EQ(lastCall().message, message);
  }
  CallHarness h;
};
