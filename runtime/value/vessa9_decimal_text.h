// The decimal text of a 64-bit integer, the same as printf's %lld, written
// straight into the elements (chars or code points) of the text that holds
// it: its length is known first, so the caller makes the room at its size.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace decimal_text {

// 10^0 ... 10^19, the bounds of each count of digits. The tables are each
// file's own, so that code reads them without going through the symbol
// table of the library.
static constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// "00" ... "99" as element pairs, so that two digits take one load and one
// store.
template <class Element>
static constexpr std::array<std::array<Element, 2>, 100> kDigitPairs = [] {
  std::array<std::array<Element, 2>, 100> pairs{};
  for (int i = 0; i < 100; ++i) pairs[i] = {static_cast<Element>('0' + i / 10), static_cast<Element>('0' + i % 10)};
  return pairs;
}();

// The magnitude of number, the most negative one included.
inline uint64_t magnitude(int64_t number) {
  return number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
}

// How many digits the value has: 1 to 20, one for 0. The bit length times
// log10(2) (as 1233 / 4096) is the count or one below it. Setting the low
// bit makes 0 count as 1 and moves no value across a power of ten, since
// every power past 1 is even.
inline size_t digitCount(uint64_t value) {
  const uint64_t odd = value | 1;
  const unsigned guess = (static_cast<unsigned>(std::bit_width(odd)) * 1233) >> 12;
  return guess + (odd >= kPowersOfTen[guess]);
}

// Writes the digits of value, in pairs, backwards from its end at on;
// answers where they begin. Unsigned is uint32_t where the value fits it,
// so that each division by 100 is a 32-bit multiply and shift.
template <class Element, class Unsigned>
inline Element* writeDigitsBackwards(Element* at, Unsigned value) {
  while (value >= 100) {
    const Unsigned rest = value / 100;
    at -= 2;
    std::memcpy(at, kDigitPairs<Element>[value - rest * 100].data(), 2 * sizeof(Element));
    value = rest;
  }
  if (value >= 10) {
    at -= 2;
    std::memcpy(at, kDigitPairs<Element>[value].data(), 2 * sizeof(Element));
  } else {
    *--at = static_cast<Element>('0' + value);
  }
  return at;
}

}  // namespace decimal_text

// How many elements the decimal text of number takes, a minus sign included.
inline size_t decimalLength(int64_t number) {
  return (number < 0) + decimal_text::digitCount(decimal_text::magnitude(number));
}

// Writes the decimal text of number, decimalLength(number) elements, from to
// on; nothing after them.
template <class Element>
inline void writeDecimal(Element* to, int64_t number, size_t length) {
  const uint64_t value = decimal_text::magnitude(number);
  if (number < 0) to[0] = static_cast<Element>('-');
  if (value <= UINT32_MAX) {
    decimal_text::writeDigitsBackwards(to + length, static_cast<uint32_t>(value));
  } else {
    decimal_text::writeDigitsBackwards(to + length, value);
  }
}
