// The bytes encoders and decoders, called as scripts call them: each answers
// a new bytes (crc an integer) and leaves the receiver as it was.
#include <string>
#include <vector>

#include "tests/unit/runtime/text/bytes_test_support.h"

namespace {

using namespace std::string_literals;

// Runs each encoder and decoder over tables of input, arguments and expected output. The shared
// table runner makes a new receiver for each case, calls the method by name and compares both the
// result and the untouched receiver. Digests and checksums have tests of their own, since nothing
// decodes them and crc answers a number. A final test chains encoders into their decoders over
// every byte value, which covers combinations the tables leave out.
class BytesCodecsTest : public BytesNativesTest {
 protected:
  struct Case {
    std::string in;
    // An empty list calls the method without its optional flag, so such cases pin down the
    // default.
    std::vector<protean> args;
    std::string out;
  };
  // Runs method over each case and checks the result and the receiver.
  void runTable(const char16_t* method, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(hex(c.in));
      protean self = bytes(c.in);
      // Comparing as hex keeps control bytes and zeros readable when a case fails.
      EXPECT_EQ(hex(result(self, method, c.args)), hex(c.out));
      EXPECT_EQ(content(self), c.in);
    }
  }
};

TEST_F(BytesCodecsTest, Hex) {
  runTable(u"encodehex", {{"\x00\xAB"s, {}, "00AB"}, {"", {}, ""}, {"\x0f\xf0", {}, "0FF0"}});
  // Digits may be in either case. A character that is no hex digit counts as zero, so "0aBz" gives
  // 0A and B0, while input of odd length such as "abc" gives nothing at all.
  runTable(u"decodehex", {{"0aBz", {}, "\x0A\xB0"}, {"abc", {}, ""}, {"", {}, ""}, {"FFff", {}, "\xFF\xFF"}});
  protean decoded = call(bytes("0aBz"), u"decodehex");
  EXPECT_EQ(result(decoded, u"encodehex"), "0AB0");
}

TEST_F(BytesCodecsTest, Url) {
  // Without a flag the result is the same as with yes(): reserved characters such as & and / are
  // escaped. With no() they stay, but spaces, quotes, percent signs, control characters such as
  // the line feed and bytes from 80 up are still escaped.
  runTable(u"encodeurl", {
                             {"a b&c", {}, "a%20b%26c"},
                             {"a b&c", {yes()}, "a%20b%26c"},
                             {"a b&c", {no()}, "a%20b&c"},
                             {"\n", {}, "%0A"},
                             {"\n", {no()}, "%0A"},
                             {"Az09-_.!*()", {}, "Az09-_.!*()"},
                             {"',/;=?@&", {}, "%27%2C%2F%3B%3D%3F%40%26"},
                             {"!&'()*,-./;=?@_\x7F", {no()}, "!&'()*,-./;=?@_\x7F"},
                             {"\"`#$%+:<>[\\]^{|}~", {no()}, "%22%60%23%24%25%2B%3A%3C%3E%5B%5C%5D%5E%7B%7C%7D%7E"},
                             {"\x80\xFF", {no()}, "%80%FF"},
                         });
  // A plus sign decodes to a space. The second digit counts as its character code less 48 even
  // when it is no hex digit: %1g gives 16 + 103 - 48 = 71, which is 'G', and %4 at the end gives
  // 64 + 0 - 48 = 16. Sequences that give no byte, such as %zz, stay as they are.
  runTable(u"decodeurl", {
                             {"%41+%4", {}, "A \x10"},
                             {"%zz", {}, "%zz"},
                             {"%1g", {}, "G"},
                             {"%", {}, "%"},
                             {"a%2", {}, "a%2"},  // 2 × 16 less the 48 of the zero past the end
                             {"%e9%C3", {}, "\xE9\xC3"},
                         });
}

TEST_F(BytesCodecsTest, Base64) {
  runTable(
      u"encodebase64",
      {{"a", {}, "YQ=="}, {"ab", {}, "YWI="}, {"abc", {}, "YWJj"}, {"", {}, ""}, {"\xFF\xFE\xFD\xFC", {}, "//79/A=="}});
  // Spaces, tabs and line breaks are skipped and missing padding is accepted. Any other foreign
  // character ends the input, so what follows '!' is dropped, and a zero byte after "YW" leaves
  // only the one whole byte decoded so far, "a".
  runTable(u"decodebase64", {
                                {"YW Jj", {}, "abc"},
                                {"YQ==", {}, "a"},
                                {"YQ", {}, "a"},
                                {"Y", {}, "\x64"},
                                {"YW\r\nJj\tYQ", {}, "abca"},
                                {"YWJj!YWJj", {}, "abc"},
                                {"YW\0Jj"s, {}, "a"},
                                {"//79/A==", {}, "\xFF\xFE\xFD\xFC"},
                            });
}

