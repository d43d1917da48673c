// Numbers and dates formatted and parsed the way a locale writes them: ICU's
// number formats (default, currency, percent, scientific), its rule-based
// formats (spelled out, ordinals, durations) and its date formats. Each call
// makes its format and deletes it; nothing is cached.
#include <unicode/datefmt.h>
#include <unicode/fmtable.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>
#include <unicode/rbnf.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/text/bi_locale.h"
#include "runtime/text/bi_ucal.h"
#include "runtime/text/vessa9_icutext.h"
#include "runtime/types/bi_decimal.h"
#include "runtime/types/bi_integer.h"
#include "runtime/types/vessa9_numberformat.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

enum class NumberKind { kDefault, kCurrency, kPercent, kScientific };

NumberKind kindOf(const unistring_t& kind) {
  if (equalsCaseless(kind, "currency")) return NumberKind::kCurrency;
  if (equalsCaseless(kind, "percent")) return NumberKind::kPercent;
  if (equalsCaseless(kind, "scientific")) return NumberKind::kScientific;
  return NumberKind::kDefault;
}

// Null when ICU cannot build the format.
std::unique_ptr<icu::NumberFormat> numberFormat(NumberKind kind, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format;
  switch (kind) {
    case NumberKind::kCurrency:
      format.reset(icu::NumberFormat::createCurrencyInstance(locale, status));
      break;
    case NumberKind::kPercent:
      format.reset(icu::NumberFormat::createPercentInstance(locale, status));
      break;
    case NumberKind::kScientific:
      format.reset(icu::NumberFormat::createScientificInstance(locale, status));
      break;
    case NumberKind::kDefault:
      format.reset(icu::NumberFormat::createInstance(locale, status));
      break;
  }
  if (U_FAILURE(status)) format.reset();
  return format;
}

// The rule-based format of a rule-set tag (0 spelled out, 1 ordinals, 2
// durations, 3 the locale's numbering system); null for another tag or when
// ICU cannot build it.
std::unique_ptr<icu::RuleBasedNumberFormat> ruleFormat(int64_t ruleSet, const icu::Locale& locale) {
  const int32_t tag = static_cast<int32_t>(ruleSet);
  if (tag < icu::URBNF_SPELLOUT || tag >= icu::URBNF_COUNT) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::RuleBasedNumberFormat>(static_cast<icu::URBNFRuleSetTag>(tag), locale, status);
  if (U_FAILURE(status)) return nullptr;
  return format;
}

// A date format style ICU defines: -1 none, 0 full, 1 long, 2 medium,
// 3 short.
bool isDateStyle(int32_t style) { return style >= icu::DateFormat::kNone && style <= icu::DateFormat::kShort; }

std::unique_ptr<icu::DateFormat> dateFormat(int32_t kind, int32_t style, int32_t timeStyle, const icu::Locale& locale) {
  if (!isDateStyle(style)) return nullptr;
  const auto dateStyle = static_cast<icu::DateFormat::EStyle>(style);
  if (kind == 1) {
    if (!isDateStyle(timeStyle)) return nullptr;
    return std::unique_ptr<icu::DateFormat>(
        icu::DateFormat::createDateTimeInstance(dateStyle, static_cast<icu::DateFormat::EStyle>(timeStyle), locale));
  }
  if (kind == 2) return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createTimeInstance(dateStyle, locale));
  return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateInstance(dateStyle, locale));
}

// Sets value to the number of ICU's decimal text ("-1.2345E+20", "12.5",
// "0") cut toward zero; false for a text of another form.
bool wholeOfDecimalText(mpz_ptr value, std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const size_t e = text.find('E');
  int64_t scale = 0;
  if (e != std::string_view::npos) {
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
    const auto [end, ec] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), scale);
    if (ec != std::errc() || end != exponent.data() + exponent.size()) return false;
    text = text.substr(0, e);
  }
  std::string digits;
  bool fraction = false;
  for (char c : text) {
    if (c == '.' && !fraction) {
      fraction = true;
    } else if (c >= '0' && c <= '9') {
      digits += c;
      if (fraction) --scale;
    } else {
      return false;
    }
  }
  if (digits.empty() || mpz_set_str(value, digits.c_str(), 10) != 0) return false;
  GmpTemp power;
  mpz_ui_pow_ui(power, 10, static_cast<unsigned long>(scale < 0 ? -scale : scale));
  if (scale < 0) {
    mpz_tdiv_q(value, value, power);
  } else {
    mpz_mul(value, value, power);
  }
  if (negative) mpz_neg(value, value);
  return true;
}

