// The string creators from bytes (by byte-order mark or by a named charset)
// and from any value's string form.
#include <string>
#include <vector>

#include "tests/unit/runtime/text/bytes_test_support.h"

namespace {

using namespace std::string_literals;

class StringBytesTest : public BytesNativesTest {
 protected:
  // The arguments decide which creator runs: bytes alone, bytes with a charset name, or any other
  // single value.
  protean make(std::vector<protean> args) { return h.callUnbound(T(u"string"), args); }
};

TEST_F(StringBytesTest, ByteOrderMarkChoosesTheCharset) {
  struct Case {
    std::string data;
    std::vector<int> text;
  } cases[] = {
      {"\xEF\xBB\xBF\x61", {'a'}},
      {"\xFF\xFE\x61\x00"s, {'a'}},
      {"\xFE\xFF\x00\x61"s, {'a'}},
      {"\xFF\xFE\x00\x00\x61\x00\x00\x00"s, {'a'}},
      {"\x00\x00\xFE\xFF\x00\x00\x00\x61"s, {'a'}},
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, {0x1F600}},
      {"ab", {'a', 'b'}},
      {"", {}},
      {"\xFF", {0xFFFD}},
      {"\xC3\xA9", {0xE9}},
      {"\xEF\xBB", {0xFFFD}},  // a cut mark is ordinary, broken UTF-8
  };
  // FF FE also begins the UTF-32LE mark, so the longer mark has to be tried first. Without a mark
  // the bytes are read as UTF-8, and broken ones become U+FFFD. The s suffix keeps zero bytes that
  // would otherwise end the literal.
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.data));
    protean self = bytes(c.data);
    protean r = make({self});
    expectNoFailure();
    ASSERT_TRUE(isString(r));
    EXPECT_EQ(elements(r), c.text);
    // Skipping the mark must not remove it from the source bytes.
    EXPECT_EQ(content(self), c.data);
  }
}

TEST_F(StringBytesTest, NamedCharsetSkipsOnlyItsOwnMark) {
  struct Case {
    std::string data, charset;
    std::vector<int> text;
  } cases[] = {
      {"\xEF\xBB\xBF\x61", "UTF-8", {'a'}},
      {"\xEF\xBB\xBF\x61", "utf-8", {'a'}},
      {"\xFF\xFE\x61\x00"s, "UTF-16LE", {'a'}},
      {"\x61\x00"s, "UTF-16LE", {'a'}},
      {"\xFE\xFF\x00\x61"s, "UTF-16BE", {'a'}},
      {"\xFE\xFF\x00\x61"s, "UTF-16", {'a'}},
      {"\xFF\xFE\x00\x00\x61\x00\x00\x00"s, "UTF-32LE", {'a'}},
      {"\x00\x00\xFE\xFF\x00\x00\x00\x61"s, "UTF-32BE", {'a'}},
      {"\xFF\xFE\x61\x00"s, "UTF-16BE", {0xFFFE, 0x6100}},  // another charset's mark is text
      {"\xE9", "ISO-8859-1", {0xE9}},
      {"\xE9", "latin1", {0xE9}},
      {"\xE9", "UTF-8", {0xFFFD}},
      {"", "UTF-8", {}},
  };
  // A mark is dropped only if it belongs to the named charset. FF FE read as UTF-16BE is the
  // character U+FFFE and stays in the text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset + " " + hex(c.data));
    protean r = make({bytes(c.data), str(c.charset)});
    expectNoFailure();
    ASSERT_TRUE(isString(r));
    EXPECT_EQ(elements(r), c.text);
  }
}

TEST_F(StringBytesTest, UnknownConverterFails) {
  make({bytes("abc"), str("no-such-charset")});
  expectFailure("Couldn't find the specified converter");
}

TEST_F(StringBytesTest, TheThreadKeepsItsUtf8Converter) {
  make({bytes("a"), str("UTF-8")});
  // The first UTF-8 conversion leaves a converter on the thread. Finding the same pointer at the
  // end shows that it was reused and not opened again.
  UConverter* conv = h.thread()->utf8_converter;
  ASSERT_NE(conv, nullptr);
  // A conversion cut off inside a character must not leak into the next.
  make({bytes("\xC3"), str("UTF-8")});
  protean r = make({bytes("b"), str("UTF-8")});
  // C3 starts a two-byte character that never ends. If that state were kept, b would be taken as
  // its second byte and come out wrong.
  EXPECT_EQ(elements(r), std::vector<int>{'b'});
  EXPECT_EQ(h.thread()->utf8_converter, conv);
}

// Around the size that still converts on the stack.
TEST_F(StringBytesTest, LongResultsArriveWhole) {
  for (size_t units : {2045, 2046, 2047, 2048, 5000}) {
    SCOPED_TRACE(units);
    std::string data;
    // ASCII letters give one unit per byte in both charsets, so the lengths are exact. The cycle
    // of 26 makes a lost or shifted piece visible.
    for (size_t k = 0; k < units; ++k) data += static_cast<char>('a' + k % 26);
    for (const char* charset : {"UTF-8", "ISO-8859-1"}) {
      protean r = make({bytes(data), str(charset)});
      EXPECT_EQ(utf8(r), data);
    }
    // The creator without a charset name must pass the same sizes.
    EXPECT_EQ(utf8(make({bytes(data)})), data);
  }
}

TEST_F(StringBytesTest, AnyValueGivesItsStringForm) {
  EXPECT_EQ(utf8(make({i(42)})), "42");
  protean original = str("text");
  protean copy = make({original});
  // Even a string argument gives a new object, not the one passed in.
  EXPECT_NE(copy, original);
  EXPECT_EQ(utf8(copy), "text");
  // Appending in place to the copy would also change the original if the two shared their text.
  as_object<vessa_string>(copy)->text.appendC("!");
  EXPECT_EQ(utf8(original), "text");
}

}  // namespace
