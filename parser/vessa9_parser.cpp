// The parse driver: runs the scanner, decides which line ends end statements,
// tells postfix from prefix "++"/"--", and feeds the parse engine.
#include "parser/vessa9_parser.h"

#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "parser/vessa9_parse_state.h"
#include "parser/vessa9_scanner.h"
#include "parser/vessa9_tokens.h"
#include "runtime/value/vessa9_gc.h"

namespace expr {

namespace {

bool isReturnKeyword(int code) {
  return code == TK_RETURN || code == TK_YIELD || code == TK_RETURNHOME || code == TK_YIELDHOME;
}

// Tokens after which an expression may be complete.
bool canEndExpression(int code) {
  switch (code) {
    case TK_CLOSE_CURLY:
    case TK_CLOSE_CURLY_AUTO:
    case TK_CLOSE_PAREN:
    case TK_TAG:
    case TK_STRING:
    case TK_INTEGER:
    case TK_TICKED_STRING:
    case TK_DECIMAL:
    case TK_TRUE:
    case TK_FALSE:
    case TK_RETURN:
    case TK_RETURNHOME:
    case TK_YIELD:
    case TK_YIELDHOME:
    case TK_RETARGET:
    case TK_VOID:
    case TK_NULL:
    case TK_PARENT:
    case TK_DATA:
    case TK_PUBLIC:
    case TK_PROTECTED:
    case TK_PRIVATE:
    case TK_IMPORT:
    case TK_PROVIDE:
    case TK_REQUIRE:
    case TK_JOIN:
    case TK_GROUP:
    case TK_INTO:
    case TK_ON:
    case TK_EQUALS:
    case TK_SELECT:
    case TK_FROM:
    case TK_WHERE:
    case TK_ORDER:
    case TK_TRAIT:
    case TK_TYPE:
    case TK_SKIP:
    case TK_TAKE:
    case TK_IN:
    case TK_BY:
    case TK_ASCENDING:
    case TK_DESCENDING:
    // Only the postfix codes are listed, so run must record the code it fed, not the prefix code
    // the scanner gave.
    case TK_ADD_POST:
    case TK_SUB_POST:
      return true;
    default:
      return false;
  }
}

// Tokens that could continue an expression written on the line before: a line
// end before them ends the statement.
bool couldContinue(int code) {
  // TK_MULTIPLY, for one, is absent: a line starting with it continues the expression above, while
  // one starting with TK_SUBTRACT begins a new statement if the line before could end there.
  switch (code) {
    case TK_OPEN_PAREN:
    case TK_ADD_PRE:
    case TK_SUB_PRE:
    case TK_ADD:
    case TK_SUBTRACT:
    case TK_DIVIDE:
    case TK_RETURN:
    case TK_RETURNHOME:
    case TK_YIELD:
    case TK_YIELDHOME:
      return true;
    default:
      return false;
  }
}

bool endsPostfix(int code) {
  switch (code) {
    case TK_CLOSE_CURLY:
    case TK_CLOSE_CURLY_AUTO:
    case TK_CLOSE_PAREN:
    case TK_SEMI:
    case TK_COMMA:
    case TK_EOL:
    case TK_BLANK:
    case 0:
      return true;
    default:
      return false;
  }
}

// Sits between scanner and parse engine, looking one token ahead where needed. prev_ and prev2_
// hold the last tokens that matter for these decisions, and depth_ tells whether a line end can
// count at all.
class TokenDriver {
 public:
  TokenDriver(Vessa9YY& scanner, ExprExtraPtr& state, void* engine)
      : scanner_(scanner), state_(state), engine_(engine) {}

