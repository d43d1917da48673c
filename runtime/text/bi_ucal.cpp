// The ucal type: one ICU calendar per object, an instant seen through a
// calendar system, a locale's week rules and a time zone. Fields are read,
// set, added and rolled by number; dates are formatted and parsed with
// patterns.
#include "runtime/text/bi_ucal.h"

#include <sys/time.h>
#include <unicode/smpdtfmt.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_locale.h"
#include "runtime/text/vessa9_icutext.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/types/bi_decimal.h"
#include "runtime/types/vessa9_numberformat.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The fields scripts may name, ucal_era (0) to ucal_millisecondsInDay (21).
constexpr int32_t kLastField = UCAL_MILLISECONDS_IN_DAY;
// Scripts pass these numbers straight through to ICU, with no translation table in between. If ICU
// numbered its fields differently, fieldArg's range check and the registered constants would no
// longer agree, so the build stops here instead.
static_assert(UCAL_ERA == 0 && kLastField == 21, "the ucal field constants are ICU's field numbers");

// A copy needs a calendar of its own: calendar_finalizer deletes whatever an object holds, so two
// objects sharing one pointer would delete it twice.
void* _ucal_opaque_ascopy(void* data) { return static_cast<icu::Calendar*>(data)->clone(); }

// The void pointer has to have been stored as icu::Calendar*, not as a pointer to a subclass, for
// this cast back to be valid. The virtual destructor then destroys the actual calendar system's
// class.
void calendar_finalizer(void* data) { delete static_cast<icu::Calendar*>(data); }

// Never null: _getCalendar makes a default calendar on first use, so a native may be called on an
// object whose creator never installed one.
icu::Calendar& selfCalendar(vessa_thread** slot) { return *_getCalendar(slot, (*slot)->self); }

// Makes calendar the object's, deleting one that was there.
void installCalendar(vessa_thread** slot, protean object, icu::Calendar* calendar) {
  // Takes ownership of calendar, which must be non-null and held by no one else. References
  // obtained earlier from _getCalendar for this object dangle once the old calendar is deleted.
  opaque_lt* o = nativeBackedOpaque(slot, object, &calendar_finalizer);
  if (o->data) {
    delete static_cast<icu::Calendar*>(o->data);
  } else {
    // Both hooks are set whenever data first becomes non-null, here and in _getCalendar, so the
    // branch above can rely on them being in place already.
    o->copy = &_ucal_opaque_ascopy;
    o->finalizer = &calendar_finalizer;
  }
  o->data = calendar;
}

