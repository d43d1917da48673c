// The keyword natives: the name and value of a keyword argument.
#include <gtest/gtest.h>

#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Checks that a keyword argument hands back what it was made from: its name as the very tag
// object, its value as the same word, whether inline integer, object or null.
TEST(KeywordTest, NameAndValue) {
  CallHarness h;
  protean text = h.instance(string_tag);
  struct Case {
    const char16_t* name;
    protean value;
  } cases[] = {{u"size", vessa_box_int(5)}, {u"label", text}, {u"nothing", object_word(global_null_proto)}};
  for (const Case& c : cases) {
    protean k = h.keywordArg(c.name, c.value);
    protean name = h.callMember(k, T(u"name"), {});
    ASSERT_EQ(prim_type(name), tag_tag);
    EXPECT_EQ(name, object_word(T(c.name)));
    EXPECT_EQ(h.callMember(k, T(u"value"), {}), c.value);
  }
  // The value member takes no argument, so passing one must fail.
  h.callMember(h.keywordArg(u"size", vessa_box_int(5)), T(u"value"), {vessa_box_int(1)});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -9948);
}

}  // namespace
