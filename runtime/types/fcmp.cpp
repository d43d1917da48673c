// Approximate comparison of doubles (Knuth, TAOCP vol. 2, 4.2.2).
#include "runtime/types/fcmp.h"

#include <cmath>

#include "runtime/codegen/vessa9_entry_points.h"

// Scales epsilon by the power of two just above the larger magnitude: for 1.0 and 1.5 the exponent
// is 1, so differences up to 2 * epsilon give 0.
extern "C" int32_t fcmp(double x1, double x2, double epsilon) {
  int exponent;
  std::frexp(std::fabs(x1) > std::fabs(x2) ? x1 : x2, &exponent);
  double delta = std::ldexp(epsilon, exponent);
  double difference = x1 - x2;
  if (difference > delta) return 1;
  if (difference < -delta) return -1;
  return 0;
}
