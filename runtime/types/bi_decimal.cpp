// Natives of decimal: arithmetic, approximate comparison, the libm
// functions, conversions from integers and text, bytes, asString and its
// keyword form's native. Every double result is boxed by the NaN rule, so no
// result reads as an object or an integer.
#include "runtime/types/bi_decimal.h"

#include <math.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/bi_string.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/types/bi_integer.h"
#include "runtime/types/fcmp.h"
#include "runtime/types/vessa9_fixed_text.h"
#include "runtime/types/vessa9_numberformat.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

double decimalValue(protean value) {
  if (vessa_is_decimal(value)) return vessa_unbox_decimal(value);
  if (vessa_is_object(value) && vessa_isa_tag(value, decimal_tag)) return as_object<vessa_decimal>(value)->value;
  return 0.0;
}

double integerToDouble(protean value) {
  if (vessa_is_inline_int(value)) return static_cast<double>(vessa_unbox_int(value));
  if (!vessa_is_integer(value)) return 0.0;
  IntegerOperand z(heapInteger(value));
  size_t bits = mpz_sizeinbase(z, 2);
  if (bits <= 63) return static_cast<double>(mpz_get_si(z));
  // Round once: the top 64 bits of the magnitude, the lowest of them also
  // standing for any bit below (they only decide a tie), then the exponent.
  size_t dropped = bits - 64;
  GmpTemp top;
  mpz_tdiv_q_2exp(top, z, dropped);
  uint64_t high = mpz_getlimbn(top, 0);
  if (mpz_scan1(z, 0) < dropped) high |= 1;
  double magnitude = ldexp(static_cast<double>(high), static_cast<int>(std::min<size_t>(dropped, 1 << 20)));
  return mpz_sgn(z) < 0 ? -magnitude : magnitude;
}

