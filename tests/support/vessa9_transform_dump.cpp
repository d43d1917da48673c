// Test tool: parses a source file, transforms the tree as a compiling caller
// does, and prints the transformed tree and the notices of both stages in
// the canonical form of the golden dumps. A source the parser rejects is not
// transformed: its parser notices are printed alone.
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "parser/vessa9_parser.h"
#include "tests/support/tree_printer.h"
#include "transformer/vessa9_transformer.h"

namespace {

// Hidden locals are named from node addresses and random numbers; the dump
// numbers them in order of appearance so that it stays the same from run
// to run.
std::string stableHiddenNames(std::string text) {
  static const std::regex hidden(
      "(_MA_VAR_|_OR_VAR_|_EQL_VAR_|_EQR_VAR_|_INC_[A-Z]_)[0-9A-F]+_[0-9A-F]+_|"
      "(_QE_VAR_)[0-9]+_[0-9]+_");
  std::map<std::string, std::string> seen;
  std::string out;
  std::smatch m;
  while (std::regex_search(text, m, hidden)) {
    std::string prefix = m[1].matched ? m[1].str() : m[2].str();
    auto [it, fresh] = seen.emplace(m.str(), prefix + std::to_string(seen.size() + 1) + "_");
    out += m.prefix().str() + it->second;
    text = m.suffix().str();
  }
  return out + text;
}

}  // namespace

int main(int argc, char** argv) {
  int flags = 0;
  vessa_test::TreePrintOptions options;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--template") == 0) {
      flags |= expr::Vessa9Parser::kStartInTemplate;
    } else if (std::strcmp(argv[i], "--auto-collect") == 0) {
      flags |= expr::Vessa9Parser::kAutoCollectBody;
    } else if (std::strcmp(argv[i], "--no-positions") == 0) {
      options.positions = false;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::cerr << "usage: vessa9_transform_dump [--template] [--auto-collect] [--no-positions] FILE\n";
    return 2;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "vessa9_transform_dump: cannot read " << path << '\n';
    return 2;
  }
  std::ostringstream contents;
  contents << file.rdbuf();

  std::string name = path;
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  expr::Vessa9Parser parser;
  expr::expressionlist_t* tree = parser.parse(name.c_str(), contents.str(), flags);
  if (!tree || !parser.errors.empty()) {
    vessa_test::printNotices(std::cout, parser);
    return 0;
  }
  vessa9_transformer transformer;
  transformer.transform(tree);
  std::cout << stableHiddenNames(vessa_test::treeText(tree, options));
  vessa_test::printNotices(std::cout, parser);
  vessa_test::printNotices(std::cout, transformer);
  return 0;
}
