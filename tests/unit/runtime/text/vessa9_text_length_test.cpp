// Results that the text natives build from a count: the bound is judged on
// the count's whole value before anything is built, an empty result comes at
// once, and a result past the bound fails with the type's too-long failure.
#include "runtime/text/vessa9_text_length.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/text/bi_string.h"
#include "tests/unit/runtime/text/bytes_test_support.h"

namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

TEST(RepeatedLength, JudgesTheWholeProductAgainstTheLimit) {
  struct Case {
    size_t size;
    int64_t count;
    size_t limit;
    std::optional<size_t> expected;
  } cases[] = {
      {2, 3, 10, 6},
      {2, 5, 10, 10},
      {2, 6, 10, std::nullopt},
      {3, 4, 10, std::nullopt},
      {0, kMax64, 10, 0},
      {2, 0, 10, 0},
      {2, -7, 10, 0},
      {1, kMax64, 10, std::nullopt},
      {SIZE_MAX, 2, SIZE_MAX, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " x " + std::to_string(c.count));
    EXPECT_EQ(repeatedLength(c.size, c.count, c.limit), c.expected);
  }
}

class TextRepeatTest : public BytesNativesTest {
 protected:
  protean wide(const char* digits) { return h.keep(prim_alloc_reified_integer64_chars(h.slot(), digits, 10)); }
};

const char kStringTooLong[] = "The string would be longer than the maximum of 268435454";
const char kBytesTooLong[] = "The bytes would be longer than the maximum of 1073741820";

struct RepeatCase {
  std::string self;
  protean count;
  std::string result;  // when it does not fail
  bool tooLong = false;
};

TEST_F(TextRepeatTest, StringsAndBytesRepeatWithinTheirBounds) {
  // 2^64 + 1: its low bits alone would read as a count of 1.
  protean beyond64 = wide("18446744073709551617");
  const RepeatCase cases[] = {
      {"ab", i(3), "ababab"},
      {"ab", i(1), "ab"},
      {"ab", i(0), ""},
      {"ab", i(-2), ""},
      {"", i(562949953421310), ""},
      {"", wide("9223372036854775807"), ""},
      {"ab", wide("-1000000000000000000000000"), ""},
      {"ab", i(100000000000), "", true},
      {"ab", wide("1000000000000000000000000"), "", true},
      {"ab", beyond64, "", true},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.self + " -> " + c.result);
    protean s = str(c.self);
    protean r = call(s, u"private_repeat", {c.count});
    if (c.tooLong) {
      expectFailure(kStringTooLong);
    } else {
      ASSERT_TRUE(isString(r));
      EXPECT_NE(r, s);
      EXPECT_EQ(utf8(r), c.result);
    }
    EXPECT_EQ(utf8(s), c.self);

    protean b = bytes(c.self);
    r = call(b, u"private_repeat", {c.count});
    if (c.tooLong) {
      expectFailure(kBytesTooLong);
    } else {
      ASSERT_TRUE(isBytes(r));
      EXPECT_NE(r, b);
      EXPECT_EQ(content(r), c.result);
    }
    EXPECT_EQ(content(b), c.self);
  }
}

// One element past each bound, from the smallest count that passes it.
TEST_F(TextRepeatTest, TheFirstCountPastTheBoundFails) {
  call(str("ab"), u"private_repeat", {i(static_cast<int64_t>(kMaxStringLength / 2 + 1))});
  expectFailure(kStringTooLong);
  call(bytes("abc"), u"private_repeat", {i(static_cast<int64_t>(kMaxBytesLength / 3 + 1))});
  expectFailure(kBytesTooLong);
}

// A reserve judges the whole size: a count past either bound fails however
// its low bits read, and one within it keeps the content and makes the room.
TEST_F(TextRepeatTest, AReserveJudgesTheWholeSize) {
  protean s = str("ab");
  protean b = bytes("ab");
  for (protean size : {i(-5), i(0), i(1000)}) {
    EXPECT_EQ(call(s, u"private_reserve", {size}), voidWord());
    EXPECT_FALSE(lastCall().failed) << lastCall().message;
    EXPECT_EQ(call(b, u"private_reserve", {size}), voidWord());
    EXPECT_FALSE(lastCall().failed) << lastCall().message;
  }
  EXPECT_GE(as_object<vessa_bytes>(b)->buffer.capacity(), 1000u);
  for (protean size :
       {i(static_cast<int64_t>(kMaxBytesLength) + 1), i((int64_t(1) << 32) + 2), wide("18446744073709551617")}) {
    call(s, u"private_reserve", {size});
    expectFailure(kStringTooLong);
    call(b, u"private_reserve", {size});
    expectFailure(kBytesTooLong);
  }
  call(s, u"private_reserve", {i(static_cast<int64_t>(kMaxStringLength) + 1)});
  expectFailure(kStringTooLong);
  EXPECT_EQ(utf8(s), "ab");
  EXPECT_EQ(content(b), "ab");
}

}  // namespace