// Milliseconds since the epoch, the unit of ICU's UDate. The microseconds are cut, not rounded: 12
// s and 345678 us give 12345. Widening the seconds to 64 bits first keeps the product from
// overflowing.
UDate now() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<UDate>(static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

// A field argument ICU can index, or the failure's continuation in *failure.
UCalendarDateFields fieldArg(vessa_thread** slot, uint32_t i, void** failure) {
  // The value returned on failure is only a filler, and a valid field number at that, so callers
  // must test *failure before using it. With 21 as the last field, 22 and -1 are both refused.
  const int32_t field = osIntArg(slot, i);
  if (field >= 0 && field <= kLastField) {
    *failure = nullptr;
    return static_cast<UCalendarDateFields>(field);
  }
  *failure = prim_dispatch_failure(slot, -1, u"The calendar field number was out of range");
  return UCAL_ERA;
}

// "Error <status>" and the operation, formatted as printf formats.
__attribute__((format(printf, 3, 4))) void* calendarFailure(vessa_thread** slot, UErrorCode status,
                                                            const char* operation, ...) {
  // The prefix takes at most 18 characters, so n stays well inside the buffer and the rest is left
  // for the operation. Longer text is cut by vsnprintf, which still terminates it. Status 1 while
  // adding 5 to field 2 reads "Error 1 while adding 5 to field 2".
  char message[256];
  int n = std::snprintf(message, sizeof message, "Error %d ", static_cast<int>(status));
  va_list args;
  va_start(args, operation);
  std::vsnprintf(message + n, sizeof message - n, operation, args);
  va_end(args);
  unistring_t text;
  text.appendC(message);
  return raiseFailure(slot, -1, std::move(text));
}

// add and roll: amount units of the field; fail answers ICU's failure.
using FieldMove = void (icu::Calendar::*)(UCalendarDateFields, int32_t, UErrorCode&);
template <class Fail>
void* moveField(vessa_thread** slot, FieldMove move, Fail fail) {
  // Argument 0 is the field and argument 1 the amount, which may be negative. An invalid field
  // returns before the calendar is touched.
  const int32_t amount = osIntArg(slot, 1);
  void* failure;
  const UCalendarDateFields field = fieldArg(slot, 0, &failure);
  if (failure) return failure;
  // ICU functions return at once when handed a status that already holds a failure, so each call
  // sequence must start from U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  (selfCalendar(slot).*move)(field, amount, status);
  if (U_FAILURE(status)) return fail(status, field, amount);
  return returnVoidResult(slot);
}

// A calendar of the locale's rules in the default zone; null when ICU cannot
// make one.
icu::Calendar* calendarFor(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  // The unique_ptr frees whatever ICU returned if the status is a failure; on success, release
  // hands ownership to the caller, which must store or delete it.
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
  return U_SUCCESS(status) ? calendar.release() : nullptr;
}

// The creators' end: the new calendar at the current time, in self. A
// calendar ICU could not make leaves self as it was.
void* finishCreate(vessa_thread** slot, icu::Calendar* calendar) {
  // Ownership of calendar passes to self here. After a null, a self that still has no calendar
  // gets one for the default locale from _getCalendar when it is first used.
  if (calendar) {
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(now(), status);
    installCalendar(slot, (*slot)->self, calendar);
  }
  return nativeReturn(slot, (*slot)->self);
}

// A date format of the pattern for the locale; null when ICU refuses it.
std::unique_ptr<icu::SimpleDateFormat> patternFormat(vessa_thread** slot, uint32_t patternArg, uint32_t localeArg) {
  const icu::UnicodeString pattern = icuText(stringArg(slot, patternArg));
  const icu::Locale& locale = *_getLocale(slot, nativeArg(slot, localeArg));
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  // The constructor reports a bad pattern only through status, so the object exists either way;
  // returning null frees it and leaves callers a single test.
  if (U_FAILURE(status)) return nullptr;
  return format;
}

// ---------------------------------------------------------------------------
// Natives

void* bi_ucal_listtimezones(vessa_thread** slot) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> zones(icu::TimeZone::createEnumeration(status));
  std::vector<icu::UnicodeString> ids;
  // snext lends a string that the enumeration reuses on the next call, so each identifier is
  // copied. Collecting them first also gives the count that the array needs up front. If ICU
  // cannot enumerate the zones, the list is empty.
  if (zones && U_SUCCESS(status))
    while (const icu::UnicodeString* id = zones->snext(status)) ids.push_back(*id);
  staticarray* list =
      newStringArray(slot, ids.size(), [&](size_t k, unistring_t& text) { appendIcuText(text, ids[k]); });
  return nativeReturn(slot, object_word(list));
}

void* bi_ucal_oncompare(vessa_thread** slot) {
  icu::Calendar& self = selfCalendar(slot);
  const icu::Calendar& other = *_getCalendar(slot, nativeArg(slot, 0));
  UErrorCode status = U_ZERO_ERROR;
  // Only the instants are compared: two calendars with different zones, locales or calendar
  // systems are equal, answering 0, when they stand at the same millisecond.
  const int result = self.before(other, status) ? -1 : self.after(other, status) ? 1 : 0;
  return nativeReturn(slot, vessa_box_int(result));
}

