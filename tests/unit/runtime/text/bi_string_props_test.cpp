// Character properties at a position: code points, categories, names, digit
// and numeric values, ICU properties by number and the class tests.
#include <cmath>
#include <string>
#include <vector>

#include "runtime/text/bi_string.h"
#include "tests/unit/runtime/text/string_test_support.h"

namespace {

using StringPropsTest = StringNativesTest;

TEST_F(StringPropsTest, IntegerAndChartype) {
  EXPECT_EQ(call(str("A"), u"integer", {i(1)}), i(65));
  // Position 2 is the smiley as a whole, so the answer is 0x1F600 and not half of a surrogate
  // pair.
  EXPECT_EQ(call(codePoints({'x', 0x1F600}), u"integer", {i(2)}), i(128512));
  // The names come without ICU's U_ prefix. An unassigned code point (0x378) and a value beyond
  // Unicode (0x110000) share one answer, while a lone surrogate has a category of its own.
  const std::vector<std::pair<int, std::string>> types = {
      {'A', "UPPERCASE_LETTER"},     {' ', "SPACE_SEPARATOR"},    {0x378, "GENERAL_OTHER_TYPES"},
      {'7', "DECIMAL_DIGIT_NUMBER"}, {0x1C5, "TITLECASE_LETTER"}, {0x20AC, "CURRENCY_SYMBOL"},
      {0xAB, "INITIAL_PUNCTUATION"}, {0xD800, "SURROGATE"},       {0x110000, "GENERAL_OTHER_TYPES"},
  };
  for (const auto& [c, name] : types) {
    SCOPED_TRACE(name);
    // The text is built from numbers because a surrogate or 0x110000 cannot be written as valid
    // UTF-8.
    EXPECT_EQ(utf8(call(codePoints({c}), u"chartype", {i(1)})), name);
  }
}

TEST_F(StringPropsTest, Names) {
  EXPECT_EQ(utf8(call(str("A"), u"charname", {i(1)})), "LATIN CAPITAL LETTER A");
  EXPECT_EQ(utf8(call(codePoints({0x1F600}), u"charname", {i(1)})), "GRINNING FACE");
  // Control characters have no name in Unicode's data, so the answer is an empty string and not a
  // failure.
  EXPECT_EQ(utf8(call(codePoints({7}), u"charname", {i(1)})), "");
  protean comment = call(str("A"), u"getisocomment", {i(1)});
  // Checks the kind of the answer before reading it: a missing comment must still be a string,
  // only an empty one.
  ASSERT_TRUE(isString(comment));
  EXPECT_EQ(utf8(comment), "");
}

TEST_F(StringPropsTest, DigitAndNumericValues) {
  EXPECT_EQ(call(str("7"), u"chardigitvalue", {i(1)}), i(7));
  // A character that is no decimal digit answers -1, which cannot be mistaken for the digit 0. The
  // Arabic-Indic seven below counts as 7 just like the ASCII one.
  EXPECT_EQ(call(str("x"), u"chardigitvalue", {i(1)}), i(-1));
  EXPECT_EQ(call(codePoints({0x667}), u"chardigitvalue", {i(1)}), i(7));
  // Letters count as digits from 10 on, so f is 15 in radix 16 but -1 in radix 10, and z is 35 in
  // radix 36. Radix 40 is beyond what ICU supports and answers -1 too. 272 keeps only 16.
  struct Row {
    const char* text;
    int64_t radix;
    int64_t value;
  } digits[] = {{"f", 16, 15}, {"f", 10, -1}, {"f", 40, -1},
                {"z", 36, 35}, {"1", 2, 1},   {"f", 256 + 16, 15}};  // the low eight bits are the radix
  for (const Row& r : digits) {
    SCOPED_TRACE(r.radix);
    EXPECT_EQ(call(str(r.text), u"digit", {i(1), i(r.radix)}), i(r.value));
  }
  // The values are decimals, as a character such as one half has no integer value.
  EXPECT_EQ(call(codePoints({0xBD}), u"getnumericvalue", {i(1)}), vessa_box_decimal(0.5));
  // ICU's U_NO_NUMERIC_VALUE is passed on unchanged for a character without a numeric value, so
  // callers have to compare with it.
  EXPECT_EQ(call(str("A"), u"getnumericvalue", {i(1)}), vessa_box_decimal(-123456789.0));
}

TEST_F(StringPropsTest, PropertiesByNumber) {
  // Fetches a constant by calling the runtime's own function of that name, so the test also covers
  // the numbers that programs pass in.
  auto constant = [&](const char16_t* name) { return h.callUnbound(T(name), {}); };
  protean space = str(" ");
  EXPECT_EQ(call(space, u"hasbinaryproperty", {i(1), constant(u"UCHAR_WHITE_SPACE")}), yes());
  EXPECT_EQ(call(str("A"), u"hasbinaryproperty", {i(1), constant(u"UCHAR_WHITE_SPACE")}), no());
  // 1 is ICU's number for an uppercase letter.
  EXPECT_EQ(call(str("A"), u"getpropertyvalue", {i(1), constant(u"UCHAR_GENERAL_CATEGORY")}), i(1));
  EXPECT_EQ(call(str("1"), u"getpropertyvalue", {i(1), constant(u"UCHAR_NUMERIC_TYPE")}), constant(u"U_NT_DECIMAL"));
  // Numbers ICU does not know, or of the wrong kind, answer 0 and false.
  for (int64_t unknown : {int64_t{999}, int64_t{1} << 40, int64_t{-7}, int64_t{0x7FFFFFFF}}) {
    SCOPED_TRACE(unknown);
    // The position is valid in these calls, so the plain answers show that a bad property number
    // is not treated as a failure.
    EXPECT_EQ(call(space, u"getpropertyvalue", {i(1), i(unknown)}), i(0));
    EXPECT_EQ(call(space, u"hasbinaryproperty", {i(1), i(unknown)}), no());
  }
  // The general category is a real property but not a binary one, so asking for it as a yes or no
  // answers false.
  EXPECT_EQ(call(space, u"hasbinaryproperty", {i(1), constant(u"UCHAR_GENERAL_CATEGORY")}), no());
}

TEST_F(StringPropsTest, ClassTests) {
  // Several rows tell similar tests apart. U+00A0 has the White_Space property but is not
  // whitespace for isWhitespace, which leaves out no-break spaces. U+0345 is a mark and U+2160 a
  // number by category, yet their derived properties make them alphabetic and uppercase.
  struct Row {
    const char16_t* method;
    int c;
    bool expected;
  } rows[] = {
      {u"isalnum", '5', true},         {u"isalnum", '-', false},       {u"isalpha", 0xE9, true},
      {u"isbase", 0x301, false},       {u"iscntrl", 7, true},          {u"isdigit", 0x667, true},
      {u"isxdigit", 'F', true},        {u"isxdigit", 'G', false},      {u"islower", 'a', true},
      {u"isprint", 7, false},          {u"isspace", '\t', true},       {u"istitle", 0x1C5, true},
      {u"ispunct", '!', true},         {u"isgraph", ' ', false},       {u"isblank", '\t', true},
      {u"isUAlphabetic", 0x345, true}, {u"isULowercase", 0xAA, true},  {u"isupper", 'A', true},
      {u"isUUppercase", 0x2160, true}, {u"isUWhiteSpace", 0xA0, true}, {u"isWhitespace", 0xA0, false},
      {u"isWhitespace", 0x2028, true}, {u"isalpha", 0x110000, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.method, r.method + std::char_traits<char16_t>::length(r.method)) + " " +
                 std::to_string(r.c));
    // Compares with the exact boolean words, so a native that answered some other non-zero value
    // would fail here.
    EXPECT_EQ(call(codePoints({r.c}), r.method, {i(1)}), r.expected ? yes() : no());
  }
}

