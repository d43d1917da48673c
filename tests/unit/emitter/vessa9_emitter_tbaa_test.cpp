// Alias classes of generated code: every tagged access reaches the memory
// its class names, the optimiser keeps loads across stores of other classes,
// and modules handed to the JIT carry the classes.
#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emitter/vessa9_emitter_unit.h"
#include "parser/vessa9_parser.h"
#include "runtime/codegen/vessa9_records.h"
#include "tests/unit/emitter/emitter_test_support.h"
#include "tests/unit/runtime/test_runtime.h"
#include "transformer/vessa9_transformer.h"

namespace {

// The class name of an access's tag, or "" when it has none; the text is
// the module's context's. The walk over every emitted module below asks for
// it at each load and store, and copies of it and of the names it was
// compared with took a tenth of the walk's time.
llvm::StringRef className(const llvm::Instruction& access) {
  llvm::MDNode* tag = access.getMetadata(llvm::LLVMContext::MD_tbaa);
  if (!tag) return "";
  auto* type = llvm::cast<llvm::MDNode>(tag->getOperand(0));
  return llvm::cast<llvm::MDString>(type->getOperand(0))->getString();
}

// Whether the class name is "<LLVM record name>.<member>" of the member.
bool namesField(llvm::StringRef name, const FieldDesc& f) {
  return name.consume_front(recordDesc(f.record).llvmName) && name.consume_front(".") && name == f.member;
}

// The member of a described record that a struct GEP addresses, or null.
const FieldDesc* fieldOf(const llvm::Value* address) {
  auto* gep = llvm::dyn_cast<llvm::GEPOperator>(address);
  if (!gep || gep->getNumIndices() != 2 || !gep->getSourceElementType()->isStructTy()) return nullptr;
  auto* first = llvm::dyn_cast<llvm::ConstantInt>(gep->getOperand(1));
  auto* member = llvm::dyn_cast<llvm::ConstantInt>(gep->getOperand(2));
  if (!first || !first->isZero() || !member) return nullptr;
  llvm::StringRef record = gep->getSourceElementType()->getStructName();
  for (const RecordDesc& r : kRecordDescs)
    if (record == r.llvmName) return &recordFields(r.id)[member->getZExtValue()];
  return nullptr;
}

// Whether a struct GEP addresses the class: a scalar member of a described
// record that the name names.
bool isFieldClass(llvm::StringRef name, const llvm::Value* address) {
  const FieldDesc* f = fieldOf(address);
  if (!f) return false;
  bool scalar = f->kind.shape != FieldShape::bytes && f->kind.shape != FieldShape::record &&
                f->kind.shape != FieldShape::values && f->kind.shape != FieldShape::records;
  return scalar && namesField(name, *f);
}

// Whether the class is that of a member at the start of its record, whose
// address folds into the record's own pointer: a pointer that is no GEP, or
// one that steps over whole records of that type.
bool isLeadingField(llvm::StringRef name, const llvm::Value* address) {
  for (const FieldDesc& f : kFieldDescs) {
    const char* record = recordDesc(f.record).llvmName;
    if (f.offset != 0 || !namesField(name, f)) continue;
    auto* gep = llvm::dyn_cast<llvm::GEPOperator>(address);
    return !gep || (gep->getNumIndices() == 1 && gep->getSourceElementType()->isStructTy() &&
                    gep->getSourceElementType()->getStructName() == record);
  }
  return false;
}

// Whether every pointer the address may be derives, by steps over value
// words, from a loaded staticarray bound or operand stack top, or from a
// record's member of value words.
bool reachesValueWords(const llvm::Value* address, std::set<const llvm::Value*>& seen) {
  if (!seen.insert(address).second) return true;
  if (const FieldDesc* f = fieldOf(address)) return f->kind.shape == FieldShape::values;
  if (auto* gep = llvm::dyn_cast<llvm::GEPOperator>(address)) {
    return gep->getSourceElementType()->isIntegerTy(64) && gep->getNumIndices() == 1 &&
           reachesValueWords(gep->getPointerOperand(), seen);
  }
  if (auto* phi = llvm::dyn_cast<llvm::PHINode>(address)) {
    for (const llvm::Value* in : phi->incoming_values())
      if (!reachesValueWords(in, seen)) return false;
    return true;
  }
  if (auto* select = llvm::dyn_cast<llvm::SelectInst>(address))
    return reachesValueWords(select->getTrueValue(), seen) && reachesValueWords(select->getFalseValue(), seen);
  auto* load = llvm::dyn_cast<llvm::LoadInst>(address);
  if (!load) return false;
  llvm::StringRef bound = className(*load);
  return bound == "struct.staticarray.begin" || bound == "struct.staticarray.end" ||
         bound == "struct.capture.stack_top";
}

// Why an access tagged with the class name does not reach the memory of its
// class; "" when it does or has no tag.
std::string misplacedTag(const llvm::Instruction& access, llvm::StringRef name) {
  if (name.empty()) return "";
  const llvm::Value* address = llvm::getLoadStorePointerOperand(&access);
  bool fits;
  if (name == "thread slot") {
    auto* arg = llvm::dyn_cast<llvm::Argument>(address);
    fits = arg && arg->getArgNo() == 0;
  } else if (name == "module global") {
    fits = llvm::isa<llvm::GlobalVariable>(address);
  } else if (name == "value word") {
    std::set<const llvm::Value*> seen;
    fits = reachesValueWords(address, seen);
  } else if (name == "loop slot") {
    // A loop frame's slots, and a walk's state after them, are the words
    // from its operand stack's base on.
    auto* gep = llvm::dyn_cast<llvm::GEPOperator>(address);
    auto* base = gep && gep->getNumIndices() == 1 && gep->getSourceElementType()->isIntegerTy(64)
                     ? llvm::dyn_cast<llvm::LoadInst>(gep->getPointerOperand())
                     : nullptr;
    auto* first = base ? nullptr : llvm::dyn_cast<llvm::LoadInst>(address);
    fits = (base && className(*base) == "struct.capture.stack_base") ||
           (first && className(*first) == "struct.capture.stack_base");
  } else {
    fits = isFieldClass(name, address) || isLeadingField(name, address);
  }
  if (fits) return "";
  std::string text;
  llvm::raw_string_ostream out(text);
  out << access.getFunction()->getName() << ": " << access;
  return out.str();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every script of the language's golden cases and of the core library.
std::vector<std::filesystem::path> scripts() {
  std::vector<std::filesystem::path> found;
  for (const char* folder : {"tests/lang", "tests/core", "core"})
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(VESSA_SOURCE_DIR) / folder))
      if (entry.path().extension() == ".vessa") found.push_back(entry.path());
  return found;
}

