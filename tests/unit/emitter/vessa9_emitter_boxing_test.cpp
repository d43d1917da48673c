// Value boxing: integer literals, the constants buildConst makes, and the
// boxing code run through the JIT on a test thread.
#include <gtest/gtest.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/TargetParser/Triple.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_literals.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/codegen/vessa9_jit.h"
#include "runtime/registry/vessa9_runtime.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

// The last two rows are the ends of the inline range, 2^49 - 2 and -(2^49 - 3), which is not
// symmetric about zero. An exponent that is not negative still gives an integer: 2E+2 is 2 * 100 =
// 200.
TEST(IntegerLiteral, ReadsSignHexadecimalAndExponent) {
  struct Case {
    const char* text;
    IntegerLiteral::Form form;
    int64_t value;
  };
  const Case cases[] = {
      {"0", IntegerLiteral::kInline, 0},
      {"0x1F", IntegerLiteral::kInline, 31},
      {"-0x10", IntegerLiteral::kInline, -16},
      {"+0x10", IntegerLiteral::kInline, 16},
      {"+7", IntegerLiteral::kInline, 7},
      {"1e3", IntegerLiteral::kInline, 1000},
      {"2E+2", IntegerLiteral::kInline, 200},
      {"4294967296", IntegerLiteral::kInline, 4294967296},
      {"562949953421310", IntegerLiteral::kInline, 562949953421310},
      {"-562949953421309", IntegerLiteral::kInline, -562949953421309},
  };
  for (const Case& c : cases) {
    IntegerLiteral literal = readIntegerLiteral(c.text);
    EXPECT_EQ(literal.form, c.form) << c.text;
    EXPECT_EQ(literal.value, c.value) << c.text;
  }
}

// The first two rows lie one step past either end of the inline range. The digits are decimal
// whatever the source used: 0x10000000000000000 is 2^64, too wide for int64_t, and comes back as
// 18446744073709551616 with base 10. A minus sign stays in the digits.
TEST(IntegerLiteral, OutsideTheInlineRangeIsMadeFromDecimalDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"562949953421311", "562949953421311"},
      {"-562949953421310", "-562949953421310"},
      {"9223372036854775807", "9223372036854775807"},
      {"0x10000000000000000", "18446744073709551616"},
      {"-1e20", "-100000000000000000000"},
  };
  for (auto [text, digits] : cases) {
    IntegerLiteral literal = readIntegerLiteral(text);
    EXPECT_EQ(literal.form, IntegerLiteral::kHeap) << text;
    EXPECT_EQ(literal.digits, digits) << text;
    EXPECT_EQ(literal.base, 10) << text;
  }
}

// The refused texts cover a missing number, a sign, prefix or exponent with no digits after it,
// and a stray letter in either base.
TEST(IntegerLiteral, NegativeExponentIsDecimalAndBadTextIsRefused) {
  IntegerLiteral half = readIntegerLiteral("5e-1");
  EXPECT_EQ(half.form, IntegerLiteral::kDecimal);
  EXPECT_DOUBLE_EQ(half.decimal, 0.5);
  for (const char* bad : {"", "-", "0x", "1e", "1e+", "12a", "0xg1"})
    EXPECT_EQ(readIntegerLiteral(bad).form, IntegerLiteral::kInvalid) << bad;
}

// A function of the continuation's shape being built by hand, so that single
// emitting operations can be looked at or run.
struct HandBuilt {
  HandBuilt() : module(std::make_unique<llvm::Module>("boxing_test", *context)) {
    vessa9_runtime& rt = testRuntime();
    // Layout and triple come from the JIT that will compile the module, and are set before the
    // emitter is made over it.
    module->setDataLayout(rt.jit()->dataLayout());
    module->setTargetTriple(rt.jit()->targetTriple().str());
    emitter = std::make_unique<vessa9_emitter>(&rt, module.get());
    state = std::make_unique<vessa9_emitter::fbd>(&rt, *context);
  }