void* bi_ucal_oncreate(vessa_thread** slot) {
  // A non-null answer from the prelude is the continuation to run next and must be returned at
  // once, before any argument is read or a calendar made.
  if (void* next = prim_oncreate_prelude(slot, &bi_ucal_oncreate)) return next;
  const unistring_t& name = stringArg(slot, 0);
  if (name.empty() || equalsCaseless(name, "default"))
    return finishCreate(slot, calendarFor(icu::Locale::getDefault()));
  // The name as ICU reads it or, when that locale is bogus, its canonical
  // form.
  const std::string id = lowBytes(name);
  icu::Locale locale = icu::Locale::createFromName(id.c_str());
  if (locale.isBogus()) locale = icu::Locale::createCanonical(id.c_str());
  return finishCreate(slot, calendarFor(locale));
}

void* bi_ucal_oncreate_locale(vessa_thread** slot) {
  if (void* next = prim_oncreate_prelude(slot, &bi_ucal_oncreate_locale)) return next;
  // The locale object supplies the ICU locale directly, so none of the name handling of the string
  // creator applies. ICU copies what it needs from it, and the calendar does not depend on the
  // locale object afterwards.
  return finishCreate(slot, calendarFor(*_getLocale(slot, nativeArg(slot, 0))));
}

// Adding carries into larger fields: one month added to December 2023 gives January 2024. ICU also
// pins the day where the new month is shorter, so January 31 plus one month is the last day of
// February.
void* bi_ucal_add(vessa_thread** slot) {
  return moveField(slot, &icu::Calendar::add, [slot](UErrorCode status, int32_t field, int32_t amount) {
    return calendarFailure(slot, status, "while adding %d to field %d", amount, field);
  });
}

// Rolling leaves larger fields alone, unlike add: December 2023 rolled by one month gives January
// 2023.
void* bi_ucal_roll(vessa_thread** slot) {
  return moveField(slot, &icu::Calendar::roll, [slot](UErrorCode status, int32_t field, int32_t amount) {
    return calendarFailure(slot, status, "while rolling field %d by %d", field, amount);
  });
}

// As ICU defines it, the calendar moves forward by the units counted.
void* bi_ucal_difference(vessa_thread** slot) {
  // Since each call moves the calendar, successive calls split a span from larger to smaller
  // units. From January 1 to March 15 at the same time of day, asking for months gives 2 and
  // leaves March 1; asking then for days of the month gives 14.
  const double when = decimalValue(nativeArg(slot, 0));
  void* failure;
  const UCalendarDateFields field = fieldArg(slot, 1, &failure);
  if (failure) return failure;
  // ICU would take NaN as an instant, even leniently, and the calendar's
  // fields would be garbage from then on.
  UErrorCode status = std::isnan(when) ? U_ILLEGAL_ARGUMENT_ERROR : U_ZERO_ERROR;
  const int32_t units = selfCalendar(slot).fieldDifference(when, field, status);
  if (U_FAILURE(status))
    return calendarFailure(slot, status, "while getting difference of field %d since %lf", field, when);
  return nativeReturn(slot, vessa_box_int(units));
}

void* bi_ucal_get(vessa_thread** slot) {
  void* failure;
  const UCalendarDateFields field = fieldArg(slot, 0, &failure);
  if (failure) return failure;
  UErrorCode status = U_ZERO_ERROR;
  // Reading a field makes ICU resolve earlier sets that are still pending, so a non-lenient
  // calendar reports an impossible value here and not when it was set.
  const int32_t value = selfCalendar(slot).get(field, status);
  if (U_FAILURE(status)) return calendarFailure(slot, status, "while getting field %d", field);
  return nativeReturn(slot, vessa_box_int(value));
}

void* bi_ucal_set(vessa_thread** slot) {
  const int32_t value = osIntArg(slot, 1);
  void* failure;
  const UCalendarDateFields field = fieldArg(slot, 0, &failure);
  if (failure) return failure;
  // ICU only records the value; the instant is worked out at the next read, which lets several
  // fields be set in turn. A lenient calendar carries excess over: on January 31, setting the
  // month to 1 (February, as months count from 0) reads back as early March.
  selfCalendar(slot).set(field, value);
  return returnVoidResult(slot);
}

