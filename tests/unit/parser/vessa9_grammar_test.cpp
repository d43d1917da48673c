// Tree shapes of the grammar's forms: blocks, operators, invocations,
// declarations, definitions and the driver's statement ends.
#include <gtest/gtest.h>

#include "tests/unit/parser/parser_test_support.h"

namespace {

// Pins the tree that each form of the grammar builds by comparing printed text. Table rows go
// through shapeOf, which parses a source and prints the root's statements followed by the notices,
// so a row fails on an unexpected warning as well as on a changed tree. The later tests read flags
// and node types directly where the printed statements would not show them, as with the root's own
// flags, or search the text for one part. A change to the printer's format breaks these
// expectations just as a change to the grammar does.
struct ShapeCase {
  const char* why;
  const char* source;
  const char* statements;  // the root's statements and the notices, without positions
};

// Puts the notices behind the statements, which statementsOf leaves out, and omits the root's own
// lines, which dumpOf prints. A failed parse still returns text, so its error can be compared in
// the same way.
std::string shapeOf(const char* source) {
  parser_test::Parsed p;
  parser_test::parseInto(p, source);
  std::string text;
  if (p.tree) {
    // The false turns positions off for tree nodes only; the notices printed below keep theirs.
    for (auto* e : p.tree->expressions) text += vessa_test::treeText(e, {false});
  } else {
    // Keeps a missing tree distinct from a tree with no statements, which adds no text.
    text = "(no tree)\n";
  }
  std::ostringstream notices;
  vessa_test::printNotices(notices, p.parser);
  return text + notices.str();
}

// Notices read as kind, code, line:column+length, message. Many rows pin a choice made by layout.
// In "x++ + y" the ++ is postfix, but in "x ++y" and "x++y" it is prefix and starts a second
// statement. A minus on a new line starts a statement too, yet inside "f(a\n- b)" it subtracts. An
// invoke has flags=0x1 where a name stands without parameters: select(1) has no flags, where has
// them. Integers show their text, so -(+0x10) must print -0x10, while +(-7) stays a POSITIVE
// operation on -7.
const ShapeCase kShapes[] = {
    {"an unclosed opener stays an invocation", "if(a)\nx",
     "invoke \"if\"\n  params: paramlist\n    invoke \"a\" flags=0x1\ninvoke \"x\" flags=0x1\n"},
    {"one chain of two members", "a->b & d",
     "members\n  invoke \"b\" flags=0x1\n    target: invoke \"a\" flags=0x1\n  invoke \"d\" flags=0x1\n"},
    {"a dangling retarget sets flag 1", "a->b &",
     "members flags=0x1\n  invoke \"b\" flags=0x1\n    target: invoke \"a\" flags=0x1\n"},
    {"positional parameter", "#2",
     "invoke \"get\"\n  target: invoke \"params\" flags=0x1\n  params: paramlist\n    integer 2\n"},
    {"a parenthesis after a quoted member is an implied +", "a->'b'(1)",
     "op \"+\" ADD\n  left: invoke \"b\" flags=0x2\n    target: invoke \"a\" flags=0x1\n  right: integer 1\nwarning "
     "-9938 @1:7+1 Implicit concatenation warning.\n"},
    {"the reference marker yields the node", "@x", "invoke \"x\" flags=0x1\n"},
    {"a parenthesised conditional as a value", "x = (a ? b | d)",
     "assign\n  lhs: invoke \"x\" flags=0x1\n  rhs: conditional\n    condition: invoke \"a\" flags=0x1\n    then: "
     "invoke \"b\" flags=0x1\n    else: invoke \"d\" flags=0x1\n"},
    {"postfix before a blank", "x++ + y",
     "op \"+\" ADD\n  left: op \"++\" ADD_POST\n    left: invoke \"x\" flags=0x1\n  right: invoke \"y\" flags=0x1\n"},
    {"prefix after a blank", "x ++y", "invoke \"x\" flags=0x1\nop \"++\" ADD_PRE\n  right: invoke \"y\" flags=0x1\n"},
    {"prefix between operands", "x++y", "invoke \"x\" flags=0x1\nop \"++\" ADD_PRE\n  right: invoke \"y\" flags=0x1\n"},
    {"postfix at a line end ends the statement", "x++\n/y",
     "op \"++\" ADD_POST\n  left: invoke \"x\" flags=0x1\nerror -9951 @2:2+1 Unable to find opening of block\n"},
    {"a stray doc comment is dropped", "/**! d */ x", "invoke \"x\" flags=0x1\n"},
    {"keywords as names", "select(1); where; to",
     "invoke \"select\"\n  params: paramlist\n    integer 1\ninvoke \"where\" flags=0x1\ninvoke \"to\" flags=0x1\n"},
    {"a slash after an operand divides", "a /b",
     "op \"/\" DIVIDE\n  left: invoke \"a\" flags=0x1\n  right: invoke \"b\" flags=0x1\n"},
    {"a code block reuses its brace list", "_() => { 1 }",
     "list source=\"t\" flags=0xb\n  signature: signature \"_\" flags=0x8\n  integer 1\n"},
    {"yield inside an operand", "x + yield 1",
     "op \"+\" ADD\n  left: invoke \"x\" flags=0x1\n  right: return flags=0x2\n    value: integer 1\n"},
    {"a define without parentheses keeps its body", "define s => { 1 }",
     "define\n  signature: signature \"s\"\n  body: list source=\"t\" flags=0x2\n    integer 1\n"},
    {"a named rest", "define f(... r) => 1",
     "define\n  signature: signature \"f\" rest=\"r\" flags=0x8\n  body: list source=\"t\"\n    signature: signature "
     "\"f\" rest=\"r\" flags=0x8\n    return\n      value: integer 1\n"},
    {"each arrow starts a chain", "a->b->c",
     "members\n  invoke \"c\" flags=0x1\n    target: members\n      invoke \"b\" flags=0x1\n        target: invoke "
     "\"a\" flags=0x1\n"},
    {"a member of self", ".x(1)",
     "members\n  invoke \"x\"\n    target: invoke \"self\" flags=0x1\n    params: paramlist\n      integer 1\n"},
    {"the sequence groups left", "a ,, b ,, c",
     "op \",,\" COMMACOMMA\n  left: op \",,\" COMMACOMMA\n    left: invoke \"a\" flags=0x1\n    right: invoke \"b\" "
     "flags=0x1\n  right: invoke \"c\" flags=0x1\n"},
    {"a colon call inside parentheses takes one parameter", "f(a: 1, 2)",
     "invoke \"f\"\n  params: paramlist\n    invoke \"a\"\n      params: paramlist\n        integer 1\n    integer "
     "2\n"},
    {"a parenthesised colon call takes the list", "(g: 1, 2)",
     "invoke \"g\"\n  params: paramlist\n    integer 1\n    integer 2\n"},
    {"the local shorthand", "f(local: \"n\")",
     "invoke \"f\"\n  params: paramlist\n    local_decl\n      entry\n        target: string \"n\"\n"},
    {"a member escape of an expression", "a->\\(x)",
     "op \"->\\\\\" ESCAPE_MEMBER\n  left: invoke \"a\" flags=0x1\n  right: invoke \"x\" flags=0x1\n"},
    {"a tag escape of a thread variable", "\\$z", "op \"\\\\\" ESCAPE_TAG\n  right: var \"z\"\n"},
    {"a name then a parenthesis on the next line are two statements", "a\n(b)",
     "invoke \"a\" flags=0x1\ninvoke \"b\" flags=0x1\n"},
    {"a minus on the next line starts a statement", "a\n- b",
     "invoke \"a\" flags=0x1\nop \"-\" NEGATIVE\n  right: invoke \"b\" flags=0x1\n"},
    {"inside parentheses a line end never ends a statement", "f(a\n- b)",
     "invoke \"f\"\n  params: paramlist\n    op \"-\" SUBTRACT\n      left: invoke \"a\" flags=0x1\n      right: "
     "invoke \"b\" flags=0x1\n"},
    {"a bare return ends at the line end", "return\nx", "return\ninvoke \"x\" flags=0x1\n"},
    {"unless the next line starts with a bar", "a ? return\n| b",
     "conditional\n  condition: invoke \"a\" flags=0x1\n  then: return\n  else: invoke \"b\" flags=0x1\n"},
    {"keyword and pair parameters", "f(-k, x = 1)",
     "invoke \"f\"\n  params: paramlist\n    keyword \"k\"\n      value: true\n    pair\n      first: invoke \"x\" "
     "flags=0x1\n      second: integer 1\n"},
    {"the static-array parameter form", "f(:#p)", "invoke \"f\"\n  params: paramlist flags=0x1\n    local \"p\"\n"},
    {"a given block extends over operators", "f => 1 + 2",
     "invoke \"f\" flags=0x1\n  given: op \"+\" ADD\n    left: integer 1\n    right: integer 2\n"},
    {"the static-array maker without parameters", "(:)", "invoke \"staticarray\"\n"},
    {"signs", "-1.5; -#x; +#x",
     "decimal -1.5\nop \"-\" NEGATIVE\n  right: local \"x\"\nop \"+\" POSITIVE\n  right: local \"x\"\n"},
    {"a minus flips a literal's sign, a plus keeps a positive one", "-(-5); - -5; -(+0x10); +7; +(+7); -(-(-2))",
     "integer +5\ninteger +5\ninteger -0x10\ninteger +7\ninteger +7\ninteger -2\n"},
    {"a plus of a negative literal stays an operation", "+(-7); +(-1.5); +2.5",
     "op \"+\" POSITIVE\n  right: integer -7\nop \"+\" POSITIVE\n  right: decimal -1.5\ndecimal 2.5\n"},
    {"a trailing comma in a declaration", "local(x = 1,)",
     "local_decl\n  entry\n    target: invoke \"x\" flags=0x1\n    value: integer 1\n"},
    {"nested patterns", "local((a, _, (b)))",
     "local_decl\n  entry\n    value: local_decl\n      entry\n        name: tag \"a\"\n      entry\n        name: tag "
     "\"_\"\n      entry\n        value: local_decl\n          entry\n            name: tag \"b\"\n"},
    {"a thread type", "define t => thread { }", "define\n  signature: signature \"t\"\n  body: type \"t\" flags=0x1\n"},
    {"imports by name and by string", "define tr => trait { import a, \"b\" }",
     "define\n  signature: signature \"tr\"\n  body: trait \"tr\"\n    import: tag \"a\"\n    import: tag \"b\"\n"},
};

TEST(GrammarShapes, EachFormBuildsItsTree) {
  // EXPECT rather than ASSERT, so one wrong row does not hide the rest; the row's reason and
  // source identify it in the output.
  for (const ShapeCase& c : kShapes) EXPECT_EQ(shapeOf(c.source), c.statements) << c.why << ": " << c.source;
}

// Covers two ways to ask for auto-collect, the parse flag for the root and the ^ braces for a
// nested list, and then the start in template mode, where the text before the bracket becomes a
// string and the code inside it an invocation.
TEST(GrammarShapes, RootFlagsAndTemplateStart) {
  parser_test::Parsed collect;
  parser_test::parseInto(collect, "x", expr::Vessa9Parser::kAutoCollectBody);
  ASSERT_NE(collect.tree, nullptr);
  // Equality, not a bit test: the root may carry no other flag.
  EXPECT_EQ(collect.tree->flags, expr::expressionlist_t::kAutoCollect);
  // The root spans just the one character of the source.
  EXPECT_EQ(collect.tree->position.length, 1);

  parser_test::Parsed autoBraces;
  parser_test::parseInto(autoBraces, "{^ x ^}");
  // The braces form the root's first statement, so the flags wanted are on this inner list and not
  // on the root. The cast gives null if another node type was built, which the next check catches
  // before the pointer is used.
  auto* list = dynamic_cast<expr::expressionlist_t*>(autoBraces.tree->expressions.at(0));
  ASSERT_NE(list, nullptr);
  // Both bits must be set and no others: the list is a capture as well as auto-collecting.
  EXPECT_EQ(list->flags, expr::expressionlist_t::kCapture | expr::expressionlist_t::kAutoCollect);

  // Text that starts with "<" is template text without the flag.
  EXPECT_EQ(shapeOf("<p>[x]"), "string \"<p>\"\ninvoke \"x\" flags=0x1\nstring \"\"\n");
}

// The same comment before a plain x at the top level is dropped without an error, as a table row
// shows. Inside braces it is part of the grammar, so what follows decides whether the parse
// succeeds.
TEST(GrammarShapes, ADocCommentInsideACaptureMustPrecedeADefinition) {
  // The error points at the x in column 13, the token found where a definition had to come, and
  // not at the comment in column 3.
  EXPECT_EQ(shapeOf("{ /**! d */ x }"), "(no tree)\nerror -9951 @1:13+1 Error while parsing. Unexpected: TAG\n");
  // Searches for the doc line alone, so the rest of the definition's shape is free to change. The
  // stored text keeps its comment marks.
  EXPECT_NE(shapeOf("{ /**! d */ define f() => 1 }").find("doc: doccomment \"/**! d */\""), std::string::npos);
}

}  // namespace
