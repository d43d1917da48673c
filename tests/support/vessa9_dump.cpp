// Test tool: parses a source file and prints its syntax tree and notices in
// the canonical form of the parser's golden dumps; --tokens prints the
// scanner's raw token stream instead of the tree.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "parser/vessa9_parser.h"
#include "parser/vessa9_scanner.h"
#include "tests/support/tree_printer.h"

namespace {

int usage() {
  std::cerr << "usage: vessa9_dump [--tokens] [--template] [--auto-collect] [--no-positions] FILE\n";
  return 2;
}

void printTokens(const std::string& source, bool templateMode, expr::NoticeTracker& notices) {
  std::istringstream input(source);
  Vessa9YY scanner(&input);
  scanner.notices = &notices;
  if (source.compare(0, 2, "#!") == 0) scanner.Skip1Line();
  if (templateMode || (!source.empty() && (source[0] == '<' || source[0] == '['))) scanner.StartPlainText();
  try {
    for (int code = scanner.yylex(); code != 0; code = scanner.yylex()) {
      std::cout << ExprLemonParserTokenName(code);
      if (code == TK_STRING || code == TK_TICKED_STRING || code == TK_DOCCOMMENT) {
        std::cout << ' ' << vessa_test::quoted(scanner.literalText);
        scanner.literalText.clear();
      } else if (scanner.YYLeng() > 0 && code != TK_EOL) {
        std::cout << ' ' << vessa_test::quoted(std::string_view(scanner.YYText(), scanner.YYLeng()));
      }
      std::cout << '\n';
    }
  } catch (const Vessa9ScanAborted& aborted) {
    std::cout << "aborted: " << aborted.message << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool tokens = false;
  int flags = 0;
  vessa_test::TreePrintOptions options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tokens") == 0) {
      tokens = true;
    } else if (std::strcmp(argv[i], "--template") == 0) {
      flags |= expr::Vessa9Parser::kStartInTemplate;
    } else if (std::strcmp(argv[i], "--auto-collect") == 0) {
      flags |= expr::Vessa9Parser::kAutoCollectBody;
    } else if (std::strcmp(argv[i], "--no-positions") == 0) {
      options.positions = false;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (!path) return usage();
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
    printTokens(source, flags & expr::Vessa9Parser::kStartInTemplate, parser);
  } else {
    std::string name = path;
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    expr::expressionlist_t* tree = parser.parse(name.c_str(), source, flags);
    vessa_test::printTree(std::cout, tree, options);
  }
  vessa_test::printNotices(std::cout, parser);
  return 0;
}