void* bi_ucal_getattr(vessa_thread** slot) {
  const icu::Calendar& calendar = selfCalendar(slot);
  UErrorCode status = U_ZERO_ERROR;
  int32_t value = 0;
  // Attribute numbers are a separate series from field numbers and overlap them: 0 is the lenient
  // attribute here but the era in get. That is why fieldArg is not used; an unknown attribute
  // answers 0.
  switch (osIntArg(slot, 0)) {
    case UCAL_LENIENT:
      value = calendar.isLenient() ? 1 : 0;
      break;
    case UCAL_FIRST_DAY_OF_WEEK:
      value = calendar.getFirstDayOfWeek(status);
      break;
    case UCAL_MINIMAL_DAYS_IN_FIRST_WEEK:
      value = calendar.getMinimalDaysInFirstWeek();
      break;
    default:
      break;
  }
  return nativeReturn(slot, vessa_box_int(value));
}

// A first day of the week outside Sunday (1) to Saturday (7) is ignored, as
// ICU ignores it.
void* bi_ucal_setattr(vessa_thread** slot) {
  icu::Calendar& calendar = selfCalendar(slot);
  const int32_t value = osIntArg(slot, 1);
  switch (osIntArg(slot, 0)) {
    case UCAL_LENIENT:
      calendar.setLenient(value != 0);
      break;
    case UCAL_FIRST_DAY_OF_WEEK:
      if (value >= UCAL_SUNDAY && value <= UCAL_SATURDAY)
        calendar.setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(value));
      break;
    case UCAL_MINIMAL_DAYS_IN_FIRST_WEEK:
      calendar.setMinimalDaysInFirstWeek(static_cast<uint8_t>(value));
      break;
    default:
      break;
  }
  return returnVoidResult(slot);
}

void* bi_ucal_clear(vessa_thread** slot) {
  void* failure;
  const UCalendarDateFields field = fieldArg(slot, 0, &failure);
  if (failure) return failure;
  // Only this field is unset. The instant is no longer current and is recomputed from the
  // remaining fields at the next read that needs it; until then isset answers false for the field.
  selfCalendar(slot).clear(field);
  return returnVoidResult(slot);
}

void* bi_ucal_isset(vessa_thread** slot) {
  void* failure;
  const UCalendarDateFields field = fieldArg(slot, 0, &failure);
  if (failure) return failure;
  // This asks about the state without resolving anything, so it can be used between clear or set
  // and the next read.
  return returnBoolean(slot, selfCalendar(slot).isSet(field));
}

// The instant stays; the fields follow the new zone. An identifier ICU does
// not know gives ICU's unknown zone.
void* bi_ucal_settimezone(vessa_thread** slot) {
  const unistring_t& zone = stringArg(slot, 0);
  icu::Calendar& calendar = selfCalendar(slot);
  if (zone.empty() || equalsCaseless(zone, "default")) {
    // The adopt calls take ownership of the zone just created, so nothing is deleted here.
    calendar.adoptTimeZone(icu::TimeZone::createDefault());
  } else if (equalsCaseless(zone, "gmt")) {
    // getGMT lends ICU's own shared zone. setTimeZone clones it, whereas adopting it would have
    // the calendar delete an object it does not own.
    calendar.setTimeZone(*icu::TimeZone::getGMT());
  } else {
    calendar.adoptTimeZone(icu::TimeZone::createTimeZone(icuText(zone)));
  }
  return returnVoidResult(slot);
}

void* bi_ucal_timezone(vessa_thread** slot) {
  icu::UnicodeString id;
  selfCalendar(slot).getTimeZone().getID(id);
  return returnIcuText(slot, id);
}

void* bi_ucal_settime(vessa_thread** slot) {
  const double ms = decimalValue(nativeArg(slot, 0));
  // NaN is refused for the same reason as in difference. With the status already failed, setTime
  // returns without changing the calendar.
  UErrorCode status = std::isnan(ms) ? U_ILLEGAL_ARGUMENT_ERROR : U_ZERO_ERROR;
  selfCalendar(slot).setTime(ms, status);
  if (U_FAILURE(status)) return calendarFailure(slot, status, "while setting the time");
  // The result is the argument itself, not the instant read back from the calendar.
  return nativeReturn(slot, vessa_box_decimal(ms));
}

