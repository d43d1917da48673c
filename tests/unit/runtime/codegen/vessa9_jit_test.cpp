// The JIT engine: compiled code reaching the runtime's exported entry points
// through their declarations, libraries that export the same names, and
// libraries removed with their code.
#include "runtime/codegen/vessa9_jit.h"

#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/TargetParser/Triple.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "runtime/codegen/vessa9_codegen_types.h"
#include "runtime/value/vessa9_tag.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

// The engines made here share one code lock, as the runtime's do.
std::recursive_mutex gCodeLock;

using BodyBuilder = std::function<void(llvm::Module&, const vessa9_codegen_types&)>;

// A module of its own context, built against the runtime's types and
// declarations the way the code generator builds one.
llvm::orc::ThreadSafeModule makeModule(const Vessa9JIT& jit, const BodyBuilder& body) {
  auto context = std::make_unique<llvm::LLVMContext>();
  auto module = std::make_unique<llvm::Module>("jit_test", *context);
  module->setDataLayout(jit.dataLayout());
  module->setTargetTriple(jit.targetTriple().str());
  vessa9_codegen_types types;
  EXPECT_TRUE(types.build(*module));
  body(*module, types);
  std::string report;
  llvm::raw_string_ostream out(report);
  EXPECT_FALSE(llvm::verifyModule(*module, &out)) << report;
  return llvm::orc::ThreadSafeModule(std::move(module), std::move(context));
}

// ptr vessa9_test_gettag(ptr text): the tag of the text, by prim_gettag.
void defineGettag(llvm::Module& m, const vessa9_codegen_types& types) {
  llvm::LLVMContext& c = m.getContext();
  llvm::Type* ptr = llvm::PointerType::getUnqual(c);
  llvm::Function* f = llvm::Function::Create(llvm::FunctionType::get(ptr, {ptr}, false),
                                             llvm::Function::ExternalLinkage, "vessa9_test_gettag", m);
  llvm::IRBuilder<> b(llvm::BasicBlock::Create(c, "entry", f));
  b.CreateRet(b.CreateCall(types.prim_gettag_, {f->getArg(0)}));
}

// i32 vessa9_test_type_index(ptr tag): the tag's type index, read the way
// generated code reads it.
void defineTypeIndex(llvm::Module& m, const vessa9_codegen_types& types) {
  llvm::LLVMContext& c = m.getContext();
  llvm::Type* i32 = llvm::Type::getInt32Ty(c);
  llvm::Function* f = llvm::Function::Create(llvm::FunctionType::get(i32, {llvm::PointerType::getUnqual(c)}, false),
                                             llvm::Function::ExternalLinkage, "vessa9_test_type_index", m);
  llvm::IRBuilder<> b(llvm::BasicBlock::Create(c, "entry", f));
  llvm::Value* field = b.CreateStructGEP(types.tag_, f->getArg(0), fieldNumber(FieldId::tag_type_index));
  b.CreateRet(b.CreateLoad(i32, field));
}

// i64 vessa9_test_entry(): the given number.
BodyBuilder defineEntry(int64_t answer) {
  return [answer](llvm::Module& m, const vessa9_codegen_types& types) {
    llvm::LLVMContext& c = m.getContext();
    llvm::Function* f = llvm::Function::Create(llvm::FunctionType::get(types.protean_, false),
                                               llvm::Function::ExternalLinkage, "vessa9_test_entry", m);
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(c, "entry", f));
    b.CreateRet(llvm::ConstantInt::get(types.protean_, answer));
  };
}

// i64 vessa9_test_long(i64 x): x plus 1000, added one at a time through a
// volatile global, so that the function's code spans more than a page.
void defineLong(llvm::Module& m, const vessa9_codegen_types& types) {
  llvm::LLVMContext& c = m.getContext();
  auto* cell = new llvm::GlobalVariable(m, types.protean_, false, llvm::GlobalValue::InternalLinkage,
                                        llvm::ConstantInt::get(types.protean_, 0), "vessa9_test_cell");
  llvm::Function* f = llvm::Function::Create(llvm::FunctionType::get(types.protean_, {types.protean_}, false),
                                             llvm::Function::ExternalLinkage, "vessa9_test_long", m);
  llvm::IRBuilder<> b(llvm::BasicBlock::Create(c, "entry", f));
  llvm::Value* x = f->getArg(0);
  for (int i = 0; i < 1000; ++i) {
    b.CreateStore(x, cell, true);
    x = b.CreateAdd(b.CreateLoad(types.protean_, cell, true), llvm::ConstantInt::get(types.protean_, 1));
  }
  b.CreateRet(x);
}

