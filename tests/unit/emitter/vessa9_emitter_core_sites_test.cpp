// Core methods made at their call site: which sites ask the runtime to
// answer a map's insert or get from a literal's join without its string.
#include <gtest/gtest.h>

#include "tests/unit/emitter/emitter_test_support.h"

namespace {

// A joined key's insert is asked of the runtime when both the join's right
// side and the pair's other value are plain operands, which calls nothing;
// otherwise the pair's values are worked out as written first.
TEST(CoreSites, AJoinedKeysPairIsInsertedFromTheTextOnlyForPlainOperands) {
  EmittedModule m = emitSource(
      "define put(m, i, v) => #m->insert(pair('k' + #i, #v))\n"
      "define literal(m) => #m->insert(pair('k' + 7, 70))\n"
      "define made(m, i, v) => #m->insert(pair('k' + #i, #v * 2))\n"
      "define called(m, v) => #m->insert(pair('k' + put(#m, 1, 2), #v))\n"
      "define seek(m, i) => #m->get('k' + #i)\n");
  ASSERT_EQ(m.notices, "");
  EXPECT_EQ(m.verifierReport, "");
  for (const char* name : {"put", "literal", "made", "called", "seek"}) ASSERT_TRUE(m.module->getFunction(name)) << name;
  EXPECT_TRUE(calls(*m.module->getFunction("put"), "prim_map_insert_joined"));
  EXPECT_TRUE(calls(*m.module->getFunction("literal"), "prim_map_insert_joined"));
  EXPECT_FALSE(calls(*m.module->getFunction("made"), "prim_map_insert_joined"));
  EXPECT_FALSE(calls(*m.module->getFunction("called"), "prim_map_insert_joined"));
  EXPECT_TRUE(calls(*m.module->getFunction("seek"), "prim_map_get_joined"));
  EXPECT_FALSE(calls(*m.module->getFunction("seek"), "prim_map_insert_joined"));
}

}  // namespace
