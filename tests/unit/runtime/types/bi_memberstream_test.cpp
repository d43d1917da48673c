// invoke: the memberstream's method called on its target in place of invoke.
#include <gtest/gtest.h>

#include "tests/unit/runtime/value_builder.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Builds memberstreams by hand and calls their invoke method through the harness. stream() fills
// in target, name and flags directly, and invoke() sends the arguments through member dispatch.
// The tests then read the answer and what lastCall() recorded, first for bound streams, then
// unbound ones, then calls that match nothing.
class MemberstreamTest : public ::testing::Test {
 protected:
  CallHarness h;
  protean stream(protean target, const char16_t* name, bool unbound) {
    protean m = h.instance(memberstream_tag);
    auto* ms = as_object<memberstream>(m);
    ms->target = target;
    ms->name = T(name);
    ms->flags = unbound ? uint32_t{memberstream_flag_unbound} : 0;
    return m;
  }
  protean invoke(protean m, const std::vector<protean>& args) { return h.callMember(m, T(u"invoke"), args); }
  static protean i(int64_t v) { return vessa_box_int(v); }
};

TEST_F(MemberstreamTest, MemberMethodRunsOnTheTarget) {
  protean a = h.staticarrayOf({i(4), i(5), i(6)});
  EXPECT_EQ(invoke(stream(a, u"size", false), {}), i(3));
  EXPECT_FALSE(lastCall().failed);
  EXPECT_EQ(invoke(stream(a, u"get", false), {i(2)}), i(5));
  protean array = h.instance(array_tag);
  ValueBuilder::setElements(array, {i(1), i(2)});
  EXPECT_EQ(invoke(stream(array, u"size", false), {}), i(2));
}

TEST_F(MemberstreamTest, UnboundMethodGetsTheInvokeArgumentsUnchanged) {
  vessa9_register_natives({{unbound_tag, u"memberstream_test_unbound", marker<7>, {integer_tag, any_tag}}});
  protean text = h.instance(string_tag);
  // The target 99 takes no part in an unbound call: the method declares two parameters and
  // receives exactly 1 and text. A target placed in front would make three arguments.
  EXPECT_EQ(invoke(stream(i(99), u"memberstream_test_unbound", true), {i(1), text}), ran(7));
  EXPECT_EQ(lastCall().args, (std::vector<protean>{i(1), text}));
  EXPECT_EQ(lastCall().dispatchType, nullptr);
  EXPECT_EQ(lastCall().callTag, T(u"memberstream_test_unbound"));
}

TEST_F(MemberstreamTest, AMissFailsAsTheCallOnTheTargetWould) {
  protean a = h.staticarrayOf({});
  // The three misses are an unknown member, a known member with one argument too many, and an
  // unknown unbound name. The same code and message prefix are expected of each.
  struct Case {
    protean m;
    std::vector<protean> args;
  } cases[] = {
      {stream(a, u"memberstream_test_nothing", false), {}},
      {stream(a, u"size", false), {i(1)}},
      {stream(a, u"memberstream_test_nothing", true), {}},
  };
  for (const Case& c : cases) {
    invoke(c.m, c.args);
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, -9948);
    EXPECT_EQ(lastCall().message.rfind("Definition Not Found: ", 0), 0u) << lastCall().message;
  }
}

}  // namespace
