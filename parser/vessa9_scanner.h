// The scanner Vessa9YY: the bytes of one source text, in code or template-text
// mode, become the grammar's token codes (rules in lex.vessa9).
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#ifndef yyFlexLexerOnce
#undef yyFlexLexer
#define yyFlexLexer vessa9FlexLexer
#include <FlexLexer.h>
#undef yyFlexLexer
#endif

#include "parser/vessa9_notices.h"
#include "parser/vessa9_tokens.h"

// One scanner serves one parse, on the parse's thread. The driver reads the
// public fields after each yylex call.
class Vessa9YY : public vessa9FlexLexer {
 public:
  // Start conditions; the numbers follow the declaration order in lex.vessa9.
  enum State : int {
    kCode = 0,
    kBlockComment,
    kDocComment,
    kHtmlComment,
    kNoProcess,
    kLineComment,
    kDqString,
    kSqString,
    kTicked,
    kPlainText,
    kColonArgs,
    kParens,
    kBraces,
    kAutoBraces,
    kShebang,
  };

  explicit Vessa9YY(std::istream* in);

  // The next token code; 0 at the end of input.
  int yylex() override;

  // Template text from here on.
  void StartPlainText();
  // Skips a "#!" first line.
  void Skip1Line();
  void LexerError(const char* message, int32_t line, int32_t column, int32_t length);

  int32_t lineNumber() const { return line_; }

  expr::NoticeTracker* notices = nullptr;
  int32_t literalLine = 0;
  int32_t literalColumn = 0;
  std::string literalText;
  int32_t column = 0;  // bytes consumed on the current line, the last match included
  // Where the last token returned ends: the line, and the bytes of it
  // consumed up to there.
  int32_t endLine = 1;
  int32_t endColumn = 0;
  int32_t lastToken = TK_SEMI;
  int32_t prevToken = 0;
  bool pendingSemi = false;
  bool noSquareBrackets = false;
  // The end of input came inside a construct (a string, a comment or a code
  // block) that the scanner has reported, so the parser adds no "Premature
  // end of file" of its own.
  bool endReported = false;

 protected:
  // Flex's fatal errors must not end the process: they abort the parse instead
  // (see Vessa9ScanAborted).
  void LexerError(const char* message) override;
  // Nothing is ever echoed: every byte is matched by a rule.
  void LexerOutput(const char*, int) override {}

 private:
  int token(int code);  // counts the match and records the code as returned
  int keyword(int code);
  int numberWord();  // nan or infinity: a decimal, or a name where one must follow
  void count() { column += yyleng; }
  void newline() {
    ++line_;
    column = 0;
  }
  void enter(int state);
  void leave();
  void error(const char* message);
  // Implicit concatenation inside argument lists: true when an ADD must be
  // returned before the current match, which the caller then pushes back.
  bool concatBeforeTerm();
  bool concatBeforeLiteral();
  void openLiteral(int state);
  int leavePlainText();

  int32_t line_ = 1;
  int depth_ = 0;  // entries on the start-condition stack
  bool escaped_ = false;
};

// Thrown by the scanner when flex itself reports a fatal error.
struct Vessa9ScanAborted {
  const char* message;
};
