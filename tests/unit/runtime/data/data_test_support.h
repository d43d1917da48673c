// Calls of the data families' natives on the call harness, with a scratch
// folder per test, and their results as text.
#pragma once

#include <cstdio>
#include <string>

#include "tests/unit/runtime/io/io_test_support.h"

// A value as describeValue gives it, decimals as printf's %g.
inline std::string valueText(protean v) {
  if (vessa_is_object(v) || vessa_is_integer(v)) return describeValue(v);
  char text[64];
  std::snprintf(text, sizeof text, "%g", vessa_unbox_decimal(v));
  return text;
}

class DataNativesTest : public IoNativesTest {};
