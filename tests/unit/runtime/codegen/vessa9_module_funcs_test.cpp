// The exported functions of a compiled module, built into a module of its
// own and run through the JIT: the initialiser filling tag and
// prototype globals, the run-function accessor and the chain of bodies.
#include "runtime/codegen/vessa9_module_funcs.h"

#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/TargetParser/Triple.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/codegen/vessa9_codegen_types.h"
#include "runtime/codegen/vessa9_jit.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Each body appends its digit to this number, so the order shows.
int64_t gTrace = 0;
// The prototype copy an initialiser made lives for the process in a module
// global, in JIT memory the leak checker does not scan; its address is held
// here too (a value word does not look like a pointer to the checker).
const void* gInitialisedCopy = nullptr;

// One module per test, built here and then given away: compile() moves both the module and its
// context into the JIT. A test therefore finishes building and inspecting IR through m before it
// calls compile(), and afterwards reaches the result by symbol name through lookup().
class ModuleFuncs : public ::testing::Test {
 protected:
  ModuleFuncs()
      : rt(testRuntime()),
        lock(rt),
        context(std::make_unique<llvm::LLVMContext>()),
        m(std::make_unique<llvm::Module>("module_funcs_test", *context)) {
    // Layout and triple are the JIT's own, so the field offsets the IR is lowered with are those
    // of the process it runs in.
    m->setDataLayout(rt.jit()->dataLayout());
    m->setTargetTriple(rt.jit()->targetTriple().str());
    types.build(*m);
    // The trace outlives a test; a number left from the one before would show up as leading digits
    // in this one.
    gTrace = 0;
  }

  // A body as generated code ends one: records its digit, then continues at
  // the current capture's entry.
  llvm::Function* body(const std::string& name, int digit) {
    auto* f = llvm::Function::Create(types.vessa9_func_, llvm::GlobalValue::ExternalLinkage, name, *m);
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(m->getContext(), "entry", f));
    // The address of gTrace goes into the IR as a plain integer, which works because the code runs
    // in this same process.
    llvm::Value* cell = b.CreateIntToPtr(b.getInt64(reinterpret_cast<uintptr_t>(&gTrace)), b.getPtrTy());
    // Moves the trace one decimal place up and adds the digit: 0 becomes 1, then 1 * 10 + 2 = 12.
    llvm::Value* traced =
        b.CreateAdd(b.CreateMul(b.CreateLoad(b.getInt64Ty(), cell), b.getInt64(10)), b.getInt64(digit));
    b.CreateStore(traced, cell);
    // Argument 0 points at the thread pointer, not at the thread itself, hence this load before a
    // field of the thread can be addressed.
    llvm::Value* thread = b.CreateLoad(b.getPtrTy(), f->getArg(0));
    llvm::Value* current = b.CreateLoad(
        b.getPtrTy(), b.CreateStructGEP(types.vessa_thread_, thread, fieldNumber(FieldId::vessa_thread_current)));
    b.CreateRet(
        b.CreateLoad(b.getPtrTy(), b.CreateStructGEP(types.capture_, current, fieldNumber(FieldId::capture_entry))));
    return f;
  }

  // Verifies the module and hands it to a JIT library of its own.
  void* compile(const std::string& symbol) {
    std::string problems;
    llvm::raw_string_ostream out(problems);
    // verifyModule answers true for a broken module and writes its findings to the stream.
    EXPECT_FALSE(llvm::verifyModule(*m, &out)) << problems;
    auto created = rt.jit()->createDylib("module_funcs_test");
    if (!created) {
      ADD_FAILURE() << llvm::toString(created.takeError());
      return nullptr;
    }
    dylib = &*created;
    if (llvm::Error e = rt.jit()->addModule(llvm::orc::ThreadSafeModule(std::move(m), std::move(context)), *dylib)) {
      ADD_FAILURE() << llvm::toString(std::move(e));
      return nullptr;
    }
    return lookup(symbol);
  }

  void* lookup(const std::string& symbol) {
    auto address = rt.jit()->lookup(*dylib, symbol);
    if (!address) {
      // A failed Expected has to be consumed, since LLVM aborts on an unhandled error in builds
      // with its checks on; the caller learns of the failure by the null.
      llvm::consumeError(address.takeError());
      return nullptr;
    }
    return *address;
  }

  vessa9_runtime& rt;
  // Declared ahead of the members built under it, so the lock is released after they are gone.
  EngineLock lock;
  // The context comes before the module because members are destroyed in reverse order and a
  // module may not outlive its context.
  std::unique_ptr<llvm::LLVMContext> context;
  std::unique_ptr<llvm::Module> m;
  // Null until compile() has made the library; lookup() dereferences it, so it may not be called
  // earlier.
  llvm::orc::JITDylib* dylib = nullptr;
  vessa9_codegen_types types;
  CallHarness h;
};