  // i64 name(ptr slot, i64 argument), its body from the operation.
  void define(const char* name, const std::function<llvm::Value*(llvm::Value* argument)>& body) {
    llvm::IRBuilder<>& b = *state->builder;
    auto* type = llvm::FunctionType::get(b.getInt64Ty(), {b.getPtrTy(), b.getInt64Ty()}, false);
    llvm::Function* f = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, name, module.get());
    state->current = state->head = f;
    b.SetInsertPoint(llvm::BasicBlock::Create(*context, "entry", f));
    // The body runs before the return is created, and the return goes wherever the builder then
    // stands. A body may therefore add blocks, as long as it leaves the builder in the last one.
    b.CreateRet(body(f->getArg(1)));
  }

  // Compiles the module and answers the named function.
  template <class Fn>
  Fn* lookup(const char* name) {
    // The first lookup hands the module and its context to the JIT and leaves both members null.
    // Every define, and every look at the module, must therefore come before it; later lookups
    // only resolve names.
    if (!jitted) {
      std::string report;
      llvm::raw_string_ostream out(report);
      // verifyModule answers true for a broken module, and an Error converts to true on failure,
      // so both are expected to be false.
      EXPECT_FALSE(llvm::verifyModule(*module, &out)) << out.str();
      Vessa9JIT& jit = *testRuntime().jit();
      auto dylib = jit.createDylib("boxing_test");
      EXPECT_TRUE(static_cast<bool>(dylib));
      library = &*dylib;
      EXPECT_FALSE(jit.addModule(llvm::orc::ThreadSafeModule(std::move(module), std::move(context)), *library));
      jitted = true;
    }
    auto address = testRuntime().jit()->lookup(*library, name);
    EXPECT_TRUE(static_cast<bool>(address));
    return reinterpret_cast<Fn*>(*address);
  }

  // Declared first because the constructor builds the module from it, and because members are
  // destroyed in reverse order, so that the context outlives what was made in it.
  std::unique_ptr<llvm::LLVMContext> context = std::make_unique<llvm::LLVMContext>();
  std::unique_ptr<llvm::Module> module;
  std::unique_ptr<vessa9_emitter> emitter;
  std::unique_ptr<vessa9_emitter::fbd> state;
  llvm::orc::JITDylib* library = nullptr;
  bool jitted = false;
};

// Fails the test when the value is an instruction, that is, when the word was not settled while
// generating; the 0 then only lets the test go on.
uint64_t constantOf(llvm::Value* v) {
  auto* c = llvm::dyn_cast<llvm::ConstantInt>(v);
  EXPECT_NE(c, nullptr);
  return c ? c->getZExtValue() : 0;
}

TEST(BuildConst, IntegerLiteralsInTheInlineRangeAreConstantWords) {
  HandBuilt h;
  // This function is never run; it gives buildConst a block to emit into, and the checks happen
  // while its body is built.
  h.define("unused", [&](llvm::Value*) {
    // In these rows a non-negative value is added to 0x7FFC000000000000, so 1e3, which is 0x3E8,
    // ends in 03E8. A negative one is its two's complement with bit 49 cleared: -16 turns from
    // 0xFFFFFFFFFFFFFFF0 into 0xFFFDFFFFFFFFFFF0.
    const std::pair<const char*, uint64_t> cases[] = {
        {"0", 0x7FFC000000000000},  {"5", 0x7FFC000000000005},  {"-1", 0xFFFDFFFFFFFFFFFF},
        {"1e3", 0x7FFC0000000003E8}, {"-0x10", 0xFFFDFFFFFFFFFFF0},
    };
    for (auto [text, word] : cases) {
      auto* node = expr::makeNode<expr::integer_t>(Position(1, 1, 1));
      node->text = text;
      value_info_t v = h.emitter->buildConst(*h.state, node);
      EXPECT_EQ(v.type, integer_tag) << text;
      EXPECT_EQ(constantOf(v.value), word) << text;
    }
    // One past the inline range, so the literal becomes a runtime call instead of a constant.
    auto* wide = expr::makeNode<expr::integer_t>(Position(1, 1, 1));
    wide->text = "562949953421311";
    value_info_t heap = h.emitter->buildConst(*h.state, wide);
    auto* call = llvm::dyn_cast<llvm::CallInst>(heap.value);
    // An ASSERT cannot stand in a lambda that returns a value, hence the separate null check.
    EXPECT_NE(call, nullptr);
    if (call) {
      EXPECT_EQ(call->getCalledFunction()->getName(), "prim_alloc_reified_integer64_chars");
    }
    // The sign is set to show that it does not survive: the constant is the one positive quiet
    // NaN.
    auto* nan = expr::makeNode<expr::decimal_t>(Position(1, 1, 1));
    nan->value = -std::nan("");
    EXPECT_EQ(constantOf(h.emitter->buildConst(*h.state, nan).value), 0x7FF8000000000000u);
    return h.state->builder->getInt64(0);
  });
}

TEST(Boxing, MakeProteanIntKeepsTheRuntimesInlineRange) {
  HandBuilt h;
  h.define("box_int", [&](llvm::Value* v) { return h.emitter->makeProteanInt(*h.state, v).value; });
  h.define("unbox_int", [&](llvm::Value* w) { return h.emitter->emitGetInt64(*h.state, w); });
  auto* box = h.lookup<uint64_t(vessa_thread**, int64_t)>("box_int");
  auto* unbox = h.lookup<int64_t(vessa_thread**, uint64_t)>("unbox_int");
  ASSERT_TRUE(box && unbox);
  TestThread thread;
  // Besides the ends of the range, the values step across 2^48 = 281474976710656 in both
  // directions. Each word must equal what the runtime's own boxing makes and must unbox to the
  // same value.
  for (int64_t v :
       {int64_t{0}, int64_t{5}, int64_t{-1}, int64_t{281474976710655}, int64_t{281474976710656},
        int64_t{-281474976710656}, int64_t{-281474976710657}, int64_t{562949953421310}, int64_t{-562949953421309}}) {
    uint64_t word = box(thread.slot(), v);
    EXPECT_EQ(word, vessa_box_int(v)) << v;
    EXPECT_EQ(unbox(thread.slot(), word), v) << v;
  }
  // The first value past either end, and the int64_t extremes, must become integer objects that
  // still hold the exact value.
  for (int64_t v : {int64_t{562949953421311}, int64_t{-562949953421310}, INT64_MAX, INT64_MIN}) {
    uint64_t word = box(thread.slot(), v);
    ASSERT_TRUE(vessa_is_object(word)) << v;
    EXPECT_EQ(object_type(word), global_integer_proto->type) << v;
    int64_t value;
    ASSERT_TRUE(heapInt64(as_object<vessa_integer>(word), &value)) << v;
    EXPECT_EQ(value, v) << v;
  }
}

