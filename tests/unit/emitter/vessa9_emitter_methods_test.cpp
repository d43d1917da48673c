// Whole bodies emitted from source: the record symbols, frames, pieces and
// the verifier's verdict on what every construct generates.
#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "tests/unit/emitter/emitter_test_support.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

TEST(MethodRecords, SymbolsSpellOwnerAndEncodedName) {
  EmittedModule m = emitSource(
      "define integer->+(other) => 1\n"
      "define foo_bar => 2\n"
      "define Foo->*(x::integer, -k = 1) => 3\n"
      );
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  for (const char* name : {"method.integer..a.", "method.foo_bar", "method.foo..m."}) {
    llvm::GlobalVariable* g = m.module->getNamedGlobal(name);
    ASSERT_NE(g, nullptr) << name;
    EXPECT_TRUE(g->isConstant()) << name;
    EXPECT_EQ(g->getLinkage(), llvm::GlobalValue::ExternalLinkage) << name;
  }
  // Parameter arrays keep the owner as written and stay inside the module.
  llvm::GlobalVariable* params = m.module->getNamedGlobal("method.Foo..m..params");
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->getLinkage(), llvm::GlobalValue::InternalLinkage);
  EXPECT_EQ(m.module->getNamedGlobal("method.foo_bar.params"), nullptr);
}

TEST(MethodRecords, FlagsAndParameterEntries) {
  EmittedModule m = emitSource("define Foo->*(x::integer, y = 2, -k = 1) => 3\n");
  ASSERT_EQ(m.notices, "");
  auto* record = llvm::cast<llvm::ConstantStruct>(m.module->getNamedGlobal("method.foo..m.")->getInitializer());
  EXPECT_EQ(llvm::cast<llvm::ConstantInt>(record->getOperand(6))->getZExtValue(), 3u);  // parameter count
  auto* params = llvm::cast<llvm::ConstantArray>(m.module->getNamedGlobal("method.Foo..m..params")->getInitializer());
  auto flagsOf = [&](unsigned i) {
    return llvm::cast<llvm::ConstantInt>(llvm::cast<llvm::ConstantStruct>(params->getOperand(i))->getOperand(2))
        ->getZExtValue();
  };
  EXPECT_EQ(flagsOf(0), 0u);
  EXPECT_EQ(flagsOf(1), 2u);
  EXPECT_EQ(flagsOf(2), 3u);  // an optional keyword parameter
  // Types are written only when declared.
  EXPECT_FALSE(llvm::cast<llvm::ConstantStruct>(params->getOperand(0))->getOperand(1)->isNullValue());
  EXPECT_TRUE(llvm::cast<llvm::ConstantStruct>(params->getOperand(1))->getOperand(1)->isNullValue());
}

TEST(MethodRecords, AnOwnerNamedUnboundInAnyCaseIsNoOwner) {
  llvm::LLVMContext context;
  llvm::Module module("records", context);
  vessa9_emitter emitter(&testRuntime(), &module);
  vessa9_emitter::fbd state(&testRuntime(), context);
  auto* sig = expr::makeNode<expr::signature_t>(Position(1, 1, 1));
  sig->owner = expr::makeNode<expr::tagname_t>(Position(1, 1, 1));
  sig->owner->name = "$$UNBOUND$$";
  sig->name = expr::makeNode<expr::tagname_t>(Position(1, 1, 1));
  sig->name->name = "Plain";
  sig->flags = 2 | 4 | expr::signature_t::kFrozen;
  llvm::GlobalVariable* g = emitter.buildCompiledMethodRep(state, sig, nullptr, nullptr);
  EXPECT_EQ(g->getName(), "method.plain");
  auto* record = llvm::cast<llvm::ConstantStruct>(g->getInitializer());
  EXPECT_TRUE(record->getOperand(0)->isNullValue());  // owner
  EXPECT_TRUE(record->getOperand(4)->isNullValue());  // a requirement has no body
  // Protected wins over private; frozen is kept.
  EXPECT_EQ(llvm::cast<llvm::ConstantInt>(record->getOperand(5))->getZExtValue(), 0x41u);
  EXPECT_TRUE(record->getOperand(7)->isNullValue());  // no parameter array
}

