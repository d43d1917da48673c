// Source file compilation for the compiler driver: reading the text,
// deciding whether it is a template, converting it to UTF-8, then the parse,
// transform and emit stages.
#include "compiler/vessa9_compile_source.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/Path.h>

#include <cstdio>
#include <cstdlib>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_source_text.h"
#include "parser/vessa9_parser.h"
#include "transformer/vessa9_transformer.h"

FILE* ERROUT = stdout;
bool gPrintCollectedOutput = false;
std::map<std::string, std::unique_ptr<const vessa9_compile_unit>> gCompileUnitCache;

void failWith(const std::string& message) {
  std::printf("%s\n", message.c_str());
  std::fflush(stdout);
  std::exit(-1);
}

namespace {

[[noreturn]] void failWithFirst(const char* stage, const std::string& path, const expr::NoticeTracker& notices) {
  const auto& e = notices.errors.front();
  std::fprintf(ERROUT, "%s error. %s: %s, line: %d, col: %d\n", stage, path.c_str(), e.message.c_str(), e.position.line,
               e.position.column);
  std::fflush(ERROUT);
  std::exit(-1);
}

// stdoutnl(#__autocollect), so that a stand-alone template prints its output.
void appendCollectedPrint(expr::expressionlist_t* root) {
  auto* collected = new expr::local_t();
  collected->name = "__autocollect";
  auto* params = new expr::paramlist_t();
  params->params.push_back(collected);
  auto* call = new expr::invoke_t();
  call->name = new expr::tagname_t("stdoutnl", Position());
  call->params = params;
  root->expressions.push_back(call);
}

}  // namespace

llvm::Function* compileScript(const std::string& path, const std::string& bytes, vessa9_emitter& emitter,
                              bool autoCollect) {
  static int serial = 0;
  std::string text;
  if (!decodeSourceText(bytes, text)) failWith("Parser error. Unable to determine encoding for file " + path);
  if (text.empty() || text[0] == '<' || text[0] == '[') autoCollect = true;

  expr::Vessa9Parser parser;
  expr::expressionlist_t* root =
      parser.parse(path.c_str(), text, autoCollect ? expr::Vessa9Parser::kAutoCollectBody : 0);
  if (!parser.errors.empty()) failWithFirst("Parser", path, parser);
  if (!root) failWith("Unable to compile: " + path);
  if (autoCollect && gPrintCollectedOutput) appendCollectedPrint(root);
  if (root->signature && root->signature->name) root->signature->name->name = path.c_str();

  vessa9_transformer transformer;
  transformer.transform(root);
  if (!transformer.errors.empty()) failWithFirst("Parser", path, transformer);

  std::string name = llvm::sys::path::filename(path).str();
  std::unique_ptr<const vessa9_compile_unit>& unit = gCompileUnitCache[name];
  if (!unit) unit = vessa9_emitter::getCompilationUnit(name);
  // Named after the module, so that modules compiled apart link together.
  std::string entryName = "vessa9.body." + emitter.module().getModuleIdentifier() + "." + std::to_string(++serial);
  llvm::Function* body = emitter.compileEntry(root, entryName, unit.get());
  if (!emitter.errors.empty()) failWithFirst("Compiler", path, emitter);
  return body;
}

llvm::Function* compileSourceFile(const std::string& path, vessa9_emitter& emitter, bool autoCollect) {
  std::string bytes;
  if (!readFileBytes(path, bytes)) failWith("compile script: Unable to read " + path);
  return compileScript(path, bytes, emitter, autoCollect);
}

void doCompileSource(const std::string& path, vessa9_emitter& emitter,
                     std::vector<std::unique_ptr<llvm::Module>>& modules, std::vector<llvm::Function*>& functions,
                     bool autoCollect) {
  llvm::Function* body = compileSourceFile(path, emitter, autoCollect);
  if (!body) failWith("Unable to compile: " + path);
  functions.push_back(body);
  modules.push_back(nullptr);
}
