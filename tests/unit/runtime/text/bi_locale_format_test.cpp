// Numbers and dates formatted and parsed by locale: the number kinds, the
// rule-based formats, the date styles, and parseAs with its result types.
#include <gmp.h>

#include <string>
#include <vector>

#include "runtime/types/bi_integer.h"
#include "runtime/value/vessa9_integer_room.h"
#include "tests/unit/runtime/text/icu_test_support.h"

namespace {

// Receivers come from the runtime's own creator functions, so a broken creator shows up here as
// well. Each call to us() asks for a locale again instead of sharing one between checks.
class LocaleFormatTest : public IcuNativesTest {
 protected:
  protean us() { return unbound(u"locale_us"); }
  // A calendar at the instant, in the default zone.
  protean calendarAt(double ms) {
    // The creator gets only a locale name, so the instant has to be set afterwards. It is a double
    // in milliseconds, and 0 is midnight UTC on 1 January 1970.
    protean cal = unbound(u"ucal", {str("en_US")});
    call(cal, u"time=", {d(ms)});
    return cal;
  }
};

TEST_F(LocaleFormatTest, DecimalsByKind) {
  struct Row {
    const char16_t* locale;
    double value;
    std::string kind, expected;
  } rows[] = {
      {u"locale_us", 1234.5, "decimal", "1,234.5"},
      {u"locale_us", 1234.5, "NoSuchKind", "1,234.5"},
      {u"locale_us", 0.25, "PERCENT", "25%"},
      {u"locale_us", 12.0, "currency", "$12.00"},
      {u"locale_us", 1234.5, "Scientific", "1.2345E3"},
      {u"locale_germany", 1234.5, "decimal", "1.234,5"},
      {u"locale_uk", 3.5, "CURRENCY",
       "\xC2\xA3"
       "3.50"},
      {u"locale_us", -0.5, "percent", "-50%"},
  };
  // Kind names match in any letter case, and an unknown kind such as NoSuchKind formats as decimal
  // instead of failing. Percent scales by 100, so 0.25 gives 25%.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(text(unbound(r.locale), u"formatAs", {d(r.value), str(r.kind)}), r.expected);
  }
}

TEST_F(LocaleFormatTest, IntegersUseTheLow32Bits) {
  EXPECT_EQ(text(us(), u"formatAs", {i(1234567)}), "1,234,567");
  EXPECT_EQ(text(unbound(u"locale_germany"), u"formatAs", {i(1234567)}), "1.234.567");
  // 2^32 + 5 has only the value 5 in its low 32 bits, so the higher bit is dropped without an
  // error.
  EXPECT_EQ(text(us(), u"formatAs", {i((int64_t{1} << 32) + 5)}), "5");
  EXPECT_EQ(text(us(), u"formatAs", {i(-42)}), "-42");
}

TEST_F(LocaleFormatTest, RuleBasedFormats) {
  protean english = unbound(u"locale_english");
  // The first argument picks the rules: 0 spells the number out, 1 gives the ordinal and 2 a
  // duration, where 3661 seconds is 1 hour, 1 minute and 1 second.
  EXPECT_EQ(text(english, u"formatnumber", {i(0), i(42)}), "forty-two");
  EXPECT_EQ(text(english, u"formatnumber", {i(1), i(2)}), "2nd");
  EXPECT_EQ(text(english, u"formatnumber", {i(0), d(2.5)}), "two point five");
  EXPECT_EQ(text(english, u"formatnumber", {i(2), i(3661)}), "1:01:01");
  // 2^40 is 1,099,511,627,776, so this path keeps the bits above 32 that formatAs drops.
  EXPECT_EQ(text(english, u"formatnumber", {i(0), i(int64_t{1} << 40)}),
            "one trillion ninety-nine billion five hundred eleven million six hundred twenty-seven thousand seven "
            "hundred seventy-six");
  // A selector outside the known rules gives empty text when formatting and 0 when parsing.
  // Unreadable text also parses to 0, so the result alone does not tell the two cases apart.
  EXPECT_EQ(text(english, u"formatnumber", {i(9), i(42)}), "");
  EXPECT_EQ(text(english, u"formatnumber", {i(-1), i(42)}), "");
  EXPECT_EQ(call(english, u"parsenumber", {i(0), str("forty-two")}), d(42));
  EXPECT_EQ(call(english, u"parsenumber", {i(0), str("zzz")}), d(0));
  EXPECT_EQ(call(english, u"parsenumber", {i(7), str("forty-two")}), d(0));
}

