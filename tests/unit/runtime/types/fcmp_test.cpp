// The approximate comparison of doubles.
#include "runtime/types/fcmp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Runs pairs of doubles through fcmp, which answers 0 when they are equal within the tolerance and
// otherwise -1 or 1 for their order.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Fcmp, ScalesTheToleranceToTheLargerOperand) {
  double nan = std::nan("");
  // A NaN on either side answers 0, the same as equality, so 0 does not prove that both operands
  // are numbers. Near 1.0 a step of 0x1p-52 is one unit in the last place and passes; 0x1p-50 is
  // four and does not.
  struct Case {
    double x1, x2, epsilon;
    int32_t expected;
  } cases[] = {
      {1.0, 1.0, kFcmpEpsilon, 0},
      {1.0, 1.0 + 0x1p-52, kFcmpEpsilon, 0},
      {1.0, 1.0 + 0x1p-50, kFcmpEpsilon, -1},
      {1.0 + 0x1p-50, 1.0, kFcmpEpsilon, 1},
      // The tolerance grows with the exponent: one unit in the last place
      // passes at any magnitude.
      {1e300, std::nextafter(1e300, kInf), kFcmpEpsilon, 0},
      {1e300, 1e300 * (1 + 0x1p-49), kFcmpEpsilon, -1},
      {1e-300, std::nextafter(1e-300, 0.0), kFcmpEpsilon, 0},
      {-3.0, 2.0, kFcmpEpsilon, -1},
      {0.0, -0.0, kFcmpEpsilon, 0},
      {5.0, nan, kFcmpEpsilon, 0},
      {nan, 5.0, kFcmpEpsilon, 0},
      {kInf, kInf, kFcmpEpsilon, 0},
      {kInf, 1.0, kFcmpEpsilon, 1},
      {1.0, 1.1, 0.25, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << " vs " << c.x2);
    EXPECT_EQ(fcmp(c.x1, c.x2, c.epsilon), c.expected);
  }
}

}  // namespace
