// The parser object: the root list of an empty source, notices over several
// parses, and positions taken from the tokens.
#include "parser/vessa9_parser.h"

#include <gtest/gtest.h>

#include "tests/support/tree_printer.h"

namespace {

using namespace expr;

// Parses with a fresh parser, so the notices printed after the tree can only come from this one
// source.
std::string dumpOf(const char* source, int flags = 0) {
  Vessa9Parser parser;
  expressionlist_t* tree = parser.parse("t", source, flags);
  std::ostringstream out;
  vessa_test::printTree(out, tree);
  vessa_test::printNotices(out, parser);
  return out.str();
}

TEST(Vessa9Parser, EmptySourceIsAnEmptyListNamedCompiled) {
  Vessa9Parser parser;
  expressionlist_t* tree = parser.parse("t", "", 0);
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(tree->expressions.empty());
  ASSERT_NE(tree->signature, nullptr);
  EXPECT_EQ(tree->signature->name->name, "compiled");
  EXPECT_EQ(tree->signature->owner->name, "$$unbound$$");
  EXPECT_TRUE(parser.errors.empty());
  EXPECT_TRUE(parser.warnings.empty());
}

TEST(Vessa9Parser, NoticesAccumulateOverParsesUntilReset) {
  Vessa9Parser parser;
  // parse adds to the notices without clearing them. "x }" still yields its one statement plus a
  // first error, and "f(1" yields no tree and a second, so both are there in order until Reset.
  EXPECT_EQ(parser.parse("a", "x }", 0)->expressions.size(), 1u);
  EXPECT_EQ(parser.parse("b", "f(1", 0), nullptr);
  ASSERT_EQ(parser.errors.size(), 2u);
  EXPECT_EQ(parser.errors[0].message, "Character was not understood");
  EXPECT_EQ(parser.errors[1].message, "Premature end of file");
  parser.Reset();
  expressionlist_t* tree = parser.parse("c", "y", 0);
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(parser.errors.empty());
  EXPECT_EQ(tree->sourceName, "c");
}

TEST(Vessa9Parser, PositionsComeFromTheTokens) {
  // Columns count from 1: two blanks put foo at 3 and 12 at 7. On the second line the quote is at
  // 2, so the string's position is 3 with length 2, its text without the quotes. The root's 16 is
  // the length of the whole source, line break included.
  EXPECT_EQ(dumpOf("  foo(12,\n 'ab')"),
            "list source=\"t\" @0:0+16\n"
            "  signature: signature \"compiled\" owner=\"$$unbound$$\" @0:0+16\n"
            "  invoke \"foo\" @1:3+3\n"
            "    params: paramlist @1:7+2\n"
            "      integer 12 @1:7+2\n"
            "      string \"ab\" @2:3+2\n");
}

}  // namespace
