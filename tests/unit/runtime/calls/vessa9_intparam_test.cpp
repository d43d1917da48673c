// Reading integer arguments: inline and heap integers, the 64-bit wrap and
// the lowest limb of larger magnitudes, and 0 for every other value.
#include "runtime/calls/vessa9_intparam.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

class IntParamTest : public ::testing::Test {
 protected:
  TestThread thread;
  // A heap integer of the decimal digits, however small.
  protean heap(const char* digits) {
    // Allocates on the heap even for 0 or 1, so the table also takes the heap path with values
    // that would fit inline.
    protean w = prim_alloc_reified_integer64_chars(thread.slot(), digits, 10);
    thread.pool().push_pinned(vessa_unbox_object(w));
    return w;
  }
};

// The inline range ends at 2^49 - 2 and -(2^49 - 3), so the rows of 2^49 lie just outside it. Then
// 2^63 wraps to INT64_MIN and 2^64 - 1 to -1. Past 64 bits the sign is dropped: 2^64 + 5 and its
// negative both give 5.
TEST_F(IntParamTest, IntegersTable) {
  struct Case {
    const char* digits;
    int64_t expected;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"-1", -1},
      {"562949953421310", VESSA_INLINE_INT_MAX},
      {"-562949953421309", VESSA_INLINE_INT_MIN},
      {"562949953421312", int64_t{1} << 49},
      {"-562949953421312", -(int64_t{1} << 49)},
      {"4611686018427387904", int64_t{1} << 62},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MIN},
      {"18446744073709551615", -1},
      {"18446744073709551621", 5},
      {"-18446744073709551621", 5},
      {"-18446744078004518917", 5},  // 2^64 + 2^32 + 5: the lowest 32 bits only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    protean h = heap(c.digits);
    EXPECT_EQ(GetIntParam(h), c.expected);
    char unchanged[64];
    IntegerOperand value(as_object<vessa_integer>(h));
    // Reading the parameter must leave the integer itself as it was. The longest row has 20 digits
    // and a sign, well within the buffer.
    EXPECT_STREQ(mpz_get_str(unchanged, 10, value), c.digits);
  }
  for (int64_t v :
       {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{VESSA_INLINE_INT_MAX}, int64_t{VESSA_INLINE_INT_MIN}}) {
    EXPECT_EQ(GetIntParam(vessa_box_int(v)), v);
  }
}

// Nothing is converted: 3.7 does not become 3, the true value does not become 1, and the string
// "42" is not parsed.
TEST_F(IntParamTest, OtherValuesGiveZero) {
  protean digits = prim_ascopy_name(thread.slot(), string_tag);
  as_object<vessa_string>(digits)->text.appendC("42");
  for (protean v : {vessa_box_decimal(3.7), object_word(global_null_proto), object_word(global_void_proto),
                    object_word(global_true_proto), digits}) {
    EXPECT_EQ(GetIntParam(v), 0);
  }
}

}  // namespace
