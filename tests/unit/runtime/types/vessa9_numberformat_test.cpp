// The checks of asString pieces: flags, bounded field sizes, conversions.
#include "runtime/types/vessa9_numberformat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds the pieces of a number format to their checkers, which answer null for a valid piece and
// the failure text otherwise. The tables hold both outcomes as plain strings, with "ok" for null.
unistring_t text(const char* s) {
  unistring_t t;
  t.appendC(s);
  return t;
}

// Each code unit is narrowed to a char, which keeps the text intact as long as the messages are
// ASCII.
std::string result(const char16_t* failure) {
  return failure ? std::string(failure, failure + std::char_traits<char16_t>::length(failure)) : "ok";
}

TEST(NumberFormat, Flags) {
  // Flags may repeat and come in any order, as "--00" shows.
  struct Case {
    const char* flags;
    const char* expected;
  } cases[] = {
      {"", "ok"},
      {"0-+ #'", "ok"},
      {"--00", "ok"},
      {"x", "Flags can contain only: \"0-+ #'\""},
      {"0.", "Flags can contain only: \"0-+ #'\""},
      {"\xc3\xa9", "Flags can contain only: \"0-+ #'\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(result(checkFormatFlags(text(c.flags))), c.expected);
  }
}

TEST(NumberFormat, FieldSizesAreDigitsUpTo4096) {
  // Leading zeros do not count against the limit. "184467440737095516160" is ten times 2^64, so a
  // sum that wrapped at 64 bits would come to 0 and pass. In "99999a" the letter is reported
  // although the digits before it already exceed 4096.
  struct Case {
    const char* digits;
    FormatField field;
    const char* expected;
  } cases[] = {
      {"", FormatField::kWidth, "ok"},
      {"4096", FormatField::kWidth, "ok"},
      {"0004096", FormatField::kPrecision, "ok"},
      {"4097", FormatField::kWidth, "Width can be at most 4096"},
      {"4097", FormatField::kPrecision, "Precision can be at most 4096"},
      {"184467440737095516160", FormatField::kPrecision, "Precision can be at most 4096"},
      {"12a", FormatField::kWidth, "Width can contain only digits and one point"},
      {"+1", FormatField::kPrecision, "Precision can contain only digits"},
      {"99999a", FormatField::kWidth, "Width can contain only digits and one point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    unistring_t t = text(c.digits);
    EXPECT_EQ(result(checkFieldSize(t.data(), t.data() + t.size(), c.field)), c.expected);
  }
}

TEST(NumberFormat, Conversions) {
  const char16_t* failure = u"bad";
  // With single set, "xX" fails for its length though both letters are allowed; an empty
  // conversion fails even without it.
  struct Case {
    const char* conversion;
    bool single;
    const char* expected;
  } cases[] = {
      {"x", true, "ok"}, {"xX", true, "bad"}, {"xX", false, "ok"}, {"", false, "bad"}, {"s", false, "bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conversion);
    EXPECT_EQ(result(checkConversion(text(c.conversion), "diouxX", c.single, failure)), c.expected);
  }
  // The literal is split because a hex escape takes all the hex digits that follow, and would
  // swallow the 2.
  EXPECT_EQ(lowBytes(text("\xc4\xb1"
                          "2")),
            "12");  // U+0131 keeps its low 8 bits, '1'
}

}  // namespace