TEST(MethodRecords, TwoDefinitionsOfOneNameBothRegister) {
  EmittedModule m = emitSource("define twice(a) => 1\ndefine twice(a, b) => 2\n");
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  // The second record gets the module's numbered name, "method.twice.N".
  llvm::GlobalVariable* first = m.module->getNamedGlobal("method.twice");
  ASSERT_NE(first, nullptr);
  const llvm::GlobalVariable* second = nullptr;
  for (const llvm::GlobalVariable& g : m.module->globals())
    if (&g != first && g.getName().startswith("method.twice.")) second = &g;
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(calls(*m.entry, "prim_register_compiled_method2"));
  EXPECT_FALSE(first->use_empty());
  EXPECT_FALSE(second->use_empty());
}

// Argument `index` of the call that makes a function's frame, or -1.
int64_t frameArgument(const llvm::Function& f, unsigned index) {
  for (const llvm::BasicBlock& b : f)
    for (const llvm::Instruction& i : b)
      if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i))
        if (call->getCalledFunction() && call->getCalledFunction()->getName() == "prim_alloc_capture")
          return llvm::cast<llvm::ConstantInt>(call->getArgOperand(index))->getSExtValue();
  return -1;
}

TEST(Frames, AMethodWithoutCallsOrLocalsIsFrameless) {
  EmittedModule m = emitSource("define five => 5\ndefine six(x) => { return #x }\n");
  ASSERT_EQ(m.notices, "");
  llvm::Function* five = m.module->getFunction("five");
  llvm::Function* six = m.module->getFunction("six");
  ASSERT_TRUE(five && six);
  EXPECT_FALSE(calls(*five, "prim_alloc_capture"));
  EXPECT_TRUE(calls(*six, "prim_alloc_capture"));
  // A method's frame is made as one and handed back when the method returns.
  EXPECT_EQ(frameArgument(*six, 4), capture_kind_method);
  EXPECT_TRUE(calls(*six, "prim_cache_capture"));
}

TEST(Frames, AMethodWithCodeBlocksKeepsItsLocalsInItsOwnRecyclableFrame) {
  // Making a block marks the frame seen at run time, so the frame needs no
  // locals of their own for it and is taken back when no block was made.
  EmittedModule m = emitSource("define maybe(x) => {\n  if(#x) => { return { return #x } }\n  return 2\n}\n");
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  llvm::Function* maybe = m.module->getFunction("maybe");
  ASSERT_TRUE(maybe);
  EXPECT_EQ(frameArgument(*maybe, 3), 0);
  EXPECT_EQ(frameArgument(*maybe, 4), capture_kind_method);
}

// The operand-stack size a frame is made with.
int64_t frameStackSize(const llvm::Function& f) { return frameArgument(f, 1); }

TEST(Frames, ACompoundAssignmentKeepsRoomForItsWholeStack) {
  // Target and two parameters stay through the getter, the operator pushes
  // the current value, and the right operand pushes its own target and two
  // parameters above them: seven slots.
  EmittedModule m = emitSource("local(x = 5)\n#x->y(3, 4) *= #x->y(5, 6)\n");
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  EXPECT_GE(frameStackSize(*m.entry), 7);
}

TEST(Frames, StopPointsOnlyWithTheDebugFlag) {
  const char* source = "local(x = 1)\nstdoutnl(#x)\n";
  EmittedModule plain = emitSource(source, false);
  EmittedModule debug = emitSource(source, true);
  ASSERT_EQ(plain.verifierReport, "");
  ASSERT_EQ(debug.verifierReport, "");
  EXPECT_FALSE(calls(*plain.entry, "prim_debug_stop"));
  EXPECT_TRUE(calls(*debug.entry, "prim_debug_stop"));
}

// Whether f reads the thread's interrupts word: the one volatile load that
// generated code makes.
bool readsInterrupts(const llvm::Function& f) {
  for (const llvm::BasicBlock& block : f)
    for (const llvm::Instruction& i : block)
      if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&i); load && load->isVolatile()) return true;
  return false;
}