TEST(AliasClasses, EveryTaggedAccessReachesTheMemoryOfItsClass) {
  size_t modules = 0;
  std::set<std::string, std::less<>> classes;
  for (const std::filesystem::path& path : scripts()) {
    for (bool debug : {false, true}) {
      EmittedModule m = emitSource(readFile(path), debug);
      if (!m.entry || !m.notices.empty()) continue;
      ASSERT_EQ(m.verifierReport, "") << path;
      ++modules;
      for (const llvm::Function& f : *m.module)
        for (const llvm::BasicBlock& b : f)
          for (const llvm::Instruction& i : b) {
            if (!llvm::isa<llvm::LoadInst>(i) && !llvm::isa<llvm::StoreInst>(i)) continue;
            llvm::StringRef name = className(i);
            EXPECT_EQ(misplacedTag(i, name), "") << path;
            if (!name.empty() && classes.find(name) == classes.end()) classes.emplace(name.str());
          }
    }
  }
  EXPECT_GT(modules, 100u);
  // Bound modules fold their tag and prototype loads into constants.
  for (const char* expected : {"thread slot", "value word", "loop slot", "struct.vessa_thread.current",
                               "struct.capture.stack_top", "struct.staticarray.end", "struct.vessa_thread.debugger"})
    EXPECT_EQ(classes.count(expected), 1u) << expected;
}

// Loads of thread->current in one block with nothing between them that may
// write it: a call, an atomic access, a store left untagged or tagged as it.
size_t repeatedFrameLoads(const llvm::Function& f) {
  size_t repeated = 0;
  for (const llvm::BasicBlock& b : f) {
    bool known = false;
    for (const llvm::Instruction& i : b) {
      if (llvm::isa<llvm::CallBase>(i) || i.isAtomic()) {
        known = false;
      } else if (llvm::isa<llvm::StoreInst>(i)) {
        llvm::StringRef name = className(i);
        if (name.empty() || name == "struct.vessa_thread.current") known = false;
      } else if (llvm::isa<llvm::LoadInst>(i) && className(i) == "struct.vessa_thread.current") {
        if (known) ++repeated;
        known = true;
      }
    }
  }
  return repeated;
}

TEST(AliasClasses, TheFrameIsNotReloadedAfterValueWordStores) {
  // Pushes, pops, local stores and dispatch parameters between frame reads.
  EmittedModule m = emitSource(
      "define f(a, b) => { local(x = #a + #b, y = #x * 2); #x = #y - #a; return #x + #y }\n"
      "local(i = 0, t = 0)\n"
      "while(#i < 3) => { #t += f(#i, #t); #i += 1 }\n"
      "stdoutnl(#t)\n");
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  size_t frameLoads = 0;
  for (const llvm::Function& f : *m.module) {
    EXPECT_EQ(repeatedFrameLoads(f), 0u) << f.getName().str();
    for (const llvm::BasicBlock& b : f)
      for (const llvm::Instruction& i : b)
        if (llvm::isa<llvm::LoadInst>(i) && className(i) == "struct.vessa_thread.current") ++frameLoads;
  }
  EXPECT_GT(frameLoads, 0u);
}

TEST(AliasClasses, ModulesHandedToTheJitCarryThem) {
  expr::Vessa9Parser parser;
  expr::expressionlist_t* tree = parser.parse("jit.vessa", "local(a = 1)\n#a = #a + 2\nstdoutnl(#a)\n", 0);
  ASSERT_TRUE(tree && parser.errors.empty());
  vessa9_transformer transformer;
  transformer.transform(tree);
  ASSERT_TRUE(transformer.errors.empty());
  expr::NoticeTracker notices;
  std::string ir;
  vessa9_jit_unit unit = vessa9_compile_for_jit(testRuntime(), tree, "tbaa_jit_test", notices, &ir);
  ASSERT_NE(unit.entry, nullptr) << unit.failure;
  for (const char* name : {"!\"value word\"", "!\"struct.vessa_thread.current\"", "!\"thread slot\""})
    EXPECT_NE(ir.find(name), std::string::npos) << name;
}

}  // namespace
