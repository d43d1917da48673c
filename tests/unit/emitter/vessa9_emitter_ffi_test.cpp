// Foreign calls as declared natives: the function type the indicators give,
// and calls through an address.
#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include <string>

#include "tests/unit/emitter/emitter_test_support.h"

namespace {

std::string typeText(llvm::Type* t) {
  std::string out;
  llvm::raw_string_ostream s(out);
  t->print(s);
  return s.str();
}

TEST(ForeignCalls, IndicatorsGiveTheNativeFunctionType) {
  struct Case {
    const char* source;
    const char* symbol;
    const char* type;
  } cases[] = {
      {"_ffi('f1', 'i64', 'i64', -5)", "f1", "i64 (i64)"},
      {"_ffi('f2', 'd', 'i16*', 1, 'f', 2.0, 'O', 'P', 3)", "f2", "double (ptr, float, ptr, i64)"},
      {"_ffi('f3', 'V', 'i8', 1, 'i32', 2, 'ip', 3, 'ip*', 4)", "f3", "void (i8, i32, ptr, ptr)"},
      {"_ffi('f4', 'C', 'd*', 1.5, 'f*', 2.5, 'i12', 7)", "f4", "ptr (ptr, ptr, i16)"},
      {"_ffi('f5', 'U', 'O')", "f5", "ptr (ptr)"},
  };
  for (const Case& c : cases) {
    EmittedModule m = emitSource(c.source);
    ASSERT_EQ(m.notices, "") << c.source;
    ASSERT_EQ(m.verifierReport, "") << c.source;
    llvm::Function* f = m.module->getFunction(c.symbol);
    ASSERT_NE(f, nullptr) << c.symbol;
    EXPECT_TRUE(f->isDeclaration());
    EXPECT_EQ(typeText(f->getFunctionType()), c.type) << c.source;
  }
}

TEST(ForeignCalls, AnAddressIsCalledIndirectly) {
  EmittedModule m = emitSource("local(a = 4096)\n_ffi(#a, 'i32', 'i32', 1)\n");
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  bool indirect = false;
  for (llvm::Function& f : *m.module)
    for (llvm::BasicBlock& b : f)
      for (llvm::Instruction& i : b)
        if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i); call && call->isIndirectCall())
          indirect = indirect || typeText(call->getFunctionType()) == "i32 (i32)";
  EXPECT_TRUE(indirect);
}

}  // namespace
