// The array natives, called through dispatch as compiled code calls them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/codegen/vessa9_entry_points.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Calls the array natives by name on arrays made through CallHarness, then compares both the
// answer and the elements left behind. lastCall holds the outcome of the latest call, so a failure
// has to be checked before another native is called.
class ArrayTest : public ::testing::Test {
 protected:
  CallHarness h;
  // A new array of the values, made by a call of the type's name.
  protean array(const std::vector<protean>& values) { return h.keep(h.callUnbound(array_tag, values)); }
  protean call(protean self, const char16_t* name, std::vector<protean> args) {
    return h.callMember(self, T(name), args);
  }
  // Copies the elements out, so the result does not change when the array does later.
  static std::vector<protean> elements(protean w) {
    const value_vector& v = as_object<vessa_array>(w)->elements;
    return {v.begin, v.end};
  }
  static std::vector<protean> ints(std::initializer_list<int64_t> values) {
    std::vector<protean> out;
    for (int64_t v : values) out.push_back(i(v));
    return out;
  }
  static protean i(int64_t v) { return vessa_box_int(v); }
  // A heap integer of the decimal text, which may lie beyond 64 bits.
  protean big(const char* text) {
    // Also used for small numbers such as 2, to show that a native treats a heap integer like a
    // boxed one of the same value.
    return h.keep(prim_alloc_reified_integer64_chars(h.slot(), text, 10));
  }
  void expectFailure(const char* message) {
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, -1);
    EXPECT_EQ(lastCall().message, message);
  }
};

TEST_F(ArrayTest, CreationAppendsEveryArgumentInOrder) {
  protean a = array(ints({1, 2, 3}));
  ASSERT_FALSE(lastCall().failed);
  EXPECT_EQ(object_type(a)->name, array_tag);
  EXPECT_EQ(elements(a), ints({1, 2, 3}));
  EXPECT_TRUE(elements(array({})).empty());
  // Two creations never share a buffer.
  protean b = array(ints({1, 2, 3}));
  // The two arrays have equal contents, so comparing the buffers' addresses is what shows that
  // they are separate.
  EXPECT_NE(as_object<vessa_array>(a)->elements.begin, as_object<vessa_array>(b)->elements.begin);
  // Called on an existing array, oncreate appends to it.
  EXPECT_EQ(call(a, u"oncreate", ints({4, 5})), a);
  EXPECT_EQ(elements(a), ints({1, 2, 3, 4, 5}));
}

TEST_F(ArrayTest, GetSetAndSizeCountFromOne) {
  protean a = array(ints({10, 20, 30}));
  EXPECT_EQ(call(a, u"get", {i(1)}), i(10));
  EXPECT_EQ(call(a, u"get", {i(3)}), i(30));
  EXPECT_EQ(call(a, u"get", {big("2")}), i(20));
  EXPECT_EQ(call(a, u"size", {}), i(3));
  // get= answers the stored value, not void.
  EXPECT_EQ(call(a, u"get=", {i(99), i(2)}), i(99));
  EXPECT_EQ(elements(a), ints({10, 99, 30}));
}

TEST_F(ArrayTest, InsertAtPositions) {
  // args holds the value and, in the longer cases, the position. Without a position the value is
  // appended, and so it is with any position past the end: 4 and 7 do the same on three elements.
  // The last case passes 2^64 + 1, whose low 64 bits are 1; it must append and not insert at the
  // front.
  struct Case {
    std::vector<protean> start;
    std::vector<protean> args;
    std::vector<protean> after;
  } cases[] = {
      {{}, {i(7)}, ints({7})},
      {ints({1, 2}), {i(7)}, ints({1, 2, 7})},
      {{}, {i(7), i(1)}, ints({7})},
      {ints({1, 2, 3}), {i(7), i(1)}, ints({7, 1, 2, 3})},
      {ints({1, 2, 3}), {i(7), i(3)}, ints({1, 2, 7, 3})},
      {ints({1, 2, 3}), {i(7), i(4)}, ints({1, 2, 3, 7})},
      {ints({1, 2, 3}), {i(7), i(7)}, ints({1, 2, 3, 7})},
      {ints({1, 2, 3}), {i(7), big("18446744073709551617")}, ints({1, 2, 3, 7})},
  };
  for (const Case& c : cases) {
    protean a = array(c.start);
    EXPECT_EQ(call(a, u"insert", c.args), CallHarness::voidWord());
    EXPECT_FALSE(lastCall().failed);
    EXPECT_EQ(elements(a), c.after) << "insert at " << c.args.size();
  }
}

