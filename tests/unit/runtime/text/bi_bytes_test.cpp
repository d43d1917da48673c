// The bytes natives that inspect and edit the buffer: size, resizing,
// appends, removal, ranges, insertion, search, trimming, byte swaps,
// comparison and the compressed form; a failed call leaves self as it was.
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/unit/runtime/text/bytes_test_support.h"

namespace {

using namespace std::string_literals;

// Calls the editing and inspecting methods on small buffers and compares the whole content
// afterwards. Most edits run through one table runner that expects either void or a given failure
// text, and in both cases checks what the buffer holds, so a refused edit that changed something
// is caught. Methods that answer a value have tables of their own. Positions passed to these
// methods count from 1, unlike the marker, which counts from 0. The compression tests build on
// each other's format: packed output is unpacked again, then altered to provoke failures.
class BytesTest : public BytesNativesTest {
 protected:
  // Runs the method on each case's self; every case answers void or fails.
  void runEdits(const char16_t* method, const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
      SCOPED_TRACE(hex(c.self) + " -> " + hex(c.after));
      protean self = bytes(c.self);
      protean r = call(self, method, c.args);
      // A case without a message must succeed, and one with a message names in its last field the
      // content that has to survive the failure.
      if (c.message) {
        expectFailure(c.message);
      } else {
        expectNoFailure();
        EXPECT_EQ(r, voidWord());
      }
      EXPECT_EQ(content(self), c.after);
    }
  }
};

TEST_F(BytesTest, SizeAndLength) {
  // The last string has a zero byte in the middle and still counts as 3, so the size cannot come
  // from a terminator.
  for (const std::string& s : {""s, "a"s, "a\0b"s}) {
    EXPECT_EQ(call(bytes(s), u"size"), i(static_cast<int64_t>(s.size())));
    EXPECT_EQ(call(bytes(s), u"length"), i(static_cast<int64_t>(s.size())));
  }
}

// Growing fills with zero bytes. A size of -3 acts as 3, and 2^32 + 2 loses its high bits and acts
// as 2. A size one above the maximum is refused and the content stays.
TEST_F(BytesTest, SetSizeTakesTheMagnitudeOfTheLow32Bits) {
  runEdits(u"setsize",
           {
               {"abcde", {i(-3)}, "abc"},
               {"abcde", {i(8)}, "abcde\0\0\0"s},
               {"abc", {i(0)}, ""},
               {"abc", {i((int64_t(1) << 32) + 2)}, "ab"},
               {"abc", {i(kMaxBytesLength + 1)}, "abc", "The bytes would be longer than the maximum of 1073741820"},
           });
}

TEST_F(BytesTest, ReserveKeepsTheContent) {
  protean b = bytes("xy");
  call(b, u"reserve", {i(-1000)});
  expectNoFailure();
  EXPECT_EQ(content(b), "xy");
  // Only a lower limit is checked, since the buffer may reserve more than the 1000 asked for.
  EXPECT_GE(as_object<vessa_bytes>(b)->buffer.capacity(), 1000u);
  // The magnitude is 2^31 = 2147483648, which does not fit a signed 32-bit integer. It has to come
  // out as too large, not as a negative number that slips past the limit.
  call(b, u"reserve", {i(INT32_MIN)});
  expectFailure("The bytes would be longer than the maximum of 1073741820");
}

TEST_F(BytesTest, AppendAndImportBytes) {
  for (const char16_t* method : {u"append", u"importbytes"}) {
    runEdits(method, {{"ab", {bytes("c\0d"s)}, "abc\0d"s}, {"", {bytes("")}, ""}});
    protean b = bytes("xyz");
    // The source is the receiver itself, so the append must cope with a buffer that grows while it
    // is also the data being copied.
    call(b, method, {b});
    EXPECT_EQ(content(b), "xyzxyz");
  }
}

// Takes a position and a count. A count that runs past the end is cut, so 10 bytes from position 6
// of "abcdef" removes only the f. The position must name an existing byte and the count must be at
// least 1, which leaves no valid call on an empty buffer.
TEST_F(BytesTest, RemoveARun) {
  runEdits(u"remove", {
                          {"abcdef", {i(2), i(3)}, "aef"},
                          {"abcdef", {i(6), i(10)}, "abcde"},
                          {"abcdef", {i(1), i(100)}, ""},
                          {"abc", {i(0), i(1)}, "abc", "Parameters are out of range"},
                          {"abc", {i(1), i(0)}, "abc", "Parameters are out of range"},
                          {"abc", {i(4), i(1)}, "abc", "Parameters are out of range"},
                          {"", {i(1), i(1)}, "", "Parameters are out of range"},
                      });
}

