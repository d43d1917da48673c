// The parser's entry point: one whole source text becomes the body of the
// unbound method "compiled", with the notices of the parse.
#pragma once

#include <string_view>

#include "parser/vessa9_notices.h"
#include "parser/vessa9_syntax_tree.h"

namespace expr {

// A parser object is used by one thread at a time and may run any number of
// parses; notices accumulate until Reset. Parses on different objects may run
// on different threads at once. The thread must be known to the collector.
class Vessa9Parser : public NoticeTracker {
 public:
  static constexpr int kAutoCollectBody = 1;  // the root list gets kAutoCollect
  static constexpr int kStartInTemplate = 4;  // begin in template text

  Vessa9Parser();
  virtual ~Vessa9Parser();

  // The root statement list, or null when the parse failed; the caller must
  // check errors either way. The tree lives in the collector and outlives the
  // parser; keep it reachable from collector-scanned memory (the stack, a node).
  expressionlist_t* parse(const char* name, std::string_view source, int flags);
};

}  // namespace expr
