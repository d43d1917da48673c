// The ucal type: creation by locale name or object, fields by number with
// their range check, arithmetic, attributes, zones, patterns, ICU's
// failures, comparison and copies.
#include <cmath>
#include <string>
#include <vector>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/text/icu_test_support.h"

namespace {

// One day in milliseconds, 24 * 60 * 60 * 1000, the unit in which a calendar's time counts from
// the epoch.
constexpr double kDay = 86400000.0;

// Drives calendars through the natives: a test makes one by locale name, moves it with method
// calls and reads it back by field. Field names are turned into numbers by calling the constants,
// so a wrong constant shows up in the other tests as well.
class UcalTest : public IcuNativesTest {
 protected:
  protean calendar(const std::string& name = "en_US") { return unbound(u"ucal", {str(name)}); }
  protean constant(const char16_t* name) { return h.callUnbound(T(name), {}); }
  // A failed call is recorded without ending the test, and a result that is not an inline integer
  // becomes -999, a value none of the tests expects.
  int64_t get(protean cal, const char16_t* field) {
    protean v = call(cal, u"get", {constant(field)});
    EXPECT_FALSE(lastCall().failed) << lastCall().message;
    return vessa_is_inline_int(v) ? vessa_unbox_int(v) : -999;
  }
  // Going to the epoch first replaces what earlier calls left in the other fields, so in UTC the
  // date falls at midnight. Months count from 0: setDate(cal, 2011, 0, 31) is 31 January.
  void setDate(protean cal, int year, int month, int day) {
    call(cal, u"time=", {d(0)});
    call(cal, u"set", {constant(u"ucal_year"), i(year)});
    call(cal, u"set", {constant(u"ucal_month"), i(month)});
    call(cal, u"set", {constant(u"ucal_dayOfMonth"), i(day)});
  }
};

// The position in the list is the expected number, from ucal_era at 0 to ucal_millisecondsInDay at
// 21, so the order of the names matters.
TEST_F(UcalTest, ConstantsAreIcusFieldNumbers) {
  const char16_t* fields[] = {u"ucal_era",
                              u"ucal_year",
                              u"ucal_month",
                              u"ucal_weekOfYear",
                              u"ucal_weekOfMonth",
                              u"ucal_dayOfMonth",
                              u"ucal_dayOfYear",
                              u"ucal_dayOfWeek",
                              u"ucal_dayOfWeekInMonth",
                              u"ucal_AMPM",
                              u"ucal_hour",
                              u"ucal_hourOfDay",
                              u"ucal_minute",
                              u"ucal_second",
                              u"ucal_millisecond",
                              u"ucal_zoneOffset",
                              u"ucal_dstOffset",
                              u"ucal_yearWOY",
                              u"ucal_dowLocal",
                              u"ucal_extendedYear",
                              u"ucal_julianDay",
                              u"ucal_millisecondsInDay"};
  for (size_t k = 0; k < std::size(fields); ++k) EXPECT_EQ(constant(fields[k]), i(static_cast<int64_t>(k)));
  // Attributes are numbered in a series of their own, which overlaps the field numbers: 1 is the
  // year as a field and the first day of the week as an attribute.
  EXPECT_EQ(constant(u"ucal_lenient"), i(0));
  EXPECT_EQ(constant(u"ucal_firstDayOfWeek"), i(1));
  EXPECT_EQ(constant(u"ucal_daysInFirstWeek"), i(2));
}

TEST_F(UcalTest, CreatorsTakeTheLocalesWeekRules) {
  // Days of the week count from Sunday as 1, so the German and French calendars answer 2 for
  // Monday. The last row shows that a hyphen serves as well as an underscore in a locale name.
  const std::vector<std::pair<std::string, int>> rows = {
      {"de_DE", 2}, {"en_US", 1}, {"DEFAULT", 1}, {"", 1}, {"fr-FR", 2}};
  for (const auto& [name, first] : rows) {
    SCOPED_TRACE(name);
    protean cal = calendar(name);
    ASSERT_FALSE(lastCall().failed) << lastCall().message;
    EXPECT_EQ(call(cal, u"getAttr", {constant(u"ucal_firstDayOfWeek")}), i(first));
    // The zone does not follow the locale: it is UTC for each row.
    EXPECT_EQ(text(cal, u"timezone"), "UTC");
  }
  // A locale object is taken in place of a name; attribute 1 is the first day of the week.
  EXPECT_EQ(call(unbound(u"ucal", {unbound(u"locale_germany")}), u"getAttr", {i(1)}), i(2));
  // Made at the current time.
  const double before = static_cast<double>(std::time(nullptr)) * 1000 - 2000;
  // The two seconds taken off the bound allow for std::time cutting the clock to whole seconds.
  EXPECT_GT(vessa_unbox_decimal(call(calendar(), u"time")), before);
}

TEST_F(UcalTest, EpochInGmt) {
  protean cal = calendar();
  EXPECT_EQ(call(cal, u"time=", {d(0)}), d(0));
  // The zone name is given in lower case and read back below as GMT.
  call(cal, u"settimezone", {str("gmt")});
  EXPECT_EQ(get(cal, u"ucal_year"), 1970);
  EXPECT_EQ(get(cal, u"ucal_month"), 0);
  EXPECT_EQ(get(cal, u"ucal_dayOfMonth"), 1);
  EXPECT_EQ(get(cal, u"ucal_hourOfDay"), 0);
  EXPECT_EQ(text(cal, u"timezone"), "GMT");
  EXPECT_EQ(text(cal, u"format", {str("yyyy"), unbound(u"locale_us")}), "1970");
  call(cal, u"settimezone", {str("America/New_York")});
  // New York was five hours behind at the epoch, so the same instant is still the evening of 31
  // December 1969 there.
  EXPECT_EQ(text(cal, u"format", {str("yyyy"), unbound(u"locale_us")}), "1969");
  EXPECT_EQ(call(cal, u"time"), d(0)) << "a new zone keeps the instant";
  call(cal, u"settimezone", {str("Default")});
  EXPECT_EQ(text(cal, u"timezone"), "UTC");
  // An unknown zone name is not refused; the calendar takes ICU's unknown zone and reports its
  // name.
  call(cal, u"settimezone", {str("No/Such_Zone")});
  EXPECT_EQ(text(cal, u"timezone"), "Etc/Unknown");
}

TEST_F(UcalTest, Arithmetic) {
  protean cal = calendar();
  setDate(cal, 2011, 0, 31);
  // 31 January plus one month would be 31 February, so the day is brought back to the last of the
  // month, 28 in 2011.
  call(cal, u"add", {constant(u"ucal_month"), i(1)});
  EXPECT_EQ(get(cal, u"ucal_month"), 1);
  EXPECT_EQ(get(cal, u"ucal_dayOfMonth"), 28);
  setDate(cal, 2011, 2, 15);
  // Rolling wraps within the field and leaves the larger ones alone: from month 2, thirteen steps
  // end at (2 + 13) % 12 = 3, still in 2011, where add would have gone on to 2012.
  call(cal, u"roll", {constant(u"ucal_month"), i(13)});
  EXPECT_EQ(get(cal, u"ucal_month"), 3);
  EXPECT_EQ(get(cal, u"ucal_year"), 2011);

  call(cal, u"time=", {d(10 * kDay)});
  const double when = 12 * kDay + 3600000.0;
  // From day 10 to day 12 and one hour is two whole days. The call also moves the calendar forward
  // by the days it counted, so its time is then 12 days, with the hour left over.
  EXPECT_EQ(call(cal, u"difference", {d(when), constant(u"ucal_dayOfMonth")}), i(2));
  EXPECT_EQ(call(cal, u"time"), d(12 * kDay));
  EXPECT_EQ(call(cal, u"max", {constant(u"ucal_month")}), i(11));
  EXPECT_EQ(call(cal, u"min", {constant(u"ucal_dayOfMonth")}), i(1));
}

TEST_F(UcalTest, Attributes) {
  protean cal = calendar();
  // An attribute number outside the three known ones reads as 0, and setting it does nothing and
  // does not fail.
  EXPECT_EQ(call(cal, u"getAttr", {i(7)}), i(0));
  EXPECT_EQ(call(cal, u"setAttr", {i(7), i(1)}), voidWord());
  // Only the low eight bits count: 260 - 256 = 4.
  call(cal, u"setAttr", {constant(u"ucal_daysInFirstWeek"), i(260)});
  EXPECT_EQ(call(cal, u"getAttr", {constant(u"ucal_daysInFirstWeek")}), i(4));
  // 9 is no day of the week, so the setting keeps its former value of 1.
  call(cal, u"setAttr", {constant(u"ucal_firstDayOfWeek"), i(9)});
  EXPECT_EQ(call(cal, u"getAttr", {constant(u"ucal_firstDayOfWeek")}), i(1));
  call(cal, u"setAttr", {constant(u"ucal_firstDayOfWeek"), i(2)});
  EXPECT_EQ(call(cal, u"getAttr", {constant(u"ucal_firstDayOfWeek")}), i(2));
  EXPECT_EQ(call(cal, u"getAttr", {constant(u"ucal_lenient")}), i(1));
  call(cal, u"setAttr", {constant(u"ucal_lenient"), i(0)});
  EXPECT_EQ(call(cal, u"getAttr", {constant(u"ucal_lenient")}), i(0));
}

TEST_F(UcalTest, ClearAndIsset) {
  protean cal = calendar();
  setDate(cal, 2011, 3, 27);
  EXPECT_EQ(call(cal, u"isset", {constant(u"ucal_year")}), yes());
  // Clearing one field unsets it, which isset shows, and the call itself answers void.
  EXPECT_EQ(call(cal, u"clear", {constant(u"ucal_year")}), voidWord());
  EXPECT_EQ(call(cal, u"isset", {constant(u"ucal_year")}), no());
}

TEST_F(UcalTest, IcuFailuresNameTheOperation) {
  protean cal = calendar();
  // A lenient calendar would carry month 20 over into the next year; only a strict one refuses it.
  call(cal, u"setAttr", {constant(u"ucal_lenient"), i(0)});
  // Setting the field only stores the number. The failure comes once a later call has to work out
  // the time from the fields, and it comes again for each such call below, as the bad month stays
  // in place.
  call(cal, u"set", {constant(u"ucal_month"), i(20)});
  call(cal, u"get", {constant(u"ucal_month")});
  expectFailure("Error 1 while getting field 2");
  call(cal, u"time");
  expectFailure("Error 1 while getting the time");
  call(cal, u"add", {constant(u"ucal_dayOfMonth"), i(3)});
  expectFailure("Error 1 while adding 3 to field 5");
  call(cal, u"roll", {constant(u"ucal_dayOfMonth"), i(-3)});
  expectFailure("Error 1 while rolling field 5 by -3");
  // The message prints the time with six decimals, hence 1.500000 for 1.5.
  call(cal, u"difference", {d(1.5), constant(u"ucal_year")});
  expectFailure("Error 1 while getting difference of field 1 since 1.500000");
  // Far beyond the range of times ICU can hold, which a strict calendar reports as an error.
  call(cal, u"time=", {d(1e300)});
  expectFailure("Error 1 while setting the time");
}

// NaN is no instant, even to a lenient calendar, which keeps its time.
TEST_F(UcalTest, NotANumberIsNoTime) {
  protean cal = calendar();
  call(cal, u"time=", {d(kDay)});
  call(cal, u"time=", {d(std::nan(""))});
  expectFailure("Error 1 while setting the time");
  call(cal, u"difference", {d(std::nan("")), constant(u"ucal_year")});
  expectFailure("Error 1 while getting difference of field 1 since nan");
  // Neither failed call has moved the calendar from the day it was given first.
  EXPECT_EQ(call(cal, u"time"), d(kDay));
  EXPECT_EQ(get(cal, u"ucal_year"), 1970);
}

// The field number reaches ICU only when it names one of the fields.
TEST_F(UcalTest, FieldNumbersOutsideTheFieldsFail) {
  protean cal = calendar();
  call(cal, u"time=", {d(0)});
  // The values stand on both sides of the valid 0 to 21: 22 is the first one past the end, and 1
  // << 31 turns negative when cut to 32 bits.
  for (int64_t field : {int64_t{-1}, int64_t{22}, int64_t{23}, int64_t{1000}, int64_t{1} << 31}) {
    SCOPED_TRACE(field);
    // These methods take the field first, except difference, which takes the time first and the
    // field second.
    const std::vector<std::pair<const char16_t*, std::vector<protean>>> calls = {
        {u"get", {i(field)}},
        {u"set", {i(field), i(1)}},
        {u"add", {i(field), i(1)}},
        {u"roll", {i(field), i(1)}},
        {u"difference", {d(kDay), i(field)}},
        {u"clear", {i(field)}},
        {u"isset", {i(field)}},
        {u"min", {i(field)}},
        {u"max", {i(field)}},
    };
    for (const auto& [method, args] : calls) {
      call(cal, method, args);
      expectFailure("The calendar field number was out of range");
    }
  }
  // None of the refused calls, set, add and roll among them, may have changed the time.
  EXPECT_EQ(call(cal, u"time"), d(0));
  EXPECT_EQ(call(cal, u"get", {i(int64_t{1} << 32 | 1)}), i(1970)) << "the low 32 bits name the field";
}

TEST_F(UcalTest, PatternsParseAndFormat) {
  protean cal = calendar();
  protean us = unbound(u"locale_us");
  // The answer is the number of characters read, ten for the whole date. Text that does not match
  // gives 0, as the last check shows, and not a failure.
  EXPECT_EQ(call(cal, u"parse", {str("2011-04-27"), str("yyyy-MM-dd"), us}), i(10));
  EXPECT_EQ(get(cal, u"ucal_year"), 2011);
  EXPECT_EQ(get(cal, u"ucal_month"), 3);
  EXPECT_EQ(get(cal, u"ucal_dayOfMonth"), 27);
  EXPECT_EQ(text(cal, u"format", {str("EEEE d MMMM yyyy"), us}), "Wednesday 27 April 2011");
  // The language comes from the locale passed to format, not from the en_US one the calendar was
  // made with.
  EXPECT_EQ(text(cal, u"format", {str("EEEE"), unbound(u"locale_france")}), "mercredi");
  EXPECT_EQ(call(cal, u"parse", {str("x"), str("yyyy-MM-dd"), us}), i(0));
}

TEST_F(UcalTest, ComparisonDaylightAndZones) {
  protean a = calendar();
  protean b = calendar("de_DE");
  call(a, u"time=", {d(5 * kDay)});
  call(b, u"time=", {d(5 * kDay)});
  call(b, u"settimezone", {str("Asia/Tokyo")});
  // Only the instants are compared: the two calendars differ in locale and zone and still are
  // equal.
  EXPECT_EQ(call(a, u"oncompare", {b}), i(0));
  call(b, u"time=", {d(6 * kDay)});
  EXPECT_EQ(call(a, u"oncompare", {b}), i(-1));
  EXPECT_EQ(call(b, u"oncompare", {a}), i(1));

  // The calendar is still in UTC, which has no daylight saving time.
  EXPECT_EQ(call(a, u"indaylighttime"), no());
  call(a, u"settimezone", {str("America/New_York")});
  call(a, u"time=", {d(1310000000000.0)});  // July 2011
  EXPECT_EQ(call(a, u"indaylighttime"), yes());

  const std::vector<std::string> zones = strings(unbound(u"ucal_listtimezones"));
  EXPECT_NE(std::find(zones.begin(), zones.end(), "America/New_York"), zones.end());
  EXPECT_NE(std::find(zones.begin(), zones.end(), "UTC"), zones.end());
}

TEST_F(UcalTest, CopiesAreIndependent) {
  protean original = calendar();
  call(original, u"time=", {d(kDay)});
  // The plain and the deep copy must both have a calendar of their own, so adding a year to either
  // leaves the original at its day.
  for (protean copy : {h.keep(prim_ascopy(h.slot(), original)), h.keep(prim_ascopydeep(h.slot(), original))}) {
    EXPECT_EQ(call(copy, u"time"), d(kDay));
    call(copy, u"add", {constant(u"ucal_year"), i(1)});
    EXPECT_EQ(call(original, u"time"), d(kDay));
  }
  // An object that never ran oncreate gets a calendar on first use.
  protean bare = h.instance(T(u"ucal"));
  EXPECT_EQ(text(bare, u"timezone"), "UTC");
}

}  // namespace