template <class Function>
Function* lookupAs(Vessa9JIT& jit, llvm::orc::JITDylib& dylib, const char* name) {
  llvm::Expected<void*> address = jit.lookup(dylib, name);
  if (!address) {
    ADD_FAILURE() << name << ": " << llvm::toString(address.takeError());
    return nullptr;
  }
  return reinterpret_cast<Function*>(*address);
}

TEST(Vessa9JIT, CompiledCodeCallsTheRuntimeThroughItsDeclarations) {
  testRuntime();
  std::unique_ptr<Vessa9JIT> jit = createJIT(gCodeLock);
  ASSERT_NE(jit, nullptr);
  ASSERT_FALSE(jit->addModule(makeModule(*jit,
                                         [](llvm::Module& m, const vessa9_codegen_types& types) {
                                           defineGettag(m, types);
                                           defineTypeIndex(m, types);
                                         }),
                              jit->mainDylib()));

  auto* gettag = lookupAs<tag*(const char16_t*)>(*jit, jit->mainDylib(), "vessa9_test_gettag");
  auto* typeIndex = lookupAs<uint32_t(const tag*)>(*jit, jit->mainDylib(), "vessa9_test_type_index");
  ASSERT_NE(gettag, nullptr);
  ASSERT_NE(typeIndex, nullptr);
  tag* viaJit = gettag(u"Staticarray");
  EXPECT_EQ(viaJit, prim_gettag(u"staticarray"));
  EXPECT_NE(viaJit->type_index, 0u);
  EXPECT_EQ(typeIndex(viaJit), viaJit->type_index);
  EXPECT_EQ(gettag(u"jit test name"), prim_gettag(u"JIT TEST NAME"));
}

TEST(Vessa9JIT, EachLibraryResolvesItsOwnCopyOfAName) {
  testRuntime();
  std::unique_ptr<Vessa9JIT> jit = createJIT(gCodeLock);
  ASSERT_NE(jit, nullptr);
  llvm::Expected<llvm::orc::JITDylib&> first = jit->createDylib("first.bc");
  llvm::Expected<llvm::orc::JITDylib&> second = jit->createDylib("first.bc");
  ASSERT_TRUE(static_cast<bool>(first)) << llvm::toString(first.takeError());
  ASSERT_TRUE(static_cast<bool>(second)) << llvm::toString(second.takeError());
  ASSERT_NE(&*first, &*second);
  ASSERT_FALSE(jit->addModule(makeModule(*jit, defineEntry(1)), *first));
  ASSERT_FALSE(jit->addModule(makeModule(*jit, defineEntry(2)), *second));
  ASSERT_FALSE(jit->addModule(makeModule(*jit, defineEntry(3)), jit->mainDylib()));
  // A library of its own still sees the runtime's symbols.
  ASSERT_FALSE(jit->addModule(makeModule(*jit, defineGettag), *second));

  auto* one = lookupAs<int64_t()>(*jit, *first, "vessa9_test_entry");
  auto* two = lookupAs<int64_t()>(*jit, *second, "vessa9_test_entry");
  auto* three = lookupAs<int64_t()>(*jit, jit->mainDylib(), "vessa9_test_entry");
  auto* gettag = lookupAs<tag*(const char16_t*)>(*jit, *second, "vessa9_test_gettag");
  ASSERT_TRUE(one && two && three && gettag);
  EXPECT_EQ(one(), 1);
  EXPECT_EQ(two(), 2);
  EXPECT_EQ(three(), 3);
  EXPECT_EQ(gettag(u"pair"), prim_gettag(u"pair"));
  llvm::Expected<void*> elsewhere = jit->lookup(*first, "vessa9_test_gettag");
  EXPECT_FALSE(static_cast<bool>(elsewhere));
  if (!elsewhere) llvm::consumeError(elsewhere.takeError());
}

