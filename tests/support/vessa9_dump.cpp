// Test tool: parses a source file and prints its syntax tree and notices in
// the canonical form of the golden stage dumps; --tokens prints the
// scanner's raw token stream instead of the tree, --transform the tree after
// the transformer (a source the parser rejects is not transformed).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "parser/vessa9_parser.h"
#include "parser/vessa9_scanner.h"
#include "tests/support/tree_printer.h"
#include "transformer/vessa9_transformer.h"

namespace {

// Status 2 also answers an unreadable file. A source with parse errors still exits 0, since its
// notices are part of the dump.
int usage() {
  std::cerr << "usage: vessa9_dump [--tokens | --transform] [--template] [--auto-collect] [--no-positions] FILE\n";
  return 2;
}

// Drives the scanner without the parser, so the start-up choices are made here, before the first
// token is read. A source whose first character is '<' or '[' starts as plain text even without
// --template.
void printTokens(const std::string& source, bool templateMode, expr::NoticeTracker& notices) {
  std::istringstream input(source);
  Vessa9YY scanner(&input);
  scanner.notices = &notices;
  if (source.compare(0, 2, "#!") == 0) scanner.Skip1Line();
  if (templateMode || (!source.empty() && (source[0] == '<' || source[0] == '['))) scanner.StartPlainText();
  try {
    for (int code = scanner.yylex(); code != 0; code = scanner.yylex()) {
      std::cout << ExprLemonParserTokenName(code);
      // The text of these tokens is taken from literalText, not from the matched input, and
      // emptied once printed so that it is not carried into a later token.
      if (code == TK_STRING || code == TK_TICKED_STRING || code == TK_DOCCOMMENT) {
        std::cout << ' ' << vessa_test::quoted(scanner.literalText);
        scanner.literalText.clear();
      } else if (scanner.YYLeng() > 0 && code != TK_EOL) {
        // The explicit length keeps any zero bytes of the token in the output.
        std::cout << ' ' << vessa_test::quoted(std::string_view(scanner.YYText(), scanner.YYLeng()));
      }
      std::cout << '\n';
    }
  } catch (const Vessa9ScanAborted& aborted) {
    // Tokens read before the abort are already printed, so this line ends the list; main still
    // prints the notices after it.
    std::cout << "aborted: " << aborted.message << '\n';
  }
}

// The transformer's hidden locals are named from node addresses and random
// numbers; the dump numbers them in order of appearance so that it stays
// the same from run to run.
std::string stableHiddenNames(std::string text) {
  // Group 1 is the prefix that survives the renaming; the two hexadecimal runs after it are
  // dropped.
  static const std::regex hidden("(_MA_VAR_|_OR_VAR_|_EQL_VAR_|_EQR_VAR_|_INC_[A-Z]_)[0-9A-F]+_[0-9A-F]+_");
  std::map<std::string, std::string> seen;
  std::string out;
  std::smatch m;
  while (std::regex_search(text, m, hidden)) {
    // One counter serves all prefixes: _INC_A_1F_2C_, _OR_VAR_3D_4_ and the first name again
    // become _INC_A_1_, _OR_VAR_2_ and _INC_A_1_. For a name already seen, emplace keeps the old
    // entry and the new number is discarded.
    auto [it, fresh] = seen.emplace(m.str(), m[1].str() + std::to_string(seen.size() + 1) + "_");
    // The match points into text, so its prefix must be copied out before text is replaced by the
    // suffix.
    out += m.prefix().str() + it->second;
    text = m.suffix().str();
  }
  return out + text;
}

void printTransformed(expr::Vessa9Parser& parser, expr::expressionlist_t* tree,
                      const vessa_test::TreePrintOptions& options) {
  if (!tree || !parser.errors.empty()) {
    vessa_test::printNotices(std::cout, parser);
    return;
  }
  vessa9_transformer transformer;
  transformer.transform(tree);
  // The tree is made into one string first because the renaming must see all of it to number names
  // consistently.
  std::cout << stableHiddenNames(vessa_test::treeText(tree, options));
  vessa_test::printNotices(std::cout, parser);
  vessa_test::printNotices(std::cout, transformer);
}

}  // namespace

int main(int argc, char** argv) {
  bool tokens = false;
  bool transform = false;
  int flags = 0;
  vessa_test::TreePrintOptions options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tokens") == 0) {
      tokens = true;
    } else if (std::strcmp(argv[i], "--transform") == 0) {
      transform = true;
    } else if (std::strcmp(argv[i], "--template") == 0) {
      flags |= expr::Vessa9Parser::kStartInTemplate;
    } else if (std::strcmp(argv[i], "--auto-collect") == 0) {
      flags |= expr::Vessa9Parser::kAutoCollectBody;
    } else if (std::strcmp(argv[i], "--no-positions") == 0) {
      options.positions = false;
    } else if (!path && argv[i][0] != '-') {
      // A second path, or one that begins with '-', falls through to the usage message.
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (!path || (tokens && transform)) return usage();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "vessa9_dump: cannot read " << path << '\n';
    return 2;
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  std::string source = contents.str();

  expr::Vessa9Parser parser;
  if (tokens) {
    // Only the template flag reaches the scanner; --auto-collect and --no-positions change nothing
    // here.
    printTokens(source, flags & expr::Vessa9Parser::kStartInTemplate, parser);
  } else {
    std::string name = path;
    // Only the last path component is given to the parser: a/b/page.vessa is parsed as page.vessa.
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    expr::expressionlist_t* tree = parser.parse(name.c_str(), source, flags);
    if (transform) {
      printTransformed(parser, tree, options);
      // Returns early because printTransformed has already printed the parser's notices.
      return 0;
    }
    vessa_test::printTree(std::cout, tree, options);
  }
  vessa_test::printNotices(std::cout, parser);
  return 0;
}
