// Integer conversions: the creators from text and decimals, asString with
// its checks and bounds, bytes, the byte-order conversions, hash and
// dereferencepointer.
#include <cmath>
#include <limits>

#include "tests/unit/runtime/types/integer_test_support.h"

namespace {

// Checks what goes into an integer and what comes out: text and decimals read in, formatted text,
// bytes and swapped byte orders given out, and memory read through an address. Tables pair each
// input with the expected value and, where an integer comes back, its representation, an inline
// word up to a limit and a heap object past it. A failing call is checked straight after it is
// made, by code and message. The byte tests expect a little-endian host.
class IntegerFormatTest : public NumberTest {
 protected:
  // Passes the three pieces on unchecked, so that malformed ones reach the native's own checks.
  // The width piece also carries a precision after a point, as in "6.3".
  protean asString(protean self, const char16_t* flags, const std::u16string& width, const char16_t* conversion) {
    return call(self, u"asString", {str(flags), str(width), str(conversion)});
  }
};

// Reading takes an optional sign, then digits up to the first character the base does not have.
// Spaces are skipped, even between digits. Base 0 goes by the prefix, so "017" is octal 15. In
// base 62 capitals come before small letters: "Zz" is 35 * 62 + 61 = 2231.
TEST_F(IntegerFormatTest, FromString) {
  struct Case {
    std::u16string text;
    int64_t base;
    std::string expected;
    Rep rep;
  } cases[] = {
      {u"12abc", 10, "12", Rep::kInline},
      {u"-12x", 10, "-12", Rep::kInline},
      {u"+12", 10, "12", Rep::kInline},
      {u"abc", 10, "0", Rep::kInline},
      {u"", 10, "0", Rep::kInline},
      {u"-", 10, "0", Rep::kInline},
      {u" 42", 10, "42", Rep::kInline},
      {u"4 2", 10, "42", Rep::kInline},
      {u"0x1f", 0, "31", Rep::kInline},
      {u"0b101", 0, "5", Rep::kInline},
      {u"017", 0, "15", Rep::kInline},
      {u"ff", 16, "255", Rep::kInline},
      {u"Zz", 62, "2231", Rep::kInline},
      {u"12", 99, "0", Rep::kInline},
      {u"12", 1, "0", Rep::kInline},
      {u"12", -10, "0", Rep::kInline},
      {u"562949953421310", 10, "562949953421310", Rep::kInline},
      {u"562949953421311", 10, "562949953421311", Rep::kHeap},
      {u"123456789012345678901234567890", 10, "123456789012345678901234567890", Rep::kHeap},
      // A character beyond ASCII is no digit or space, whatever its low 8 bits.
      {u"\u0131\u0132", 10, "0", Rep::kInline},
      {u"4\u20092", 10, "4", Rep::kInline},
      {u"\u0166\u0166", 16, "0", Rep::kInline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ascii(c.text) + " base " + std::to_string(c.base));
    protean result = callUnbound(u"integer", {str(c.text), v(std::to_string(c.base))});
    // Text without a digit and a base out of range answer 0; neither is a failure.
    expectNoFailure();
    expectInteger(result, c.expected, c.rep);
  }
}

// 0.49999999999999994 is the double just below one half: adding 0.5 and truncating would give 1.
// With 2^52 + 1 the sum falls between two doubles and would go to 2^52 + 2.
TEST_F(IntegerFormatTest, FromDecimalRoundsHalfAwayFromZero) {
  struct Case {
    double d;
    std::string expected;
    Rep rep;
  } cases[] = {
      {2.5, "3", Rep::kInline},
      {-2.5, "-3", Rep::kInline},
      {2.49, "2", Rep::kInline},
      {0.49999999999999994, "0", Rep::kInline},
      {-0.49999999999999994, "0", Rep::kInline},
      {0x1p52 + 1, pow2(52, 1), Rep::kHeap},
      {-(0x1p52 + 1), neg(pow2(52, 1)), Rep::kHeap},
      {-0.0, "0", Rep::kInline},
      {1e20, "100000000000000000000", Rep::kHeap},
      {-0x1p70, neg(pow2(70)), Rep::kHeap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    expectInteger(callUnbound(u"integer", {vessa_box_decimal(c.d)}), c.expected, c.rep);
  }
  callUnbound(u"integer", {vessa_box_decimal(std::nan(""))});
  expectFailure(-1, "Can not convert NaN into an integer");
  callUnbound(u"integer", {vessa_box_decimal(-std::numeric_limits<double>::infinity())});
  expectFailure(-1, "Can not convert Inf into an integer");
}

// The words themselves are compared, so the answer has to be the inline 0.
TEST_F(IntegerFormatTest, CreatorWithoutArguments) { EXPECT_EQ(callUnbound(u"integer", {}), vessa_box_int(0)); }

// Rows with "h:" put a small value on the heap, which holds both representations to the same
// output. In "6.3" the precision applies first: 5 becomes "005" and is then padded to six places.
TEST_F(IntegerFormatTest, AsString) {
  std::string seventy = pow2(70);
  struct Case {
    std::string self;
    const char16_t* flags;
    std::u16string width;
    const char16_t* conversion;
    std::string expected;
  } cases[] = {
      {"255", u"", u"", u"x", "ff"},
      {"255", u"#", u"", u"X", "0XFF"},
      {"5", u"0", u"3", u"d", "005"},
      {"-5", u"+", u"", u"d", "-5"},
      {"5", u"+", u"", u"d", "+5"},
      {"5", u"-", u"4", u"i", "5   "},
      {"5", u"", u"6.3", u"d", "   005"},
      {"8", u"#", u"", u"o", "010"},
      {"1234567", u"'", u"", u"d", "1234567"},  // the default locale groups nothing
      {seventy, u"", u"", u"d", "1180591620717411303424"},
      {"h:255", u"#", u"", u"X", "0XFF"},
      {"h:5", u"0", u"3", u"d", "005"},
      // C drops the 0 flag beside "-" and with a precision; so do heap integers.
      {"h:255", u"-0", u"6", u"d", "255   "},
      {"h:255", u"-", u"06", u"d", "255   "},
      {"h:255", u"0", u"6.4", u"d", "  0255"},
      {"255", u"-0", u"6", u"d", "255   "},
      {"255", u"0", u"6.4", u"d", "  0255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self + " " + ascii(c.flags) + "|" + ascii(c.width) + "|" + ascii(c.conversion));
    EXPECT_EQ(textOf(asString(v(c.self), c.flags, c.width, c.conversion)), c.expected);
    expectNoFailure();
  }
}

TEST_F(IntegerFormatTest, AsStringLengths) {
  // Inline output is cut at 255 bytes; a heap integer keeps every digit and
  // every byte of its field.
  EXPECT_EQ(textOf(asString(v("7"), u"", u"4096", u"d")).size(), 255u);
  std::string hundredDigits(100, '9');
  // 300 digits, more than the 255 bytes at which inline output is cut.
  std::string big = hundredDigits + hundredDigits + hundredDigits;
  EXPECT_EQ(textOf(asString(v(big), u"", u"", u"d")), big);
  std::string padded = textOf(asString(v(big), u"", u"4096", u"d"));
  EXPECT_EQ(padded.size(), 4096u);
  EXPECT_EQ(padded.substr(4096 - 300), big);
}

// Each row spoils one piece and leaves the others valid, so the message shows which check refused
// it. The first point ends the width, which makes "2.3" the faulty precision of "1.2.3". The width
// of 23 nines is past 64 bits and must be refused as too large, not wrapped.
TEST_F(IntegerFormatTest, AsStringRejectsMalformedPieces) {
  struct Case {
    const char16_t* flags;
    std::u16string width;
    const char16_t* conversion;
    const char* message;
  } cases[] = {
      {u"x", u"", u"d", "Flags can contain only: \"0-+ #'\""},
      {u"\u00e9", u"", u"d", "Flags can contain only: \"0-+ #'\""},
      {u"", u"5a", u"d", "Width can contain only digits and one point"},
      {u"", u"-5", u"d", "Width can contain only digits and one point"},
      {u"", u"1.2.3", u"d", "Precision can contain only digits"},
      {u"", u"4097", u"d", "Width can be at most 4096"},
      {u"", u"99999999999999999999999", u"d", "Width can be at most 4096"},
      {u"", u"5.4097", u"d", "Precision can be at most 4096"},
      {u"", u"", u"s", "Formatting type must be one of: d, i, o, u, x, X"},
      {u"", u"", u"", "Formatting type must be one of: d, i, o, u, x, X"},
      {u"", u"", u"dd", "Formatting type must be one of: d, i, o, u, x, X"},
  };
  for (protean self : {v("5"), v(pow2(70))}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(ascii(c.flags) + "|" + ascii(c.width) + "|" + ascii(c.conversion));
      asString(self, c.flags, c.width, c.conversion);
      expectFailure(-1, c.message);
    }
  }
  // 4096 itself is allowed for both numbers; the inline result is still cut.
  EXPECT_EQ(textOf(asString(v("5"), u"", u"4096.4096", u"d")).size(), 255u);
}

TEST_F(IntegerFormatTest, Bytes) {
  using B = std::vector<uint8_t>;
  EXPECT_EQ(bytesOf(call(v("1"), u"bytes", {})), (B{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytesOf(call(v("-1"), u"bytes", {})), B(8, 0xFF));
  // Bit 60 is bit 4 of the eighth byte (60 - 56), hence 0x10 at the end.
  EXPECT_EQ(bytesOf(call(v(pow2(60)), u"bytes", {})), (B{0, 0, 0, 0, 0, 0, 0, 0x10}));
}

// The 16 and 32 bit conversions use the low bits and answer unsigned, so -1 gives 65535. The 64
// bit ones answer signed: 128 moves its 0x80 to the top byte, which is -2^63.
TEST_F(IntegerFormatTest, ByteOrder) {
  expectResults({
      {"4660", u"hosttonet16", {}, "13330", Rep::kInline},  // 0x1234 -> 0x3412
      {"-1", u"hosttonet16", {}, "65535", Rep::kInline},
      {"4660", u"nettohost16", {}, "13330", Rep::kInline},
      {"16909060", u"hosttonet32", {}, "67305985", Rep::kInline},  // 01 02 03 04 -> 04 03 02 01
      {"16909060", u"nettohost32", {}, "67305985", Rep::kInline},
      {"-1", u"hosttonet32", {}, "4294967295", Rep::kInline},
      {"1", u"hosttonet64", {}, pow2(56), Rep::kHeap},
      {"2", u"nettohost64", {}, pow2(57), Rep::kHeap},
      {"256", u"nettohost64", {}, pow2(48), Rep::kInline},
      {"128", u"nettohost64", {}, neg(pow2(63)), Rep::kHeap},
  });
  for (const std::string& x :
       {std::string("0"), std::string("-2"), std::string("123456789"), pow2(62), neg(pow2(63)), pow2(63, -1)}) {
    SCOPED_TRACE(x);
    expectInteger(call(call(v(x), u"hosttonet64", {}), u"nettohost64", {}), x, Rep::kEither);
  }
}

TEST_F(IntegerFormatTest, HashIsTheValueItself) {
  // Equal words mean that the heap integer answers itself, not an equal copy.
  for (protean x : {v("42"), v(pow2(70))}) EXPECT_EQ(call(x, u"hash", {}), x);
}

TEST_F(IntegerFormatTest, DereferencePointer) {
  // Every size reads -2 from these bytes only if the value read is sign-extended: FE alone is
  // already -2.
  int64_t cell = -2;  // bytes FE FF FF FF FF FF FF FF
  protean address = MakeIntProtean(h.slot(), static_cast<int64_t>(reinterpret_cast<uintptr_t>(&cell)));
  h.keep(address);
  for (int64_t size : {1, 2, 4, 8}) {
    SCOPED_TRACE(size);
    expectInteger(call(address, u"dereferencepointer", {v(std::to_string(size))}), "-2", Rep::kInline);
  }
  // The size is valid here, so it is the zero address that is refused.
  call(v("0"), u"dereferencepointer", {v("1")});
  expectFailure(-1, "Can not dereference zero");
  call(address, u"dereferencepointer", {v("16")});
  expectFailure(-1, "Dereference size was invalid. Valid values are 1, 2, 4 and 8.");
}

}  // namespace
