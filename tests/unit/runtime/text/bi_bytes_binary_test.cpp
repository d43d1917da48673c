// Binary values in bytes: the imports append little-endian integers and raw
// memory, the exports read them at the marker, and a failed export or
// marker change leaves buffer and marker as they were.
#include <limits>
#include <string>
#include <vector>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/types/bi_integer.h"
#include "tests/unit/runtime/text/bytes_test_support.h"

namespace {

using namespace std::string_literals;

// Drives the native methods of a bytes object that move binary data in and out. Imports add to the
// end of the buffer and leave the marker alone, while exports read at the marker and move it past
// what they read, so the two work at independent positions in one object. Tests often write the
// marker field directly, because the marker= method accepts only offsets of bytes that exist.
// After a refused call, they check the failure text and the unchanged marker or content.
class BytesBinaryTest : public BytesNativesTest {
 protected:
  // Builds the integer from base-10 text, so a test can pass a value such as 2^60 that goes down
  // the heap-integer path instead of the inline one.
  protean big(const std::string& decimal) {
    return h.keep(prim_alloc_reified_integer64_chars(h.slot(), decimal.c_str(), 10));
  }
  // An integer result in decimal, whichever way it is held.
  static std::string integerText(protean w) {
    // Export results may come back inline or on the heap depending on their size, so comparing
    // decimal text lets one table hold both -1 and 18446744073709551615.
    if (vessa_is_inline_int(w)) return std::to_string(vessa_unbox_int(w));
    // The longest values printed here, 2^64 - 1 and -2^63, take 20 characters, so 32 leaves room
    // for the terminator.
    char buffer[32];
    IntegerOperand value(heapInteger(w));
    gmp_snprintf(buffer, sizeof buffer, "%Zd", static_cast<mpz_srcptr>(value));
    return buffer;
  }
};

// A value wider than the import is cut to its low bits: 0x1234 as 8 bits appends 34, and
// 0x1FFFFFFFF as 32 bits appends four FF bytes. Negative values go in as two's complement, so -2
// as 16 bits gives FE FF.
TEST_F(BytesBinaryTest, ImportsAppendLittleEndian) {
  struct Case {
    const char16_t* method;
    protean value;
    // Expected bytes that contain zeros need the s suffix, because a plain literal converted to
    // std::string ends at its first zero.
    std::string appended;
  } cases[] = {
      {u"import8bits", i(-1), "\xFF"},
      {u"import8bits", i(0x1234), "\x34"},
      {u"import16bits", i(0x1234), "\x34\x12"},
      {u"import16bits", i(-2), "\xFE\xFF"},
      {u"import32bits", i(0x12345678), "\x78\x56\x34\x12"},
      {u"import32bits", i(0x1FFFFFFFF), "\xFF\xFF\xFF\xFF"},
      {u"import64bits", i(int64_t(1) << 48), "\0\0\0\0\0\0\x01\0"s},
      {u"import64bits", i(-2), "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.appended));
    protean b = bytes("ab");
    // With the marker in the middle of "ab", an import that wrote at the marker would show up as
    // wrong content, and one that advanced it would fail the last check.
    as_object<vessa_bytes>(b)->marker = 1;
    EXPECT_EQ(call(b, c.method, {c.value}), voidWord());
    EXPECT_EQ(hex(content(b)), hex("ab" + c.appended));
    EXPECT_EQ(marker(b), 1);
  }
  protean b = bytes("");
  call(b, u"import64bits", {big("1152921504606846976")});  // 2^60, a heap integer
  // 2^60 is 0x1000000000000000, so the lowest seven bytes are zero and 10 comes last.
  EXPECT_EQ(hex(content(b)), "0000000000000010");
}

TEST_F(BytesBinaryTest, SixteenBitsRoundTripAndThenRunOut) {
  protean b = bytes("");
  call(b, u"import16bits", {i(0x1234)});
  EXPECT_EQ(result(b, u"encodehex"), "3412");
  // The bytes 34 12 read back as 0x1234, which is 4660, and the marker moves to 2, the end of the
  // buffer.
  EXPECT_EQ(call(b, u"export16bits"), i(4660));
  EXPECT_EQ(marker(b), 2);
  // At marker 2 of 2 no bytes remain, so this read fails and must not move the marker any further.
  call(b, u"export16bits");
  expectFailure("Buffer was not large enough to return 16 bits");
  EXPECT_EQ(marker(b), 2);
}

// The same bytes are read through both variants of a width. For example, 00 80 is 0x8000, giving
// 32768 unsigned and -32768 signed. An unsigned 64-bit export of eight FF bytes exceeds int64_t,
// so the expected values are kept as text.
TEST_F(BytesBinaryTest, ExportsExtendBySignedness) {
  struct Case {
    std::string data;
    const char16_t* method;
    std::string value;
  } cases[] = {
      {"\xFF", u"export8bits", "255"},
      {"\xFF", u"exportsigned8bits", "-1"},
      {"\x00\x80"s, u"export16bits", "32768"},
      {"\x00\x80"s, u"exportsigned16bits", "-32768"},
      {"\xFF\xFF\xFF\xFF", u"export32bits", "4294967295"},
      {"\xFF\xFF\xFF\xFF", u"exportsigned32bits", "-1"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", u"export64bits", "18446744073709551615"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", u"exportsigned64bits", "-1"},
      {"\0\0\0\0\0\0\0\x80"s, u"exportsigned64bits", "-9223372036854775808"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", u"export64bits", "9223372036854775807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.data));
    protean b = bytes(c.data);
    EXPECT_EQ(integerText(call(b, c.method)), c.value);
    // Each case holds exactly as many bytes as its method reads, so a successful export ends at
    // the end of the data.
    EXPECT_EQ(marker(b), static_cast<int64_t>(c.data.size()));
  }
}

TEST_F(BytesBinaryTest, ShortExportsFailWithTheirWidth) {
  struct Case {
    const char16_t* method;
    size_t width;
    const char* message;
  } cases[] = {
      {u"export8bits", 1, "Buffer was not large enough to return 8 bits"},
      {u"exportsigned8bits", 1, "Buffer was not large enough to return 8 bits"},
      {u"export16bits", 2, "Buffer was not large enough to return 16 bits"},
      {u"exportsigned16bits", 2, "Buffer was not large enough to return 16 bits"},
      {u"export32bits", 4, "Buffer was not large enough to return 32 bits"},
      {u"exportsigned32bits", 4, "Buffer was not large enough to return 32 bits"},
      {u"export64bits", 8, "Buffer was not large enough to return 64 bits"},
      {u"exportsigned64bits", 8, "Buffer was not large enough to return 64 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The buffer is as long as the read is wide, but starting at offset 1 leaves it one byte
    // short. For 32 bits that means 4 bytes with 3 left. This catches a check that compares the
    // width with the whole size and ignores the marker.
    protean b = bytes(std::string(c.width, 'x'));
    as_object<vessa_bytes>(b)->marker = 1;
    call(b, c.method);
    expectFailure(c.message);
    EXPECT_EQ(marker(b), 1);
    // One more byte makes room, and the read starts at the same offset.
    call(b, u"import8bits", {i(7)});
    call(b, c.method);
    expectNoFailure();
    // The added byte makes the size width + 1, and the read from offset 1 uses it up: a 32-bit
    // export ends at 5.
    EXPECT_EQ(marker(b), static_cast<int64_t>(c.width) + 1);
  }
}

TEST_F(BytesBinaryTest, AfterRemoveTheMarkerWaitsForItsOffset) {
  protean b = bytes("abcd");
  call(b, u"marker=", {i(2)});
  // Emptying the buffer leaves the marker at 2, now beyond the end.
  call(b, u"remove");
  call(b, u"export8bits");
  expectFailure("Buffer was not large enough to return 8 bits");
  // Even a request for zero bytes fails while the marker lies past the end, whereas zero bytes
  // with the marker exactly at the end succeed.
  call(b, u"exportbytes", {i(0)});
  expectFailure("Buffer was not large enough to return the requested bytes");
  // Three new bytes occupy offsets 0 to 2, so the waiting marker at 2 lands on 'z' and the next
  // read takes that one, not 'x'.
  call(b, u"importbytes", {bytes("xyz")});
  EXPECT_EQ(call(b, u"export8bits"), i('z'));
}

TEST_F(BytesBinaryTest, ExportBytes) {
  protean b = bytes("abcdef");
  call(b, u"marker=", {i(1)});
  EXPECT_EQ(result(b, u"exportbytes", {i(3)}), "bcd");
  EXPECT_EQ(marker(b), 4);
  // Offset 4 plus 3 would reach 7 in a 6-byte buffer. The export hands out all it was asked for or
  // nothing, so "ef" remains for the later read of 2.
  call(b, u"exportbytes", {i(3)});
  expectFailure("Buffer was not large enough to return the requested bytes");
  call(b, u"exportbytes", {i(-1)});
  expectFailure("Invalid export bytes count");
  EXPECT_EQ(marker(b), 4);
  EXPECT_EQ(result(b, u"exportbytes", {i(2)}), "ef");
  EXPECT_EQ(result(b, u"exportbytes", {i(0)}), "");
  EXPECT_EQ(marker(b), 6);
}

// Accepted offsets run from 0 to size - 1. An export can leave the marker equal to the size, but
// setting it there is refused, so 3 fails for "abc" and even 0 fails for an empty buffer.
TEST_F(BytesBinaryTest, MarkerCanOnlyBeSetToAnExistingByte) {
  struct Case {
    std::string data;
    int64_t to;
    const char* message;
  } cases[] = {
      {"", 0, "The marker was larger than maximum"},
      {"abc", -1, "The marker was less than zero"},
      {"abc", 3, "The marker was larger than maximum"},
      {"abc", 2, nullptr},
      {"abc", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    protean b = bytes(c.data);
    // A starting value that differs from each target in the table shows whether a refused change
    // left the marker alone.
    as_object<vessa_bytes>(b)->marker = 1;
    protean r = call(b, u"marker=", {i(c.to)});
    if (c.message) {
      expectFailure(c.message);
      EXPECT_EQ(marker(b), 1);
    } else {
      EXPECT_EQ(r, i(c.to));
      EXPECT_EQ(call(b, u"marker"), i(c.to));
    }
  }
}

TEST_F(BytesBinaryTest, ImportPointerTakesFull64BitAddressesAndLengths) {
  // Static storage keeps the address valid for as long as the test uses it as a plain number.
  static const char data[] = "pointed-at memory";
  const auto address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(data));
  // The address lies above 2^32, so its low 32 bits would not do.
  ASSERT_GT(address, int64_t{0xFFFFFFFF});
  protean b = bytes("<");
  call(b, u"importpointer", {MakeIntProtean(h.slot(), address), i(7)});
  expectNoFailure();
  EXPECT_EQ(content(b), "<pointed");
  // Address zero is accepted when the length is zero, as nothing has to be read. The same address
  // with length 4 is refused further down.
  call(b, u"importpointer", {i(0), i(0)});
  expectNoFailure();
  call(b, u"importpointer", {MakeIntProtean(h.slot(), address), i(-1)});
  expectFailure("The pointer length was less than zero");
  call(b, u"importpointer", {i(0), i(4)});
  expectFailure("Can not import from address zero");
  // The low 32 bits of this length are zero, so cutting it to 32 bits would turn the call into an
  // empty import that succeeds. The failure shows that the full length is compared with the
  // maximum.
  call(b, u"importpointer", {MakeIntProtean(h.slot(), address), i(int64_t(1) << 32)});
  expectFailure("The bytes would be longer than the maximum of 1073741820");
  EXPECT_EQ(content(b), "<pointed");
}

}  // namespace