// The parsed number as an integer: whole numbers as they are, others cut
// toward zero, a value that is no finite number 0. The digits are those ICU
// read, so that a number past a double's 53 bits comes back whole.
protean parsedInteger(vessa_thread** slot, icu::Formattable& parsed) {
  UErrorCode status = U_ZERO_ERROR;
  if (parsed.getType() == icu::Formattable::kLong || parsed.getType() == icu::Formattable::kInt64) {
    const int64_t whole = parsed.getInt64(status);
    return MakeIntProtean(slot, U_SUCCESS(status) ? whole : 0);
  }
  const double d = parsed.getDouble(status);
  if (U_FAILURE(status) || !std::isfinite(d)) return vessa_box_int(0);
  GmpTemp value;
  const icu::StringPiece text = parsed.getDecimalNumber(status);
  if (U_FAILURE(status) || !wholeOfDecimalText(value, {text.data(), static_cast<size_t>(text.size())}))
    mpz_set_d(value, d);
  return normalisedInteger(slot, value);
}

// The value as the format writes it; the empty string without a format.
template <class Format, class Value>
void* formatted(vessa_thread** slot, const std::unique_ptr<Format>& format, Value value) {
  icu::UnicodeString text;
  if (format) format->format(value, text);
  return returnIcuText(slot, text);
}

}  // namespace

void* locale_formatas_decimal(vessa_thread** slot) {
  const double value = decimalValue(nativeArg(slot, 0));
  return formatted(slot, numberFormat(kindOf(stringArg(slot, 1)), selfLocale(slot)), value);
}

void* locale_formatas_integer(vessa_thread** slot) {
  const auto value = static_cast<int32_t>(GetIntParam(nativeArg(slot, 0)));
  return formatted(slot, numberFormat(NumberKind::kDefault, selfLocale(slot)), value);
}

// Only the calendar's instant is used: the format keeps its own calendar in
// the default time zone.
void* locale_formatas_date(vessa_thread** slot) {
  const auto style = static_cast<int32_t>(GetIntParam(nativeArg(slot, 1)));
  const auto kind = static_cast<int32_t>(GetIntParam(nativeArg(slot, 2)));
  const auto timeStyle = static_cast<int32_t>(GetIntParam(nativeArg(slot, 3)));
  UErrorCode status = U_ZERO_ERROR;
  const UDate instant = _getCalendar(slot, nativeArg(slot, 0))->getTime(status);
  if (U_FAILURE(status)) return returnIcuText(slot, icu::UnicodeString());
  return formatted(slot, dateFormat(kind, style, timeStyle, selfLocale(slot)), instant);
}

void* locale_formatnumber_integer(vessa_thread** slot) {
  const int64_t value = GetIntParam(nativeArg(slot, 1));
  return formatted(slot, ruleFormat(GetIntParam(nativeArg(slot, 0)), selfLocale(slot)), value);
}

void* locale_formatnumber_decimal(vessa_thread** slot) {
  const double value = decimalValue(nativeArg(slot, 1));
  return formatted(slot, ruleFormat(GetIntParam(nativeArg(slot, 0)), selfLocale(slot)), value);
}

// A text that does not parse gives 0.
void* locale_parsenumber(vessa_thread** slot) {
  double value = 0;
  if (auto format = ruleFormat(GetIntParam(nativeArg(slot, 0)), selfLocale(slot))) {
    icu::Formattable parsed;
    UErrorCode status = U_ZERO_ERROR;
    format->parse(icuText(stringArg(slot, 1)), parsed, status);
    if (U_SUCCESS(status)) value = parsed.getDouble(status);
    if (U_FAILURE(status)) value = 0;
  }
  return nativeReturn(slot, vessa_box_decimal(value));
}

// parseAs(kind, text): "integer" answers an integer, the other kinds a
// decimal; a text that does not parse gives 0.
void* locale_parseas(vessa_thread** slot) {
  const unistring_t& kindText = stringArg(slot, 0);
  const bool integer = equalsCaseless(kindText, "integer");
  if (!integer && !equalsCaseless(kindText, "decimal") && kindOf(kindText) == NumberKind::kDefault)
    return prim_dispatch_failure(slot, -1, u"Formatting type was not recognized");
  icu::Formattable parsed;
  bool parsedOk = false;
  if (auto format = numberFormat(kindOf(kindText), selfLocale(slot))) {
    icu::ParsePosition position(0);
    format->parse(icuText(stringArg(slot, 1)), parsed, position);
    parsedOk = position.getErrorIndex() < 0 && position.getIndex() > 0 && parsed.isNumeric();
  }
  if (integer) return nativeReturn(slot, parsedOk ? parsedInteger(slot, parsed) : vessa_box_int(0));
  UErrorCode status = U_ZERO_ERROR;
  const double value = parsedOk ? parsed.getDouble(status) : 0;
  return nativeReturn(slot, vessa_box_decimal(U_SUCCESS(status) ? value : 0));
}