// Inline integers occupy bit patterns that a double would read as NaN, such as 0x7FFC000000000000
// for zero, so an arbitrary NaN left as it is could pass for another kind of value.
TEST(Boxing, MakeProteanFPCanonicalisesEveryNaN) {
  HandBuilt h;
  h.define("box_fp", [&](llvm::Value* bits) { return h.emitter->makeProteanFP(*h.state, bits).value; });
  auto* box = h.lookup<uint64_t(vessa_thread**, uint64_t)>("box_fp");
  ASSERT_TRUE(box);
  auto bitsOf = [](double x) {
    uint64_t w;
    std::memcpy(&w, &x, sizeof w);
    return w;
  };
  // The null slot means this code must run without a thread. Infinity has the exponent of a NaN
  // but a zero fraction, and must come through unchanged.
  EXPECT_EQ(box(nullptr, bitsOf(2.5)), bitsOf(2.5));
  EXPECT_EQ(box(nullptr, bitsOf(INFINITY)), bitsOf(INFINITY));
  // A negative quiet NaN with a payload, then a signalling one; both lose sign and payload.
  EXPECT_EQ(box(nullptr, 0xFFF8000000000001), 0x7FF8000000000000u);
  EXPECT_EQ(box(nullptr, 0x7FF0000000000001), 0x7FF8000000000000u);
}

// The kind test answers 0 for a decimal, 1 for an inline integer and 2 for an
// object; a literal word's kind is settled while generating, with no test.
TEST(Boxing, ProtTypeSelectSendsEachKindToItsBlock) {
  HandBuilt h;
  llvm::IRBuilder<>& b = *h.state->builder;
  // Gives each kind a block that only jumps to the join, where a phi turns the block taken into
  // its number. The builder is left in the join, where define puts the return.
  auto select = [&](llvm::Value* w) -> llvm::Value* {
    llvm::Function* f = b.GetInsertBlock()->getParent();
    llvm::BasicBlock* join = llvm::BasicBlock::Create(*h.context, "join", f);
    llvm::BasicBlock* kinds[3];
    for (auto& k : kinds) k = llvm::BasicBlock::Create(*h.context, "kind", f);
    vessa9_emitter::emitProtTypeSelect(b, w, kinds[0], kinds[1], kinds[2]);
    b.SetInsertPoint(join);
    llvm::PHINode* answer = b.CreatePHI(b.getInt64Ty(), 3);
    for (uint64_t i = 0; i < 3; ++i) {
      // A temporary builder ends the kind block without moving b. All three blocks jump to the
      // join even when the kind is already known, so the phi always needs three entries.
      llvm::IRBuilder<>(kinds[i]).CreateBr(join);
      answer->addIncoming(b.getInt64(i), kinds[i]);
    }
    return answer;
  };
  h.define("kind_of", select);
  const struct {
    uint64_t word;
    // The object row boxes the address of h, which is no runtime object, so the kind must be told
    // from the word alone.
    uint64_t kind;
  } cases[] = {{vessa_box_decimal(2.5), 0}, {vessa_box_decimal(NAN), 0}, {vessa_box_int(-7), 1},
               {vessa_box_int(562949953421310), 1}, {vessa_box_object(&h), 2}};
  for (const auto& c : cases) {
    std::string name = "known_" + std::to_string(c.word);
    h.define(name.c_str(), [&](llvm::Value*) { return select(h.emitter->constantWord(c.word)); });
    // An unconditional jump at the end of the entry block shows that no test was emitted. This is
    // looked at before the first lookup, which gives the module away.
    llvm::BasicBlock& entry = h.module->getFunction(name)->getEntryBlock();
    auto* jump = llvm::dyn_cast<llvm::BranchInst>(entry.getTerminator());
    EXPECT_TRUE(jump && jump->isUnconditional()) << c.word;
  }
  auto* kindOf = h.lookup<uint64_t(vessa_thread**, uint64_t)>("kind_of");
  ASSERT_TRUE(kindOf);
  for (const auto& c : cases) {
    EXPECT_EQ(kindOf(nullptr, c.word), c.kind) << c.word;
    std::string name = "known_" + std::to_string(c.word);
    // The argument 0 is ignored, since each of these functions has its word built in.
    EXPECT_EQ(h.lookup<uint64_t(vessa_thread**, uint64_t)>(name.c_str())(nullptr, 0), c.kind) << c.word;
  }
}

}  // namespace