TEST_F(BytesTest, RemoveAllKeepsTheMarker) {
  protean b = bytes("abcd");
  as_object<vessa_bytes>(b)->marker = 3;
  call(b, u"remove");
  EXPECT_EQ(content(b), "");
  EXPECT_EQ(marker(b), 3);
}

// The position may be one past the last byte, which gives an empty result: 5 is accepted for
// "abcd" and 6 is refused. A length of zero is fine, one that is too long is cut, and a negative
// one fails.
TEST_F(BytesTest, GetRangeAndSub) {
  struct Case {
    int64_t position, length;
    std::string expected;
    const char* message = nullptr;
  } cases[] = {
      {1, 2, "ab"},
      {2, 100, "bcd"},
      {5, 5, ""},
      {3, 0, ""},
      {(int64_t(1) << 32) + 2, 1, "b"},  // the low 32 bits
      {6, 1, "", "Offset was out of range"},
      {0, 1, "", "Offset was out of range"},
      {1, -1, "", "Length was out of range"},
  };
  for (const char16_t* method : {u"getrange", u"sub"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.position) + "," + std::to_string(c.length));
      protean self = bytes("abcd");
      if (c.message) {
        call(self, method, {i(c.position), i(c.length)});
        expectFailure(c.message);
      } else {
        EXPECT_EQ(result(self, method, {i(c.position), i(c.length)}), c.expected);
      }
      EXPECT_EQ(content(self), "abcd");
    }
  }
}

TEST_F(BytesTest, SetRangeInsertsWithoutOverwriting) {
  const char* bad = "A position was out of range";
  // The arguments are the source, the position in self to insert before, and two values that
  // select the part of the source. Either position may be one past its end, so 4 appends to "abc".
  // The last value is cut when it runs past the source, and -1 takes everything from the start
  // position on.
  runEdits(u"private_setrange", {
                                    {"abc", {bytes("XYZ"), i(2), i(1), i(2)}, "aXYbc"},
                                    {"abc", {bytes("XYZ"), i(4), i(2), i(5)}, "abcYZ"},
                                    {"abc", {bytes("XYZ"), i(1), i(4), i(1)}, "abc"},
                                    {"abc", {bytes("XYZ"), i(1), i(2), i(-1)}, "YZabc"},
                                    {"abc", {bytes("XYZ"), i(5), i(1), i(1)}, "abc", bad},
                                    {"abc", {bytes("XYZ"), i(0), i(1), i(1)}, "abc", bad},
                                    {"abc", {bytes("XYZ"), i(1), i(5), i(1)}, "abc", bad},
                                    {"abc", {bytes("XYZ"), i(1), i(0), i(1)}, "abc", bad},
                                });
  protean b = bytes("abcd");
  // Inserts the receiver into itself. All four original bytes must be inserted after "ab",
  // although the insertion shifts the same buffer.
  call(b, u"private_setrange", {b, i(3), i(1), i(4)});
  EXPECT_EQ(content(b), "ababcdcd");
}

// Answers the 1-based position of the match in self, or 0 if there is none. The second pair of
// numbers picks the part of the pattern to look for, so 2 and 2 on "xbc" search for "bc". A match
// must end within the searched length: "cd" in "abcd" is found with length 4 but not with 3.
TEST_F(BytesTest, FindARangeOfAPattern) {
  struct Case {
    std::string self, find;
    int64_t position, length, patPosition, patLength;
    int64_t expected;
    const char* message = nullptr;
  } cases[] = {
      {"abcabc", "bc", 1, 6, 1, 2, 2},
      {"abcabc", "bc", 3, 6, 1, 2, 5},
      {"abcabc", "xbc", 1, 6, 2, 2, 2},
      {"abcabc", "bc", 1, 6, 2, 1, 3},
      {"abcabc", "bc", 1, 6, 1, 10, 2},  // the pattern is cut at find's end
      {"abcabc", "bd", 1, 6, 1, 2, 0},
      {"abcd", "cd", 1, 4, 1, 2, 3},  // a match ending at the searched length
      {"abcd", "cd", 1, 3, 1, 2, 0},
      {"abcd", "cd", 1, 99, 1, 2, 3},
      {"abcd", "cd", 5, 4, 1, 2, 0},
      {"abcd", "cd", 1, 4, 1, 0, 0},
      {"", "zz", -5, -5, -5, -5, 0},  // an empty self checks nothing
      {"abcd", "cd", 1, 4, 0, 2, 0, "Self start position was out of range"},
      {"abcd", "cd", 1, 4, 3, 2, 0, "Self start position was out of range"},
      {"abcd", "cd", 0, 4, 1, 2, 0, "Find start position was out of range"},
      {"abcd", "cd", 6, 4, 1, 2, 0, "Find start position was out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self + " / " + c.find + " at " + std::to_string(c.position));
    protean r = call(bytes(c.self), u"private_find",
                     {bytes(c.find), i(c.position), i(c.length), i(c.patPosition), i(c.patLength)});
    if (c.message) {
      expectFailure(c.message);
    } else {
      expectNoFailure();
      EXPECT_EQ(r, i(c.expected));
    }
  }
}

// Only the ends are stripped, so the inner space stays. Zero bytes and A0, the Latin-1 no-break
// space, do not count as white space.
TEST_F(BytesTest, TrimStripsAsciiWhiteSpace) {
  runEdits(u"trim", {
                        {" \t\nab c\r\v\f", {}, "ab c"},
                        {" \t \n", {}, ""},
                        {"", {}, ""},
                        {"\0a\0"s, {}, "\0a\0"s},
                        {"\xA0x\xA0", {}, "\xA0x\xA0"},
                    });
}

// The odd length is refused before any pair is swapped, so "abc" is left whole and not half
// changed.
TEST_F(BytesTest, SwapBytesSwapsEachPair) {
  runEdits(u"swapbytes", {
                             {"abcd", {}, "badc"},
                             {"", {}, ""},
                             {"abc", {}, "abc", "Can not swap an odd number of bytes"},
                         });
}

// 80 sorts after 7F, which a comparison of signed characters would reverse. When one value is the
// start of the other, the shorter comes first, so an empty value sorts before a single zero byte.
TEST_F(BytesTest, OnCompareOrdersUnsignedBytes) {
  struct Case {
    std::string a, b;
    int64_t expected;
  } cases[] = {
      {"\x61\x62", "\x61\x62\x63", -1},
      {"\x62", "\x61\x62\x63", 1},
      {"\x80", "\x7F", 1},
      {"abc", "abc", 0},
      {"", "", 0},
      {"", "\0"s, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.a) + " / " + hex(c.b));
    EXPECT_EQ(call(bytes(c.a), u"oncompare", {bytes(c.b)}), i(c.expected));
  }
}

