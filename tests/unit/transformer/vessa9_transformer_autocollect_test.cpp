// Auto-collect bodies and the return rewrite.
#include <gtest/gtest.h>

#include "tests/unit/transformer/transformer_test_support.h"

using namespace expr;
using namespace build;

namespace {

// Checks how a body flagged as auto-collect is turned into code that appends its values to a
// buffer, and what a return inside such a body becomes. A plain auto-collect body opens by
// fetching the buffer and ends by returning it, while a capture looks for an existing buffer first
// and returns nothing itself. The last test removes the flags before the transformer runs.
constexpr uint32_t kAuto = expressionlist_t::kAutoCollect;
constexpr uint32_t kAutoCapture = expressionlist_t::kAutoCollect | expressionlist_t::kCapture;

const char* const kStart = "local(__autocollect = _autocollect_getbuffer)";

TEST(AutoCollect, EmptyBodyReturnsTheEmptyBuffer) {
  EXPECT_EQ(rewrite({}, kAuto).tree, std::string("{/f4 ") + kStart + "; return #__autocollect}");
}

TEST(AutoCollect, WhatCollectsAndWhatDoesNot) {
  // A definition yields no value to collect, so it must come through without an append. Its own
  // body is still rewritten, here to return 1.
  auto* definition = makeNode<define_t>(at(1));
  definition->signature = signature("m");
  definition->body = num("1");
  Rewrite r =
      rewrite({str("text"), num("1"), locals({{"a", nullptr}}), locals({{"b", num("2")}}),
               xf::assign(local("c"), num("3"), at(1)), xf::assign(local("d"), num("4"), at(1), true), definition},
              kAuto);
  EXPECT_EQ(r.tree, std::string("{/f4 ") + kStart +
                        "; #__autocollect->append('text'); #__autocollect->append(1->asString); "
                        "#__autocollect->append((if((void == local(a)), (#a = null), void) ,, #a)->asString); "
                        "local(b = 2); (#c = 3); #__autocollect->append((#d := 4)->asString); "
                        "{sig(m()): return 1}; return #__autocollect}");
  EXPECT_EQ(r.notes, "");
}

TEST(AutoCollect, PlainReturnReturnsTheBufferAndAValueIsRefused) {
  Rewrite r = rewrite({xf::ret(nullptr, at(1)), xf::ret(num("1", at(2)), at(1))}, kAuto);
  EXPECT_EQ(r.tree, std::string("{/f4 ") + kStart + "; return #__autocollect; return; return #__autocollect}");
  EXPECT_EQ(r.notes, "E:Can not return a value from an auto-collect method@2:1");
}

TEST(AutoCollect, CaptureKeepsTheBufferItFindsAndHasNoReturn) {
  Rewrite r = rewrite({xf::list(at(1), kAutoCapture, {str("x")})});
  EXPECT_EQ(r.tree,
            "{{/f6 if((null == (if((void == local(__autocollect)), (#__autocollect = null), void) ,, "
            "#__autocollect)), local(__autocollect = _autocollect_getbuffer)); #__autocollect->append('x')}}");
}

TEST(AutoCollect, ReturnsInNestedPlainListsArePlain) {
  // The inner list has the capture flag but not the auto-collect one, so its return keeps the
  // value 1. The outer body collects the result of f.
  expressionlist_t* inner = xf::list(at(1), expressionlist_t::kCapture, {xf::ret(num("1"), at(1))});
  Rewrite r = rewrite({call("f", {inner})}, kAuto);
  EXPECT_EQ(r.tree, std::string("{/f4 ") + kStart +
                        "; #__autocollect->append(f({/f2 return 1})->asString); return #__autocollect}");
  EXPECT_EQ(r.notes, "");
}

TEST(AutoCollect, UnAutoCollectClearsTheBodyAndEveryNestedList) {
  expressionlist_t* inner = xf::list(at(1), kAutoCapture, {str("y")});
  expressionlist_t* outer = xf::list(at(1), kAuto, {str("x"), call("f", {inner})});
  // The flags must be cleared before the rewrite, which would otherwise insert the buffer code.
  // The nested list goes from /f6 to /f2, so its capture flag survives.
  outer->visitAll(_un_autocollect, nullptr);
  EXPECT_EQ(rewriteList(outer).tree, "{'x'; f({/f2 'y'})}");
}

}  // namespace
