// Escape processing of string literals and the conversion of decimals.
#include "parser/vessa9_literal_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/unit/parser/parser_test_support.h"

namespace {

using expr::gcstring;

// Checks how the text of a string literal is unescaped and how number literals keep or convert
// their value. The escape tests call UnescapeStringLiteral directly through unescape, which
// gathers the rewritten text, the error and its position; an empty error means success. The others
// parse a whole source and look at the resulting nodes.
struct Unescaped {
  gcstring value;
  gcstring error;
  Position at;
};

// The position passed in is an arbitrary marker; the failure test expects its line and column back
// in at.
Unescaped unescape(std::string_view raw) {
  Unescaped u;
  u.value.assign(raw.data(), raw.size());
  expr::UnescapeStringLiteral(&u.value, Position(3, 4, 5), u.error, u.at);
  return u;
}

TEST(UnescapeStringLiteral, Escapes) {
  // Numeric escapes come in hex, braced hex, two Unicode widths and octal: \101 is 65, an A. An
  // unknown escape such as \q yields its letter. A character name may end with the text instead of
  // a colon, a backslash at a line end drops the break and the next line's indent, and an invalid
  // byte becomes U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a\\tb\\n", "a\tb\n"},
      {"\\x41\\x{42}\\u0043\\U00000044\\101", "ABCDA"},
      {"\\q\\'\\\"\\\\", "q'\"\\"},
      {"\\:GREEK SMALL LETTER ALPHA:", "\xCE\xB1"},
      {"\\:DIGIT ONE", "1"},
      {"one\\\n    two", "onetwo"},
      {"end\\   ", "end"},
      {"\xCE\xB1\xF0\x9F\x98\x80", "\xCE\xB1\xF0\x9F\x98\x80"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [raw, value] : cases) {
    Unescaped u = unescape(raw);
    EXPECT_EQ(u.error, "") << raw;
    EXPECT_EQ(u.value, value) << raw;
  }
}

TEST(UnescapeStringLiteral, FailuresLeaveTheTextAndNameThePosition) {
  // The length 28 keeps the bytes after the NUL. Cut there, the name would be a valid one, so the
  // lookup has to see all of it.
  const std::pair<std::string, const char*> cases[] = {
      {"\\u12", "Invalid escape sequence"},
      {"x\\", "Invalid escape sequence"},
      {"\\::", "Unicode character name was empty"},
      {"\\:NOT A NAME AT ALL:", "Invalid Unicode character name"},
      {"\\:LATIN SMALL LETTER \u0141:", "Invalid Unicode character name"},
      {std::string("\\:LATIN SMALL LETTER A\0junk:", 28), "Invalid Unicode character name"},
      {"\\:" + std::string(256, 'A') + ":", "Unicode character name was too long"},
  };
  for (const auto& [raw, message] : cases) {
    Unescaped u = unescape(raw);
    EXPECT_EQ(u.error, message) << raw;
    EXPECT_EQ(u.value, gcstring(raw.data(), raw.size())) << raw;
    EXPECT_EQ(u.at.line, 3);
    EXPECT_EQ(u.at.column, 4);
  }
}

TEST(UnescapeStringLiteral, ANameOf255CharactersIsLookedUp) {
  Unescaped u = unescape("\\:" + std::string(255, 'A') + ":");
  // One character below the limit: this error comes from the lookup, not from the length check.
  EXPECT_EQ(u.error, "Invalid Unicode character name");
}

TEST(StringLiteral, ANulEscapeStaysInTheNodesValue) {
  parser_test::Parsed p;
  parser_test::parseInto(p, "'ab\\x00cd'");
  ASSERT_NE(p.tree, nullptr);
  auto* s = dynamic_cast<expr::string_t*>(p.tree->expressions.at(0));
  ASSERT_NE(s, nullptr);
  // \x takes two digits here, so "cd" stays text although both are hex digits. The length 5 counts
  // the NUL.
  EXPECT_EQ(s->value, expr::gcstring("ab\0cd", 5));
}

double decimalOf(const char* source) {
  parser_test::Parsed p;
  parser_test::parseInto(p, source);
  auto* d = dynamic_cast<expr::decimal_t*>(p.tree->expressions.at(0));
  // A value that no test expects, so another node type fails the comparison.
  return d ? d->value : -12345.0;
}

TEST(DecimalLiteral, Conversions) {
  EXPECT_EQ(decimalOf("1.5"), 1.5);
  EXPECT_EQ(decimalOf("-1.5"), -1.5);
  EXPECT_EQ(decimalOf("2.5e3"), 2500.0);
  EXPECT_EQ(decimalOf("infinity"), INFINITY);
  EXPECT_EQ(decimalOf("-infinity"), -INFINITY);
  double nan = decimalOf("nan");
  uint64_t bits;
  std::memcpy(&bits, &nan, sizeof bits);
  // NaN is unequal even to itself, so the bit pattern is compared.
  EXPECT_EQ(bits, 0x7FF8000000000000ull);
  std::string longer = "0." + std::string(300, '1');
  EXPECT_NEAR(decimalOf(longer.c_str()), 0.1111111111, 1e-9);
}

TEST(IntegerLiteral, TextStaysExactlyAsWritten) {
  // 1e3 stays an integer, and signs, base prefix and letter case are kept.
  EXPECT_EQ(parser_test::statementsOf("1e3; -0x10; +0x10; -5; 0XfF"),
            "integer 1e3\ninteger -0x10\ninteger +0x10\ninteger -5\ninteger 0XfF\n");
}

}  // namespace
