// The decimal text of integers written as chars and as code points: every
// count of digits at its bounds, both signs, the extremes of 64 bits and of
// the inline integers, against printf's %lld.
#include "runtime/value/vessa9_decimal_text.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "runtime/public/vessa9_value.h"

namespace {

std::string printed(int64_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, number);
  return text;
}

// The text written into a run wider than it, whose other elements must stay
// as they were.
template <class Element>
std::string written(int64_t number) {
  constexpr Element kGuard = static_cast<Element>(0x7E);
  const size_t length = decimalLength(number);
  std::vector<Element> run(length + 4, kGuard);
  writeDecimal(run.data() + 2, number, length);
  EXPECT_EQ(run[0], kGuard);
  EXPECT_EQ(run[1], kGuard);
  EXPECT_EQ(run[length + 2], kGuard) << number;
  EXPECT_EQ(run[length + 3], kGuard);
  return std::string(run.begin() + 2, run.begin() + 2 + static_cast<ptrdiff_t>(length));
}

void expectLikePrintf(int64_t number) {
  const std::string expected = printed(number);
  EXPECT_EQ(decimalLength(number), expected.size()) << number;
  EXPECT_EQ(written<char>(number), expected);
  EXPECT_EQ(written<int32_t>(number), expected);
}

std::vector<int64_t> edges() {
  std::vector<int64_t> numbers = {0,
                                  std::numeric_limits<int64_t>::max(),
                                  std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::min() + 1,
                                  VESSA_INLINE_INT_MIN,
                                  VESSA_INLINE_INT_MAX};
  for (uint64_t power = 1; power <= 1000000000000000000ULL; power *= 10) {
    for (uint64_t near : {power - 1, power, power + 1}) {
      numbers.push_back(static_cast<int64_t>(near));
      numbers.push_back(-static_cast<int64_t>(near));
    }
  }
  for (int bit = 0; bit < 63; ++bit) {
    const int64_t two = int64_t{1} << bit;
    for (int64_t near : {two - 1, two, two + 1}) {
      numbers.push_back(near);
      numbers.push_back(-near);
    }
  }
  return numbers;
}

TEST(DecimalText, EveryCountOfDigitsAtItsBoundsIsWrittenAsPrintfWritesIt) {
  for (int64_t number : edges()) expectLikePrintf(number);
}

TEST(DecimalText, TheSmallNumbersAndRandomOnesAreWrittenAsPrintfWritesThem) {
  for (int64_t number = -1000; number <= 100000; ++number) expectLikePrintf(number);
  std::mt19937_64 random(34);
  for (int i = 0; i < 20000; ++i) {
    // Random bit lengths, so that every count of digits is met often.
    const int64_t number = static_cast<int64_t>(random() >> (random() % 64));
    expectLikePrintf(i % 2 ? number : -number);
  }
}

TEST(DecimalText, TheLengthCountsTheSignAndIsOneForZero) {
  EXPECT_EQ(decimalLength(0), 1u);
  EXPECT_EQ(decimalLength(9), 1u);
  EXPECT_EQ(decimalLength(-9), 2u);
  EXPECT_EQ(decimalLength(10), 2u);
  EXPECT_EQ(decimalLength(std::numeric_limits<int64_t>::max()), 19u);
  EXPECT_EQ(decimalLength(std::numeric_limits<int64_t>::min()), 20u);
}

}  // namespace
