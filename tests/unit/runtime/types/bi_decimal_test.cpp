// The decimal natives, called through dispatch.
#include "runtime/types/bi_decimal.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/unit/runtime/types/integer_test_support.h"

namespace {

// Checks the decimal natives against exact doubles, boxed words, strings and failure messages.
// Most tests are tables whose rows are boxed, sent through `call` or `callUnbound` and compared
// after unboxing; where NaN can occur the boxed words are compared instead, since NaN never equals
// itself. The hash test alone hands its native directly to the harness. Integers are written as
// strings for `v`, which lets a row hold values far beyond 64 bits.
constexpr double kInf = std::numeric_limits<double>::infinity();

class DecimalTest : public NumberTest {
 protected:
  static protean d(double x) { return vessa_box_decimal(x); }
  // An ASSERT cannot be used in a function that returns a value, so a wrong kind is reported here
  // and the test goes on.
  static double value(protean w) {
    EXPECT_TRUE(vessa_is_decimal(w));
    return vessa_unbox_decimal(w);
  }
  protean asString(double self, const char16_t* flags, const char16_t* precision, const char16_t* conversion) {
    return call(d(self), u"asString", {str(flags), str(precision), str(conversion)});
  }
};

TEST_F(DecimalTest, Arithmetic) {
  // `%` keeps the sign of the left operand: -7.5 % 2 is -1.5. `remainder` rounds the quotient to
  // the nearest integer: 5/3 becomes 2, and 5 - 6 is -1. `scalb` multiplies by a power of two: 3 *
  // 2^2 = 12.
  struct Case {
    double self;
    const char16_t* op;
    double other;
    double expected;
  } cases[] = {
      {1.5, u"+", 2.25, 3.75},    {1.5, u"-", 2.25, -0.75},       {1.5, u"*", -2.0, -3.0},
      {1.0, u"/", 4.0, 0.25},     {1.0, u"/", 0.0, kInf},         {-1.0, u"/", 0.0, -kInf},
      {7.5, u"%", 2.0, 1.5},      {-7.5, u"%", 2.0, -1.5},        {2.0, u"pow", 10.0, 1024.0},
      {3.0, u"hypot", 4.0, 5.0},  {1.0, u"atan2", 1.0, M_PI_4},   {1.0, u"nextafter", 2.0, 1.0 + 0x1p-52},
      {3.0, u"scalb", 2.0, 12.0}, {5.0, u"remainder", 3.0, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.self << " " << ascii(c.op) << " " << c.other);
    EXPECT_EQ(value(call(d(c.self), c.op, {d(c.other)})), c.expected);
  }
}

TEST_F(DecimalTest, NaNResultsAreCanonical) {
  for (protean result : {call(d(0.0), u"/", {d(0.0)}), call(d(-1.0), u"sqrt", {}), call(d(kInf), u"-", {d(kInf)}),
                         call(d(2.0), u"acos", {})}) {
    // Compares the whole word: each way of making a NaN must end in the same bit pattern.
    EXPECT_EQ(result, VESSA_CANONICAL_NAN);
    EXPECT_EQ(call(result, u"isnan", {}), object_word(global_true_proto));
  }
  EXPECT_EQ(call(d(1.0), u"isnan", {}), object_word(global_false_proto));
}

TEST_F(DecimalTest, LibmFunctionsKeepTheirMeaning) {
  // `rint` sends ties to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. `gamma` answers the
  // logarithm of the gamma function: for 5 that is log(4!) = log(24).
  struct Case {
    const char16_t* name;
    double self;
    double expected;
  } cases[] = {
      {u"floor", -2.5, -3.0},
      {u"ceil", -2.5, -2.0},
      {u"abs", -2.5, 2.5},
      {u"rint", 2.5, 2.0},
      {u"rint", 3.5, 4.0},
      {u"sqrt", 9.0, 3.0},
      {u"log10", 1000.0, 3.0},
      {u"logb", 8.0, 3.0},
      {u"j0", 0.0, 1.0},
      {u"log", 0.0, -kInf},
      {u"gamma", 5.0, std::log(24.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ascii(c.name));
    // libm answers within a few units in the last place.
    EXPECT_DOUBLE_EQ(value(call(d(c.self), c.name, {})), c.expected);
  }
  EXPECT_EQ(value(call(d(1.0), u"ldexp", {v("10")})), 1024.0);
  EXPECT_EQ(value(call(d(1.0), u"ldexp", {v(pow2(32, -2))})), 0.25);  // the low 32 bits: -2
  // Unlike `logb`, which answers a decimal, `ilogb` answers an integer.
  EXPECT_EQ(call(d(8.0), u"ilogb", {}), vessa_box_int(3));
}

// Every libm method answers its own function's double, NaN rule applied;
// the operands are read at run time so that the compiler cannot fold the
// expected values with its own arithmetic.
TEST_F(DecimalTest, EveryLibmMethodCallsItsFunction) {
  volatile double x = 0.75, y = 1.5;
  // The pointer's type selects the double version where a name is overloaded.
  struct Unary {
    const char16_t* name;
    double (*f)(double);
  } unary[] = {
      {u"acos", acos},   {u"asin", asin},     {u"atan", atan}, {u"ceil", ceil},    {u"cos", cos},
      {u"cosh", cosh},   {u"exp", exp},       {u"fabs", fabs}, {u"floor", floor},  {u"log", log},
      {u"log10", log10}, {u"sin", sin},       {u"sinh", sinh}, {u"sqrt", sqrt},    {u"tan", tan},
      {u"tanh", tanh},   {u"erf", erf},       {u"erfc", erfc}, {u"gamma", lgamma}, {u"j0", j0},
      {u"j1", j1},       {u"lgamma", lgamma}, {u"y0", y0},     {u"y1", y1},        {u"acosh", acosh},
      {u"asinh", asinh}, {u"atanh", atanh},   {u"cbrt", cbrt}, {u"expm1", expm1},  {u"log1p", log1p},
      {u"logb", logb},   {u"rint", rint},     {u"abs", fabs},
  };
  for (const Unary& u : unary) {
    SCOPED_TRACE(ascii(u.name));
    // Both sides are boxed, so a NaN from the function, as `acosh` gives for 0.75, still compares
    // equal.
    EXPECT_EQ(call(d(x), u.name, {}), vessa_box_decimal(u.f(x)));
  }
  struct Binary {
    const char16_t* name;
    double (*f)(double, double);
  } binary[] = {
      {u"%", fmod},      {u"atan2", atan2},         {u"pow", pow}, {u"hypot", hypot}, {u"nextafter", nextafter},
      {u"scalb", scalb}, {u"remainder", remainder},
  };
  for (const Binary& b : binary) {
    SCOPED_TRACE(ascii(b.name));
    EXPECT_EQ(call(d(x), b.name, {d(y)}), vessa_box_decimal(b.f(x, y)));
  }
  EXPECT_EQ(call(d(x), u"acosh", {}), VESSA_CANONICAL_NAN);  // outside its domain
  // The order is the argument and the receiver is the point, the reverse of how the C function
  // lists them only in appearance: `jn(3, y)`.
  EXPECT_EQ(call(d(y), u"jn", {v("3")}), vessa_box_decimal(jn(3, y)));
  EXPECT_EQ(call(d(y), u"yn", {v("2")}), vessa_box_decimal(yn(2, y)));
}

TEST_F(DecimalTest, FrexpAndModfArePairs) {
  // 8 = 0.5 * 2^4: the fraction comes first, as a decimal, then the exponent as an integer.
  protean f = call(d(8.0), u"frexp", {});
  EXPECT_EQ(as_object<pair>(f)->first, d(0.5));
  EXPECT_EQ(as_object<pair>(f)->second, vessa_box_int(4));
  // Fraction first, then the whole part, and both keep the sign: -0.5 + -2.0 = -2.5.
  protean m = call(d(-2.5), u"modf", {});
  EXPECT_EQ(as_object<pair>(m)->first, d(-0.5));
  EXPECT_EQ(as_object<pair>(m)->second, d(-2.0));
}

// The comparison has a tolerance: a neighbour one unit in the last place away (2^-52 at 1.0)
// counts as equal, while four units (2^-50) already count as less.
TEST_F(DecimalTest, OnCompareUsesFcmp) {
  EXPECT_EQ(call(d(1.0), u"oncompare", {d(1.0 + 0x1p-52)}), vessa_box_int(0));
  EXPECT_EQ(call(d(1.0), u"oncompare", {d(1.0 + 0x1p-50)}), vessa_box_int(-1));
  EXPECT_EQ(call(d(2.0), u"oncompare", {d(1.0)}), vessa_box_int(1));
}

TEST_F(DecimalTest, Bytes) {
  // Lowest byte first: 1.0 has the bits 0x3FF0000000000000.
  EXPECT_EQ(bytesOf(call(d(1.0), u"bytes", {})), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

TEST_F(DecimalTest, Creators) {
  // Leading spaces are skipped and the number ends at the first character that does not fit; with
  // no number the result is 0. The low 8 bits of U+0132 are 0x32, the digit 2, so cutting
  // characters to bytes would turn the last two rows into 2.5 and 72.5.
  struct Case {
    std::u16string text;
    double expected;
  } texts[] = {
      {u"  1.5e3xyz", 1500.0}, {u"abc", 0.0},  {u"", 0.0},
      {u"-0x1p4", -16.0},      {u"inf", kInf}, {u"\u0132.5", 0.0},
      {u"7\u0132.5", 7.0},  // a character beyond ASCII ends the number, whatever its low 8 bits
  };
  for (const Case& c : texts) {
    SCOPED_TRACE(ascii(c.text));
    EXPECT_EQ(value(callUnbound(u"decimal", {str(c.text)})), c.expected);
  }
  EXPECT_EQ(callUnbound(u"decimal", {str(u"nan")}), VESSA_CANONICAL_NAN);
  EXPECT_EQ(callUnbound(u"decimal", {d(2.5)}), d(2.5));
  EXPECT_EQ(callUnbound(u"decimal", {}), d(0.0));
}

TEST_F(DecimalTest, FromIntegerIsTheNearestDouble) {
  // Doubles from 2^64 up to 2^65 lie 2^12 = 4096 apart, so 2^64 + 2048 is exactly halfway and 2049
  // is just past it. 2^1100 is beyond the largest double and becomes infinity.
  struct Case {
    std::string integer;
    double expected;
  } cases[] = {
      {"-7", -7.0},
      {pow2(60), 0x1p60},
      {"h:5", 5.0},
      {pow2(63), 0x1p63},
      {neg(pow2(64)), -0x1p64},
      {pow2(70), 0x1p70},
      {pow2(64, 2048), 0x1p64},           // a tie goes to the even neighbour
      {pow2(64, 2049), 0x1p64 + 0x1p12},  // a bit below the tie rounds up
      {neg(pow2(200, 1)), -0x1p200},
      {pow2(1100), kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.integer);
    EXPECT_EQ(value(callUnbound(u"decimal", {v(c.integer)})), c.expected);
  }
}

TEST_F(DecimalTest, AsString) {
  // An empty precision gives the usual six digits. With `#` the point stays even when no digits
  // follow: 1.5 rounds to "2.". Only the first conversion letter formats; in "fe" the e is
  // appended as plain text.
  struct Case {
    double self;
    const char16_t *flags, *precision, *conversion;
    std::string expected;
  } cases[] = {
      {2.0, u"", u"3", u"f", "2.000"},      {2.0, u"+", u"", u"e", "+2.000000e+00"},
      {2.0, u"", u"", u"g", "2"},           {1.5, u"#", u"0", u"f", "2."},
      {2.0, u"", u"3", u"fe", "2.000e"},    {-1.5, u"", u"2", u"E", "-1.50E+00"},
      {1234.5, u"'", u"1", u"f", "1234.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ascii(c.flags) + "|" + ascii(c.precision) + "|" + ascii(c.conversion));
    EXPECT_EQ(textOf(asString(c.self, c.flags, c.precision, c.conversion)), c.expected);
  }
  // Output is cut at 2047 bytes.
  EXPECT_EQ(textOf(asString(1e300, u"", u"4096", u"f")).size(), 2047u);
}

TEST_F(DecimalTest, AsStringRejectsMalformedPieces) {
  // 4097 is the first precision over the limit, and the twelve-digit one would not fit 32 bits,
  // yet gets the same message. The "f%" row shows that letters after the first are checked too.
  struct Case {
    const char16_t *flags, *precision, *conversion;
    const char* message;
  } cases[] = {
      {u"x", u"", u"f", "Flags can contain only: \"0-+ #'\""},
      {u"", u"3.", u"f", "Precision can contain only digits"},
      {u"", u"4097", u"f", "Precision can be at most 4096"},
      {u"", u"999999999999", u"f", "Precision can be at most 4096"},
      {u"", u"", u"", "Formatting type must be one of: f, g, G, e, E"},
      {u"", u"", u"d", "Formatting type must be one of: f, g, G, e, E"},
      {u"", u"", u"f%", "Formatting type must be one of: f, g, G, e, E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ascii(c.flags) + "|" + ascii(c.precision) + "|" + ascii(c.conversion));
    // The returned word is ignored; what counts is the failure the call leaves behind.
    asString(2.0, c.flags, c.precision, c.conversion);
    expectFailure(-1, c.message);
  }
}

TEST_F(DecimalTest, Hash) {
  // 0.75 and -3 = -0.75 * 2^2 have the same fraction apart from the sign and hash alike, so equal
  // hashes do not mean equal numbers. Both zeros must agree, because they compare equal.
  struct Case {
    double self;
    int64_t expected;
  } cases[] = {
      {0.0, 0}, {-0.0, 0}, {1.0, 0}, {0.75, 2147483647}, {-3.0, 2147483647}, {kInf, 4294967295}, {-kInf, 4294967295},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self);
    h.pend(d(c.self), T(u"hash"), {}, nullptr);
    EXPECT_EQ(h.run(decimal_hash), vessa_box_int(c.expected));
  }
  // NaN shares the hash of the infinities.
  h.pend(VESSA_CANONICAL_NAN, T(u"hash"), {}, nullptr);
  EXPECT_EQ(h.run(decimal_hash), vessa_box_int(4294967295));
}

}  // namespace
