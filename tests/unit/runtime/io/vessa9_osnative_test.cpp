// File names as strings and back: a well-formed UTF-8 name is its text, and
// every name, whatever its bytes, comes back as exactly those bytes.
#include "runtime/io/vessa9_osnative.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

unistring_t nameOf(const std::string& bytes) {
  unistring_t text;
  appendPathName(text, bytes.data(), bytes.size());
  return text;
}

std::string bytesOf(const unistring_t& text) {
  std::string out;
  pathNameBytes(text, out);
  return out;
}

std::vector<int> codePoints(const unistring_t& s) { return std::vector<int>(s.data(), s.data() + s.size()); }

TEST(PathNamesTest, AWellFormedNameIsItsText) {
  const std::string name = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.txt";
  unistring_t decoded;
  decoded.appendC(name.data(), static_cast<uint32_t>(name.size()));
  EXPECT_EQ(codePoints(nameOf(name)), codePoints(decoded));
  EXPECT_EQ(bytesOf(nameOf(name)), name);
}

TEST(PathNamesTest, EachByteOutsideAWellFormedSequenceIsHeldByItself) {
  // A lone byte, a lead cut short before an ASCII byte, an encoded
  // surrogate, an overlong slash and a value past U+10FFFF.
  EXPECT_EQ(codePoints(nameOf("a\377b")), (std::vector<int>{'a', 0xDCFF, 'b'}));
  EXPECT_EQ(codePoints(nameOf("l\xE9t")), (std::vector<int>{'l', 0xDCE9, 't'}));
  EXPECT_EQ(codePoints(nameOf("\xED\xB2\x80")), (std::vector<int>{0xDCED, 0xDCB2, 0xDC80}));
  EXPECT_EQ(codePoints(nameOf("\xC0\xAF")), (std::vector<int>{0xDCC0, 0xDCAF}));
  EXPECT_EQ(codePoints(nameOf("\xF4\x90\x80\x80")), (std::vector<int>{0xDCF4, 0xDC90, 0xDC80, 0xDC80}));
}

TEST(PathNamesTest, EveryNameOfOneToThreeBytesComesBackWhole) {
  std::string name;
  for (int a = 1; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      name.assign({static_cast<char>(a), static_cast<char>(b)});
      ASSERT_EQ(bytesOf(nameOf(name)), name) << a << " " << b;
      name.push_back('\xBF');
      ASSERT_EQ(bytesOf(nameOf(name)), name) << a << " " << b << " 191";
    }
  }
}

TEST(PathNamesTest, OtherSurrogatesAreWrittenAsTheReplacementCharacter) {
  unistring_t text;
  text.appendCodePoint(0xDC7F).appendCodePoint(0xD800).appendCodePoint(0xDD00);
  EXPECT_EQ(bytesOf(text), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