using RunFuncGetter = vessa9_func (*)();

TEST_F(ModuleFuncs, OneBodyIsTheEntryItself) {
  llvm::Function* only = body("mf_single_body", 1);
  // A lone body needs no chaining function around it, so the same pointer comes back and the
  // accessor below hands out that body's own address.
  EXPECT_EQ(unifyModuleRunFuncs(*m, {&only, 1}), only);
  createModuleRunFunc(*m, {&only, 1}, "mf_single_get");
  auto get = reinterpret_cast<RunFuncGetter>(compile("mf_single_get"));
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(get()), lookup("mf_single_body"));
}

TEST_F(ModuleFuncs, BodiesRunOnceEachInOrderAndReturnToTheCaller) {
  std::vector<llvm::Function*> bodies = {body("mf_chain_a", 1), body("mf_chain_b", 2), body("mf_chain_c", 3)};
  llvm::Function* run = createModuleRunFunc(*m, bodies, "mf_chain_get");
  EXPECT_EQ(run->getLinkage(), llvm::GlobalValue::ExternalLinkage);
  // The linkage is asked for before compile(), after which m is null. Internal linkage keeps the
  // helper's name out of the symbols other code could bind to.
  ASSERT_NE(m->getFunction("unified_run_func0"), nullptr);
  EXPECT_EQ(m->getFunction("unified_run_func0")->getLinkage(), llvm::GlobalValue::InternalLinkage);
  auto get = reinterpret_cast<RunFuncGetter>(compile("mf_chain_get"));
  ASSERT_NE(get, nullptr);
  EXPECT_NE(reinterpret_cast<void*>(get()), lookup("mf_chain_a"));

  h.root()->returned = vessa_box_int(99);
  h.run(get());
  // ((0 * 10 + 1) * 10 + 2) * 10 + 3: a body run twice would leave a fourth digit, and swapped
  // bodies a number such as 213.
  EXPECT_EQ(gTrace, 123);
  EXPECT_EQ(h.thread()->current, h.root());
}

TEST_F(ModuleFuncs, InitialiserInternsTagsAndCopiesPrototypes) {
  llvm::PointerType* ptr = llvm::PointerType::getUnqual(m->getContext());
  llvm::Type* i64 = types.protean_;
  // The globals start as zero, so what the test reads later was stored by the initialiser, and
  // external linkage lets lookup() find them. Passing the module to the constructor makes the
  // module their owner.
  auto global = [&](llvm::Type* t, const char* name) {
    return new llvm::GlobalVariable(*m, t, false, llvm::GlobalValue::ExternalLinkage, llvm::Constant::getNullValue(t),
                                    name);
  };
  // A tag the module names before any code interned it.
  tag* fresh = T(u"mf_initialiser_tag");
  std::vector<std::pair<tag*, llvm::GlobalVariable*>> tags = {{string_tag, global(ptr, "mf_tag_string")},
                                                              {true_tag, global(ptr, "mf_tag_true")},
                                                              {fresh, global(ptr, "mf_tag_fresh")}};
  std::vector<std::pair<tag*, llvm::GlobalVariable*>> prototypes = {{string_tag, global(i64, "mf_proto_string")},
                                                                    {true_tag, global(i64, "mf_proto_true")}};
  int texts = 0;
  auto text = [&](const std::u16string& name) -> llvm::Constant* {
    ++texts;
    std::vector<uint16_t> units(name.begin(), name.end());
    // ConstantDataArray::get adds no terminator, so the closing zero unit is appended by hand.
    units.push_back(0);
    llvm::Constant* init = llvm::ConstantDataArray::get(m->getContext(), units);
    return new llvm::GlobalVariable(*m, init->getType(), true, llvm::GlobalValue::InternalLinkage, init, ".uc");
  };
  llvm::Function* init = createModuleInitializeFunc(*m, "mf_module_init", tags, prototypes, text);
  EXPECT_EQ(init->getName(), "mf_module_init");
  // One text for each of the three tags; the two prototypes ask for none of their own.
  EXPECT_EQ(texts, 3);
  auto run = reinterpret_cast<void (*)()>(compile("mf_module_init"));
  ASSERT_NE(run, nullptr);
  run();

  EXPECT_EQ(*static_cast<tag**>(lookup("mf_tag_string")), string_tag);
  // T() had interned this text already, so interning it again from the module's UTF-16 constant
  // has to arrive at the same pointer.
  EXPECT_EQ(*static_cast<tag**>(lookup("mf_tag_fresh")), fresh);
  protean copy = *static_cast<protean*>(lookup("mf_proto_string"));
  ASSERT_TRUE(vessa_is_object(copy));
  gInitialisedCopy = as_object<any>(copy);
  EXPECT_EQ(object_type(copy), global_string_proto->type);
  // The string prototype is a new object of the same type, while the global for true, checked
  // next, holds the shared prototype's own word.
  EXPECT_NE(as_object<any>(copy), global_string_proto);
  EXPECT_EQ(*static_cast<protean*>(lookup("mf_proto_true")), object_word(global_true_proto));
}

