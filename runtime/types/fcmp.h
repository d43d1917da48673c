// Approximate comparison of two doubles, which decimal comparison uses and
// compiled modules import for their inline decimal comparisons.
#pragma once

#include <cstdint>

extern "C" {
// 1 when x1 exceeds x2 beyond a tolerance of epsilon scaled to the binary
// exponent of the operand of larger magnitude, -1 when it falls short by
// more, else 0 (also when an operand is NaN). Allocates nothing and touches
// no runtime state, so any thread may call it.
int32_t fcmp(double x1, double x2, double epsilon);
}

// The epsilon compiled modules pass: 2^-52.
constexpr double kFcmpEpsilon = 0x1p-52;