namespace {

double selfValue(vessa_thread** slot) { return decimalValue((*slot)->self); }
double arg(vessa_thread** slot) { return decimalValue(nativeArg(slot, 0)); }
// Exponents and orders: the low 32 bits of the integer argument.
int argInt32(vessa_thread** slot) { return static_cast<int32_t>(GetIntParam(nativeArg(slot, 0))); }

void* returnDecimal(vessa_thread** slot, double d) { return nativeReturn(slot, vessa_box_decimal(d)); }

// A new pair of two non-object values.
void* returnPair(vessa_thread** slot, protean first, protean second) {
  protean word = ascopyBuiltin(slot, pair_tag);
  as_object<pair>(word)->first = first;
  as_object<pair>(word)->second = second;
  return nativeReturn(slot, word);
}

template <double (*F)(double)>
void* unary(vessa_thread** slot) {
  return returnDecimal(slot, F(selfValue(slot)));
}

template <double (*F)(double, double)>
void* binary(vessa_thread** slot) {
  return returnDecimal(slot, F(selfValue(slot), arg(slot)));
}

double add(double a, double b) { return a + b; }
double subtract(double a, double b) { return a - b; }
double multiply(double a, double b) { return a * b; }
double divide(double a, double b) { return a / b; }

void* decimal_oncreate_integer(vessa_thread** slot) { return returnDecimal(slot, integerToDouble(nativeArg(slot, 0))); }

void* decimal_oncreate_decimal(vessa_thread** slot) { return nativeReturn(slot, nativeArg(slot, 0)); }

void* returnOrder(vessa_thread** slot, double x, double y) {
  return nativeReturn(slot, vessa_box_int(fcmp(x, y, kFcmpEpsilon)));
}

void* decimal_oncompare(vessa_thread** slot) { return returnOrder(slot, selfValue(slot), arg(slot)); }

// A decimal and an integer of either representation compare as decimals:
// the integer is converted first, as generated code converts an inline one.
void* decimal_oncompare_integer(vessa_thread** slot) {
  return returnOrder(slot, selfValue(slot), integerToDouble(nativeArg(slot, 0)));
}

void* integer_oncompare_decimal(vessa_thread** slot) {
  return returnOrder(slot, integerToDouble((*slot)->self), arg(slot));
}

void* decimal_bytes(vessa_thread** slot) {
  double d = selfValue(slot);
  return returnBytes(slot, &d, sizeof d);
}

void* decimal_frexp(vessa_thread** slot) {
  int exponent;
  double mantissa = frexp(selfValue(slot), &exponent);
  return returnPair(slot, vessa_box_decimal(mantissa), vessa_box_int(exponent));
}

void* decimal_modf(vessa_thread** slot) {
  double integral;
  double fraction = modf(selfValue(slot), &integral);
  return returnPair(slot, vessa_box_decimal(fraction), vessa_box_decimal(integral));
}

void* decimal_ldexp(vessa_thread** slot) { return returnDecimal(slot, ldexp(selfValue(slot), argInt32(slot))); }
void* decimal_jn(vessa_thread** slot) { return returnDecimal(slot, jn(argInt32(slot), selfValue(slot))); }
void* decimal_yn(vessa_thread** slot) { return returnDecimal(slot, yn(argInt32(slot), selfValue(slot))); }
void* decimal_isnan(vessa_thread** slot) { return returnBoolean(slot, isnan(selfValue(slot))); }
void* decimal_ilogb(vessa_thread** slot) { return nativeReturn(slot, vessa_box_int(ilogb(selfValue(slot)))); }

void* decimal_fromstring(vessa_thread** slot) { return returnDecimal(slot, decimalOfText(stringArg(slot, 0))); }

// The buffer of printf's text of a decimal: a longer text is cut to it.
constexpr int kDecimalText = 2048;
std::string_view printed(const char* buffer, int n) {
  return {buffer, static_cast<size_t>(std::clamp(n, 0, kDecimalText - 1))};
}

// printf's "%.*e" or "%.*f" text of d. A finite value whose text fits is
// converted without printf: both round the exact binary value to the
// nearest, ties to even, so the digits are the same, for far less work; a
// fixed text of up to 20 digits in all takes integer arithmetic alone.
std::string_view fixedText(char (&buffer)[kDecimalText], double d, int precision, bool scientific) {
  if (!scientific)
    if (size_t n = fixedTextOf(buffer, d, precision)) return {buffer, n};
  if (std::isfinite(d)) {
    std::chars_format form = scientific ? std::chars_format::scientific : std::chars_format::fixed;
    std::to_chars_result r = std::to_chars(buffer, buffer + kDecimalText - 1, d, form, precision);
    if (r.ec == std::errc()) return {buffer, static_cast<size_t>(r.ptr - buffer)};
  }
  return printed(buffer, std::snprintf(buffer, sizeof buffer, scientific ? "%.*e" : "%.*f", precision, d));
}

// asString(flags, precision, conversion). Conversion characters after the
// first are printed after the number as they stand.
void* decimal_asstring(vessa_thread** slot) {
  const unistring_t& flags = stringArg(slot, 0);
  const unistring_t& precision = stringArg(slot, 1);
  const unistring_t& conversion = stringArg(slot, 2);
  const char16_t* failure = checkFormatFlags(flags);
  if (!failure)
    failure = checkFieldSize(precision.data(), precision.data() + precision.size(), FormatField::kPrecision);
  if (!failure) failure = checkConversion(conversion, "fgGeE", false, u"Formatting type must be one of: f, g, G, e, E");
  if (failure) return prim_dispatch_failure(slot, -1, failure);
  std::string format = "%" + formatPiece(flags);
  if (!precision.empty()) format += "." + formatPiece(precision);
  format += formatPiece(conversion);
  char buffer[kDecimalText];
  std::string_view text = printed(buffer, std::snprintf(buffer, sizeof buffer, format.c_str(), selfValue(slot)));
  return returnFormatted(slot, text.data(), text.size());
}

// The digits of the keyword form: fixedText's, without the sign of a value
// equal to 0.
std::string_view formDigits(char (&buffer)[kDecimalText], double d, int precision, bool scientific) {
  std::string_view digits = fixedText(buffer, d, precision, scientific);
  if (!digits.empty() && digits[0] == '-' && fcmp(d, 0.0, kFcmpEpsilon) == 0) digits.remove_prefix(1);
  return digits;
}

// private_format(decimalChar, groupChar, precision, scientific, padding,
// padChar, padRight): the keyword form's whole text. The separators are
// checked first, the group character compared with the decimal character
// as strings compare (ignoring case), then the precision. The digits are
// asString(flags, precision, 'e' or 'f')'s, without the sign of a value
// equal to 0; in a text that ends in a digit the point becomes the decimal
// character (or it comes before the exponent or at the end when the
// precision is 0) and the integer digits are grouped. Infinities and NaN
// keep printf's text.
void* decimal_private_format(vessa_thread** slot) {
  const StringText& point = stringArgText(slot, 0);
  const StringText& group = stringArgText(slot, 1);
  bool grouping = !group.empty();
  if (grouping ? stringOrder(group, point) == 0 : point.empty())
    return prim_dispatch_failure(slot, -1, u"-groupChar and -decimalChar must be different values.");
  if (point.empty()) return prim_dispatch_failure(slot, -1, u"-decimalChar must have a value.");
  int64_t precision = GetIntParamSaturated(nativeArg(slot, 2));
  if (const char16_t* failure = checkPrecision(precision)) return prim_dispatch_failure(slot, -1, failure);
  char buffer[kDecimalText];
  std::string_view digits = formDigits(buffer, selfValue(slot), static_cast<int>(precision), booleanArg(slot, 3));
  bool plainPoint = point.size() == 1 && point[0] == '.';
  bool rewrite = grouping || precision == 0 || !plainPoint;
  vessa_string* result = newString(slot);
  StringText& text = result->text.str();
  if (rewrite && !digits.empty() && digits.back() >= '0' && digits.back() <= '9') {
    size_t at = digits.find('.');
    size_t fraction = at + 1;
    if (at == std::string_view::npos) fraction = at = std::min(digits.find('e'), digits.size());
    if (grouping) {
      appendGrouped(text, digits.substr(0, at), group);
    } else {
      appendAscii(text, digits.substr(0, at));
    }
    text.append(point);
    appendAscii(text, digits.substr(fraction));
  } else {
    appendAscii(text, digits);
  }
  if (!padText(text, GetIntParamSaturated(nativeArg(slot, 4)), stringArgText(slot, 5), booleanArg(slot, 6)))
    return stringTooLong(slot);
  return nativeReturn(slot, object_word(result));
}

// Whether two numbers with a decimal among them still compare as the
// runtime's onCompare natives compare them: decimal's and integer's groups
// of the name hold only the runtime's and the core library's methods. A
// script's definition under either turns it off, so that its method runs.
RegistryFact nativeCompareFact;

bool compareIsNative() {
  tag* name = globalRuntime->oncompare_tag_;
  return typeMethodsAreOwn(global_decimal_proto->type, name) && typeMethodsAreOwn(global_integer_proto->type, name);
}

}  // namespace

