// Integer literals: the number a literal's text denotes, computed with GMP.
#include "emitter/vessa9_emitter_literals.h"

#include <gmp.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "runtime/public/vessa9_value.h"

namespace {

// Releases the number on every way out, the refusal of a huge exponent included. Copying is barred
// because two copies would clear the same storage.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

// Empty text fails, which refuses "5e" and "e5"; so does a second sign.
bool allDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s)
    if (base == 16 ? !std::isxdigit(static_cast<unsigned char>(c)) : !std::isdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

}  // namespace

// Text that is no literal answers the result as it was constructed.
IntegerLiteral readIntegerLiteral(std::string_view text) {
  IntegerLiteral out;
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  std::string_view mantissa = rest;
  std::string_view exponent;
  bool negativeExponent = false;
  // Tested before the exponent, since e is a hexadecimal digit: 0x1e3 is 483.
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    mantissa = rest.substr(2);
  } else if (size_t e = rest.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = rest.substr(0, e);
    exponent = rest.substr(e + 1);
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negativeExponent = exponent[0] == '-';
      exponent.remove_prefix(1);
    }
    if (!allDigits(exponent, 10)) return out;
  }
  if (!allDigits(mantissa, base)) return out;

  // A negative exponent always gives a decimal, even for a whole number: 10e-1 is 1.0.
  if (negativeExponent) {
    std::string whole(text);
    out.form = IntegerLiteral::kDecimal;
    out.decimal = std::strtod(whole.c_str(), nullptr);
    return out;
  }
  Mpz value;
  mpz_set_str(value.v, std::string(mantissa).c_str(), base);
  if (!exponent.empty()) {
    Mpz scale;
    // strtoul saturates on overflow, so an overlong exponent still exceeds the limit below.
    unsigned long power = std::strtoul(std::string(exponent).c_str(), nullptr, 10);
    // Far beyond any integer a program can hold; refuse rather than exhaust memory.
    if (power > 100000) return out;
    // 12e3 becomes 12 * 1000 = 12000.
    mpz_ui_pow_ui(scale.v, 10, power);
    mpz_mul(value.v, value.v, scale.v);
  }
  // Negated first, as the range test below needs the signed number.
  if (negative) mpz_neg(value.v, value.v);
  if (mpz_cmp_si(value.v, VESSA_INLINE_INT_MIN) >= 0 && mpz_cmp_si(value.v, VESSA_INLINE_INT_MAX) <= 0) {
    out.form = IntegerLiteral::kInline;
    out.value = mpz_get_si(value.v);
    return out;
  }
  // GMP allocates the text, by default with malloc, hence free. The digits are decimal even for a
  // hexadecimal literal.
  std::unique_ptr<char, void (*)(void*)> digits(mpz_get_str(nullptr, 10, value.v), std::free);
  out.form = IntegerLiteral::kHeap;
  out.digits = digits.get();
  out.base = 10;
  return out;
}