TEST_F(ArrayTest, GrowingKeepsEveryElement) {
  protean a = array({});
  std::vector<protean> expected;
  for (int64_t n = 1; n <= 100; ++n) {
    // Odd numbers go to the front and even ones to the end: before round n the array has n - 1
    // elements, so position n is just past the last. Growth is thus met by both kinds of
    // insertion.
    call(a, u"insert", {i(n), i(n % 2 ? 1 : n)});
    expected.insert(n % 2 ? expected.begin() : expected.end(), i(n));
  }
  EXPECT_EQ(elements(a), expected);
  const value_vector& v = as_object<vessa_array>(a)->elements;
  EXPECT_GE(v.cap - v.begin, 100);
}

TEST_F(ArrayTest, RangeFailuresLeaveTheArrayUnchanged) {
  // Argument order differs by native: get= takes value and position, remove takes position and
  // count, merge takes the other array, position, position in the other and count. For remove the
  // whole span must fit: from 2, three elements would reach position 4 of 3. The large numbers are
  // picked for their low bits: 2^64 + 2 would pass for 2, and -18446744073709551615 for 1.
  struct Case {
    const char16_t* name;
    std::vector<protean> args;
    const char* message;
  } cases[] = {
      {u"get", {i(0)}, "Position was out of range: 0 max is 3"},
      {u"get", {i(4)}, "Position was out of range: 4 max is 3"},
      {u"get", {i(-2)}, "Position was out of range: -2 max is 3"},
      {u"get=", {i(9), i(0)}, "Position was out of range: 0 max is 3"},
      {u"get=", {i(9), i(4)}, "Position was out of range: 4 max is 3"},
      // A heap integer counts by its whole value, never by its low bits.
      {u"get", {big("18446744073709551618")}, "Position was out of range: 18446744073709551618 max is 3"},
      {u"get", {big("4611686018427387904")}, "Position was out of range: 4611686018427387904 max is 3"},
      {u"get", {big("-9223372036854775808")}, "Position was out of range: -9223372036854775808 max is 3"},
      {u"get=", {i(9), big("-18446744073709551615")}, "Position was out of range: -18446744073709551615 max is 3"},
      {u"insert", {i(9), i(0)}, "The insert position was invalid"},
      {u"insert", {i(9), i(-1)}, "The insert position was invalid"},
      {u"remove", {i(4), i(0)}, "Parameters were out of range"},
      {u"remove", {i(0), i(1)}, "Parameters were out of range"},
      {u"remove", {i(2), i(3)}, "Parameters were out of range"},
      {u"remove", {i(1), i(-1)}, "Parameters were out of range"},
      {u"remove", {i(1), big("18446744073709551617")}, "Parameters were out of range"},
      {u"merge", {h.staticarrayOf({i(8)}), i(0), i(1), i(1)}, "Invalid position or count"},
      {u"merge", {h.staticarrayOf({i(8)}), i(1), i(0), i(1)}, "Invalid position or count"},
      {u"merge", {h.staticarrayOf({i(8)}), i(1), i(1), i(-1)}, "Invalid position or count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new array for each case, so that damage done by one failing call cannot show up in the
    // next.
    protean three = array(ints({1, 2, 3}));
    call(three, c.name, c.args);
    expectFailure(c.message);
    EXPECT_EQ(elements(three), ints({1, 2, 3}));
  }
}

TEST_F(ArrayTest, Remove) {
  protean four = array(ints({1, 2, 3, 4}));
  // Takes out two elements from position 2 on, the 2 and the 3. A count of zero, as in the next
  // call, is accepted and removes nothing.
  EXPECT_EQ(call(four, u"remove", {i(2), i(2)}), CallHarness::voidWord());
  EXPECT_EQ(elements(four), ints({1, 4}));
  call(four, u"remove", {i(2), i(0)});
  EXPECT_EQ(elements(four), ints({1, 4}));
  call(four, u"remove", {i(1), i(2)});
  EXPECT_TRUE(elements(four).empty());

  protean three = array(ints({1, 2, 3}));
  // Without arguments the last element goes.
  call(three, u"remove", {});
  EXPECT_EQ(elements(three), ints({1, 2}));
  call(three, u"removeall", {});
  EXPECT_TRUE(elements(three).empty());
  // Removing from an empty array leaves it intact and usable.
  call(three, u"remove", {});
  EXPECT_FALSE(lastCall().failed);
  EXPECT_EQ(call(three, u"size", {}), i(0));
  call(three, u"insert", {i(5)});
  EXPECT_EQ(elements(three), ints({5}));
}

TEST_F(ArrayTest, RemoveAllKeepsTheBuffer) {
  protean a = array(ints({1, 2, 3}));
  // A reference to the live vector, so the checks below see its state after removeall; the old
  // buffer address is therefore saved apart.
  const value_vector& v = as_object<vessa_array>(a)->elements;
  protean* buffer = v.begin;
  call(a, u"removeall", {});
  EXPECT_EQ(v.begin, buffer);
  EXPECT_EQ(v.end, v.begin);
}

TEST_F(ArrayTest, Merge) {
  // Unlike remove, merge cuts its numbers to fit. A count of 10 takes the three elements there
  // are, position 9 appends, and starting at 4 in a source of three inserts nothing. In the first
  // case, two elements from position 2 of the source, 8 and 9, go in before the 1.
  struct Case {
    std::vector<protean> other;
    std::vector<protean> args;  // position, other position, count
    std::vector<protean> after;
  } cases[] = {
      {ints({7, 8, 9}), ints({1, 2, 2}), ints({8, 9, 1, 2, 3})},
      {ints({7, 8, 9}), ints({2, 1, 10}), ints({1, 7, 8, 9, 2, 3})},
      {ints({7, 8, 9}), ints({1, 3, 1}), ints({9, 1, 2, 3})},
      {ints({7, 8, 9}), ints({1, 4, 1}), ints({1, 2, 3})},
      {ints({7, 8, 9}), ints({9, 1, 2}), ints({1, 2, 3, 7, 8})},
      {ints({7, 8, 9}), ints({4, 1, 1}), ints({1, 2, 3, 7})},
      {ints({7, 8, 9}), ints({2, 1, 0}), ints({1, 2, 3})},
      {{}, ints({1, 1, 1}), ints({1, 2, 3})},
  };
  for (const Case& c : cases) {
    // The source may be an array or a staticarray, and both must give the same result and be left
    // unchanged.
    for (bool fromStaticarray : {false, true}) {
      protean a = array(ints({1, 2, 3}));
      protean other = fromStaticarray ? h.staticarrayOf(c.other) : array(c.other);
      std::vector<protean> args{other};
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(call(a, u"merge", args), CallHarness::voidWord());
      EXPECT_FALSE(lastCall().failed);
      EXPECT_EQ(elements(a), c.after) << "merge at " << vessa_unbox_int(c.args[0]) << ", from "
                                      << vessa_unbox_int(c.args[1]) << (fromStaticarray ? " of a staticarray" : "");
      EXPECT_EQ(elements(other), c.other);
    }
  }
}

TEST_F(ArrayTest, MergeIntoItself) {
  protean a = array(ints({1, 2, 3}));
  // The source has to be read as it was before the insertion: 1, 2, 3 go in before the old 2.
  // Copying from elements already shifted would give other values.
  call(a, u"merge", {a, i(2), i(1), i(3)});
  EXPECT_EQ(elements(a), ints({1, 1, 2, 3, 2, 3}));
  // Position 100 appends, and from position 5 of six elements just two are left to copy, the 2 and
  // the 3.
  call(a, u"merge", {a, i(100), i(5), i(100)});
  EXPECT_EQ(elements(a), ints({1, 1, 2, 3, 2, 3, 2, 3}));
}

// Merging an array into itself doubles it until the address space, held
// to a little above what the process uses, has no room for the next buffer.
// The failing merge must leave every element in place.
void growUntilRefused(CallHarness& h, protean a) {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    // The first number in statm is the total size of the process's address space, counted in
    // pages.
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  rlimit limit{};
  // The present size in bytes plus 256 MiB. Some headroom is needed so that the process can go on
  // working until a large buffer is asked for.
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
  // The exit code tells the parent what happened: 2 when the limit could not be set up, 3 when the
  // merge failed with another message or lost elements, 4 when no merge was refused, and 0 for the
  // expected refusal.
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
  // Starting from one element, round r doubles the array to 2^r elements. Forty rounds would make
  // 2^40, far beyond the headroom at any element size, so the refusal comes earlier.
  for (int round = 0; round < 40; ++round) {
    const value_vector& v = as_object<vessa_array>(a)->elements;
    int64_t n = v.end - v.begin;
    // Appends all n elements of the array to itself: position n + 1 is just past the end, and the
    // copy starts at 1.
    h.callMember(a, T(u"merge"), {a, vessa_box_int(n + 1), vessa_box_int(1), vessa_box_int(n)});
    if (!lastCall().failed) continue;
    // v refers to the live vector and so shows the state after the failed merge. The array started
    // as a single 1 and was doubled from there, so its first and last elements must both be 1.
    bool intact = v.end - v.begin == n && v.begin[0] == vessa_box_int(1) && v.begin[n - 1] == vessa_box_int(1);
    _exit(lastCall().message == "The array could not grow: not enough memory" && intact ? 0 : 3);
  }
  _exit(4);
}

TEST_F(ArrayTest, MergeRefusedForWantOfMemoryLosesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator ignores the address-space limit";
#endif
  // The runtime's threads are running: the child starts afresh.
  std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  protean a = array(ints({1}));
  // The address-space limit is set in the child process, so the tests that follow are not held to
  // it. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(growUntilRefused(h, a), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(ArrayTest, AsStaticarrayCopiesWithExactCapacity) {
  protean a = array(ints({1, 2, 3}));
  // This insertion makes the array grow after its creation, so its own buffer may have spare room;
  // the copy must have none.
  call(a, u"insert", {i(4)});
  protean s = call(a, u"asstaticarray", {});
  ASSERT_EQ(object_type(s)->name, staticarray_tag);
  auto* sa = as_object<staticarray>(s);
  EXPECT_EQ(std::vector<protean>(sa->begin, sa->end), ints({1, 2, 3, 4}));
  EXPECT_EQ(sa->limit, sa->end);
  // The copy is independent of the array.
  call(a, u"get=", {i(0), i(1)});
  EXPECT_EQ(sa->begin[0], i(1));
  protean empty = call(array({}), u"asstaticarray", {});
  // An empty array gives a staticarray with no room at all, not one with spare capacity.
  EXPECT_EQ(as_object<staticarray>(empty)->begin, as_object<staticarray>(empty)->limit);
}

TEST_F(ArrayTest, ReserveAnswersFalseAndChangesNothing) {
  protean a = array(ints({1, 2}));
  // A copy of the vector's pointers taken before the call, while after refers to the live vector;
  // comparing the two shows that neither buffer nor capacity changed.
  const value_vector before = as_object<vessa_array>(a)->elements;
  EXPECT_EQ(call(a, u"reserve", {i(1000)}), object_word(global_false_proto));
  const value_vector& after = as_object<vessa_array>(a)->elements;
  EXPECT_EQ(after.begin, before.begin);
  EXPECT_EQ(after.cap, before.cap);
  EXPECT_EQ(elements(a), ints({1, 2}));
}

}  // namespace
