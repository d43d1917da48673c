// The scanner: token codes, keyword and name rules, literals, comments,
// template text and the states' ends.
#include "parser/vessa9_scanner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "parser/vessa9_parser.h"

namespace {

// The parser is never asked to parse here. It only receives the scanner's notices, so tests can
// read its errors after the scan.
struct Scan {
  std::string tokens;
  expr::Vessa9Parser notices;
};

// Token names separated by blanks, with the text of names and literals.
void scan(Scan& s, const std::string& source, bool templateText = false) {
  std::istringstream in(source);
  Vessa9YY scanner(&in);
  scanner.notices = &s.notices;
  // Both the skipped first line and the switch to template text must come before the first yylex
  // call, since they set where and in which state scanning starts.
  if (source.compare(0, 2, "#!") == 0) scanner.Skip1Line();
  if (templateText) scanner.StartPlainText();
  // A code of 0 marks the end of the input.
  for (int code = scanner.yylex(); code != 0; code = scanner.yylex()) {
    if (!s.tokens.empty()) s.tokens += ' ';
    s.tokens += ExprLemonParserTokenName(code);
    // Names, keywords and numbers are read from the matched text. Strings come from literalText,
    // without their quotes but with escapes as written, so 'a\'b' gives a\'b. It is cleared after
    // use so that the next literal does not begin with this one.
    if (code == TK_TAG || code == TK_KEYWORD || code == TK_INTEGER || code == TK_DECIMAL) {
      s.tokens += ':' + std::string(scanner.YYText(), scanner.YYLeng());
    } else if (code == TK_STRING || code == TK_TICKED_STRING) {
      s.tokens += ':' + scanner.literalText;
      scanner.literalText.clear();
    }
  }
}

std::string tokensOf(const std::string& source, bool templateText = false) {
  Scan s;
  scan(s, source, templateText);
  return s.tokens;
}

struct TokenCase {
  const char* source;
  const char* tokens;
};

TEST(Vessa9Scanner, TokenSequences) {
  // A colon after a name opens a call, closed at a semicolon, a closing brace or the end of input;
  // inside parentheses it stays a COLON. Also inside parentheses, an ADD is put between two
  // neighbouring operands when one is a string, unless that string is a member name after ->. Line
  // ends there give no token, and neither does an unmatched closing brace. The source with \xA0 is
  // split in two literals because the b would otherwise be read as a further hex digit.
  const TokenCase cases[] = {
      {"IF iF Null", "TAG:IF BLANK TAG:iF BLANK NULL"},
      {"andy and.x AND", "TAG:andy BLANK TAG:and.x BLANK AND"},
      {"a.b.c x1_y", "TAG:a.b.c BLANK TAG:x1_y"},
      {"___x", "UNDERSCORE TAG:__x"},
      {"_ __a", "UNDERSCORE BLANK TAG:__a"},
      {"x->select #where $type", "TAG:x TARGET TAG:select BLANK LOCAL_VAR TAG:where BLANK THREAD_VAR TAG:type"},
      {"x->and", "TAG:x TARGET AND"},
      {"with in order", "FROM BLANK IN BLANK ORDER"},
      {"1e3 1E+3 1.5 .5 2.5e-3 0x1F",
       "INTEGER:1e3 BLANK INTEGER:1E+3 BLANK DECIMAL:1.5 BLANK DECIMAL:.5 BLANK "
       "DECIMAL:2.5e-3 BLANK INTEGER:0x1F"},
      {"-5 -infinity -nan nan", "SUBTRACT INTEGER:5 BLANK DECIMAL:-infinity BLANK KEYWORD:-nan BLANK DECIMAL:nan"},
      {"#nan $Infinity x->NaN #inf",
       "LOCAL_VAR TAG:nan BLANK THREAD_VAR TAG:Infinity BLANK TAG:x TARGET TAG:NaN BLANK LOCAL_VAR TAG:inf"},
      {".nan ..Infinity", "DOT TAG:nan BLANK DOTDOT TAG:Infinity"},
      {"f('a' nan)", "TAG:f OPEN_PAREN STRING:a BLANK ADD DECIMAL:nan CLOSE_PAREN"},
      {"-k -_ -", "KEYWORD:-k BLANK KEYWORD:-_ BLANK SUBTRACT"},
      {"::,,...=>===!==!>>:=->\\->\\",
       "COLONCOLON COMMACOMMA DOTDOTDOT ASSOCIATE EQUAL_STRICT NOT_EQUAL_STRICT "
       "NOT_CONTAINS ASSIGN_PROD ESCAPE_MEMBER ESCAPE_MEMBER"},
      {"a++ --", "TAG:a ADD_PRE BLANK SUB_PRE"},
      {"(: (:: (", "STATICARRAY BLANK OPEN_PAREN COLONCOLON BLANK OPEN_PAREN"},
      {"{ } {^ ^}", "OPEN_CURLY BLANK CLOSE_CURLY BLANK OPEN_CURLY_AUTO BLANK CLOSE_CURLY_AUTO"},
      {"}", ""},
      {";;a;", "TAG:a SEMI"},
      {"a\nb\r\nc\rd", "TAG:a EOL TAG:b EOL TAG:c EOL TAG:d"},
      {"f(a\nb)", "TAG:f OPEN_PAREN TAG:a TAG:b CLOSE_PAREN"},
      {"a // note\nb", "TAG:a BLANK EOL TAG:b"},
      {"a /* x\n y */ b", "TAG:a BLANK BLANK TAG:b"},
      {"/**! doc */ define", "DOCCOMMENT BLANK DEFINE"},
      {"'a\\'b' \"c\" `d\\n`", "STRING:a\\'b BLANK STRING:c BLANK TICKED_STRING:d\\n"},
      {"foo: 1, 2;", "TAG:foo OPEN_PAREN BLANK INTEGER:1 COMMA BLANK INTEGER:2 CLOSE_PAREN SEMI"},
      {"{foo: 1}", "OPEN_CURLY TAG:foo OPEN_PAREN BLANK INTEGER:1 CLOSE_PAREN CLOSE_CURLY"},
      {"foo: 1", "TAG:foo OPEN_PAREN BLANK INTEGER:1 CLOSE_PAREN"},
      {"f(a: 1)", "TAG:f OPEN_PAREN TAG:a COLON BLANK INTEGER:1 CLOSE_PAREN"},
      {"x : y", "TAG:x BLANK OPEN_PAREN BLANK TAG:y CLOSE_PAREN"},
      {"1 : y", "INTEGER:1 BLANK COLON BLANK TAG:y"},
      {"f('a' 'b')", "TAG:f OPEN_PAREN STRING:a BLANK ADD STRING:b CLOSE_PAREN"},
      {"f('a' x)", "TAG:f OPEN_PAREN STRING:a BLANK ADD TAG:x CLOSE_PAREN"},
      {"f(a->'b' x)", "TAG:f OPEN_PAREN TAG:a TARGET STRING:b BLANK TAG:x CLOSE_PAREN"},
      {"f(1 'b')", "TAG:f OPEN_PAREN INTEGER:1 BLANK ADD STRING:b CLOSE_PAREN"},
      {"'a' 'b'", "STRING:a BLANK STRING:b"},
      {"a\xC2\xA0"
       "b",
       "TAG:a BLANK TAG:b"},
  };
  for (const TokenCase& c : cases) EXPECT_EQ(tokensOf(c.source), c.tokens) << c.source;
}

TEST(Vessa9Scanner, TemplateText) {
  // Text around code becomes TICKED_STRING tokens, even when it is empty: "[x]" has one on each
  // side of x. The square brackets themselves give no token. Comments and noprocess parts stay
  // plain text, and an HTML comment that never ends gives no tokens at all, not even for the text
  // before it.
  const TokenCase cases[] = {
      {"a[#x]b", "TICKED_STRING:a LOCAL_VAR TAG:x TICKED_STRING:b"},
      {"[x]", "TICKED_STRING: TAG:x TICKED_STRING:"},
      {"a<?vessa x ?>b", "TICKED_STRING:a BLANK TAG:x BLANK TICKED_STRING:b"},
      {"a<?= x ?>b<b>", "TICKED_STRING:a BLANK TAG:x BLANK TICKED_STRING:b<b>"},
      {"[no_square_brackets]a[b]c", "TICKED_STRING:a[b]c"},
      {"<!-- [x] -->[y]", "TICKED_STRING:<!-- [x] --> TAG:y TICKED_STRING:"},
      {"a[noprocess][x][/noprocess]b", "TICKED_STRING:a[x]b"},
      {"a<!-- lost", ""},
  };
  for (const TokenCase& c : cases) EXPECT_EQ(tokensOf(c.source, true), c.tokens) << c.source;
}

TEST(Vessa9Scanner, ShebangIsSkippedOnlyWithALineEnd) {
  // The skip leaves the line end in place, so the scan starts with an EOL. Without a line end
  // nothing is skipped, and # and ! are read as ordinary signs.
  EXPECT_EQ(tokensOf("#!/usr/bin/vessa\nx"), "EOL TAG:x");
  EXPECT_EQ(tokensOf("#!x"), "LOCAL_VAR NOT TAG:x");
}

// A call opened by a colon has no closing sign in the source, so the scanner must supply
// CLOSE_PAREN itself: at the end of the input, or just before the closing sign of the block around
// it.
TEST(Vessa9Scanner, ColonCallsCloseAtTheEndOfInput) {
  EXPECT_EQ(tokensOf("foo: 1"), "TAG:foo OPEN_PAREN BLANK INTEGER:1 CLOSE_PAREN");
  EXPECT_EQ(tokensOf("{^ foo: 1 ^}"),
            "OPEN_CURLY_AUTO BLANK TAG:foo OPEN_PAREN BLANK INTEGER:1 BLANK CLOSE_PAREN CLOSE_CURLY_AUTO");
}

TEST(Vessa9Scanner, ErrorsCarryTheLineAndRunningColumn) {
  Scan s;
  scan(s, "ab\n  \x80 [");
  ASSERT_EQ(s.notices.errors.size(), 2u);
  EXPECT_EQ(s.notices.errors[0].message, "Character was not understood");
  EXPECT_EQ(s.notices.errors[0].position.line, 2);
  EXPECT_EQ(s.notices.errors[0].position.column, 3);
  EXPECT_EQ(s.notices.errors[0].position.length, 1);
  EXPECT_EQ(s.notices.errors[1].position.column, 5);
}

}  // namespace