TEST_F(BytesTest, CompressWritesTheLengthAndAZlibStream) {
  std::string text;
  for (int k = 0; k < 3000; ++k) text += "line " + std::to_string(k % 17) + "\n";
  for (const std::string& data : {""s, "a"s, text}) {
    SCOPED_TRACE(data.size());
    protean self = bytes(data);
    const std::string packed = result(self, u"compress");
    ASSERT_GE(packed.size(), 4u);
    // The first four bytes hold the uncompressed length, highest byte first. Going through uint8_t
    // keeps a byte of 80 or more from being sign-extended into the others.
    const uint32_t declared =
        uint32_t(uint8_t(packed[0])) << 24 | uint8_t(packed[1]) << 16 | uint8_t(packed[2]) << 8 | uint8_t(packed[3]);
    EXPECT_EQ(declared, data.size());
    // The stream is what zlib's one-call compression makes.
    std::string expected(compressBound(data.size()), '\0');
    // compress reads this as the room available and overwrites it with the length it really wrote,
    // which is why the string is shortened afterwards.
    uLongf size = expected.size();
    compress(reinterpret_cast<Bytef*>(expected.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             data.size());
    expected.resize(size);
    // The equality is byte for byte, so the native must compress with the same settings as zlib's
    // one-call function, its default level included.
    EXPECT_EQ(packed.substr(4), expected);
    EXPECT_EQ(content(self), data);
    EXPECT_EQ(result(bytes(packed), u"uncompress"), data);
  }
}

TEST_F(BytesTest, UncompressFailsUnlessTheStreamHoldsExactlyTheDeclaredLength) {
  const std::string packed = content(call(bytes("hello hello hello"), u"compress"));
  // Replaces only the length header and leaves the stream intact. The text is 17 bytes long, so 16
  // and 18 miss it by one on either side.
  auto withLength = [&](uint32_t n) {
    std::string s = packed;
    // Writes the highest byte first, matching the header: for 16 the bytes are 00 00 00 10.
    for (int k = 0; k < 4; ++k) s[k] = static_cast<char>(n >> (24 - 8 * k));
    return s;
  };
  // The shortened stream loses three of the four checksum bytes that end a zlib stream, so the
  // text itself is all there and the failure must come from the incomplete end. 0x40000000 is
  // 1073741824, just 4 above the maximum.
  for (const std::string& bad : {
           "\0\0\0"s,                            // shorter than the header
           withLength(16), withLength(18),       // the stream is longer, or shorter
           packed.substr(0, packed.size() - 3),  // cut off
           withLength(0x40000000),               // beyond the largest bytes
           "\0\0\0\5garbage"s,                   // not a zlib stream
       }) {
    SCOPED_TRACE(hex(bad));
    protean self = bytes(bad);
    call(self, u"uncompress");
    expectFailure("uncompress failed");
    EXPECT_EQ(content(self), bad);
  }
}

}  // namespace