void* bi_ucal_time(vessa_thread** slot) {
  UErrorCode status = U_ZERO_ERROR;
  // Pending sets are resolved here too, so getTime can fail on a non-lenient calendar that holds
  // an invalid field value.
  const UDate ms = selfCalendar(slot).getTime(status);
  if (U_FAILURE(status)) return calendarFailure(slot, status, "while getting the time");
  return nativeReturn(slot, vessa_box_decimal(ms));
}

void* bi_ucal_indaylighttime(vessa_thread** slot) {
  UErrorCode status = U_ZERO_ERROR;
  return returnBoolean(slot, selfCalendar(slot).inDaylightTime(status));
}

// The calendar's instant in the calendar's zone; a pattern ICU refuses
// gives the empty string.
void* bi_ucal_format(vessa_thread** slot) {
  icu::UnicodeString text;
  // The arguments are pattern, then locale. The locale decides such things as month names and
  // digits, while the calendar passed to format supplies the instant and zone.
  if (auto format = patternFormat(slot, 0, 1)) {
    icu::FieldPosition position;
    format->format(selfCalendar(slot), text, position);
  }
  return returnIcuText(slot, text);
}

// Answers the UTF-16 units of the text consumed, 0 when it did not parse;
// the calendar holds what the parse set.
void* bi_ucal_parse(vessa_thread** slot) {
  icu::ParsePosition position(0);
  // Here the text comes first, so pattern and locale sit one place later than in format. Parsing
  // need not reach the end: "2024-05 rest" with the pattern "yyyy-MM" answers 7. Fields the
  // pattern lacks keep the calendar's earlier values, so a caller wanting a fixed start sets or
  // clears them first.
  if (auto format = patternFormat(slot, 1, 2)) format->parse(icuText(stringArg(slot, 0)), selfCalendar(slot), position);
  return nativeReturn(slot, vessa_box_int(position.getIndex()));
}

void* bi_ucal_max(vessa_thread** slot) {
  void* failure;
  const UCalendarDateFields field = fieldArg(slot, 0, &failure);
  if (failure) return failure;
  // The limit belongs to the calendar system, not to the current date: a Gregorian calendar
  // standing in February still answers 31 for the day of the month.
  return nativeReturn(slot, vessa_box_int(selfCalendar(slot).getMaximum(field)));
}

void* bi_ucal_min(vessa_thread** slot) {
  void* failure;
  const UCalendarDateFields field = fieldArg(slot, 0, &failure);
  if (failure) return failure;
  // Like max, this ignores the current date. Not every field starts at 0: the Gregorian month
  // does, but the day of the month and the day of the week start at 1.
  return nativeReturn(slot, vessa_box_int(selfCalendar(slot).getMinimum(field)));
}

// One script constant: the tag name it is registered under and the ICU number it is boxed from.
struct CalendarConstant {
  const char16_t* name;
  int32_t value;
};

// The last three entries are attributes for getAttr and setAttr, the others fields for the
// remaining natives. The two groups share the values 0 to 2, so passing a constant to the wrong
// kind of native is not detected.
constexpr CalendarConstant kCalendarConstants[] = {
    {u"ucal_era", UCAL_ERA},
    {u"ucal_year", UCAL_YEAR},
    {u"ucal_month", UCAL_MONTH},
    {u"ucal_weekOfYear", UCAL_WEEK_OF_YEAR},
    {u"ucal_weekOfMonth", UCAL_WEEK_OF_MONTH},
    {u"ucal_dayOfMonth", UCAL_DAY_OF_MONTH},
    {u"ucal_dayOfYear", UCAL_DAY_OF_YEAR},
    {u"ucal_dayOfWeek", UCAL_DAY_OF_WEEK},
    {u"ucal_dayOfWeekInMonth", UCAL_DAY_OF_WEEK_IN_MONTH},
    {u"ucal_AMPM", UCAL_AM_PM},
    {u"ucal_hour", UCAL_HOUR},
    {u"ucal_hourOfDay", UCAL_HOUR_OF_DAY},
    {u"ucal_minute", UCAL_MINUTE},
    {u"ucal_second", UCAL_SECOND},
    {u"ucal_millisecond", UCAL_MILLISECOND},
    {u"ucal_zoneOffset", UCAL_ZONE_OFFSET},
    {u"ucal_dstOffset", UCAL_DST_OFFSET},
    {u"ucal_yearWOY", UCAL_YEAR_WOY},
    {u"ucal_dowLocal", UCAL_DOW_LOCAL},
    {u"ucal_extendedYear", UCAL_EXTENDED_YEAR},
    {u"ucal_julianDay", UCAL_JULIAN_DAY},
    {u"ucal_millisecondsInDay", UCAL_MILLISECONDS_IN_DAY},
    {u"ucal_lenient", UCAL_LENIENT},
    {u"ucal_firstDayOfWeek", UCAL_FIRST_DAY_OF_WEEK},
    {u"ucal_daysInFirstWeek", UCAL_MINIMAL_DAYS_IN_FIRST_WEEK},
};

}  // namespace

