// Reading integer literals as written (sign, hexadecimal, exponent) into the
// value the generated code makes of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct IntegerLiteral {
  enum Form { kInline, kHeap, kDecimal, kInvalid };
  Form form = kInvalid;
  int64_t value = 0;    // kInline
  std::string digits;   // kHeap: the value's digits in base, sign included
  int32_t base = 10;    // kHeap
  double decimal = 0;   // kDecimal: a literal with a negative exponent
};

// "0x1F" and "-0x10" are hexadecimal with their sign, "+7" is 7, "1e3" is
// 1000 and "25e-1" the decimal 2.5; values outside the inline range are kHeap.
IntegerLiteral readIntegerLiteral(std::string_view text);