// The permissions of the process's mapping that holds the address, as
// /proc/self/maps spells them ("r-xp"), or empty when none does.
std::string permissionsAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    const size_t dash = range.find('-');
    if (at >= std::stoull(range.substr(0, dash), nullptr, 16) && at < std::stoull(range.substr(dash + 1), nullptr, 16))
      return permissions;
  }
  return "";
}

// Code is mapped executable and not writable; a removed library's code is
// unmapped and no longer counted, while code of the libraries that stay
// still runs; each round's library goes whole.
TEST(Vessa9JIT, ARemovedLibraryGivesItsCodeBack) {
  testRuntime();
  std::unique_ptr<Vessa9JIT> jit = createJIT(gCodeLock);
  ASSERT_NE(jit, nullptr);
  llvm::Expected<llvm::orc::JITDylib&> kept = jit->createDylib("kept.bc");
  ASSERT_TRUE(static_cast<bool>(kept)) << llvm::toString(kept.takeError());
  ASSERT_FALSE(jit->addModule(makeModule(*jit, defineEntry(-1)), *kept));
  auto* stays = lookupAs<int64_t()>(*jit, *kept, "vessa9_test_entry");
  ASSERT_NE(stays, nullptr);
  for (int64_t round = 0; round < 20; ++round) {
    llvm::Expected<llvm::orc::JITDylib&> dylib = jit->createDylib("removed.bc");
    ASSERT_TRUE(static_cast<bool>(dylib)) << llvm::toString(dylib.takeError());
    EXPECT_EQ(jit->liveDylibs(), 2u);
    ASSERT_FALSE(jit->addModule(makeModule(*jit, defineEntry(round)), *dylib));
    auto* entry = lookupAs<int64_t()>(*jit, *dylib, "vessa9_test_entry");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), round);
    EXPECT_EQ(permissionsAt(reinterpret_cast<void*>(entry)), "r-xp");
    llvm::Error removed = jit->removeDylib(*dylib);
    EXPECT_FALSE(static_cast<bool>(removed)) << llvm::toString(std::move(removed));
    EXPECT_EQ(jit->liveDylibs(), 1u);
    // The code's pages are gone; another thread of the process may map
    // memory of its own there at once, but never as this code.
    EXPECT_NE(permissionsAt(reinterpret_cast<void*>(entry)), "r-xp");
    EXPECT_EQ(stays(), -1);
  }
}

// Code spanning more than a page is executable and not writable on each of
// its pages, and goes whole with its library.
TEST(Vessa9JIT, CodeOfMoreThanAPageIsProtectedWhole) {
  testRuntime();
  std::unique_ptr<Vessa9JIT> jit = createJIT(gCodeLock);
  ASSERT_NE(jit, nullptr);
  llvm::Expected<llvm::orc::JITDylib&> dylib = jit->createDylib("long.bc");
  ASSERT_TRUE(static_cast<bool>(dylib)) << llvm::toString(dylib.takeError());
  ASSERT_FALSE(jit->addModule(makeModule(*jit, defineLong), *dylib));
  auto* run = lookupAs<int64_t(int64_t)>(*jit, *dylib, "vessa9_test_long");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run(5), 1005);
  const auto* code = reinterpret_cast<const char*>(run);
  for (size_t at : {size_t{0}, size_t{4096}}) EXPECT_EQ(permissionsAt(code + at), "r-xp") << at;
  llvm::Error removed = jit->removeDylib(*dylib);
  EXPECT_FALSE(static_cast<bool>(removed)) << llvm::toString(std::move(removed));
  for (size_t at : {size_t{0}, size_t{4096}}) EXPECT_EQ(permissionsAt(code + at), "") << at;
}

TEST(Vessa9JIT, TheCodeLockIsRecursive) {
  std::unique_ptr<Vessa9JIT> jit = createJIT(gCodeLock);
  ASSERT_NE(jit, nullptr);
  std::lock_guard<std::recursive_mutex> outer(jit->mutex());
  // Adding and looking up take the lock again on the same thread.
  ASSERT_FALSE(jit->addModule(makeModule(*jit, defineEntry(7)), jit->mainDylib()));
  auto* seven = lookupAs<int64_t()>(*jit, jit->mainDylib(), "vessa9_test_entry");
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven(), 7);
}

}  // namespace