TEST_F(BytesCodecsTest, QuotedPrintableEncoding) {
  // CR, LF and CR LF all come out as CR LF. The F of a leading "From " and a dot that starts a
  // line are escaped, while the dot ending "x." is not. With yes(), a space follows each line
  // break.
  runTable(u"encodeqp", {
                            {"From x", {}, "=46rom x"},
                            {"a=b", {}, "a=3Db"},
                            {"x.\n.y", {}, "x.\r\n=2Ey"},
                            {"a\r\nb\rc", {}, "a\r\nb\r\nc"},
                            {"a_\x7F\xE9\x01\tb ", {}, "a=5F=7F=E9=01\tb "},
                            {"a\nb", {yes()}, "a\r\n b"},
                            {"a\nb", {no()}, "a\r\nb"},
                        });
  // A line is broken once it holds 75 characters, and the closing '=' makes it 76. So 80 letters
  // split into 75 and 5. An escape is never split: 74 letters and "=3D" make 77 characters, and
  // the soft break comes after them even though no text follows.
  const std::string line(75, 'a');
  runTable(u"encodeqp", {{std::string(80, 'a'), {}, line + "=\r\n" + "aaaaa"},
                         {std::string(80, 'a'), {yes()}, line + "=\r\n " + "aaaaa"},
                         {std::string(74, 'a') + "=", {}, std::string(74, 'a') + "=3D=\r\n"}});
}

TEST_F(BytesCodecsTest, QuotedPrintableDecoding) {
  // An equals sign before CR LF or a bare LF is a soft break and vanishes. An escape cut off by
  // the end of the input yields nothing, while real line breaks are kept.
  runTable(u"decodeqp", {
                            {"a=3D=\r\nb", {}, "a=b"},
                            {"a=3D=\nb", {}, "a=b"},
                            {"=0D", {}, ""},
                            {"=4", {}, ""},
                            {"x=", {}, "x"},
                            {"=e9=E9\r\n", {}, "\xE9\xE9\r\n"},
                            {"=46rom", {}, "From"},
                        });
  // Decoding takes the same optional flag as encoding, and for this input it makes no difference.
  runTable(u"decodeqp", {{"a=3Db", {yes()}, "a=b"}, {"a=3Db", {no()}, "a=b"}});
}

// encodesql puts a backslash before quotes and backslashes and writes a zero byte as a backslash
// and the digit 0. encodesql92 only doubles single quotes and passes backslashes, double quotes
// and zero bytes through.
TEST_F(BytesCodecsTest, SqlEscapes) {
  runTable(u"encodesql", {{"\0"s, {}, "\\0"}, {"a'b\"c\\d", {}, "a\\'b\\\"c\\\\d"}, {"", {}, ""}});
  runTable(u"encodesql92", {{"it's", {}, "it''s"}, {"a\\\"\0"s, {}, "a\\\"\0"s}, {"''", {}, "''''"}});
}

TEST_F(BytesCodecsTest, Md5IsTheRealDigestEvenOfNothing) {
  struct Case {
    std::string in, hexDigest;
  } cases[] = {
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    protean digest = call(bytes(c.in), u"encodemd5");
    // The result is the raw 16-byte digest, not its text, so encodehex is needed before comparing
    // it with the 32 expected digits.
    EXPECT_EQ(content(digest).size(), 16u);
    EXPECT_EQ(result(digest, u"encodehex"), c.hexDigest);
  }
}

// The checksum is answered as an unsigned 32-bit value: four FF bytes give 4294967295, not -1.
TEST_F(BytesCodecsTest, CrcIsZlibsCrc32) {
  struct Case {
    std::string in;
    int64_t crc;
  } cases[] = {{"123456789", 3421780262}, {"", 0}, {"\xFF\xFF\xFF\xFF", 0xFFFFFFFF}, {"a", 0xE8B7BE43}};
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.in));
    EXPECT_EQ(call(bytes(c.in), u"crc"), i(c.crc));
  }
}

// Every encoder's output decodes back to the input, whatever the bytes.
TEST_F(BytesCodecsTest, RoundTripsOverAllByteValues) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // Doubling gives 512 bytes. As 256 is not a multiple of three, the second copy falls into
  // base64's three-byte groups one place later than the first, and the output ends with padding.
  all += all;
  const std::pair<const char16_t*, const char16_t*> pairs[] = {
      {u"encodehex", u"decodehex"}, {u"encodeurl", u"decodeurl"}, {u"encodebase64", u"decodebase64"}};
  for (auto [encode, decode] : pairs) {
    SCOPED_TRACE(std::u16string(encode).size());
    EXPECT_EQ(result(bytes(result(bytes(all), encode)), decode), all);
  }
  // Line breaks come back as CR LF; everything else as it was.
  std::string noBreaks;
  for (char c : all)
    if (c != '\r' && c != '\n') noBreaks += c;
  // The input is far longer than one output line, so this also checks that decoding removes the
  // soft breaks that encoding put in.
  EXPECT_EQ(result(bytes(result(bytes(noBreaks), u"encodeqp")), u"decodeqp"), noBreaks);
}

}  // namespace