double decimalOfText(const unistring_t& digits) {
  std::string text = numberText(digits);
  double d = 0.0;
  // Text without a number leaves 0.0; text after the number is ignored.
  std::sscanf(text.c_str(), "%lf", &d);
  return d;
}

void appendDecimalForm(unistring_t& out, double d, int precision, bool scientific) {
  char buffer[kDecimalText];
  appendAscii(out.str(), formDigits(buffer, d, precision, scientific));
}

extern "C" int32_t prim_decimal_oncompare(double x, double y) {
  return nativeCompareFact.holds(compareIsNative) ? fcmp(x, y, kFcmpEpsilon) : kDecimalCompareDispatched;
}

extern "C" void* type_init_decimal(vessa_thread** slot) { return creatorHandOff(slot, vessa_box_decimal(0.0)); }

extern "C" void* decimal_hash(vessa_thread** slot) {
  double d = selfValue(slot);
  if (d == 0.0) return nativeReturn(slot, vessa_box_int(0));
  if (!isfinite(d)) return nativeReturn(slot, vessa_box_int(UINT32_MAX));
  int exponent;
  double m = fabs(frexp(d, &exponent));
  return nativeReturn(slot, vessa_box_int(static_cast<int64_t>((2 * m - 1) * 4294967295.0)));
}