// The one member of an unbound group.
signature* constantSignature(const char16_t* name) {
  // The group is an array ended by null. Testing g[0] first keeps g[1] from being read in an empty
  // group, and a group of two or more answers null like a missing one.
  member_method** g = testRuntime().unboundGroup(T(name)->unbound_group);
  return g && g[0] && !g[1] ? g[0]->sig : nullptr;
}

TEST(ModuleConstants, ConstantsAreTypedByTheirValueAndAnswerIt) {
  vessa9_runtime& rt = testRuntime();
  EXPECT_EQ(rt.addConstant(T(u"mf_minus_one"), int32_t{-1}), 1);
  EXPECT_EQ(rt.addConstant(T(u"mf_half"), 2.5), 1);
  EXPECT_EQ(rt.addConstant(T(u"mf_nan"), std::nan("7")), 1);
  EXPECT_EQ(rt.addScalarConstant(T(u"mf_no"), object_word(global_false_proto)), 1);
  // The NaN made with payload 7 is expected back as 0x7FF8000000000000, the quiet NaN with an
  // empty payload, so the payload is dropped when the constant is stored.
  const struct {
    const char16_t* name;
    tag* type;
    protean word;
  } cases[] = {
      {u"mf_minus_one", integer_tag, 0xFFFDFFFFFFFFFFFF},
      {u"mf_half", decimal_tag, vessa_box_decimal(2.5)},
      {u"mf_nan", decimal_tag, 0x7FF8000000000000},
      {u"mf_no", boolean_tag, object_word(global_false_proto)},
  };
  CallHarness h;
  for (const auto& c : cases) {
    signature* s = constantSignature(c.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->return_type, c.type);
    EXPECT_EQ(s->owner, unbound_tag);
    EXPECT_EQ(s->params, nullptr);
    // The whole words are compared, not decimals: a NaN is unequal to itself as a double, but its
    // bits can be matched.
    EXPECT_EQ(h.callUnbound(T(c.name), {}), c.word);
  }
}

TEST(ModuleConstants, ARefusedConstantAnswersZero) {
  vessa9_runtime& rt = testRuntime();
  signature* frozen = makeSig(unbound_tag, u"mf_frozen_name", {}, &marker<1>, signature_flag_frozen);
  // The runtime is shared by the process, so when the test is repeated the frozen method is
  // already there and is not added twice.
  if (!T(u"mf_frozen_name")->unbound_group) {
    ASSERT_EQ(rt.addUnboundMethod(frozen, nullptr), 0);
  }
  EXPECT_EQ(rt.addScalarConstant(T(u"mf_frozen_name"), vessa_box_int(1)), 0);
  EXPECT_EQ(prim_registerconstant(T(u"mf_frozen_name"), vessa_box_int(1)), 0);
}

}  // namespace