TEST_F(LocaleFormatTest, ParseAs) {
  struct Row {
    std::string kind, text;
    protean expected;
  } rows[] = {
      {"integer", "1,234", i(1234)}, {"INTEGER", "12.5", i(12)},    {"integer", "-12.5", i(-12)},
      {"integer", "abc", i(0)},      {"decimal", "12", d(12)},      {"decimal", "1,234.5", d(1234.5)},
      {"Percent", "25%", d(0.25)},   {"currency", "$12.00", d(12)}, {"scientific", "1.5E3", d(1500)},
      {"decimal", "", d(0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind + " " + r.text);
    // Only the integer kind returns an integer; the others return a double. Fractions are cut
    // toward zero, so -12.5 gives -12, and unreadable or empty text gives zero without a failure.
    EXPECT_EQ(call(us(), u"parseAs", {str(r.kind), str(r.text)}), r.expected);
    EXPECT_FALSE(lastCall().failed);
  }
  protean big = call(us(), u"parseAs", {str("integer"), str("1,000,000,000,000,000,000,000")});
  ASSERT_EQ(prim_type(big), integer_tag);
  // 10^21 is beyond 64 bits, so the result must be a heap integer. The cast below is valid only
  // once this and the tag check have passed.
  ASSERT_FALSE(vessa_is_inline_int(big));
  IntegerOperand value(as_object<vessa_integer>(big));
  // A double holds 1e21 exactly, because 5^21 fits in its 53-bit mantissa, so this comparison has
  // no rounding slack.
  EXPECT_EQ(mpz_cmp_d(value, 1e21), 0);
  // Every digit read is kept, past what a double holds, and a fraction is cut.
  protean exact = call(us(), u"parseAs", {str("integer"), str("-123,456,789,012,345,678,901.75")});
  ASSERT_EQ(prim_type(exact), integer_tag);
  EXPECT_EQ(integerText(exact), "-123456789012345678901");
  // 1E400 is over the range of a double, and the integer kind turns it into 0.
  EXPECT_EQ(call(us(), u"parseAs", {str("integer"), str("1E400")}), i(0));
  // Unlike formatAs, which falls back to decimal, parsing with an unknown kind is a failure.
  call(us(), u"parseAs", {str("foo"), str("12")});
  expectFailure("Formatting type was not recognized");
}

TEST_F(LocaleFormatTest, DatesTakeOnlyTheInstant) {
  protean epoch = calendarAt(0);
  EXPECT_EQ(text(us(), u"formatAs", {epoch, i(3), i(0), i(0)}), "1/1/70");
  // The middle number selects date (0), both (1) or time (2). For time alone the first style
  // applies: 3 is the short form, while the trailing 0 would ask for the full one.
  const std::string time = text(us(), u"formatAs", {epoch, i(3), i(2), i(0)});
  // ICU puts a narrow no-break space, U+202F, before AM. The literal is split because the A would
  // otherwise be read as a further hex digit of the escape.
  EXPECT_EQ(time,
            "12:00\xE2\x80\xAF"
            "AM");
  EXPECT_EQ(text(us(), u"formatAs", {epoch, i(3), i(1), i(3)}),
            "1/1/70, 12:00\xE2\x80\xAF"
            "AM");
  EXPECT_EQ(text(us(), u"formatAs", {epoch, i(0), i(0), i(0)}), "Thursday, January 1, 1970");
  EXPECT_EQ(text(unbound(u"locale_germany"), u"formatAs", {epoch, i(2), i(0), i(0)}), "01.01.1970");
  // The calendar's own zone does not matter.
  call(epoch, u"settimezone", {str("America/New_York")});
  // New York was five hours behind UTC, so using the calendar's zone would give 12/31/69 here.
  EXPECT_EQ(text(us(), u"formatAs", {epoch, i(3), i(0), i(0)}), "1/1/70");
  // Style numbers outside the known ones give empty text, whether they stand in the date place or
  // the time place.
  for (int64_t bad : {4, -2, 128}) {
    EXPECT_EQ(text(us(), u"formatAs", {epoch, i(bad), i(0), i(0)}), "");
    EXPECT_EQ(text(us(), u"formatAs", {epoch, i(3), i(1), i(bad)}), "");
  }
}

}  // namespace
