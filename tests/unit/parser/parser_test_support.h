// Helpers of the parser units: parse a text and print what came out.
#pragma once

#include <sstream>
#include <string>

#include "parser/vessa9_parser.h"
#include "tests/support/tree_printer.h"

namespace parser_test {

struct Parsed {
  expr::Vessa9Parser parser;
  expr::expressionlist_t* tree = nullptr;
};

inline void parseInto(Parsed& p, std::string_view source, int flags = 0) {
  p.tree = p.parser.parse("t", source, flags);
}

// The tree without positions, then the notices.
inline std::string dumpOf(std::string_view source, int flags = 0) {
  Parsed p;
  parseInto(p, source, flags);
  std::ostringstream out;
  vessa_test::printTree(out, p.tree, {false});
  vessa_test::printNotices(out, p.parser);
  return out.str();
}

// The statements of the root only, without the root's own lines.
inline std::string statementsOf(std::string_view source, int flags = 0) {
  Parsed p;
  parseInto(p, source, flags);
  if (!p.tree) return "(no tree)\n";
  std::string text;
  for (auto* e : p.tree->expressions) text += vessa_test::treeText(e, {false});
  return text;
}

}  // namespace parser_test
