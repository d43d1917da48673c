// The in-process test driver: initialises the runtime, reads one source file
// as the compiler driver does, parses, transforms and compiles it with the
// JIT, and runs it as the main script thread after the core library.
// Compiler notices go to the file --notices names, else only the errors go to
// standard error, so that a run prints what the compiled program prints; a
// source with errors is not run and the driver exits with status 2.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "emitter/vessa9_emitter_unit.h"
#include "emitter/vessa9_source_text.h"
#include "parser/vessa9_parser.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_runtime.h"
#include "tests/support/tree_printer.h"
#include "transformer/vessa9_transformer.h"

namespace {

constexpr int kUsage = 64;
constexpr int kCompileError = 2;

struct Options {
  const char* source = nullptr;
  const char* noticesPath = nullptr;
  int flags = 0;
  int programArgc = 0;  // argv from the source path on is the program's
  char** programArgv = nullptr;
};

bool parseOptions(int argc, char** argv, Options& o) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--notices") == 0 && i + 1 < argc)
      o.noticesPath = argv[++i];
    else if (std::strcmp(argv[i], "--template") == 0)
      o.flags |= expr::Vessa9Parser::kStartInTemplate;
    else if (std::strcmp(argv[i], "--auto-collect") == 0)
      o.flags |= expr::Vessa9Parser::kAutoCollectBody;
    else
      return false;
  }
  if (i >= argc) return false;
  o.source = argv[i];
  o.programArgc = argc - i;
  o.programArgv = argv + i;
  return true;
}

// Every stage's notices, in stage order; answers whether any was an error.
class NoticeLog {
 public:
  bool add(const expr::NoticeTracker& stage) {
    vessa_test::printNotices(text_, stage);
    expr::NoticeTracker errorsOnly;
    errorsOnly.errors = stage.errors;
    vessa_test::printNotices(errors_, errorsOnly);
    return !stage.errors.empty();
  }
  // Written whole even when empty, so that a stale file never passes.
  bool write(const char* path) {
    if (!path) {
      std::cerr << errors_.str();
      return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text_.str();
    return static_cast<bool>(out);
  }

 private:
  std::ostringstream text_;
  std::ostringstream errors_;
};

// The compiled entry of the source, or null after notices with errors.
vessa9_func compile(const Options& o, const std::string& source, NoticeLog& log) {
  expr::Vessa9Parser parser;
  expr::expressionlist_t* tree = parser.parse(o.source, source, o.flags);
  if (log.add(parser) || !tree) return nullptr;
  vessa9_transformer transformer;
  transformer.transform(tree);
  if (log.add(transformer)) return nullptr;
  expr::NoticeTracker emitted;
  // Includes are the compiler driver's to trace, never the program's.
  vessa9_jit_unit unit = vessa9_compile_for_jit(*globalRuntime, tree, o.source, emitted, nullptr, false);
  if (log.add(emitted)) return nullptr;
  if (!unit.entry) std::cerr << "vessa9_run: " << unit.failure << '\n';
  return unit.entry;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::cerr << "usage: vessa9_run [--notices FILE] [--template] [--auto-collect] SOURCE [ARGS...]\n";
    return kUsage;
  }
  std::string bytes;
  if (!readFileBytes(o.source, bytes)) {
    std::cerr << "vessa9_run: cannot read " << o.source << '\n';
    return kUsage;
  }
  std::string source;
  if (!decodeSourceText(bytes, source)) {
    std::cerr << "Parser error. Unable to determine encoding for file " << o.source << '\n';
    return kCompileError;
  }

  vessa9_init_runtime(argc, argv);
  NoticeLog log;
  vessa9_func entry = compile(o, source, log);
  if (!log.write(o.noticesPath)) {
    std::cerr << "vessa9_run: cannot write " << o.noticesPath << '\n';
    return kUsage;
  }
  if (!entry) return kCompileError;
  std::fflush(stdout);
  vessa9_func runList[] = {entry};
  // Runs the core module's body and then the program; the process exits at
  // the end of the run list.
  vessa9_run(runList, 1, o.programArgc, o.programArgv);
  return 0;
}