// Every native checks its position first and leaves the string alone.
TEST_F(StringPropsTest, PositionFailures) {
  // The text has one character, so 2 is the first position past its end, and 0 and -1 lie before
  // its start. The remaining arguments are ordinary values, leaving the position as the thing
  // refused.
  const std::vector<std::pair<const char16_t*, std::vector<protean>>> calls = {
      {u"integer", {i(0)}},
      {u"chartype", {i(2)}},
      {u"charname", {i(2)}},
      {u"chardigitvalue", {i(2)}},
      {u"digit", {i(2), i(10)}},
      {u"getnumericvalue", {i(2)}},
      {u"getisocomment", {i(2)}},
      {u"getpropertyvalue", {i(2), i(0)}},
      {u"hasbinaryproperty", {i(2), i(0)}},
      {u"isalnum", {i(2)}},
      {u"isWhitespace", {i(-1)}},
  };
  for (const auto& [method, args] : calls) {
    protean s = str("A");
    call(s, method, args);
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, -1);
    // Searching backwards from index 0 can match only at the start, so this is a prefix test. The
    // rest of the message varies with the position.
    EXPECT_EQ(lastCall().message.rfind("The position ", 0), 0u) << lastCall().message;
    EXPECT_EQ(utf8(s), "A");
  }
  // An empty text has no valid range to report, so its message has a wording of its own, even for
  // position 1.
  call(str(""), u"integer", {i(1)});
  expectFailure("The position 1 was out of range. The string was empty.");
}

}  // namespace