void decimal_init_builtins() {
  tag* u = unbound_tag;
  tag* d = decimal_tag;
  tag* i = integer_tag;
  tag* s = string_tag;
  vessa9_register_natives({
      {u, u"decimal", decimal_oncreate_integer, {i}},
      {u, u"decimal", decimal_oncreate_decimal, {d}},
      {d, u"oncompare", decimal_oncompare, {d}},
      {d, u"oncompare", decimal_oncompare_integer, {i}},
      {i, u"oncompare", integer_oncompare_decimal, {d}},
      {d, u"+", binary<add>, {d}},
      {d, u"-", binary<subtract>, {d}},
      {d, u"*", binary<multiply>, {d}},
      {d, u"/", binary<divide>, {d}},
      {d, u"%", binary<fmod>, {d}},
      {d, u"bytes", decimal_bytes, {}},
      {d, u"acos", unary<acos>, {}},
      {d, u"asin", unary<asin>, {}},
      {d, u"atan", unary<atan>, {}},
      {d, u"atan2", binary<atan2>, {d}},
      {d, u"ceil", unary<ceil>, {}},
      {d, u"cos", unary<cos>, {}},
      {d, u"cosh", unary<cosh>, {}},
      {d, u"exp", unary<exp>, {}},
      {d, u"fabs", unary<fabs>, {}},
      {d, u"floor", unary<floor>, {}},
      {d, u"frexp", decimal_frexp, {}},
      {d, u"ldexp", decimal_ldexp, {i}},
      {d, u"log", unary<log>, {}},
      {d, u"log10", unary<log10>, {}},
      {d, u"modf", decimal_modf, {}},
      {d, u"pow", binary<pow>, {d}},
      {d, u"sin", unary<sin>, {}},
      {d, u"sinh", unary<sinh>, {}},
      {d, u"sqrt", unary<sqrt>, {}},
      {d, u"tan", unary<tan>, {}},
      {d, u"tanh", unary<tanh>, {}},
      {d, u"erf", unary<erf>, {}},
      {d, u"erfc", unary<erfc>, {}},
      {d, u"gamma", unary<gamma>, {}},
      {d, u"hypot", binary<hypot>, {d}},
      {d, u"j0", unary<j0>, {}},
      {d, u"j1", unary<j1>, {}},
      {d, u"jn", decimal_jn, {i}},
      {d, u"lgamma", unary<lgamma>, {}},
      {d, u"y0", unary<y0>, {}},
      {d, u"y1", unary<y1>, {}},
      {d, u"yn", decimal_yn, {i}},
      {d, u"isnan", decimal_isnan, {}},
      {d, u"acosh", unary<acosh>, {}},
      {d, u"asinh", unary<asinh>, {}},
      {d, u"atanh", unary<atanh>, {}},
      {d, u"cbrt", unary<cbrt>, {}},
      {d, u"expm1", unary<expm1>, {}},
      {d, u"nextafter", binary<nextafter>, {d}},
      {d, u"scalb", binary<scalb>, {d}},
      {d, u"ilogb", decimal_ilogb, {}},
      {d, u"log1p", unary<log1p>, {}},
      {d, u"logb", unary<logb>, {}},
      {d, u"remainder", binary<remainder>, {d}},
      {d, u"rint", unary<rint>, {}},
      {d, u"abs", unary<fabs>, {}},
      {u, u"decimal", decimal_fromstring, {s}},
      {d, u"asString", decimal_asstring, {s, s, s}},
      {d, u"private_format", decimal_private_format, {s, s, i, boolean_tag, i, s, boolean_tag}},
  });
}