  // t is always a token that was fetched but not yet handled. Branches that look ahead pass their
  // extra token back through t, so it is counted by trackDepth once, when its turn comes.
  void run() {
    int t = scanner_.yylex();
    while (!state_.stop && t != 0) {
      if (t == TK_BLANK) {
        blankSeen_ = true;
        t = scanner_.yylex();
        continue;
      }
      trackDepth(t);
      if (t == TK_EOL) {
        t = lineEnd();
        continue;
      }
      // A string directly followed by a parenthesis is read as a concatenation, so a TK_ADD is fed
      // between them. After a dot the string names a member and the parenthesis opens its call.
      // After a line end prev_ is TK_EOL, so this does not apply.
      if (t == TK_OPEN_PAREN && prev_ == TK_STRING && prev2_ != TK_DOT && prev2_ != TK_DOTDOT) {
        Position at(scanner_.lineNumber(), scanner_.column, 1);
        state_.parser->AddWarning(kImplicitConcatenationCode, "Implicit concatenation warning.", at);
        feed(TK_ADD, madeUp(TK_ADD, at.line, at.column));
      }
      // The record must be filled before the next yylex call, which replaces the scanner's current
      // text.
      ExprParserToken* record = makeRecord(t);
      // With no blank before it, the operator's role depends on the next token: in x++) it is
      // postfix, in x++y it stays prefix. After a blank it is prefix without looking ahead.
      if ((t == TK_ADD_PRE || t == TK_SUB_PRE) && !blankSeen_) {
        int next = scanner_.yylex();
        if (endsPostfix(next)) record->code = t == TK_ADD_PRE ? TK_ADD_POST : TK_SUB_POST;
        // What was fed counts, so that x++ at a line end ends the statement.
        prev2_ = prev_;
        prev_ = record->code;
        feed(record->code, record);
        t = next;
        continue;
      }
      feed(t, record);
      if (scanner_.pendingSemi) {
        scanner_.pendingSemi = false;
        feed(TK_SEMI, madeUp(TK_SEMI, record->line, record->column));
      }
      blankSeen_ = false;
      // Doc comments are not remembered, so the decisions about line ends and strings see the
      // token before the comment.
      if (t != TK_DOCCOMMENT) {
        prev2_ = prev_;
        prev_ = t;
      }
      t = scanner_.yylex();
    }
    // TK_EOF is a token of the grammar, while code 0 is how a Lemon parser is told that the input
    // has ended. The order matters, and the second is skipped if the first stopped the parse.
    if (state_.stop) return;
    feed(TK_EOF, nullptr);
    if (!state_.stop) feed(0, nullptr);
  }

 private:
  void trackDepth(int t) {
    switch (t) {
      case TK_OPEN_PAREN:
      case TK_STATICARRAY:
        ++depth_;
        break;
      case TK_CLOSE_PAREN:
        --depth_;
        break;
      // A block inside parentheses starts its own count, so line ends work as usual within it. For
      // "({" the depth goes to 1, is saved and becomes 0; the closing curly restores 1. An
      // unmatched closing curly gives 0.
      case TK_OPEN_CURLY:
      case TK_OPEN_CURLY_AUTO:
        savedDepths_.push_back(depth_);
        depth_ = 0;
        break;
      case TK_CLOSE_CURLY:
      case TK_CLOSE_CURLY_AUTO:
        depth_ = savedDepths_.empty() ? 0 : savedDepths_.back();
        if (!savedDepths_.empty()) savedDepths_.pop_back();
        break;
      default:
        break;
    }
  }

  // Decides what a line end means; answers the token to go on with.
  int lineEnd() {
    // prev_ can still be TK_EOL when only a doc comment came in between. The line end was already
    // dealt with then.
    if (prev_ == TK_EOL) {
      blankSeen_ = true;
      prev2_ = TK_EOL;
      return scanner_.yylex();
    }
    // Taken before looking ahead, which may move the scanner several lines on, so that a semicolon
    // made here is placed at the line end.
    int32_t line = scanner_.lineNumber();
    int32_t column = scanner_.column;
    int next = scanner_.yylex();
    while (next == TK_EOL || next == TK_BLANK) next = scanner_.yylex();
    if (next == 0) {
      blankSeen_ = true;
      prev_ = TK_EOL;
      return 0;
    }
    bool endStatement = false;
    if (depth_ != 0) {
      endStatement = false;
    } else if (isReturnKeyword(prev_)) {
      // A return keyword at a line end has no value and ends its statement, unless the else part
      // of a ternary follows on the next line.
      endStatement = next != TK_TERN_ELSE;
    } else {
      endStatement = canEndExpression(prev_) && couldContinue(next);
    }
    if (endStatement) {
      feed(TK_SEMI, madeUp(TK_SEMI, line, column));
      blankSeen_ = false;
    } else {
      blankSeen_ = true;
    }
    // Set only now because the tests above need the token before the line end.
    prev_ = TK_EOL;
    return next;
  }

  ExprParserToken* makeRecord(int t) {
    // The engine keeps these pointers while more tokens are added, so the container must not move
    // its elements when it grows.
    ExprParserToken& r = state_.tokens.emplace_back();
    r.code = t;
    if (t == TK_STRING || t == TK_TICKED_STRING || t == TK_DOCCOMMENT) {
      // Swapping takes the literal's text without a copy, and clearing leaves the scanner an empty
      // buffer for the next one.
      r.text.swap(scanner_.literalText);
      scanner_.literalText.clear();
      r.line = scanner_.literalLine;
      r.column = scanner_.literalColumn;
    } else {
      r.text.assign(scanner_.YYText(), scanner_.YYLeng());
      r.line = scanner_.lineNumber();
      // The scanner's column is that of the token's last byte: column 7 with a token of 3 bytes
      // gives a start of 5.
      r.column = scanner_.column - int32_t(r.text.size()) + 1;
    }
    r.length = int32_t(r.text.size());
    return &r;
  }

  ExprParserToken* madeUp(int code, int32_t line, int32_t column) {
    ExprParserToken& r = state_.tokens.emplace_back();
    r.code = code;
    r.line = line;
    r.column = column;
    return &r;
  }

