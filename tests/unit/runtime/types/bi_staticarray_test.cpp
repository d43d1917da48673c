// The staticarray natives, called through dispatch as compiled code calls them.
#include <gtest/gtest.h>

#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Covers reading, writing, slicing and joining staticarrays, along with the failures for bad
// positions and sizes. array() builds a receiver, call() dispatches a method on it by name, and
// elements() copies the result out so whole contents can be compared. big() supplies integers too
// large for 64 bits, which test that range checks use the full value.
class StaticarrayTest : public ::testing::Test {
 protected:
  CallHarness h;
  protean array(const std::vector<protean>& values) { return h.staticarrayOf(values); }
  protean call(protean self, const char16_t* name, std::vector<protean> args) {
    return h.callMember(self, T(name), args);
  }
  static std::vector<protean> elements(protean w) {
    auto* a = as_object<staticarray>(w);
    return {a->begin, a->end};
  }
  static protean i(int64_t v) { return vessa_box_int(v); }
  // A heap integer of the decimal text, which may lie beyond 64 bits.
  protean big(const char* text) { return h.keep(prim_alloc_reified_integer64_chars(h.slot(), text, 10)); }
};

TEST_F(StaticarrayTest, GetAndSetCountFromOne) {
  protean a = array({i(10), i(20), i(30)});
  EXPECT_EQ(call(a, u"get", {i(1)}), i(10));
  EXPECT_EQ(call(a, u"get", {i(3)}), i(30));
  EXPECT_EQ(call(a, u"size", {}), i(3));
  // The setter takes the new value first and the position second, so this stores 99 at position 2.
  EXPECT_EQ(call(a, u"get=", {i(99), i(2)}), CallHarness::voidWord());
  EXPECT_EQ(elements(a), (std::vector<protean>{i(10), i(99), i(30)}));
}

TEST_F(StaticarrayTest, RangeFailures) {
  protean three = array({i(1), i(2), i(3)});
  protean empty = array({});
  // The large integers are chosen so that their low 64 bits would often pass. 18446744073709551617
  // is 2^64 + 1 and would shrink to position 1, and the long negative one is 2 - 2^128 and would
  // shrink to 2. In the empty array even position 1 is out of range for a set.
  struct Case {
    protean self;
    const char16_t* name;
    std::vector<protean> args;
    const char* message;
  } cases[] = {
      {three, u"get", {i(0)}, "Position was out of range: 0 max is 3"},
      {three, u"get", {i(5)}, "Position was out of range: 5 max is 3"},
      {empty, u"get=", {i(7), i(1)}, "The key was out of range"},
      {three, u"sub", {i(4), i(1)}, "Parameter was out of range"},
      {three, u"sub", {i(0), i(1)}, "Parameter was out of range"},
      {three, u"sub", {i(2), i(-1)}, "Parameter was out of range"},
      {three, u"join", {i(-1), i(0)}, "Fill size must be greater than or equal to zero"},
      {three, u"join", {i(int64_t(1) << 40), i(0)}, "The staticarray size was out of range"},
      // A heap integer counts by its whole value, never by its low bits.
      {three, u"get", {big("18446744073709551617")}, "Position was out of range: 18446744073709551617 max is 3"},
      {three, u"get", {big("18446744073709551614")}, "Position was out of range: 18446744073709551614 max is 3"},
      {three, u"get", {big("-340282366920938463463374607431768211454")},
       "Position was out of range: -340282366920938463463374607431768211454 max is 3"},
      {three, u"get=", {i(7), big("18446744073709551618")}, "The key was out of range"},
      {three, u"sub", {big("18446744073709551617"), i(1)}, "Parameter was out of range"},
      {three, u"sub", {i(1), big("18446744073709551617")}, "Parameter was out of range"},
      {three, u"join", {big("18446744073709551617"), i(0)}, "The staticarray size was out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    call(c.self, c.name, c.args);
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, -1);
    EXPECT_EQ(lastCall().message, c.message);
  }
  // The failed calls, setters included, leave the receiver as it was.
  EXPECT_EQ(elements(three), (std::vector<protean>{i(1), i(2), i(3)}));
}

TEST_F(StaticarrayTest, SubAndJoinMakeNewArrays) {
  protean three = array({i(1), i(2), i(3)});
  // A start one past the end is allowed when the count is 0 and gives an empty array. The same
  // start with a count of 1 is out of range.
  EXPECT_TRUE(elements(call(three, u"sub", {i(4), i(0)})).empty());
  EXPECT_EQ(elements(call(three, u"sub", {i(1), i(3)})), elements(three));
  EXPECT_EQ(elements(call(three, u"sub", {i(2), i(2)})), (std::vector<protean>{i(2), i(3)}));
  protean two = array({i(1), i(2)});
  // join has two forms: a count with a fill value, which appends 7 twice here, and another array,
  // whose elements are appended in order.
  EXPECT_EQ(elements(call(two, u"join", {i(2), i(7)})), (std::vector<protean>{i(1), i(2), i(7), i(7)}));
  EXPECT_EQ(elements(call(two, u"join", {three})), (std::vector<protean>{i(1), i(2), i(1), i(2), i(3)}));
  protean joined = call(two, u"join", {i(0), i(7)});
  // Adding nothing still makes a new array, so a caller may change the result without touching the
  // receiver.
  EXPECT_NE(joined, two);
  EXPECT_EQ(elements(joined), elements(two));
}

TEST_F(StaticarrayTest, UnboundJoin) {
  // The unbound form has no receiver to extend, so the count alone sets the length: 0 gives an
  // empty array and 3 gives three 5s.
  EXPECT_TRUE(elements(h.callUnbound(T(u"staticarray_join"), {i(0), i(1)})).empty());
  EXPECT_EQ(elements(h.callUnbound(T(u"staticarray_join"), {i(3), i(5)})), (std::vector<protean>{i(5), i(5), i(5)}));
  h.callUnbound(T(u"staticarray_join"), {i(-1), i(5)});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().message, "Fill size must be greater than or equal to zero");
  h.callUnbound(T(u"staticarray_join"), {big("18446744073709551617"), i(5)});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().message, "The staticarray size was out of range");
}

TEST_F(StaticarrayTest, NumberedAccessors) {
  protean a = array({i(10), i(20), i(30)});
  // The position is part of the method name, and the letters match in either case.
  EXPECT_EQ(call(a, u"get2", {}), i(20));
  EXPECT_EQ(call(a, u"GET3", {}), i(30));
  EXPECT_EQ(call(a, u"Get1", {}), i(10));
  // A numbered name outside the array answers void, where get with the argument 0 fails. That
  // holds even for a number too long for 64 bits.
  EXPECT_EQ(call(a, u"get0", {}), CallHarness::voidWord());
  EXPECT_EQ(call(a, u"get9", {}), CallHarness::voidWord());
  EXPECT_EQ(call(a, u"get99999999999999999999", {}), CallHarness::voidWord());
  // These names do not qualify as numbered accessors: one has no digits, one has a letter in their
  // place, and one has a letter after them. get itself exists but matches no call without
  // arguments.
  for (const char16_t* name : {u"get", u"getx", u"get2b"}) {
    call(a, name, {});
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, -9948);
  }
}

}  // namespace
