// Prints a syntax tree, parsed or transformed, in one canonical indented form
// for dump files and test failure messages.
#pragma once

#include <ostream>
#include <string>

#include "parser/vessa9_notices.h"
#include "parser/vessa9_syntax_tree.h"

namespace vessa_test {

struct TreePrintOptions {
  bool positions = true;  // append @line:column+length to every node
};

// One node per line, children indented by two spaces under a role label
// ("target:", "left:"); null children are left out. Every class of the tree
// has its own line form, so a change of shape shows as a change of text.
void printTree(std::ostream& out, const expr::expression_t* node, const TreePrintOptions& options = {});
std::string treeText(const expr::expression_t* node, const TreePrintOptions& options = {});

// "error -9951 @1:5+1 Character was not understood", errors first.
void printNotices(std::ostream& out, const expr::NoticeTracker& notices);

// Text quoted with escapes for quotes, backslashes and bytes outside 0x20-0x7E.
std::string quoted(std::string_view text);

}  // namespace vessa_test