// The object keeps ownership, so callers must not delete the result, and it is valid only until
// installCalendar replaces it. The hooks are stored together with the data, which installCalendar
// relies on.
icu::Calendar* _getCalendar(vessa_thread** slot, protean object) {
  opaque_lt* o = nativeBackedOpaque(slot, object, &calendar_finalizer);
  if (!o->data) {
    icu::Calendar* calendar = calendarFor(icu::Locale::getDefault());
    // The default zone and locale always have calendar data, so only a lack
    // of memory keeps ICU from making one.
    if (!calendar) throw std::bad_alloc();
    o->data = calendar;
    o->copy = &_ucal_opaque_ascopy;
    o->finalizer = &calendar_finalizer;
  }
  return static_cast<icu::Calendar*>(o->data);
}

// The string, locale and decimal tags are read while the table is built, so they must be set
// before this runs.
void ucal_init_builtins() {
  tag* u = prim_gettag(u"ucal");
  tag* l = locale_tag;
  registerNativeBackedType(u);
  tag* s = string_tag;
  tag* integer = integer_tag;
  tag* decimal = decimal_tag;
  // Each tag list gives the parameters in the positions the native reads them from, so reordering
  // one means changing both. The two oncreate entries are told apart by their parameter, a string
  // name or a locale.
  vessa9_register_natives({
      {unbound_tag, u"ucal_listtimezones", bi_ucal_listtimezones, {}},
      {u, u"oncompare", bi_ucal_oncompare, {u}},
      {u, u"oncreate", bi_ucal_oncreate, {s}},
      {u, u"oncreate", bi_ucal_oncreate_locale, {l}},
      {u, u"add", bi_ucal_add, {integer, integer}},
      {u, u"roll", bi_ucal_roll, {integer, integer}},
      {u, u"difference", bi_ucal_difference, {decimal, integer}},
      {u, u"get", bi_ucal_get, {integer}},
      {u, u"set", bi_ucal_set, {integer, integer}},
      {u, u"getAttr", bi_ucal_getattr, {integer}},
      {u, u"setAttr", bi_ucal_setattr, {integer, integer}},
      {u, u"clear", bi_ucal_clear, {integer}},
      {u, u"isset", bi_ucal_isset, {integer}},
      {u, u"settimezone", bi_ucal_settimezone, {s}},
      {u, u"timezone", bi_ucal_timezone, {}},
      {u, u"time=", bi_ucal_settime, {decimal}},
      {u, u"time", bi_ucal_time, {}},
      {u, u"indaylighttime", bi_ucal_indaylighttime, {}},
      {u, u"format", bi_ucal_format, {s, l}},
      {u, u"parse", bi_ucal_parse, {s, s, l}},
      {u, u"max", bi_ucal_max, {integer}},
      {u, u"min", bi_ucal_min, {integer}},
  });
  // The numbers are registered as they stand in ICU's enums, which is what lets the natives cast
  // or switch on an argument directly.
  for (const CalendarConstant& c : kCalendarConstants)
    prim_registerconstant(prim_gettag(c.name), vessa_box_int(c.value));
}
