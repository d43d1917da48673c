// Source text to a verified module for the emitter units.
#include "tests/unit/emitter/emitter_test_support.h"

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include "parser/vessa9_parser.h"
#include "tests/unit/runtime/test_runtime.h"
#include "transformer/vessa9_transformer.h"

namespace {

// Takes errors only, so a stage that merely warns leaves the notices empty.
void collect(std::string& out, const expr::NoticeTracker& stage) {
  for (const auto& e : stage.errors) out += std::string(e.message.data(), e.message.size()) + "\n";
}

}  // namespace

// Errors from the parser or transformer end the work early, with a null entry and an empty module.
// Errors from the emitter do not: the module is still verified, so a test may see both notices and
// a verifier report.
EmittedModule emitSource(const std::string& source, bool debug,
                         const std::function<void(expr::expressionlist_t*)>& adjust, bool sourceBodyUnoptimised) {
  vessa9_runtime& rt = testRuntime();
  EmittedModule out;
  out.context = std::make_unique<llvm::LLVMContext>();
  out.module = std::make_unique<llvm::Module>("emitter_test", *out.context);
  expr::Vessa9Parser parser;
  expr::expressionlist_t* tree = parser.parse("test.vessa", source, 0);
  collect(out.notices, parser);
  if (!tree || !parser.errors.empty()) return out;
  vessa9_transformer transformer;
  transformer.transform(tree);
  collect(out.notices, transformer);
  if (!transformer.errors.empty()) return out;
  // An empty std::function tests false, so the default nullptr skips this step.
  if (adjust) adjust(tree);
  vessa9_emitter emitter(&rt, out.module.get());
  emitter.debugFlag = debug;
  emitter.leaveSourceBodyUnoptimised = sourceBodyUnoptimised;
  out.entry = emitter.compileEntry(tree, "emitter_test_entry");
  collect(out.notices, emitter);
  llvm::raw_string_ostream report(out.verifierReport);
  // The returned flag is not needed, because a broken module leaves its description in the report.
  llvm::verifyModule(*out.module, &report);
  report.flush();
  return out;
}

// Declarations are passed over, so runtime functions the module merely refers to are not counted.
size_t countFunctions(const llvm::Module& m, const std::string& prefix) {
  size_t n = 0;
  for (const llvm::Function& f : m)
    if (!f.isDeclaration() && f.getName().startswith(prefix)) ++n;
  return n;
}

// Finds direct calls by exact name. A call through a pointer has no called function and is passed
// over, and an invoke is not a CallInst.
bool calls(const llvm::Function& f, const std::string& callee) {
  for (const llvm::BasicBlock& b : f)
    for (const llvm::Instruction& i : b)
      if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i))
        if (call->getCalledFunction() && call->getCalledFunction()->getName() == callee) return true;
  return false;
}
