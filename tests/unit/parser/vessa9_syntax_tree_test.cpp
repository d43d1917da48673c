// The generic walk: pre-order, null and void never offered, skip and stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/vessa9_parser.h"
#include "tests/unit/parser/parser_test_support.h"

namespace {

using namespace expr;

// skipAt and stopAt are compared with the whole text from kindOf, so "int:1" stops at that one
// integer and not at the others. Null means no such point.
struct Seen {
  std::vector<std::string> names;
  const char* skipAt = nullptr;  // class name whose children are skipped
  const char* stopAt = nullptr;
};

// The first cast that succeeds decides, and a cast also succeeds for derived classes. A class
// derived from one tested here must therefore be tested before it to get a name of its own.
std::string kindOf(expression_t* n) {
  if (auto* t = dynamic_cast<tagname_t*>(n)) return "tag:" + std::string(t->name);
  if (auto* i = dynamic_cast<integer_t*>(n)) return "int:" + std::string(i->text);
  if (dynamic_cast<boolean_t*>(n)) return "bool";
  if (dynamic_cast<string_t*>(n)) return "string";
  if (dynamic_cast<invoke_t*>(n)) return "invoke";
  if (dynamic_cast<conditional_t*>(n)) return "cond";
  if (dynamic_cast<expressionlist_t*>(n)) return "list";
  if (dynamic_cast<signature_t*>(n)) return "sig";
  if (dynamic_cast<paramlist_t*>(n)) return "params";
  if (dynamic_cast<workingtype_t*>(n)) return "type";
  if (dynamic_cast<define_t*>(n)) return "define";
  return "other";
}

visit_result record(expression_t* n, void* data) {
  auto* seen = static_cast<Seen*>(data);
  std::string kind = kindOf(n);
  // The node is noted before the answer is chosen, so a node that is skipped or stops the walk
  // still appears in the list, without its children.
  seen->names.push_back(kind);
  if (seen->stopAt && kind == seen->stopAt) return visit_stop;
  if (seen->skipAt && kind == seen->skipAt) return visit_skip_children;
  return visit_continue;
}

// The number at the end is the answer of the whole walk: 0 when it ran to its end, also after a
// skip, and 1 when it was stopped.
std::string walk(expression_t* root, Seen& seen) {
  visit_result r = root->visitAll(record, &seen);
  std::string text;
  for (const auto& n : seen.names) text += n + " ";
  return text + "=> " + std::to_string(int(r));
}

struct WalkCase {
  const char* why;
  const char* source;
  const char* skipAt;
  const char* stopAt;
  const char* walked;
};

TEST(VisitAll, WalksInPreOrderWithSkipAndStop) {
  // Each walk starts with the root list and its signature, where the owner comes before the name.
  // In f(g(1), 2); 3 the stop at 1 lies two calls deep, so neither 2 nor 3 may be seen.
  const WalkCase cases[] = {
      {"null and void are never offered, other constants are", "null; void; true; 1; 'x'", nullptr, nullptr,
       "list sig tag:$$unbound$$ tag:compiled bool int:1 string => 0"},
      {"skipping an invoke goes on with the next statement", "f(1, 2); 3", "invoke", nullptr,
       "list sig tag:$$unbound$$ tag:compiled invoke int:3 => 0"},
      {"a stop makes every enclosing walk answer stop", "f(g(1), 2); 3", nullptr, "int:1",
       "list sig tag:$$unbound$$ tag:compiled invoke tag:f params invoke tag:g params int:1 => 1"},
      {"missing children are not walked", "a ? 1; f", nullptr, nullptr,
       "list sig tag:$$unbound$$ tag:compiled cond invoke tag:a int:1 invoke tag:f => 0"},
  };
  for (const WalkCase& c : cases) {
    parser_test::Parsed p;
    parser_test::parseInto(p, c.source);
    ASSERT_NE(p.tree, nullptr) << c.source;
    Seen seen;
    seen.skipAt = c.skipAt;
    seen.stopAt = c.stopAt;
    EXPECT_EQ(walk(p.tree, seen), c.walked) << c.why;
  }
}

// The members are written b, a, B but walked B, a, b, because a capital letter has a lower byte
// value than a small one. The order in the source plays no part.
TEST(VisitAll, DataMembersAreWalkedInByteOrderOfTheirNames) {
  parser_test::Parsed p;
  parser_test::parseInto(p, "define t => type { data b, a, B }");
  ASSERT_NE(p.tree, nullptr);
  Seen seen;
  EXPECT_EQ(walk(p.tree->expressions[0], seen), "define sig tag:t type tag:t tag:B tag:a tag:b => 0");
}

TEST(VisitAll, ALeafAnswersTheCallbacksResultButNotSkip) {
  auto* leaf = new tagname_t("x", Position(1, 1, 1));
  // Skip concerns only the node's own children, so it is turned into continue; passed on, it could
  // affect the parent's walk. Any other answer, even one outside the named values such as 7, comes
  // back unchanged, also from a list without children.
  EXPECT_EQ(leaf->visitAll([](expression_t*, void*) { return visit_skip_children; }, nullptr), visit_continue);
  EXPECT_EQ(leaf->visitAll([](expression_t*, void*) { return visit_result(7); }, nullptr), visit_result(7));
  auto* empty = new paramlist_t();
  EXPECT_EQ(empty->visitAll([](expression_t*, void*) { return visit_result(7); }, nullptr), visit_result(7));
}

TEST(SyntaxTree, SpecialNamesAndCaseInsensitiveNames) {
  EXPECT_STREQ(sTagStaticArray, "staticarray");
  EXPECT_STREQ(sTagOnCompare, "oncompare");
  EXPECT_STREQ(sTagLParams, "#params");
  // Letter case is ignored but the whole name must match: "iff" begins with "if" and is still
  // refused.
  EXPECT_TRUE(sameName("IF", sTagIf));
  EXPECT_FALSE(sameName("iff", sTagIf));
}

TEST(SyntaxTree, NodesSurviveCollections) {
  parser_test::Parsed p;
  parser_test::parseInto(p, "define f(a, b) => { return #a + #b }\nf(1, 2)");
  std::string before = vessa_test::treeText(p.tree);
  for (int i = 0; i < 3; ++i) {
    // The blocks are dropped at once, about 640,000 bytes a round. After the first collection,
    // memory that was wrongly taken from the tree can be handed out again and cleared by these
    // allocations, which would change the text compared at the end.
    for (int j = 0; j < 10000; ++j) (void)GC_MALLOC(64);
    GC_gcollect();
  }
  EXPECT_EQ(vessa_test::treeText(p.tree), before);
}

}  // namespace
