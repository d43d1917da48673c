// The value word: inline integers at their edges, decimals, object words and
// the heap integers that take over beyond the inline range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

// The object check comes first, so object_type is only applied to words that hold an address; the
// type is then recognised by its tag's identity.
bool isHeapInteger(protean w) { return vessa_is_object(w) && object_type(w)->name == integer_tag; }

// Bit 63 is the sign and the low 49 bits hold the value in two's complement. The smallest value,
// -562949953421309 (3 - 2^49), leaves 3 in those bits and gives 0xFFFC000000000003.
TEST(ValueWord, InlineIntegerEncodings) {
  struct Case {
    int64_t value;
    uint64_t word;
  } cases[] = {
      {0, 0x7FFC000000000000ULL},
      {1, 0x7FFC000000000001ULL},
      {-1, 0xFFFDFFFFFFFFFFFFULL},
      {VESSA_INLINE_INT_MAX, 0x7FFDFFFFFFFFFFFEULL},
      {VESSA_INLINE_INT_MIN, 0xFFFC000000000003ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(vessa_int_fits_inline(c.value));
    protean w = vessa_box_int(c.value);
    EXPECT_EQ(w, c.word);
    EXPECT_TRUE(vessa_is_inline_int(w));
    EXPECT_FALSE(vessa_is_object(w));
    EXPECT_FALSE(vessa_is_decimal(w));
    EXPECT_EQ(vessa_unbox_int(w), c.value);
  }
}

TEST(ValueWord, InlineRangeEdges) {
  TestThread thread;
  for (int64_t v : {int64_t(562949953421310), int64_t(-562949953421309), int64_t(0), int64_t(-1)}) {
    protean w = MakeIntProtean(thread.slot(), v);
    EXPECT_TRUE(vessa_is_inline_int(w)) << v;
    EXPECT_EQ(vessa_unbox_int(w), v);
  }
  // The first three would still fit in 49 bits plus sign, yet they lie just past the inline
  // limits, so they must become heap integers.
  for (int64_t v : {int64_t(562949953421311), int64_t(-562949953421310), int64_t(-562949953421312),
                    std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(v);
    protean w = MakeIntProtean(thread.slot(), v);
    ASSERT_TRUE(isHeapInteger(w));
    IntegerOperand value(as_object<vessa_integer>(w));
    EXPECT_EQ(mpz_cmp_si(value, v), 0);
  }
}

TEST(ValueWord, DecimalsNeverLookLikeOtherKinds) {
  protean nan = vessa_box_decimal(std::nan(""));
  EXPECT_EQ(nan, VESSA_CANONICAL_NAN);
  EXPECT_TRUE(vessa_is_decimal(nan));
  // A NaN with a payload that would read as an object or integer is folded.
  double odd;
  // The bits go in by memcpy because this must be an exact NaN pattern, not a converted number.
  uint64_t bits = 0xFFF4000000001234ULL;
  std::memcpy(&odd, &bits, sizeof odd);
  EXPECT_EQ(vessa_box_decimal(odd), VESSA_CANONICAL_NAN);
  EXPECT_EQ(vessa_box_decimal(0.0 / 0.0 * -1), VESSA_CANONICAL_NAN);
  // Infinities share the all-ones exponent with the tagged words but must stay decimals.
  for (double d : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), -0.0, 1.5}) {
    protean w = vessa_box_decimal(d);
    EXPECT_TRUE(vessa_is_decimal(w)) << d;
    // -0.0 == 0.0, so only the sign bit shows that a negative zero survived.
    EXPECT_EQ(std::signbit(vessa_unbox_decimal(w)), std::signbit(d));
    EXPECT_EQ(vessa_unbox_decimal(w), d);
  }
}

TEST(ValueWord, ObjectWordsCarryFullAddresses) {
  // The addresses are never dereferenced. The last has bit 47 set, so unboxing must not
  // sign-extend it.
  for (uintptr_t address : {uintptr_t(0x1000), uintptr_t(0x7FFFFFFFF000), uintptr_t(0x0000DEADBEEFCAF8)}) {
    protean w = vessa_box_object(reinterpret_cast<void*>(address));
    // The tag fills the top 16 bits and the address the low 48: 0x1000 becomes 0x7FF4000000001000.
    EXPECT_EQ(w >> 48, 0x7FF4u);
    EXPECT_TRUE(vessa_is_object(w));
    EXPECT_FALSE(vessa_is_decimal(w));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vessa_unbox_object(w)), address);
  }
}

}  // namespace
