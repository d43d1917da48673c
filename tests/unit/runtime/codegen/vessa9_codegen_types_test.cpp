// The record types and entry-point declarations generated code is built
// against: their layout beside the C++ records, and building into modules
// that already hold some of them.
#include "runtime/codegen/vessa9_codegen_types.h"

#include <gtest/gtest.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/codegen/vessa9_jit.h"

namespace {

// The layout of the host, for which the JIT compiles.
const llvm::DataLayout& hostLayout() {
  // Built once, since it takes a whole JIT to learn the layout. The layout is copied out before
  // that JIT is destroyed. If none can be made, the empty layout is returned, and the layout test
  // checks for that first.
  static const llvm::DataLayout layout = [] {
    static std::recursive_mutex codeLock;
    std::unique_ptr<Vessa9JIT> jit = createJIT(codeLock);
    return jit ? jit->dataLayout() : llvm::DataLayout("");
  }();
  return layout;
}

// verifyModule answers true for a broken module, so an empty string means that the module is
// valid; otherwise the text shows up in the failed comparison.
std::string verifierReport(const llvm::Module& m) {
  std::string report;
  llvm::raw_string_ostream out(report);
  return llvm::verifyModule(m, &out) ? report : std::string();
}

// Counts the plain name and its variants ending in .0 to .3. A result of 1 means that no second
// type of that name was created beside the first.
size_t namedTypeCount(llvm::LLVMContext& c, const char* name) {
  size_t n = llvm::StructType::getTypeByName(c, name) != nullptr;
  // LLVM renames a clashing type by appending a number.
  for (int i = 0; i < 4; ++i)
    n += llvm::StructType::getTypeByName(c, std::string(name) + "." + std::to_string(i)) != nullptr;
  return n;
}

TEST(CodegenTypes, EveryNamedTypeAndDeclarationVerifies) {
  llvm::LLVMContext c;
  llvm::Module m("vessa9", c);
  vessa9_codegen_types types;
  // The checks below follow the pointers that build fills in, so the test stops here if it fails.
  ASSERT_TRUE(types.build(m));
  EXPECT_EQ(verifierReport(m), "");

  for (const RecordDesc& r : kRecordDescs) {
    ASSERT_NE(types.record(r.id), nullptr) << r.llvmName;
    EXPECT_EQ(types.record(r.id)->getName(), r.llvmName);
    EXPECT_FALSE(types.record(r.id)->isOpaque()) << r.llvmName;
  }
  EXPECT_EQ(types.protean_->getBitWidth(), 64u);
  EXPECT_EQ(types.vessa9_func_->getNumParams(), 1u);
  EXPECT_TRUE(types.vessa9_func_->getReturnType()->isPointerTy());

  // The entry-point table is included with a macro that turns each row into checks and counts it.
  // The count then shows that the module holds no function beyond those rows.
  size_t declared = 0;
#define VESSA_ENTRY_POINT(name, signature, flags)          \
  ++declared;                                              \
  ASSERT_NE(types.name##_, nullptr) << #name;              \
  EXPECT_EQ(m.getFunction(#name), types.name##_) << #name; \
  EXPECT_TRUE(types.name##_->isDeclaration()) << #name;
#include "runtime/codegen/vessa9_entry_points.def"
  EXPECT_EQ(m.size(), declared);
  EXPECT_TRUE(types.printf_->isVarArg());
  EXPECT_EQ(types.prim_gettag_->getFunctionType(),
            llvm::FunctionType::get(llvm::PointerType::getUnqual(c), {llvm::PointerType::getUnqual(c)}, false));
  EXPECT_EQ(types.prim_safe_math_op_->getFunctionType()->getParamType(1), llvm::Type::getInt8Ty(c));
}

// Generated code reaches into C++ records by field number, so a field added or moved on one side
// only would make it read the wrong bytes. This compares the offset of each described field with
// the C++ one.
TEST(CodegenTypes, RecordLayoutsAreTheCppRecords) {
  const llvm::DataLayout& dl = hostLayout();
  ASSERT_FALSE(dl.getStringRepresentation().empty()) << "no JIT for the host";
  llvm::LLVMContext c;
  llvm::Module m("vessa9", c);
  // Set before the types are built, so the module and the offsets checked here use the same
  // layout.
  m.setDataLayout(dl);
  vessa9_codegen_types types;
  ASSERT_TRUE(types.build(m));

  for (const RecordDesc& r : kRecordDescs) {
    llvm::StructType* t = types.record(r.id);
    const llvm::StructLayout* layout = dl.getStructLayout(t);
    std::span<const FieldDesc> fields = recordFields(r.id);
    ASSERT_EQ(t->getNumElements(), fields.size()) << r.llvmName;
    for (unsigned i = 0; i < fields.size(); ++i)
      EXPECT_EQ(layout->getElementOffset(i), fields[i].offset) << r.llvmName << "." << fields[i].member;
    // A record described whole must match the C++ size and alignment exactly, because generated
    // code may allocate it or step over it. The others need only fit inside the C++ record.
    if (r.extent == RecordExtent::whole) {
      EXPECT_EQ(dl.getTypeAllocSize(t), r.cppSize) << r.llvmName;
      EXPECT_EQ(dl.getABITypeAlign(t).value(), r.cppAlign) << r.llvmName;
    } else {
      EXPECT_LE(layout->getSizeInBytes(), r.cppSize) << r.llvmName;
    }
  }
  // The fields generated code addresses, by the numbers GEPs use.
  const llvm::StructLayout* thread = dl.getStructLayout(types.vessa_thread_);
  EXPECT_EQ(thread->getElementOffset(fieldNumber(FieldId::vessa_thread_call_tag)), offsetof(vessa_thread, call_tag));
  const llvm::StructLayout* capture = dl.getStructLayout(types.capture_);
  // The word struct is needed because the local variable capture hides the type of that name; the
  // same goes for type below.
  EXPECT_EQ(capture->getElementOffset(fieldNumber(FieldId::capture_stack_top)), offsetof(struct capture, stack_top));
  const llvm::StructLayout* type = dl.getStructLayout(types.type_);
  EXPECT_EQ(type->getElementOffset(fieldNumber(FieldId::type_dispatcher)), offsetof(struct type, dispatcher));
}

TEST(CodegenTypes, BuildingAgainKeepsTypesAndDeclarations) {
  llvm::LLVMContext c;
  llvm::Module m("vessa9", c);
  vessa9_codegen_types first;
  ASSERT_TRUE(first.build(m));
  size_t functions = m.size();

  // A fresh object has no memory of the first build, so it can only find the types through the
  // context and the declarations through the module.
  vessa9_codegen_types second;
  ASSERT_TRUE(second.build(m));
  EXPECT_EQ(m.size(), functions);
  for (const RecordDesc& r : kRecordDescs) {
    EXPECT_EQ(second.record(r.id), first.record(r.id)) << r.llvmName;
    EXPECT_EQ(namedTypeCount(c, r.llvmName), 1u) << r.llvmName;
  }
#define VESSA_ENTRY_POINT(name, signature, flags) EXPECT_EQ(second.name##_, first.name##_) << #name;
#include "runtime/codegen/vessa9_entry_points.def"

  // A second module in the same context shares the types and gets
  // declarations of its own.
  llvm::Module other("other", c);
  vessa9_codegen_types third;
  ASSERT_TRUE(third.build(other));
  EXPECT_EQ(third.capture_, first.capture_);
  // Types belong to the context and are shared, whereas a function belongs to one module: calling
  // the first module's declaration from the second would not verify.
  EXPECT_NE(third.prim_gettag_, first.prim_gettag_);
  EXPECT_EQ(third.prim_gettag_->getParent(), &other);
  EXPECT_EQ(verifierReport(m), "");
  EXPECT_EQ(verifierReport(other), "");
}

TEST(CodegenTypes, ADeclarationTheModuleHoldsIsKept) {
  llvm::LLVMContext c;
  llvm::Module m("vessa9", c);
  llvm::Type* ptr = llvm::PointerType::getUnqual(c);
  llvm::Function* held = llvm::Function::Create(llvm::FunctionType::get(ptr, {ptr}, false),
                                                llvm::Function::ExternalLinkage, "prim_gettag", m);
  // Serves as a mark: if build replaced the function with a new declaration, the attribute would
  // be gone.
  held->addFnAttr(llvm::Attribute::NoUnwind);

  vessa9_codegen_types types;
  ASSERT_TRUE(types.build(m));
  EXPECT_EQ(types.prim_gettag_, held);
  EXPECT_TRUE(types.prim_gettag_->hasFnAttribute(llvm::Attribute::NoUnwind));
  // On a name clash LLVM adds a suffix, so this looks for a second declaration made beside the
  // held one.
  EXPECT_EQ(m.getFunction("prim_gettag.1"), nullptr);
  EXPECT_EQ(verifierReport(m), "");
}

TEST(CodegenTypes, AModuleReadFromBitcodeKeepsItsTypes) {
  // Declared outside the block because the context that wrote the module is destroyed at its end.
  // The bytes are all that carries over, as when a compiled module is loaded later.
  llvm::SmallVector<char, 0> bitcode;
  {
    llvm::LLVMContext c;
    llvm::Module m("compiled", c);
    vessa9_codegen_types types;
    ASSERT_TRUE(types.build(m));
    // A module carries the types its globals use.
    new llvm::GlobalVariable(m, types.tag_, true, llvm::GlobalValue::ExternalLinkage,
                             llvm::Constant::getNullValue(types.tag_), "tag.global");
    new llvm::GlobalVariable(m, types.compiled_method_rep_, true, llvm::GlobalValue::ExternalLinkage,
                             llvm::Constant::getNullValue(types.compiled_method_rep_), "method.example");
    llvm::raw_svector_ostream out(bitcode);
    llvm::WriteBitcodeToFile(m, out);
  }

  llvm::LLVMContext c;
  auto read =
      llvm::parseBitcodeFile(llvm::MemoryBufferRef(llvm::StringRef(bitcode.data(), bitcode.size()), "compiled"), c);
  ASSERT_TRUE(static_cast<bool>(read)) << llvm::toString(read.takeError());
  llvm::Module& m = **read;
  // Both types are taken before build runs, so the comparison below shows that build adopted what
  // the bitcode brought in and did not make types of its own.
  llvm::Type* heldTag = m.getGlobalVariable("tag.global")->getValueType();
  llvm::Type* heldMethod = m.getGlobalVariable("method.example")->getValueType();

  vessa9_codegen_types types;
  ASSERT_TRUE(types.build(m));
  EXPECT_EQ(types.tag_, heldTag);
  EXPECT_EQ(types.compiled_method_rep_, heldMethod);
  for (const RecordDesc& r : kRecordDescs) EXPECT_EQ(namedTypeCount(c, r.llvmName), 1u) << r.llvmName;
  EXPECT_EQ(verifierReport(m), "");
}

// One i8 field cannot stand for a capture. Adopting it would give wrong offsets, and creating a
// renamed type beside it would leave two captures in the context, so build has to answer false.
TEST(CodegenTypes, ATypeOfTheSameNameAndAnotherLayoutIsRefused) {
  llvm::LLVMContext c;
  llvm::Module m("vessa9", c);
  llvm::StructType::create(c, {llvm::Type::getInt8Ty(c)}, "struct.capture");
  vessa9_codegen_types types;
  EXPECT_FALSE(types.build(m));
}

TEST(EntryPoints, DeclaredOnlyAndPlatformRows) {
  std::vector<std::string> declaredOnly, platform;
// Ordinary rows expand to nothing, so only the two special kinds are collected, in the order in
// which the table lists them.
#define VESSA_ENTRY_POINT(name, signature, flags)
#define VESSA_DECLARED_ONLY_ENTRY_POINT(name, signature, flags) declaredOnly.push_back(#name);
#define VESSA_PLATFORM_ENTRY_POINT(name, signature, flags) platform.push_back(#name);
#include "runtime/codegen/vessa9_entry_points.def"
  EXPECT_EQ(declaredOnly, (std::vector<std::string>{"prim_parent", "llvm_gc_allocate", "prim_interpreter_bridge"}));
  EXPECT_EQ(platform, std::vector<std::string>{"printf"});
}

TEST(EntryPoints, FlagsSayWhatACallMayDo) {
  std::map<std::string, int> flagsOf;
// Stores the flags of each row under the entry point's name. The values are bits: prim_dispatch
// has both, and prim_debug_stop shows that running script can be marked without allocating.
#define VESSA_ENTRY_POINT(name, signature, flags) flagsOf[#name] = (flags);
#include "runtime/codegen/vessa9_entry_points.def"
  EXPECT_EQ(flagsOf["prim_gettag"], 0);
  EXPECT_EQ(flagsOf["prim_alloc_capture"], entry_point_allocates);
  EXPECT_EQ(flagsOf["prim_dispatch"], entry_point_allocates | entry_point_runs_script);
  EXPECT_EQ(flagsOf["prim_debug_stop"], entry_point_runs_script);
}

}  // namespace
