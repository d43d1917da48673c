// printf's "%.*f" text of a decimal whose value times 10^precision stays
// below 2^64, made with integer arithmetic: a double is m * 2^e exactly, so
// m * 10^precision (at most 117 bits) shifted by e, rounded to the nearest
// with ties to even as printf rounds the exact binary value, is the whole
// text's digits without the point. Far cheaper than the general conversion,
// which the caller keeps for every other value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/value/vessa9_decimal_text.h"

// The longest text fixedTextOf writes: a sign, 20 digits and a point.
constexpr size_t kFixedTextRoom = 24;

// Writes the text into out (kFixedTextRoom characters) and answers its
// length, or 0 when the value is not finite, the precision is above 19 or
// the scaled value reaches 2^64.
inline size_t fixedTextOf(char* out, double d, int precision) {
  if (precision < 0 || precision > 19) return 0;
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  const bool negative = bits >> 63;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0x7FF) return 0;
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (biased) mantissa |= uint64_t{1} << 52;
  const int exponent = (biased ? biased : 1) - 1075;  // d = mantissa * 2^exponent
  const uint64_t scale = decimal_text::kPowersOfTen[precision];
  const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * scale;
  unsigned __int128 scaled;
  if (exponent >= 0) {
    if (exponent > 64 || (product >> (128 - exponent - 1)) != 0) return 0;
    scaled = product << exponent;
  } else if (-exponent > 117) {
    scaled = 0;  // below half a unit of the last digit: product < 2^117
  } else {
    const int shift = -exponent;
    scaled = product >> shift;
    const unsigned __int128 rest = product - (scaled << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (scaled & 1))) ++scaled;
  }
  if (scaled >> 64) return 0;
  const auto value = static_cast<uint64_t>(scaled);
  const uint64_t whole = value / scale, fraction = value - whole * scale;
  char* at = out;
  if (negative) *at++ = '-';
  const size_t wholeDigits = decimal_text::digitCount(whole);
  decimal_text::writeDigitsBackwards(at + wholeDigits, whole);
  at += wholeDigits;
  if (precision) {
    *at++ = '.';
    std::memset(at, '0', static_cast<size_t>(precision));
    if (fraction) decimal_text::writeDigitsBackwards(at + precision, fraction);
    at += precision;
  }
  return static_cast<size_t>(at - out);
}
