// Every message of the scanner, the driver and the grammar actions, with its
// position and whether the parse still gives a tree.
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/parser/parser_test_support.h"

namespace {

// Checks the notices a parse leaves behind: code, message, position, and whether a tree still
// comes back. A table drives one parameterized test that looks at the first error of each source.
// The plain tests take what the table can't hold, such as a byte count, a source built in code, an
// exact number of errors, or warnings. Each source is parsed into a new Parsed, so no notice
// carries over from one source to the next.
struct MessageCase {
  const char* source;
  const char* message;
  int line;
  int column;
  bool tree;  // whether a tree still comes back
};

// GoogleTest finds this overload through the type's namespace and prints a failing parameter as
// its source text; without it the struct would show up as raw bytes.
std::ostream& operator<<(std::ostream& out, const MessageCase& c) { return out << c.source; }

// The plain tests below share this suite name but not the fixture. That works because the
// parameterized ones register under the prefixed name All/GrammarMessages.
class GrammarMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(GrammarMessages, ReportsTheMessageAtItsPosition) {
  const MessageCase& c = GetParam();
  parser_test::Parsed p;
  parser_test::parseInto(p, c.source);
  // Stops the test here, since front() on an empty list is undefined.
  ASSERT_FALSE(p.parser.errors.empty());
  // Later errors of the same source are not looked at.
  const auto& first = p.parser.errors.front();
  EXPECT_EQ(first.kind, expr::NoticeTracker::kError);
  EXPECT_EQ(first.code, -9951);
  EXPECT_EQ(first.message, c.message);
  EXPECT_EQ(first.position.line, c.line);
  EXPECT_EQ(first.position.column, c.column);
  // An error alone does not cost the tree: "x }" reports column 3 and still gives one, while
  // "f(1))" gives none.
  EXPECT_EQ(p.tree != nullptr, c.tree);
}

const MessageCase kMessageCases[] = {
    {"x\n/loop\n", "Unable to find opening of block", 2, 2, true},
    {"{ loop(1)\n}\n/loop\n", "Unable to find opening of block", 3, 2, true},
    {"if(a, b)\n  x\n/if\n", "If requires only 1 test expression", 1, 1, true},
    {"if\n  x\n/if\n", "If requires only 1 test expression", 1, 1, true},
    {"while(a, b)\n  x\n/while\n", "While requires only 1 test expression", 1, 1, true},
    {"while\n  x\n/while\n", "While requires only 1 test expression", 1, 1, true},
    {"if(a, b) => { x }", "If requires only one test expression", 1, 1, true},
    {"if(a)\n  x\nelse(b, c)\n  y\n/if\n", "Else accepts at most one test expression", 3, 1, true},
    {"if(a)\n  x\nelse\n  y\nelse\n  z\n/if\n", "Only one default else is permitted", 5, 1, true},
    {"define f(a = 1, b) => 1", "Required parameters must precede optional parameters", 1, 17, true},
    {"define f(-k, b) => 1", "Required or optional parameters can not follow keyword parameters", 1, 14, true},
    {"define f(-k, b = 1) => 1", "Required or optional parameters can not follow keyword parameters", 1, 14, true},
    {"define f(a, a) => 1", "Duplicate parameter name: a", 1, 13, true},
    {"define t => type { trait { } trait { } }", "A type can have only 1 trait", 1, 30, true},
    {"define t => type { parent a parent b }", "A type can have only 1 parent", 1, 36, false},
    {"define t => type { data x data y, x }", "Duplicate data member: x", 1, 13, false},
    {"_(x) => _(y) => 1", "Invalid expression", 1, 14, true},
    {"f(1))", "Error while parsing. Unexpected: CLOSE_PAREN", 1, 5, false},
    {"define f(a, 1.5) => 1", "Error while parsing. Unexpected: DECIMAL", 1, 13, false},
    {"_(-infinity) => 1", "Error while parsing. Unexpected: DECIMAL", 1, 3, false},
    {"f(1", "Premature end of file", 1, 4, false},
    {"x = 1\nf(1,\n  2", "Premature end of file", 3, 4, false},
    {"f(1 // note\n\n", "Premature end of file", 1, 4, false},
    {"f('a\nbc'", "Premature end of file", 2, 4, false},
    {"x = a ? b | c", "Error while parsing. Unexpected: TERN_IF", 1, 7, false},
    {"a ? b | c | d", "Error while parsing. Unexpected: TERN_ELSE", 1, 11, false},
    {"x }", "Character was not understood", 1, 3, true},
    {"x [", "Character was not understood", 1, 3, true},
    {"a\x01"
     "b",
     "Character was not understood", 1, 2, true},
    {"f(a;b)", "Character was not understood", 1, 4, false},
    {"'abc", "Unterminated string literal", 1, 1, true},
    {"f(1,\n  'abc\n", "Unterminated string literal", 2, 3, false},
    {"x = 1\ny = \"ab\ncd\n", "Unterminated string literal", 2, 5, false},
    {"f(`ab", "Unterminated string literal", 1, 3, false},
    {"/* abc", "Unterminated block comment", 1, 6, true},
    {"/**! abc", "Unterminated block comment", 1, 8, true},
    {"{ x", "Unterminated code block", 1, 3, false},
    {"'\\u12'", "Invalid escape sequence in: \\u12", 1, 2, true},
    {"'\\:'", "Unicode character name was empty in: \\:", 1, 2, true},
    {"'\\:NO SUCH CHARACTER:'", "Invalid Unicode character name in: \\:NO SUCH CHARACTER:", 1, 2, true},
    {"'x\\'", "Unterminated string literal", 1, 1, true},
};

// Tests are numbered by row, so a row added in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(All, GrammarMessages, ::testing::ValuesIn(kMessageCases));

TEST(GrammarMessages, ANulByteIsNotUnderstoodAndNeverEchoed) {
  testing::internal::CaptureStdout();
  parser_test::Parsed p;
  // The explicit length keeps the bytes from the NUL on; a view made from the bare literal would
  // end after "a".
  parser_test::parseInto(p, std::string_view("a\0b", 3));
  std::string echoed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(echoed, "");
  ASSERT_EQ(p.parser.errors.size(), 1u);
  EXPECT_EQ(p.parser.errors[0].message, "Character was not understood");
  EXPECT_EQ(p.parser.errors[0].position.column, 2);
  ASSERT_NE(p.tree, nullptr);
  // Scanning goes on past the bad byte, so a and b each become a statement.
  EXPECT_EQ(p.tree->expressions.size(), 2u);
}

TEST(GrammarMessages, AnElseErrorIsReportedOncePerEnclosingElseIfLevel) {
  parser_test::Parsed p;
  parser_test::parseInto(p, "if(a)\nx\nelse(b)\ny\nelse(c, d)\nz\n/if\n");
  ASSERT_EQ(p.parser.errors.size(), 2u);
  for (const auto& e : p.parser.errors) {
    EXPECT_EQ(e.message, "Else accepts at most one test expression");
    EXPECT_EQ(e.position.line, 5);
  }
}

TEST(GrammarMessages, ACharacterNameOf256CharactersIsTooLong) {
  std::string source = "'\\:" + std::string(256, 'A') + ":'";
  parser_test::Parsed p;
  parser_test::parseInto(p, source);
  ASSERT_EQ(p.parser.errors.size(), 1u);
  // 40 is the length of the fixed text including its last blank, so the part that follows it is
  // not compared.
  EXPECT_EQ(p.parser.errors[0].message.substr(0, 40), "Unicode character name was too long in: ");
}

TEST(GrammarMessages, AnUnterminatedConstructIsTheOnlyError) {
  // Several of these also leave a parenthesis or block open, as "f(`ab" does, yet no premature end
  // may be reported on top of the first error.
  for (const char* source : {"'abc", "f(1,\n  'abc\n", "x = 1\ny = \"ab\ncd\n", "f(`ab", "{ x", "x = {\n  y\n",
                             "f(1, /* abc", "f(/**! abc", "define f() => {^ x"}) {
    parser_test::Parsed p;
    parser_test::parseInto(p, source);
    EXPECT_EQ(p.parser.errors.size(), 1u) << source;
  }
}

TEST(GrammarMessages, NestingDeeperThanTheEngineStackIsAnErrorWhereTheLimitIsPassed) {
  std::string source = "x = 1\n\n  " + std::string(3000, '(') + "1" + std::string(3000, ')');
  parser_test::Parsed p;
  parser_test::parseInto(p, source);
  EXPECT_EQ(p.tree, nullptr);
  ASSERT_EQ(p.parser.errors.size(), 1u);
  EXPECT_EQ(p.parser.errors[0].message, "Too deeply nested: the parse needs more than 2000 stack entries");
  EXPECT_EQ(p.parser.errors[0].position.line, 3);
  EXPECT_GT(p.parser.errors[0].position.column, 2);
  // Two blanks put the first parenthesis in column 3 and the digit in column 3003, so the error
  // must fall on an opening parenthesis or the digit.
  EXPECT_LE(p.parser.errors[0].position.column, 3003);
}

TEST(GrammarMessages, ATreeDeeperThanTheLaterStagesWalkIsAnError) {
  std::string chain = "1";
  // Without parentheses the parser's stack is not what runs out; the tree's depth is, hence a
  // different message from the test above.
  for (int i = 0; i < 200000; ++i) chain += "+1";
  parser_test::Parsed p;
  parser_test::parseInto(p, chain);
  EXPECT_EQ(p.tree, nullptr);
  ASSERT_EQ(p.parser.errors.size(), 1u);
  EXPECT_EQ(p.parser.errors[0].message, "Too deeply nested: an expression more than 2000 levels deep");
  EXPECT_EQ(p.parser.errors[0].position.line, 1);
}

TEST(GrammarMessages, NestingWithinTheEngineStackParses) {
  std::string source = std::string(300, '(') + "1" + std::string(300, ')');
  parser_test::Parsed p;
  parser_test::parseInto(p, source);
  EXPECT_TRUE(p.parser.errors.empty());
  ASSERT_NE(p.tree, nullptr);
}

struct WarningCase {
  const char* source;
  const char* message;
  int column;
};

TEST(GrammarMessages, ImplicitConcatenationWarnings) {
  // The column is the one right behind the left literal: in "f('x' 'y')" the literal fills columns
  // 3 to 5, so the warning is at 6. The text ends in a full stop only where a parenthesis follows
  // the literal.
  const WarningCase cases[] = {
      {"f('x' 'y')", "Implicit concatenation warning", 6}, {"foo: 'x' 'y';", "Implicit concatenation warning", 9},
      {"f('x' y)", "Implicit concatenation warning", 6},   {"'x'(1)", "Implicit concatenation warning.", 4},
      {"a->'x'(1)", "Implicit concatenation warning.", 7},
  };
  for (const WarningCase& c : cases) {
    parser_test::Parsed p;
    parser_test::parseInto(p, c.source);
    EXPECT_TRUE(p.parser.errors.empty()) << c.source;
    ASSERT_EQ(p.parser.warnings.size(), 1u) << c.source;
    EXPECT_EQ(p.parser.warnings[0].code, -9938);
    EXPECT_EQ(p.parser.warnings[0].message, c.message) << c.source;
    EXPECT_EQ(p.parser.warnings[0].position.column, c.column) << c.source;
  }
}

TEST(GrammarMessages, NoConcatenationOutsideArgumentsOrAfterADot) {
  // The counterparts of the cases above: two literals as plain statements, and a quoted name after
  // a leading dot, where the parenthesis holds parameters.
  for (const char* source : {"'x' 'y'", ".'x'(1)", "..'x'(1)"}) {
    parser_test::Parsed p;
    parser_test::parseInto(p, source);
    EXPECT_TRUE(p.parser.warnings.empty()) << source;
  }
}

}  // namespace
