// The processor count and the wall clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "runtime/threads/vessa9_clock.h"

namespace {

// Reads the system clock first and the runtime's two clocks after it, so each later value may be
// no smaller, with two seconds of slack for a slow machine; micros / 1000 brings both to
// milliseconds.
TEST(Clock, AgreesWithTheSystem) {
  EXPECT_EQ(prim_processorcount(), sysconf(_SC_NPROCESSORS_ONLN));
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch()).count();
  int64_t micros = prim_micros();
  int64_t millis = prim_millis();
  EXPECT_LE(now, micros);
  EXPECT_LT(micros - now, 2000000);
  EXPECT_LE(micros / 1000, millis);
  EXPECT_LT(millis - micros / 1000, 2000);
  EXPECT_EQ(vessa9_term_runtime(), 0);
}

}  // namespace
