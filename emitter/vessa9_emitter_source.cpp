// Run-time compilation of source text for the runtime: parse, transform and
// one JIT unit, with the first error of the failing stage as the message.
#include <string>
#include <string_view>

#include "emitter/vessa9_emitter_unit.h"
#include "parser/vessa9_parser.h"
#include "runtime/codegen/vessa9_source_compiler.h"
#include "runtime/registry/vessa9_runtime.h"
#include "transformer/vessa9_transformer.h"

// Flags reach the parser as the caller gave them, with only kSourceCountBlocks masked off, so
// these bits must agree on both sides. A change to one constant alone stops the build here.
static_assert(kSourceAutoCollect == expr::Vessa9Parser::kAutoCollectBody);
static_assert(kSourcePlainText == expr::Vessa9Parser::kStartInTemplate);

namespace {

// Reports the first notice only and reads it with front(), so the list must not be empty; each
// caller tests that first.
std::string failureOf(const char* stage, const std::string& path, const expr::NoticeTracker& notices) {
  const auto& e = notices.errors.front();
  return std::string(stage) + " error. " + path + ": " + std::string(e.message.data(), e.message.size()) +
         " line: " + std::to_string(e.position.line) + ", col: " + std::to_string(e.position.column);
}

}  // namespace

vessa9_compiled_source vessa9_compile_source(const std::string& text, const std::string& path, int flags) {
  vessa9_compiled_source result;
  // A leading U+FEFF is a byte-order mark, dropped as from a source file.
  std::string_view source(text);
  // On a text shorter than three bytes substr gives what there is, so an empty source compares
  // unequal and goes on to the parser.
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
  expr::Vessa9Parser parser;
  expr::expressionlist_t* root = parser.parse(path.c_str(), source, flags & ~kSourceCountBlocks);
  if (!parser.errors.empty()) {
    result.failure = failureOf("Parser", path, parser);
    return result;
  }
  if (!root) {
    result.failure = "Parser error. " + path + ": nothing was parsed";
    return result;
  }
  if (root->signature && root->signature->name) root->signature->name->name = path.c_str();
  vessa9_transformer transformer;
  transformer.transform(root);
  if (!transformer.errors.empty()) {
    result.failure = failureOf("Parser", path, transformer);
    return result;
  }
  expr::NoticeTracker emitted;
  vessa9_jit_unit unit =
      vessa9_compile_for_jit(*globalRuntime, root, path, emitted, nullptr, true, flags & kSourceCountBlocks);
  // A notice takes precedence; without one, a unit with no entry supplies its own failure text.
  // The unit's fields are copied in both cases, so success shows in an empty failure, not in entry
  // alone.
  if (!emitted.errors.empty()) {
    result.failure = failureOf("Compiler", path, emitted);
  } else if (!unit.entry) {
    result.failure = "Compiler error. " + path + ": " + unit.failure;
  }
  result.entry = unit.entry;
  result.releasable = unit.releasable;
  result.liveBlocks = unit.liveBlocks;
  return result;
}