  void feed(int code, ExprParserToken* record) {
    // An action can set stop in the middle of a step, for instance while a made-up semicolon is
    // fed, so the check is repeated before each token.
    if (state_.stop) return;
    state_.feeding = record;
    ExprLemonParser(engine_, code, record, &state_);
  }

  Vessa9YY& scanner_;
  ExprExtraPtr& state_;
  void* engine_;
  int prev_ = 0;
  int prev2_ = 0;
  bool blankSeen_ = true;
  int depth_ = 0;
  std::vector<int> savedDepths_;
};

// Reads the source text in place, without a copy.
class SourceBuffer : public std::streambuf {
 public:
  explicit SourceBuffer(std::string_view source) {
    // The cast is there because setg takes non-const pointers; the buffer is only read. The source
    // must outlive this object.
    char* begin = const_cast<char*>(source.data());
    setg(begin, begin, begin + source.size());
  }
};

// The later stages walk trees recursively, so the parser refuses a tree deeper
// than this (a long left-grouped chain such as 1+1+...+1 makes one).
constexpr size_t kMaxTreeDepth = 2000;

// The first node found below kMaxTreeDepth levels, or null; iterative.
expression_t* tooDeep(expression_t* root) {
  struct Frame {
    expression_t* node;
    size_t depth;
  };
  struct Pusher {
    std::vector<Frame>* frames;
    size_t depth;
  };
  std::vector<Frame> frames{{root, 1}};
  while (!frames.empty()) {
    Frame frame = frames.back();
    frames.pop_back();
    // The root counts as depth 1, so a node at level 2000 passes and one at 2001 is returned. The
    // explicit stack keeps this check itself from overflowing the call stack.
    if (frame.depth > kMaxTreeDepth) return frame.node;
    Pusher pusher{&frames, frame.depth + 1};
    frame.node->eachChild(
        [](expression_t* child, void* context) {
          auto* p = static_cast<Pusher*>(context);
          p->frames->push_back({child, p->depth});
          return false;
        },
        &pusher);
  }
  return nullptr;
}

// The engine's stack holds pointers to tree nodes. It has to be memory the collector scans, or
// nodes reachable only from there could be freed during a parse.
void* engineAllocate(size_t size) { return GC_MALLOC(size); }
void engineRelease(void* engine) { GC_FREE(engine); }

}  // namespace

Vessa9Parser::Vessa9Parser() { vessa9_gc_init(); }

Vessa9Parser::~Vessa9Parser() = default;

expressionlist_t* Vessa9Parser::parse(const char* name, std::string_view source, int flags) {
  SourceBuffer buffer(source);
  std::istream input(&buffer);
  Vessa9YY scanner(&input);
  scanner.notices = this;
  if (source.substr(0, 2) == "#!") scanner.Skip1Line();
  if ((flags & kStartInTemplate) || (!source.empty() && (source[0] == '<' || source[0] == '['))) {
    scanner.StartPlainText();
  }

  ExprExtraPtr state;
  state.scanner = &scanner;
  state.parser = this;
  state.sourceName = name ? name : "";
  state.autoCollect = flags & kAutoCollectBody;

  void* engine = ExprLemonParserAlloc(engineAllocate);
  // The scanner gives up by throwing. Catching it here lets the engine be released on this path
  // too, and stop makes the result null.
  try {
    TokenDriver(scanner, state, engine).run();
  } catch (const Vessa9ScanAborted& aborted) {
    AddError(kParserNoticeCode, aborted.message, Position(scanner.lineNumber(), scanner.column, 1));
    state.stop = true;
  }
  ExprLemonParserFree(engine, engineRelease);

  if (state.stop) return nullptr;
  expressionlist_t* result = nullptr;
  if (state.blockStack.size() == 1) {
    result = state.blockStack.front();
  } else if (state.blockStack.empty()) {
    // A source that produced no block is valid and gives an empty statement list.
    result = new expressionlist_t();
  } else {
    AddError(kParserNoticeCode, "Too many blocks were generated", Position(0, 0, 0));
    return nullptr;
  }
  if (expression_t* deep = tooDeep(result)) {
    AddError(kParserNoticeCode, "Too deeply nested: an expression more than 2000 levels deep", deep->position);
    return nullptr;
  }
  if (flags & kAutoCollectBody) result->flags |= expressionlist_t::kAutoCollect;
  // The length becomes that of the whole source in bytes. This comes before the signature and its
  // names are made, since they take over the same position.
  result->position.length = int32_t(source.size());
  auto* signature = makeNode<signature_t>(result->position);
  signature->owner = new tagname_t(std::string_view("$$unbound$$"), result->position);
  signature->name = new tagname_t(std::string_view("compiled"), result->position);
  result->signature = signature;
  return result;
}

}  // namespace expr