TEST(Slices, MethodHeadsAndCompiledLoopRoundsReadTheInterruptsWord) {
  EmittedModule m = emitSource("define f(a) => #a\nlocal(n = 0)\nwhile(#n < 3) => { #n += f(1) }\n");
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  llvm::Function* head = m.module->getFunction("f");
  ASSERT_TRUE(head);
  EXPECT_TRUE(readsInterrupts(*head));
  EXPECT_TRUE(calls(*head, "prim_slice_over"));
  EXPECT_TRUE(readsInterrupts(*m.entry));
  // Of the other pieces only the round's last one, which goes round within
  // itself, through the test of its restart entry.
  std::vector<std::string> readers;
  for (const llvm::Function& piece : *m.module)
    if (&piece != head && &piece != m.entry && readsInterrupts(piece)) readers.push_back(piece.getName().str());
  ASSERT_EQ(readers.size(), 1u);
  EXPECT_NE(readers[0].find(".r"), std::string::npos) << readers[0];
}

// The functions of a module other than resume points' small entries.
size_t pieces(const llvm::Module& m) {
  size_t n = 0;
  for (const llvm::Function& f : m)
    if (!f.isDeclaration() && f.getName().find(".resume") == llvm::StringRef::npos) ++n;
  return n;
}

TEST(Frames, StopPointsGoOnInTheSameFunction) {
  // A thread nobody debugs passes a stop point without leaving its function:
  // the module has the pieces it has without the flag, and the loop's round
  // keeps both of its stop points and still goes round within itself.
  const char* source = "local(n = 0)\nloop(3) => { #n += 1 }\nstdoutnl(#n)\n";
  EmittedModule plain = emitSource(source, false);
  EmittedModule debug = emitSource(source, true);
  ASSERT_EQ(plain.verifierReport, "");
  ASSERT_EQ(debug.verifierReport, "");
  EXPECT_EQ(pieces(*debug.module), pieces(*plain.module));
  size_t rounds = 0;
  for (const llvm::Function& f : *debug.module) {
    if (&f == debug.entry || !readsInterrupts(f)) continue;
    ++rounds;
    EXPECT_TRUE(calls(f, "prim_debug_stop")) << f.getName().str();
  }
  EXPECT_EQ(rounds, 1u);
}

TEST(Pieces, NamesOfALongBodyStayShort) {
  // Each piece is named after the one before it, so a long body's names
  // would otherwise grow by a suffix at every statement.
  std::string source;
  for (int i = 0; i < 400; ++i) source += "stdoutnl(" + std::to_string(i) + ")\n";
  EmittedModule m = emitSource(source);
  ASSERT_EQ(m.verifierReport, "");
  ASSERT_GE(pieces(*m.module), 400u);
  size_t longest = 0;
  for (const llvm::Function& f : *m.module) longest = std::max(longest, f.getName().size());
  EXPECT_LT(longest, m.entry->getName().size() + 200);
}

// Every construct the emitter compiles, in bodies that verify.
TEST(Verifier, EveryConstructVerifies) {
  const char* sources[] = {
      "stdoutnl(1 + 2 * 3 - 4 / 2 % 3)",
      "local(a = 1.5, b = 'x', c = #a < 2, d = !#c)\n#a += 1\n#b = #b + 'y'",
      "local(x::integer = 5)\n#x = 6\nlocal(y = (#x := 7))",
      "define f(a, b = 1, -c = 2, ...rest) => { return #a + #b + #c }\nf(1)",
      "local(b = _(x) => { yield #x; return 2 })\n#b->invoke(1)",
      "local(n = 0)\nwhile(#n < 3) => { #n += 1 }",
      "if(1 > 2) => { stdoutnl(1) } else => { stdoutnl(2) }\n1 == null ? 'a' | 'b'",
      "define g => { return self }\ndefine h => givenblock\nlocal(s = staticarray(1, 2, 3))\nparams",
      "local(x = 1)\nlocal(y = (#x > 0 && #x < 3), z = (#x < 0 || #x))",
      "'caf\xC3\xA9' + ''\nstdoutnl(562949953421311 * -0x10)",
      "match(3) => {\n case(1, 2)\n  stdoutnl(1)\n case\n  stdoutnl(2)\n}\nmatch(4) => { }",
  };
  for (const char* source : sources) {
    EmittedModule m = emitSource(source);
    EXPECT_EQ(m.notices, "") << source;
    EXPECT_NE(m.entry, nullptr) << source;
    EXPECT_EQ(m.verifierReport, "") << source;
  }
}

