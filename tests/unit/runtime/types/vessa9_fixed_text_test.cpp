// The integer road of "%.*f": every text it makes is printf's, at the
// rounding ties, the ends of 64 bits, subnormals and signed zeros, and over
// random values at every precision it takes; the values it declines.
#include "runtime/types/vessa9_fixed_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

std::string printed(double d, int precision) {
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, "%.*f", precision, d);
  return std::string(buffer, static_cast<size_t>(n));
}

// The text fixedTextOf makes, empty when it declines.
std::string made(double d, int precision) {
  char buffer[kFixedTextRoom];
  return std::string(buffer, fixedTextOf(buffer, d, precision));
}

void expectPrintf(double d, int precision) {
  SCOPED_TRACE(printed(d, 30) + " at " + std::to_string(precision));
  std::string text = made(d, precision);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text, printed(d, precision));
}

TEST(FixedText, MatchesPrintf) {
  const double values[] = {
      0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, -0.125, 1.005, 2.675, 0.003, 0.013, 9.995, 99.995,
      1e-300, -1e-300, std::numeric_limits<double>::denorm_min(), 123456.789, 0.1 + 0.2, 1e15 + 0.5,
      9007199254740991.0, 9007199254740993.0, 18446744073709549568.0, -9.2233720368547758e18, 4503599627370496.5,
  };
  for (double d : values)
    for (int precision = 0; precision <= 19; ++precision)
      if (std::fabs(d) * std::pow(10.0, precision) < 1.8e19) expectPrintf(d, precision);
}

TEST(FixedText, MatchesPrintfOverRandomValues) {
  std::mt19937_64 random(59);
  std::uniform_real_distribution<double> exponent(-25.0, 19.0);
  for (int i = 0; i < 200000; ++i) {
    int precision = static_cast<int>(random() % 20);
    double d = std::pow(10.0, exponent(random)) * (random() & 1 ? -1 : 1);
    if (std::fabs(d) * std::pow(10.0, precision) >= 1.8e19) continue;
    expectPrintf(d, precision);
    if (HasFailure()) return;
  }
}

TEST(FixedText, DeclinesWhatItCannotHold) {
  EXPECT_EQ(made(std::numeric_limits<double>::infinity(), 2), "");
  EXPECT_EQ(made(std::nan(""), 2), "");
  EXPECT_EQ(made(1.0, 20), "");
  EXPECT_EQ(made(1.0, -1), "");
  EXPECT_EQ(made(18446744073709551616.0, 0), "");
  EXPECT_EQ(made(1e17, 3), "");
  EXPECT_EQ(made(1e300, 0), "");
}

}  // namespace
