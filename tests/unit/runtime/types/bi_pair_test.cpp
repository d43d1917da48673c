// The pair natives, called through dispatch as compiled code calls them.
#include <gtest/gtest.h>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

class PairTest : public ::testing::Test {
 protected:
  CallHarness h;
  protean call(protean self, const char16_t* name, std::vector<protean> args) {
    return h.callMember(self, T(name), args);
  }
  static protean i(int64_t v) { return vessa_box_int(v); }
  static protean null() { return object_word(global_null_proto); }
};

TEST_F(PairTest, Creators) {
  protean empty = h.keep(h.callUnbound(T(u"pair"), {}));
  ASSERT_FALSE(lastCall().failed);
  ASSERT_EQ(prim_type(empty), pair_tag);
  EXPECT_EQ(call(empty, u"first", {}), null());
  EXPECT_EQ(call(empty, u"second", {}), null());

  protean text = h.instance(string_tag);
  protean made = h.keep(h.callUnbound(T(u"pair"), {i(1), text}));
  ASSERT_EQ(prim_type(made), pair_tag);
  EXPECT_NE(made, empty);
  EXPECT_EQ(call(made, u"first", {}), i(1));
  EXPECT_EQ(call(made, u"second", {}), text) << "values are stored as given, not copied";
}

// pair(first, second) skips the general copy of the prototype: what it makes
// must still be a block like that copy, header and all, and each of its own.
TEST_F(PairTest, AMadePairIsLikeACopyOfThePrototype) {
  const any* proto = testRuntime().prototype(pair_tag->type_index);
  protean copy = h.keep(h.callUnbound(T(u"pair"), {}));
  protean made = h.keep(h.callUnbound(T(u"pair"), {i(3), i(4)}));
  protean again = h.keep(h.callUnbound(T(u"pair"), {i(3), i(4)}));
  ASSERT_FALSE(lastCall().failed);
  for (protean p : {made, again}) {
    EXPECT_EQ(as_object<any>(p)->size, as_object<any>(copy)->size);
    EXPECT_EQ(as_object<any>(p)->type, as_object<any>(copy)->type);
    EXPECT_EQ(as_object<any>(p)->type, global_pair_proto->type);
    EXPECT_NE(as_object<any>(p), proto);
  }
  EXPECT_NE(made, again);
  EXPECT_EQ(as_object<pair>(again)->first, i(3));
  EXPECT_EQ(as_object<pair>(again)->second, i(4));
  EXPECT_EQ(reinterpret_cast<const pair*>(proto)->first, null()) << "the prototype keeps its values";
}

TEST_F(PairTest, SettersReplaceOneValueAndAnswerVoid) {
  protean p = h.keep(h.callUnbound(T(u"pair"), {i(1), i(2)}));
  EXPECT_EQ(call(p, u"first=", {i(5)}), CallHarness::voidWord());
  EXPECT_EQ(call(p, u"first", {}), i(5));
  EXPECT_EQ(call(p, u"second", {}), i(2));
  EXPECT_EQ(call(p, u"second=", {i(6)}), CallHarness::voidWord());
  EXPECT_EQ(as_object<pair>(p)->first, i(5));
  EXPECT_EQ(as_object<pair>(p)->second, i(6));
}

// Generated code makes pair(a, b) in place from the pending call's two
// arguments while the creators are the runtime's; a keyword among them is
// left to the dispatch.
TEST_F(PairTest, APairOfTwoArgumentsIsMadeAtItsCallSite) {
  // The answer is kept per dispatch generation, whose first one a registry
  // fact takes as already answered no.
  bumpDispatchGeneration();
  staticarray* params = (*h.slot())->dispatch_params;
  auto pending = [params](protean first, protean second) {
    params->begin[0] = first;
    params->begin[1] = second;
    params->end = params->begin + 2;
  };
  protean text = h.instance(string_tag);
  pending(i(7), text);
  protean made = h.keep(prim_pair_of(h.slot()));
  ASSERT_NE(made, 0u);
  EXPECT_EQ(prim_type(made), pair_tag);
  EXPECT_EQ(as_object<pair>(made)->first, i(7));
  EXPECT_EQ(as_object<pair>(made)->second, text);
  protean named = h.instance(keyword_tag);
  pending(named, i(1));
  EXPECT_EQ(prim_pair_of(h.slot()), 0u);
  pending(i(1), named);
  EXPECT_EQ(prim_pair_of(h.slot()), 0u);
}

TEST_F(PairTest, ThreeArgumentsMatchNoCreator) {
  h.callUnbound(T(u"pair"), {i(1), i(2), i(3)});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -9948);
}

}  // namespace