TEST(Verifier, ErrorsOfLocals) {
  const std::pair<const char*, const char*> cases[] = {
      {"stdoutnl(#z)", "The local variable \"z\" has not been defined\nThe local variable z was not defined\n"},
      {"define f(a, A) => 1", "Duplicate local variable name \"A\"\n"},
      {"local(x::integer = null)",
       "The variable \"x\" is constrained to hold only type \"integer\" but was assigned null as a default value.\n"},
  };
  for (auto [source, notices] : cases) EXPECT_EQ(emitSource(source).notices, notices) << source;
}

TEST(Verifier, AHandlerBodyMayNotReturn) {
  // The handler body is the given block of the first statement.
  EmittedModule m = emitSource("handle => { return 1 }\n", false, [](expr::expressionlist_t* root) {
    auto* call = dynamic_cast<expr::invoke_t*>(root->expressions.at(0));
    ASSERT_NE(call, nullptr);
    auto* body = dynamic_cast<expr::expressionlist_t*>(call->givenBlock);
    ASSERT_NE(body, nullptr);
    body->flags |= expr::expressionlist_t::kHandler;
  });
  EXPECT_EQ(m.notices, "A handler may not return or yield\n");
}

// Under leaveSourceBodyUnoptimised, the head of the source's body, the
// pieces it goes on in and their resume entries are optnone; a method's,
// a loop's and a code block's pieces, which may run any number of times,
// keep the optimising back end, as every piece does without the setting.
TEST(SourceBody, OnlyTheBodysOwnPiecesAreLeftUnoptimised) {
  const char* source =
      "define twice(n) => { local(m = #n * 2) stdoutnl(#m) return #m }\n"
      "local(i = 0, t = 0)\n"
      "stdoutnl(twice(1))\n"
      "while(#i < 3) => { #t += twice(#i) #i += 1 }\n"
      "array(1, 2)->forEach => { stdoutnl(#1) #t += #1 }\n"
      "if(#t > 2) => { stdoutnl('more') }\n"
      "stdoutnl(#t)\n";
  EmittedModule m = emitSource(source, false, nullptr, true);
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  ASSERT_NE(m.entry, nullptr);
  EXPECT_TRUE(m.entry->hasOptNone());
  EXPECT_TRUE(m.entry->hasFnAttribute(llvm::Attribute::NoInline));
  size_t unoptimised = 0;
  size_t resumes = 0;
  size_t kept = 0;
  for (const llvm::Function& f : *m.module) {
    if (f.isDeclaration()) continue;
    const std::string name = f.getName().str();
    // The method's pieces, and the loop's test (.w) and round (.r) and the
    // blocks' bodies (.c) with the pieces named after them.
    const bool repeated = name.starts_with("twice") || std::regex_search(name, std::regex(R"(\.[wrc](\.|\d|$))"));
    if (repeated) {
      ++kept;
      EXPECT_FALSE(f.hasOptNone()) << name;
    }
    if (!f.hasOptNone()) continue;
    ++unoptimised;
    EXPECT_TRUE(f.hasFnAttribute(llvm::Attribute::NoInline)) << name;
    if (name.find(".resume") != std::string::npos) ++resumes;
  }
  EXPECT_GT(kept, 3u);
  EXPECT_GT(unoptimised, 3u);
  EXPECT_GT(resumes, 0u);

  EmittedModule plain = emitSource(source);
  ASSERT_EQ(plain.notices, "");
  for (const llvm::Function& f : *plain.module) EXPECT_FALSE(f.hasOptNone()) << f.getName().str();
}

}  // namespace
