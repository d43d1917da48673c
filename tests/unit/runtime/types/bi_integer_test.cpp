// Integer arithmetic and bit operations in both representations: the
// operator and bit natives called through dispatch, div, abs, oncompare, and
// the primitives compiled code calls.
#include "tests/unit/runtime/types/integer_test_support.h"

namespace {

// Checks that integer operations give exact values in the expected representation: an inline word
// from kMin to kMax, a heap object outside. Most tests walk a table of operands written as text,
// call the native or primitive and compare value and representation; BoundariesMatchGmp works out
// its expectations with GMP instead. Three tests then look at the heap objects themselves, their
// storage, size and survival of collections. The bit operations come last and follow rules of
// their own: a heap operand can leave a small result on the heap.
constexpr int64_t kMax = VESSA_INLINE_INT_MAX;
// The range is not symmetric: kMax is 562949953421310 and kMin is -562949953421309. So -kMin is
// still inline, while -kMax is kMin - 1 and needs the heap.
constexpr int64_t kMin = VESSA_INLINE_INT_MIN;

// Operands and results travel as text because many of them do not fit in 64 bits.
std::string dec(int64_t v) { return std::to_string(v); }

class IntegerTest : public NumberTest {};

// pow2(n, k) is 2^n + k, so neg(pow2(60, -5)) is 5 - 2^60. A row gives receiver, operator,
// arguments, result and representation. The remainder depends on how the divisor is held: -7 % 3
// is -1 by an inline divisor, but -7 % 2^60 is 2^60 - 7 by a heap one. Quotients drop the
// fraction: 2^70 / -(2^40 + 1) is a little above -2^30 and gives -1073741823.
TEST_F(IntegerTest, BinaryOperators) {
  expectResults({
      // Normalisation at the ends of the inline range.
      {dec(kMax), u"+", {"0"}, dec(kMax), Rep::kInline},
      {dec(kMax), u"+", {"1"}, "562949953421311", Rep::kHeap},
      {dec(kMin), u"-", {"1"}, dec(kMin - 1), Rep::kHeap},
      {dec(kMin + 1), u"-", {"1"}, dec(kMin), Rep::kInline},
      // Heap results that come back into range are inline again.
      {pow2(60, 5), u"-", {pow2(60)}, "5", Rep::kInline},
      {pow2(60, int64_t(1) << 40), u"-", {pow2(60)}, pow2(40), Rep::kInline},
      {"h:7", u"+", {"h:3"}, "10", Rep::kInline},
      // Products, inline operands overflowing 64 bits included.
      {pow2(40), u"*", {pow2(40)}, pow2(80), Rep::kHeap},
      {"3", u"*", {neg(pow2(48))}, neg(pow2(49, int64_t(1) << 48)), Rep::kHeap},
      {pow2(60), u"*", {"-3"}, "-3458764513820540928", Rep::kHeap},
      {"-3", u"*", {pow2(60)}, "-3458764513820540928", Rep::kHeap},
      {pow2(62), u"*", {pow2(62)}, pow2(124), Rep::kHeap},
      // Heap operand with inline operand of either sign.
      {pow2(60), u"+", {neg(pow2(48))}, pow2(60, -(int64_t(1) << 48)), Rep::kHeap},
      {pow2(60), u"-", {"-5"}, pow2(60, 5), Rep::kHeap},
      {"5", u"-", {pow2(60)}, neg(pow2(60, -5)), Rep::kHeap},
      // Quotients truncate toward zero in every combination.
      {pow2(80), u"/", {pow2(40)}, pow2(40), Rep::kInline},
      {pow2(80), u"/", {neg(pow2(33))}, neg(pow2(47)), Rep::kInline},
      {pow2(60), u"/", {pow2(32)}, pow2(28), Rep::kInline},
      {neg(pow2(70, 1)), u"/", {"3"}, "-393530540239137101141", Rep::kHeap},
      {pow2(70), u"/", {neg(pow2(40, 1))}, "-1073741823", Rep::kInline},
      {"-7", u"/", {"2"}, "-3", Rep::kInline},
      {dec(kMin), u"/", {"-1"}, dec(-kMin), Rep::kInline},
      {"7", u"/", {pow2(60)}, "0", Rep::kInline},
      // Remainders: the dividend's sign by an inline divisor, GMP's
      // modulus (never negative) by a heap divisor.
      {"-7", u"%", {"2"}, "-1", Rep::kInline},
      {"-7", u"%", {"3"}, "-1", Rep::kInline},
      {"7", u"%", {"-3"}, "1", Rep::kInline},
      {"-7", u"%", {pow2(60)}, pow2(60, -7), Rep::kHeap},
      {neg(pow2(60)), u"%", {"7"}, "-1", Rep::kInline},
      {pow2(60, 3), u"%", {"-2"}, "1", Rep::kInline},
      {neg(pow2(60)), u"%", {pow2(61)}, pow2(60), Rep::kHeap},
      {pow2(60, 1), u"%", {neg(pow2(60))}, "1", Rep::kInline},
      {dec(kMin), u"%", {"-1"}, "0", Rep::kInline},
      {"12345", u"%", {"-1"}, "0", Rep::kInline},
      {pow2(60, 1), u"%", {"-1"}, "0", Rep::kInline},
  });
}

TEST_F(IntegerTest, HeapSumPrintsItsValue) {
  // The smallest positive value past the inline range, made by the operator and not read from
  // text.
  protean sum = call(v(dec(kMax)), u"+", {v("1")});
  protean none = str(u"");
  EXPECT_EQ(textOf(call(sum, u"asString", {none, none, str(u"d")})), "562949953421311");
}

// A zero divisor has to be found by value, since "h:0" is a heap object and not the inline zero
// word. The operators / and % look at the divisor even when the dividend is 0.
TEST_F(IntegerTest, DivisionByZeroFailsInEveryRepresentation) {
  struct Case {
    std::string self;
    const char16_t* op;
    std::string divisor;
  } cases[] = {
      {"7", u"/", "0"},          {pow2(60), u"/", "0"},   {"7", u"%", "0"},     {"0", u"/", "0"},
      {"7", u"/", "h:0"},        {pow2(60), u"%", "h:0"}, {"h:0", u"/", "h:0"}, {"7", u"div", "0"},
      {pow2(60), u"div", "h:0"}, {"h:0", u"div", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self + " by " + c.divisor);
    call(v(c.self), c.op, {v(c.divisor)});
    expectFailure(-9950, "Divide by zero");
  }
}

// The parts satisfy self = quotient * other + remainder, with the remainder taking the dividend's
// sign: -7 is -3 * 2 - 1. Unlike %, this also holds for a heap divisor, where -(2^70 + 5) by 2^66
// leaves -5. Only an inline 0 skips the look at the divisor: the test above expects a heap 0 div 0
// to fail.
TEST_F(IntegerTest, DivGivesTruncatedQuotientAndRemainder) {
  struct Case {
    std::string self, other, quotient, remainder;
  } cases[] = {
      {"0", "0", "0", "0"},  // a dividend of 0 does not look at the divisor
      {"h:0", "5", "0", "0"},
      {"7", "-2", "-3", "1"},
      {"-7", "2", "-3", "-1"},
      {"-7", "-2", "3", "-1"},
      {pow2(70), pow2(35), pow2(35), "0"},
      {pow2(70, 1), "3", "393530540239137101141", "2"},
      {neg(pow2(70, 1)), "-3", "393530540239137101141", "-2"},
      {neg(pow2(70, 5)), pow2(66), "-16", "-5"},
      {"5", pow2(66), "0", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self + " div " + c.other);
    protean result = call(v(c.self), u"div", {v(c.other)});
    expectNoFailure();
    ASSERT_TRUE(vessa_is_object(result));
    // The fields are read through a cast to pair below, so a result of another type must end the
    // test here.
    ASSERT_EQ(object_type(result), global_pair_proto->type);
    expectInteger(as_object<pair>(result)->first, c.quotient, Rep::kEither);
    expectInteger(as_object<pair>(result)->second, c.remainder, Rep::kEither);
  }
}

// Negation is the operator "-" called without an argument. The ends of the inline range behave
// differently: negating kMax leaves the range, negating kMin does not.
TEST_F(IntegerTest, NegationAndAbs) {
  expectResults({
      {dec(kMax), u"-", {}, dec(-kMax), Rep::kHeap},
      {dec(kMin), u"-", {}, dec(-kMin), Rep::kInline},
      {"0", u"-", {}, "0", Rep::kInline},
      {pow2(60), u"-", {}, neg(pow2(60)), Rep::kHeap},
      {"h:5", u"-", {}, "-5", Rep::kEither},
      {"-5", u"abs", {}, "5", Rep::kInline},
      {dec(kMin), u"abs", {}, dec(-kMin), Rep::kInline},
      {neg(pow2(60)), u"abs", {}, pow2(60), Rep::kHeap},
      {pow2(60), u"abs", {}, pow2(60), Rep::kHeap},
  });
}

// Two inline integers answer their exact difference, which can itself be too large for an inline
// word: kMax - kMin is 1125899906842619. Once a heap integer takes part, only the sign of the
// answer is fixed.
TEST_F(IntegerTest, OnCompareOrdersBySign) {
  struct Case {
    std::string self, other;
    // Not read in rows that give an exact difference, which is why those hold 0.
    int sign;
    const char* exact;  // the difference, where both are inline; the sign is its own
  } cases[] = {
      {"5", "3", 0, "2"},
      {dec(kMax), dec(kMin), 0, "1125899906842619"},
      {dec(kMin), dec(kMax), 0, "-1125899906842619"},
      {"3", pow2(60), -1, nullptr},
      {pow2(60), "3", 1, nullptr},
      {pow2(60), pow2(60), 0, nullptr},
      {"h:" + pow2(40), pow2(41), -1, nullptr},
      {neg(pow2(60)), neg(pow2(61)), 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self + " <=> " + c.other);
    protean result = call(v(c.self), u"oncompare", {v(c.other)});
    if (c.exact) {
      expectInteger(result, c.exact, Rep::kEither);
      // The difference may be a heap integer, so the inline check below must not be reached.
      continue;
    }
    ASSERT_TRUE(vessa_is_inline_int(result));
    int64_t r = vessa_unbox_int(result);
    // Reduces the answer to -1, 0 or 1, as its size is not laid down.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

// The primitive takes raw 64-bit operands and must not lose a result that does not fit them.
// INT64_MIN divided by -1 is 2^63, one past INT64_MAX, and a plain machine division of the two is
// undefined in C++; the remainder of the same pair is 0.
TEST_F(IntegerTest, SafeMathOpIsExact) {
  struct Case {
    // Selects the operation: 0 adds, 1 subtracts, 2 multiplies, 3 divides and 4 takes the
    // remainder.
    uint8_t kind;
    int64_t a, b;
    std::string expected;
    Rep rep;
  } cases[] = {
      {0, kMax - 1, 1, dec(kMax), Rep::kInline},
      {0, kMax, 1, "562949953421311", Rep::kHeap},
      {0, INT64_MAX, 1, pow2(63), Rep::kHeap},
      {0, -1, INT64_MIN, neg(pow2(63, 1)), Rep::kHeap},
      {1, INT64_MIN, 1, neg(pow2(63, 1)), Rep::kHeap},
      {1, 0, INT64_MIN, pow2(63), Rep::kHeap},
      {1, 5, 7, "-2", Rep::kInline},
      {2, int64_t(1) << 32, int64_t(1) << 32, pow2(64), Rep::kHeap},
      {2, INT64_MIN, -1, pow2(63), Rep::kHeap},
      {2, -3, 4, "-12", Rep::kInline},
      {3, 0, 0, "0", Rep::kInline},  // a zero dividend does not look at b
      {3, -7, 2, "-3", Rep::kInline},
      {3, INT64_MIN, -1, pow2(63), Rep::kHeap},
      {3, INT64_MIN, 1, neg(pow2(63)), Rep::kHeap},
      {4, -7, 2, "-1", Rep::kInline},
      {4, INT64_MIN, -1, "0", Rep::kInline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + ": " + dec(c.a) + ", " + dec(c.b));
    expectInteger(h.keep(prim_safe_math_op(h.slot(), c.kind, c.a, c.b)), c.expected, c.rep);
  }
}

// Even 5, which would fit inline, must come back as a heap object. The text form is stricter than
// the integer creator: a stray character makes the whole text 0, so "12x" gives 0 where the
// creator reads 12. A base out of range gives 0 as well.
TEST_F(IntegerTest, ReifiedIntegersAreAlwaysHeap) {
  expectInteger(h.keep(prim_alloc_reified_integer64(h.slot(), 5)), "5", Rep::kHeap);
  expectInteger(h.keep(prim_alloc_reified_integer64(h.slot(), INT64_MIN)), neg(pow2(63)), Rep::kHeap);
  struct Case {
    const char* digits;
    int32_t base;
    std::string expected;
  } cases[] = {
      {"123456789012345678901234567890", 10, "123456789012345678901234567890"},
      {"ff", 16, "255"},
      {"0x1f", 0, "31"},
      {"-10000000000000000000000", 2, "-4194304"},
      {"12x", 10, "0"},
      {"12", 99, "0"},
      {"12", -4, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    expectInteger(h.keep(prim_alloc_reified_integer64_chars(h.slot(), c.digits, c.base)), c.expected, Rep::kHeap);
  }
}

// The boundaries of the inline range and of 64 bits, and just past them,
// in every pairing of representations: each operator's result and its
// representation against GMP's, with the remainder's sign by the divisor's
// representation (truncating by an inline divisor, the modulus by a heap
// one), and oncompare's sign and the printed text against GMP's.
TEST_F(IntegerTest, BoundariesMatchGmp) {
  // Each of the 18 values serves as left and right operand, giving 324 pairs and 1620 operator
  // results. Zero must stay out of the list, because every value is also a divisor and GMP cannot
  // divide by zero.
  const std::string values[] = {
      dec(kMax),        dec(kMax + 1),    dec(kMin),        dec(kMin - 1),         dec(INT64_MAX), pow2(63),
      dec(INT64_MIN),   neg(pow2(63, 1)), pow2(64, -1),     pow2(64),              neg(pow2(64)), pow2(127, -1),
      "h:" + dec(kMax), "h:-5",           "1",              "-1",                  "7",            "-7",
  };
  struct Op {
    const char16_t* name;
    // Only % reads inlineDivisor; the other operators give the same value for either
    // representation.
    void (*apply)(mpz_ptr r, mpz_srcptr a, mpz_srcptr b, bool inlineDivisor);
  } ops[] = {
      {u"+", [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b, bool) { mpz_add(r, a, b); }},
      {u"-", [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b, bool) { mpz_sub(r, a, b); }},
      {u"*", [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b, bool) { mpz_mul(r, a, b); }},
      {u"/", [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b, bool) { mpz_tdiv_q(r, a, b); }},
      {u"%", [](mpz_ptr r, mpz_srcptr a, mpz_srcptr b, bool inlineDivisor) {
         // For -1 by 7 the truncated remainder is -1, while -1 by the heap value 2^64 gives the
         // modulus 2^64 - 1. mpz_mod is never negative, whatever the sign of the divisor.
         inlineDivisor ? mpz_tdiv_r(r, a, b) : mpz_mod(r, a, b);
       }},
  };
  auto gmp = [](protean w, mpz_ptr z) {
    GmpTemp wide;
    // The value is copied into z because wide lasts only for this call.
    mpz_set(z, heapOrWide(w, wide));
  };
  protean none = str(u"");
  for (const std::string& left : values) {
    protean a = v(left);
    GmpTemp x;
    gmp(a, x);
    SCOPED_TRACE(left);
    EXPECT_EQ(textOf(call(a, u"asString", {none, none, str(u"d")})), text(a));
    for (const std::string& right : values) {
      protean b = v(right);
      GmpTemp y, expected;
      gmp(b, y);
      SCOPED_TRACE(right);
      for (const Op& op : ops) {
        SCOPED_TRACE(ascii(op.name));
        // The representation of b, not its size, picks the remainder rule: "h:-5" is small and
        // still counts as a heap divisor.
        op.apply(expected, x, y, vessa_is_inline_int(b));
        protean result = call(a, op.name, {b});
        expectNoFailure();
        int64_t small;
        GmpTemp copy;
        // A copy is handed over for printing, since expected is still needed to decide the
        // representation.
        mpz_set(copy, expected);
        std::string digits = text(h.keep(adoptHeapInteger(h.slot(), copy)));
        // The result must be inline exactly when its value fits, even if both operands were on the
        // heap.
        expectInteger(result, digits, inlineValueOf(expected, &small) ? Rep::kInline : Rep::kHeap);
      }
      GmpTemp order;
      gmp(call(a, u"oncompare", {b}), order);
      // mpz_sgn is a macro that reads a field of its argument, so the GmpTemp has to be converted
      // explicitly. mpz_cmp promises only a sign, hence the reduction to -1, 0 or 1.
      EXPECT_EQ(mpz_sgn(static_cast<mpz_srcptr>(order)), (mpz_cmp(x, y) > 0) - (mpz_cmp(x, y) < 0));
    }
  }
}

// A heap integer of one limb holds it in its own room and is not listed for
// finalising; a longer one owns GMP storage and is, whether machine
// arithmetic or GMP made it.
TEST_F(IntegerTest, OneLimbHeapIntegersNeedNoFinalising) {
  gc_pool& pool = (*h.slot())->pool;
  // Taken before the integers below are made, so that the later checks measure only what they add.
  size_t listed = pool.finalisable_entries();
  protean sum = call(v(dec(INT64_MAX)), u"+", {v("1")});
  // This is -(2^64 - 1), the longest magnitude that one 64-bit limb can hold; it is far outside
  // int64_t and still needs no GMP storage.
  protean difference = call(v(dec(INT64_MIN)), u"-", {v(dec(INT64_MAX))});
  protean made = h.keep(MakeIntProtean(h.slot(), kMax + 1));
  for (protean w : {sum, difference, made}) {
    ASSERT_TRUE(vessa_is_object(w));
    EXPECT_TRUE(integerInRoom(as_object<vessa_integer>(w))) << text(w);
  }
  EXPECT_EQ(text(difference), neg(pow2(64, -1)));
  EXPECT_EQ(pool.finalisable_entries(), listed);
  protean twoLimbs = call(sum, u"*", {v("2")});
  // 2^64 needs two limbs and its square 2^128 needs three, so each of them adds one entry to the
  // list.
  protean threeLimbs = call(twoLimbs, u"*", {twoLimbs});
  EXPECT_EQ(text(twoLimbs), pow2(64));
  EXPECT_EQ(text(threeLimbs), pow2(128));
  for (protean w : {twoLimbs, threeLimbs}) EXPECT_FALSE(integerInRoom(as_object<vessa_integer>(w))) << text(w);
  EXPECT_EQ(pool.finalisable_entries(), listed + 2);
}

// A heap integer of a 64-bit value is the compact 24-byte object, whichever
// road makes it (machine arithmetic, GMP, text, negation); one past 64 bits
// is the whole record. Each reads back its value.
TEST_F(IntegerTest, SixtyFourBitHeapIntegersAreCompact) {
  struct Case {
    protean word;
    std::string expected;
    uint32_t size;
  };
  const uint32_t whole = sizeof(vessa_integer);
  // The size follows the signed value and not the limb count or the operands. 2^63 has one limb
  // but is past INT64_MAX, so it takes the whole record, while -2^63 is compact. Taking 2^63 + 1
  // from 2^64 leaves INT64_MAX, compact again although both operands were larger.
  const Case cases[] = {
      {h.keep(MakeIntProtean(h.slot(), kMax + 1)), dec(kMax + 1), kCompactIntegerSize},
      {h.keep(MakeIntProtean(h.slot(), INT64_MIN)), dec(INT64_MIN), kCompactIntegerSize},
      {call(v(dec(INT64_MAX)), u"-", {v("1")}), dec(INT64_MAX - 1), kCompactIntegerSize},
      {call(v(pow2(64)), u"-", {v(pow2(63))}), pow2(63), whole},
      {call(v(pow2(64)), u"-", {v(pow2(63, 1))}), dec(INT64_MAX), kCompactIntegerSize},
      {call(v(dec(kMin - 1)), u"-", {}), dec(-(kMin - 1)), kCompactIntegerSize},
      {v("h:-5"), "-5", kCompactIntegerSize},
      {call(v(dec(INT64_MAX)), u"+", {v("1")}), pow2(63), whole},
  };
  for (const Case& c : cases) {
    // The header is read through the word next, which an inline integer does not have.
    ASSERT_TRUE(vessa_is_object(c.word)) << c.expected;
    EXPECT_EQ(as_object<any>(c.word)->size, c.size) << c.expected;
    EXPECT_EQ(text(c.word), c.expected);
  }
}

// A compact heap integer made in a thread is a cell of its pool, whichever
// road makes it; a copy of one is a compact integer in a block of its own.
// Both keep their values across collections among a heap's worth of
// garbage integers and copies, which take the cells and blocks that die.
TEST_F(IntegerTest, CompactIntegersAreCellsAndTheirCopiesBlocksOfTheirOwn) {
  gc_pool& pool = (*h.slot())->pool;
  struct Case {
    protean word;
    std::string expected;
  };
  const Case cases[] = {
      {h.keep(MakeIntProtean(h.slot(), kMax + 1)), dec(kMax + 1)},
      {h.keep(MakeIntProtean(h.slot(), kMin - 1)), dec(kMin - 1)},
      {h.keep(prim_alloc_reified_integer64(h.slot(), INT64_MAX)), dec(INT64_MAX)},
      {h.keep(prim_alloc_reified_integer64(h.slot(), INT64_MIN)), dec(INT64_MIN)},
      {call(v(dec(kMax)), u"+", {v("1")}), dec(kMax + 1)},
      {call(v(dec(kMin)), u"-", {v("1")}), dec(kMin - 1)},
      {call(v(pow2(64)), u"-", {v(pow2(63, 1))}), dec(INT64_MAX)},
      {v("h:0"), "0"},
  };
  std::vector<protean> copies;
  for (const Case& c : cases) {
    ASSERT_TRUE(vessa_is_object(c.word)) << c.expected;
    EXPECT_TRUE(gc_pool::is_cell(as_object<any>(c.word))) << c.expected;
    // The copy is kept like its original, so both must survive the collections below.
    protean copy = h.keep(prim_ascopy(h.slot(), c.word));
    EXPECT_NE(copy, c.word) << c.expected;
    EXPECT_FALSE(gc_pool::is_cell(as_object<any>(copy))) << c.expected;
    EXPECT_EQ(as_object<any>(copy)->size, kCompactIntegerSize) << c.expected;
    copies.push_back(copy);
  }
  // Kept as the source of the throwaway copies; its value is one that no case expects.
  protean garbage = h.keep(MakeIntProtean(h.slot(), kMax + 2));
  for (int round = 0; round < 3; ++round) {
    // Collecting first frees what the previous round dropped, and the loop below then fills that
    // room again.
    pool.collect();
    for (uint32_t i = 0; i < pool.standard_heap_size() / kCompactIntegerSize; ++i) {
      // The values start at kMin - 2, just past the kMin - 1 of the cases, so a live cell that was
      // wrongly reused would print a different number.
      MakeIntProtean(h.slot(), kMin - 2 - i);
      prim_ascopy(h.slot(), garbage);
    }
  }
  // Read back only after the last round, when any cell or block lost on the way has had time to be
  // overwritten.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(text(cases[i].word), cases[i].expected);
    EXPECT_EQ(text(copies[i]), cases[i].expected);
  }
}

class IntegerBitsTest : public NumberTest {};

// Bits are numbered from 1, so bitset 48 on 0 gives 2^47. For an inline receiver the position is
// (number - 1) mod 64: flipping bit 0 of 5 reaches the sign bit and gives 5 - 2^63. From bit 49 on
// the receiver is widened and the result stays on the heap, as with 2^48, although that value
// would fit inline. Results with a heap operand stay there too, even 0.
TEST_F(IntegerBitsTest, Operations) {
  // An inline receiver shifts within 64 bits with the count taken mod 64: 65 shifts by 1, -1 by
  // 63, and 2^40 shifted left by 30 loses its only bit and gives 0. A heap receiver loses nothing,
  // so 2^60 by 10 is 2^70. Right shifts round down: -(2^60 + 1) by 60 is -2.
  expectResults({
      {"0", u"bitset", {"1"}, "1", Rep::kInline},
      {"0", u"bitset", {"48"}, pow2(47), Rep::kInline},
      {"0", u"bitset", {"49"}, pow2(48), Rep::kHeap},
      {"0", u"bitset", {"64"}, pow2(63), Rep::kHeap},
      {"-1", u"bitset", {"49"}, "-1", Rep::kHeap},  // widened, not normalised
      {"7", u"bitclear", {"1"}, "6", Rep::kInline},
      {"-1", u"bitclear", {"1"}, "-2", Rep::kInline},
      {"-1", u"bitclear", {"50"}, neg(pow2(49, 1)), Rep::kHeap},
      {"5", u"bitflip", {"2"}, "7", Rep::kInline},
      {"5", u"bitflip", {"0"}, neg(pow2(63, -5)), Rep::kHeap},  // bit (0 - 1) mod 64
      {pow2(60), u"bitset", {"1"}, pow2(60, 1), Rep::kHeap},
      {neg(pow2(60)), u"bitflip", {"61"}, neg(pow2(61)), Rep::kHeap},
      {"h:6", u"bitclear", {"2"}, "4", Rep::kHeap},
      {"12", u"bitand", {"10"}, "8", Rep::kInline},
      {"12", u"bitor", {"3"}, "15", Rep::kInline},
      {"12", u"bitxor", {"10"}, "6", Rep::kInline},
      {pow2(60, 5), u"bitand", {"7"}, "5", Rep::kHeap},
      {"-1", u"bitand", {pow2(60)}, pow2(60), Rep::kHeap},
      {pow2(60), u"bitxor", {pow2(60)}, "0", Rep::kHeap},
      {neg(pow2(60)), u"bitor", {"1"}, neg(pow2(60, -1)), Rep::kHeap},
      {"5", u"bitnot", {}, "-6", Rep::kInline},
      {"-1", u"bitnot", {}, "0", Rep::kInline},
      {pow2(60), u"bitnot", {}, neg(pow2(60, 1)), Rep::kHeap},
      {"1", u"bitshiftleft", {"62"}, pow2(62), Rep::kHeap},
      {"1", u"bitshiftleft", {"64"}, "1", Rep::kInline},
      {"1", u"bitshiftleft", {"65"}, "2", Rep::kInline},
      {"1", u"bitshiftleft", {"-1"}, neg(pow2(63)), Rep::kHeap},
      {pow2(40), u"bitshiftleft", {"30"}, "0", Rep::kInline},
      {pow2(60), u"bitshiftleft", {"10"}, pow2(70), Rep::kHeap},
      {"-8", u"bitshiftright", {"1"}, "-4", Rep::kInline},
      {"-1", u"bitshiftright", {"10"}, "-1", Rep::kInline},
      {pow2(60), u"bitshiftright", {"59"}, "2", Rep::kHeap},
      {neg(pow2(60, 1)), u"bitshiftright", {"60"}, "-2", Rep::kHeap},
  });
}

// The guard on inline receivers covers only numbers above 48, so -1 answers false for bit 60
// although its sign bits are set, while bit 0 wraps round to bit 63 and answers true. A heap
// integer is read as endless two's complement, and a negative one has every high bit set.
TEST_F(IntegerBitsTest, BitTest) {
  struct Case {
    std::string self, bit;
    bool expected;
  } cases[] = {
      {"5", "1", true},
      {"5", "2", false},
      {pow2(40), "41", true},
      {pow2(48), "49", false},  // inline receivers test false above bit 48
      {"-1", "60", false},
      {"-1", "0", true},  // bit (0 - 1) mod 64, the sign bit
      {neg(pow2(60)), "61", true},
      {neg(pow2(60)), "1000", true},  // GMP's unlimited sign bits
      {pow2(60), "61", true},
      {pow2(60), "60", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self + " bit " + c.bit);
    protean result = call(v(c.self), u"bittest", {v(c.bit)});
    // The answers are the shared true and false objects, so comparing words is enough.
    EXPECT_EQ(result, object_word(c.expected ? global_true_proto : global_false_proto));
  }
}

// Numbers that wrap for an inline receiver, such as bit 0 or a shift by -1, are refused for a heap
// one. The receiver 5 meets the same limit because a bit number past 48 widens it first.
TEST_F(IntegerBitsTest, HeapBitNumbersAndCountsAreBounded) {
  struct Case {
    std::string self;
    const char16_t* op;
    std::string arg;
    const char* message;
  } cases[] = {
      {pow2(60), u"bitset", "0", "Bit number was out of range: it must be 1 to 4294967296"},
      {pow2(60), u"bitclear", "-3", "Bit number was out of range: it must be 1 to 4294967296"},
      {pow2(60), u"bittest", "0", "Bit number was out of range: it must be 1 to 4294967296"},
      {"5", u"bitflip", pow2(32, 1), "Bit number was out of range: it must be 1 to 4294967296"},
      {pow2(60), u"bitshiftleft", "-1", "Shift count was out of range: it must be 0 to 4294967295"},
      {pow2(60), u"bitshiftright", pow2(32), "Shift count was out of range: it must be 0 to 4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self + " " + ascii(c.op) + " " + c.arg);
    call(v(c.self), c.op, {v(c.arg)});
    expectFailure(-1, c.message);
  }
  // The highest bit number there is still works.
  protean top = call(v("h:0"), u"bittest", {v(pow2(32))});
  // Accepted, and false because a heap zero has no bit set.
  EXPECT_EQ(top, object_word(global_false_proto));
}

}  // namespace
