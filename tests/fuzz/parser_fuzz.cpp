// libFuzzer target: any bytes, in code or template mode, must parse to a tree
// or to an error, never to a crash, a hang or a silent null result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parser/vessa9_parser.h"

namespace {

expr::visit_result touch(expr::expression_t* node, void* count) {
  ++*static_cast<size_t*>(count);
  (void)node->position.line;
  return expr::visit_continue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the parse flags; the rest is the source.
  int flags = 0;
  if (data[0] & 1) flags |= expr::Vessa9Parser::kStartInTemplate;
  if (data[0] & 2) flags |= expr::Vessa9Parser::kAutoCollectBody;
  std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);

  expr::Vessa9Parser parser;
  expr::expressionlist_t* tree = parser.parse("fuzz", source, flags);
  if (!tree && parser.errors.empty()) std::abort();  // a failed parse must say why
  if (tree) {
    size_t count = 0;
    tree->visitAll(touch, &count);
    if (tree->position.length != static_cast<int32_t>(source.size())) std::abort();
  }
  return 0;
}
