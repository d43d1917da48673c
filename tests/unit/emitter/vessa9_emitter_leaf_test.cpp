// A code block's lean entry: which blocks get one, and that the capture
// made for such a block points at it.
#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>

#include "tests/unit/emitter/emitter_test_support.h"

namespace {

size_t leafEntries(const llvm::Module& m) {
  size_t n = 0;
  for (const llvm::Function& f : m)
    if (f.getName().ends_with(".leaf")) ++n;
  return n;
}

// Each source's blocks and how many of them get a lean entry: arithmetic
// and comparisons of arguments, untyped locals and inline integer literals,
// declared, assigned or returned, do, as do the stores of a block with a
// home; a call, another literal, a heap literal, a typed local, a later
// argument, an assignment that answers its value, a statement of another
// kind or a block with a home that returns do not.
TEST(LeafEntry, OnlyBlocksOfInlineArithmeticGetOne) {
  struct Case {
    const char* source;
    size_t leaves;
  } cases[] = {
      {"with x in 1 to 9 where #x % 3 == 0 sum #x * 2", 2},
      {"with u in 1 to 3 join v in 1 to 3 on #u equals 4 - #v select #u", 2},
      {"with x in 1 to 9 where #x - 4 <= -2 select #x / 2", 2},
      {"local(f = _() => { local(c = params->get(1) + 1) local(d = #c * params->size) return #d > #c })", 1},
      {"with x in 1 to 9 select #x + 1.5", 0},
      {"with x in 1 to 9 select #x->size", 0},
      {"with x in 1 to 9 select #x == 'a'", 0},
      {"with x in 1 to 9 select #x * 9223372036854775807", 0},
      {"local(f = _() => { local(c::integer = params->get(1)) return #c })", 0},
      {"local(f = _() => { local(c = #c + params->get(1)) return #c })", 1},
      {"local(s = 0) array(1)->forEach => { #s += #1 / 1048576 }", 1},
      {"local(s = 0, t = 0) array(1)->forEach => { #s += #1  #t = #s * #t  #s = #t - 1 }", 1},
      {"local(s = 0) array(1)->forEach => { #s = #1 > 2 }", 1},
      {"local(s::integer = 0) array(1)->forEach => { #s += #1 }", 0},
      {"local(s = 0) array(1)->forEach => { #s += params->get(2) }", 0},
      {"local(s = 0) array(1)->forEach => { #s += 9223372036854775807 }", 0},
      {"local(s = 0) array(1)->forEach => { #s += 1.5 }", 0},
      {"local(s = 0) array(1)->forEach => { #s := #1 }", 0},
      {"local(s = 0) array(1)->forEach => { #s += #1  stdoutnl(#s) }", 0},
      {"local(s = 0) array(1)->forEach => { #s += #1  return #s }", 0},
      {"local(f = _() => { stdoutnl(params->get(1)) return 1 })", 0},
      {"local(f = { return params->get(1) * 2 })", 0},
  };
  for (const Case& c : cases) {
    EmittedModule m = emitSource(c.source);
    ASSERT_EQ(m.notices, "") << c.source;
    EXPECT_EQ(m.verifierReport, "") << c.source;
    EXPECT_EQ(leafEntries(*m.module), c.leaves) << c.source;
  }
}

// Only the value of the body's last store may be made a compact integer,
// after which nothing declines: the entry calls the maker once, there.
TEST(LeafEntry, OnlyTheLastStoreAllocates) {
  struct Case {
    const char* source;
    size_t makers;
  } cases[] = {
      {"local(s = 0) array(1)->forEach => { #s += #1 }", 1},
      {"local(s = 0, t = 0) array(1)->forEach => { #s += #1  #t = #s * 2 }", 1},
      {"local(s = 0) array(1)->forEach => { #s = #1 }", 0},
      {"local(f = _() => { local(c = params->get(1) * 2) return #c + 1 })", 1},
      {"local(f = _() => { return params->get(1) * 2 })", 0},
  };
  for (const Case& c : cases) {
    EmittedModule m = emitSource(c.source);
    ASSERT_EQ(m.notices, "") << c.source;
    size_t makers = 0;
    for (const llvm::Function& f : *m.module)
      if (f.getName().ends_with(".leaf"))
        for (const llvm::BasicBlock& block : f)
          for (const llvm::Instruction& i : block)
            if (auto* call = llvm::dyn_cast<llvm::CallInst>(&i))
              if (call->getCalledFunction() && call->getCalledFunction()->getName() == "prim_alloc_reified_integer64")
                ++makers;
    EXPECT_EQ(makers, c.makers) << c.source;
  }
}

// The debugger stops at a block's statements, which a lean entry skips.
TEST(LeafEntry, NoneUnderTheDebugger) {
  EmittedModule m = emitSource("with x in 1 to 9 where #x % 3 == 0 sum #x * 2", true);
  ASSERT_EQ(m.notices, "");
  EXPECT_EQ(leafEntries(*m.module), 0u);
}

// The function that makes the block stores the entry into its capture.
TEST(LeafEntry, TheBlocksCapturePointsAtIt) {
  EmittedModule m = emitSource("with x in 1 to 9 where #x > 4 sum #x");
  ASSERT_EQ(m.notices, "");
  size_t stored = 0;
  for (const llvm::Function& f : *m.module)
    for (const llvm::BasicBlock& block : f)
      for (const llvm::Instruction& i : block)
        if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&i))
          if (auto* target = llvm::dyn_cast<llvm::Function>(store->getValueOperand()))
            if (target->getName().ends_with(".leaf")) ++stored;
  EXPECT_EQ(stored, 2u);
}

}  // namespace
