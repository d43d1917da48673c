// The operators' roads in a long body: what each site of an operator emits
// and what its module holds once for all of them.
#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>

#include <string>

#include "tests/unit/emitter/emitter_test_support.h"

namespace {

// A body of a local and n copies of the statements' text, in which N stands
// for the copy's number.
std::string longBody(int n, const std::string& statements) {
  std::string source = "local(x = 1)\n";
  for (int i = 1; i <= n; ++i) {
    for (char c : statements) source += c == 'N' ? std::to_string(i) : std::string(1, c);
    source += "\n";
  }
  return source;
}

size_t instructions(const llvm::Module& m) {
  size_t n = 0;
  for (const llvm::Function& f : m) n += f.getInstructionCount();
  return n;
}

// The calls of the module to the named function, from any function.
size_t callsTo(const llvm::Module& m, const std::string& callee) {
  const llvm::Function* f = m.getFunction(callee);
  if (!f) return 0;
  size_t n = 0;
  for (const llvm::User* user : f->users())
    if (auto* call = llvm::dyn_cast<llvm::CallInst>(user); call && call->getCalledFunction() == f) ++n;
  return n;
}

TEST(OperatorRoads, HeapOperandsAndTheDispatchCacheAreTestedOncePerModule) {
  // Each operator's sites share the roads that only heap operands and
  // operands of other types take.
  EmittedModule m = emitSource(longBody(40, "#x + N\n#x * N"));
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  EXPECT_EQ(callsTo(*m.module, "prim_integer_math_op"), 2u);
  EXPECT_EQ(callsTo(*m.module, "prim_string_plus"), 1u);
  EXPECT_EQ(callsTo(*m.module, "prim_call_site_dispatch"), 1u);
}

TEST(OperatorRoads, AStatementOfASumStaysSmall) {
  // What one more statement adds to a body: its sum's inline roads and the
  // calls of the sum and of stdoutnl. With a copy at each statement of every
  // road of the sum, a statement took about 270 instructions.
  const std::string statement = "stdoutnl(#x + N)";
  EmittedModule shorter = emitSource(longBody(100, statement));
  EmittedModule longer = emitSource(longBody(200, statement));
  ASSERT_EQ(longer.verifierReport, "");
  size_t perStatement = (instructions(*longer.module) - instructions(*shorter.module)) / 100;
  EXPECT_LT(perStatement, 200u);
}

}  // namespace
