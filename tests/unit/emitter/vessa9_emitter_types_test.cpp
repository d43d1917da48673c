// Type and trait definitions as records, and modules written as object
// files: the symbols, flags and member order a loader reads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Host.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "runtime/codegen/vessa9_compiled_records.h"
#include "tests/unit/emitter/emitter_test_support.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

// These tests compile short sources with emitSource, then check what comes out at two levels.
// Record tests look up a constant in the LLVM module with recordOf and read its fields by position
// through intField and textField, so a change in field order breaks them. Record symbols are
// looked up in lower case, while names stored as text and the symbols of data and import arrays
// keep the case of the source. Output tests write the module to a temporary folder with a machine
// from hostMachine; one links the object and reads the same records through the runtime's structs.
llvm::ConstantStruct* recordOf(const EmittedModule& m, const std::string& name) {
  llvm::GlobalVariable* g = m.module->getNamedGlobal(name);
  if (!g) return nullptr;
  // The global must have an initializer, as getInitializer asserts one. A record whose fields are
  // all zero is folded by LLVM into a zero aggregate, which is no ConstantStruct, so it comes back
  // as null just like a missing name.
  return llvm::dyn_cast<llvm::ConstantStruct>(g->getInitializer());
}

uint64_t intField(llvm::ConstantStruct* s, unsigned i) {
  // The cast asserts an integer field, so a pointer field must be read through getOperand instead.
  // The value is zero-extended, which keeps a set top bit from turning into a large number.
  return llvm::cast<llvm::ConstantInt>(s->getOperand(i))->getZExtValue();
}

// The UTF-16 text a record field points at, as ASCII.
std::string textField(llvm::Constant* field) {
  // A null pointer field is no global, so it reads as empty text. Callers that must tell null from
  // empty test isNullValue themselves.
  auto* g = llvm::dyn_cast<llvm::GlobalVariable>(field->stripPointerCasts());
  if (!g) return "";
  auto* data = llvm::dyn_cast<llvm::ConstantDataSequential>(g->getInitializer());
  std::string out;
  // Stops at the first zero unit, so the terminator is left out. Text made of zeros alone is
  // folded into a zero aggregate, which leaves data null and the loop unentered. Each unit is cut
  // to one char, so only ASCII compares correctly.
  for (unsigned i = 0; data && i < data->getNumElements() && data->getElementAsInteger(i); ++i)
    out += static_cast<char>(data->getElementAsInteger(i));
  return out;
}

// The expected numbers are sums of bits: 1 for a require clause, 2 for a thread, 4 for a type that
// is no thread and defines no oncreate. So needy is 4 + 1 = 5 and needyThread is 2 + 1 = 3. A
// thread has no 4 whether or not it defines onCreate.
TEST(TypeRecords, FlagsFollowThreadOnCreateAndRequirements) {
  struct Case {
    const char* source;
    const char* symbol;
    uint64_t flags;
  } cases[] = {
      {"define Plain => type { public a() => 1 }", "type.plain", 4},
      {"define made => type { public oncreate() => self }", "type.made", 0},
      {"define worker => thread { public a() => 1 }", "type.worker", 2},
      {"define worker2 => thread { public onCreate() => self }", "type.worker2", 2},
      {"define needy => type { require b() }", "type.needy", 5},
      {"define needyThread => thread { require b() }", "type.needythread", 3},
  };
  for (const Case& c : cases) {
    EmittedModule m = emitSource(c.source);
    ASSERT_EQ(m.notices, "") << c.source;
    ASSERT_EQ(m.verifierReport, "") << c.source;
    llvm::ConstantStruct* record = recordOf(m, c.symbol);
    ASSERT_NE(record, nullptr) << c.symbol;
    EXPECT_EQ(intField(record, 3), c.flags) << c.source;
    llvm::GlobalVariable* g = m.module->getNamedGlobal(c.symbol);
    // External linkage is what lets a lookup by symbol name find the record once the module is
    // linked and loaded.
    EXPECT_EQ(g->getLinkage(), llvm::GlobalValue::ExternalLinkage);
    EXPECT_TRUE(g->isConstant());
  }
}

// The source gives the order b, Zed, apple, plain, but the array holds Zed, apple, b, plain: byte
// order puts capital Z (0x5A) before the small letters (0x61 and up). Sorting without regard to
// case would move Zed to the end and fail here.
TEST(TypeRecords, DataMembersInByteOrderWithAccessAndTypes) {
  EmittedModule m = emitSource(
      "define Holder => type {\n"
      "  data public b::integer = 1, protected Zed::any, private apple = 'x', plain\n"
      "}\n");
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  llvm::ConstantStruct* record = recordOf(m, "type.holder");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(textField(record->getOperand(0)), "Holder");
  EXPECT_TRUE(record->getOperand(1)->isNullValue());  // no parent
  EXPECT_TRUE(record->getOperand(2)->isNullValue());  // no trait clause
  EXPECT_EQ(intField(record, 4), 4u);
  EXPECT_TRUE(record->getOperand(6)->isNullValue());
  llvm::GlobalVariable* data = m.module->getNamedGlobal("type.Holder.data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->getLinkage(), llvm::GlobalValue::InternalLinkage);
  auto* entries = llvm::cast<llvm::ConstantArray>(data->getInitializer());
  struct Expected {
    const char* name;
    const char* type;
    bool hasDefault;
    // 12 is public, 13 protected, 14 private and 0 a member written without an access word. The
    // constant-default flag is added on top, so a test for access has to mask it off first.
    uint64_t access;
  } expected[] = {{"Zed", "", false, 13},
                  {"apple", "", true, 14 | compiled_data_flag_constant_default},
                  {"b", "integer", true, 12 | compiled_data_flag_constant_default},
                  {"plain", "", false, 0}};
  ASSERT_EQ(entries->getNumOperands(), 4u);
  for (unsigned i = 0; i < 4; ++i) {
    auto* e = llvm::cast<llvm::ConstantStruct>(entries->getOperand(i));
    EXPECT_EQ(textField(e->getOperand(0)), expected[i].name);
    // Zed is declared as any and yet expects empty text, the same as a member with no type at all.
    EXPECT_EQ(textField(e->getOperand(1)), expected[i].type) << expected[i].name;
    // The third field is set whenever a default is written, also for a literal one; the flag in
    // the fourth field only adds that the default is constant.
    EXPECT_EQ(!e->getOperand(2)->isNullValue(), expected[i].hasDefault) << expected[i].name;
    EXPECT_EQ(intField(e, 3), expected[i].access) << expected[i].name;
  }
}

TEST(TypeRecords, OnlyLiteralDefaultsAreMarkedConstant) {
  EmittedModule m = emitSource(
      "define Marks => type {\n"
      "  data a = 12345678901234567890, b = 'x', c = 1.5, d = true, e = null, f = void, g = 1 + 2, h = array(), i\n"
      "}\n");
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  llvm::GlobalVariable* data = m.module->getNamedGlobal("type.Marks.data");
  ASSERT_NE(data, nullptr);
  auto* entries = llvm::cast<llvm::ConstantArray>(data->getInitializer());
  // One entry for each of a to i. Numbers, strings, true, null and void count as constant; 1 + 2
  // does not, although its operands are literals, nor does the array() call. The last member has
  // no default, so it has no flag either. The names are already in byte order, so index and source
  // position agree.
  const bool constant[] = {true, true, true, true, true, true, false, false, false};
  ASSERT_EQ(entries->getNumOperands(), 9u);
  for (unsigned i = 0; i < 9; ++i) {
    auto* e = llvm::cast<llvm::ConstantStruct>(entries->getOperand(i));
    EXPECT_EQ((intField(e, 3) & compiled_data_flag_constant_default) != 0, constant[i]) << i;
  }
}

// The type has an inline trait clause, which becomes a trait record of its own named after the
// type with $$trait. in front. Parent and trait are held in the type record as text with the
// source's case, while the trait's symbol is in lower case.
TEST(TypeRecords, NoDataMeansNoArrayAndParentTraitNamesAsWritten) {
  EmittedModule m = emitSource(
      "define Base => type { public a() => 1 }\n"
      "define genForEach => type { parent Base\n trait { import trait_x }\n public b() => 2 }\n");
  ASSERT_EQ(m.notices, "");
  ASSERT_EQ(m.verifierReport, "");
  llvm::ConstantStruct* record = recordOf(m, "type.genforeach");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(textField(record->getOperand(1)), "Base");
  EXPECT_EQ(textField(record->getOperand(2)), "$$trait.genForEach");
  EXPECT_EQ(intField(record, 4), 0u);
  EXPECT_TRUE(record->getOperand(5)->isNullValue());
  // Without data members the count is 0, the pointer is null and no empty array is emitted, so a
  // reader must go by the count before following the pointer.
  EXPECT_EQ(m.module->getNamedGlobal("type.genForEach.data"), nullptr);
  EXPECT_NE(recordOf(m, "trait.$$trait.genforeach"), nullptr);
  // Methods of a type are records of their own, owned by the type.
  EXPECT_NE(m.module->getNamedGlobal("method.genforeach.b"), nullptr);
}

TEST(TraitRecords, ImportArrayKeepsCaseAndEndsInNull) {
  struct Case {
    const char* source;
    const char* record;
    const char* imports;
    std::vector<std::string> names;
  } cases[] = {
      {"define trait_close => trait { provide close() => 1 }", "trait.trait_close", "trait.trait_close.imports", {}},
      {"define trait_forEach => trait { import trait_decompose_assignment\n require forEach() }", "trait.trait_foreach",
       "trait.trait_forEach.imports", {"trait_decompose_assignment"}},
      {"define Two => trait { import a, b }", "trait.two", "trait.Two.imports", {"a", "b"}},
  };
  for (const Case& c : cases) {
    EmittedModule m = emitSource(c.source);
    ASSERT_EQ(m.notices, "") << c.source;
    ASSERT_EQ(m.verifierReport, "") << c.source;
    llvm::ConstantStruct* record = recordOf(m, c.record);
    ASSERT_NE(record, nullptr) << c.record;
    llvm::GlobalVariable* imports = m.module->getNamedGlobal(c.imports);
    // A trait that imports nothing has a null field instead of an array holding only the null end,
    // so a loader has to test the pointer before walking it.
    if (c.names.empty()) {
      EXPECT_TRUE(record->getOperand(1)->isNullValue());
      EXPECT_EQ(imports, nullptr);
      continue;
    }
    ASSERT_NE(imports, nullptr) << c.imports;
    EXPECT_EQ(imports->getLinkage(), llvm::GlobalValue::InternalLinkage);
    auto* array = llvm::cast<llvm::ConstantArray>(imports->getInitializer());
    // One slot more than there are names: the import of a and b gives three elements, the last of
    // them null. No count is compared here, so that null is what ends the walk.
    ASSERT_EQ(array->getNumOperands(), c.names.size() + 1);
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(textField(array->getOperand(i)), c.names[i]);
    EXPECT_TRUE(array->getOperand(c.names.size())->isNullValue());
  }
}

// Both require and provide yield a method record under the trait's name. What tells them apart is
// the fifth field, null for the requirement and set for the method with code.
TEST(TraitRecords, RequirementHasNoBody) {
  EmittedModule m = emitSource("define trait_forEach => trait { require forEach()\n provide each() => 1 }");
  ASSERT_EQ(m.notices, "");
  llvm::ConstantStruct* required = recordOf(m, "method.trait_foreach.foreach");
  ASSERT_NE(required, nullptr);
  EXPECT_TRUE(required->getOperand(4)->isNullValue());
  llvm::ConstantStruct* provided = recordOf(m, "method.trait_foreach.each");
  ASSERT_NE(provided, nullptr);
  EXPECT_FALSE(provided->getOperand(4)->isNullValue());
}

// The native target has to be registered before lookupTarget can find it, and its assembly printer
// before a module can be written as text or object. The result is null when no target matches the
// host's triple, so callers assert on it. The caller picks the relocation model because the tests
// need both an accepted and a refused one.
std::unique_ptr<llvm::TargetMachine> hostMachine(llvm::Reloc::Model model) {
  llvm::InitializeNativeTarget();
  llvm::InitializeNativeTargetAsmPrinter();
  std::string triple = llvm::sys::getDefaultTargetTriple();
  std::string error;
  const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple, error);
  if (!target) return nullptr;
  return std::unique_ptr<llvm::TargetMachine>(
      target->createTargetMachine(triple, "generic", "", llvm::TargetOptions(), model));
}

// Gives each test a fresh folder of its own and removes it with everything inside afterwards, so
// tests can count the files left in it.
class ModuleOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so this must be a writable array and
    // dir is copied from it only after the call.
    char pattern[] = "/tmp/vessa9_output_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { llvm::sys::fs::remove_directories(dir); }
  std::string dir;
};

// The suffix is added unless the path already ends in the one for the wanted kind. A suffix of the
// other kind is kept and extended, so out.o asked for as assembly becomes out.o.s.
TEST_F(ModuleOutput, PathSuffixIgnoresCase) {
  EXPECT_EQ(vessa9_emitter::outputPathFor("out.S", true), "out.S");
  EXPECT_EQ(vessa9_emitter::outputPathFor("out.o", true), "out.o.s");
  EXPECT_EQ(vessa9_emitter::outputPathFor("out", true), "out.s");
  EXPECT_EQ(vessa9_emitter::outputPathFor("out.O", false), "out.O");
  EXPECT_EQ(vessa9_emitter::outputPathFor("out.s", false), "out.s.o");
}

TEST_F(ModuleOutput, ObjectLinksIntoASharedModuleExportingTheRecords) {
  EmittedModule m = emitSource(
      "define point => type {\n data public x = 0, public y = 0\n public total() => .x + .y\n}\n"
      "define loud => trait { provide shout() => 1 }\n");
  ASSERT_EQ(m.notices, "");
  // A shared module is loaded at an address not known beforehand, so the object needs
  // position-independent code.
  auto machine = hostMachine(llvm::Reloc::PIC_);
  ASSERT_NE(machine, nullptr);
  // An older file of the name is replaced whole.
  { std::ofstream(dir + "/mod.o") << "stale"; }
  ASSERT_EQ(vessa9_emitter::emitAssemblyOrObject(*m.module, false, dir + "/mod", *machine), "");
  std::string command = "cc -shared -o " + dir + "/mod.so " + dir + "/mod.o";
  ASSERT_EQ(std::system(command.c_str()), 0);
  void* handle = dlopen((dir + "/mod.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // The emitted bytes are read straight through the runtime's struct, with no conversion between.
  // This holds the emitter's field order and sizes to the header: changing one without the other
  // shows up in the checks below.
  auto* type = static_cast<const compiled_type_rep*>(dlsym(handle, "type.point"));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(std::u16string(type->name), u"point");
  EXPECT_EQ(type->flags, 4);
  ASSERT_EQ(type->data_count, 2);
  EXPECT_EQ(std::u16string(type->data[0].name), u"x");
  EXPECT_EQ(type->data[1].access, compiled_data_access_public | compiled_data_flag_constant_default);
  EXPECT_NE(type->data[0].initialiser, nullptr);
  auto* trait = static_cast<const compiled_trait_rep*>(dlsym(handle, "trait.loud"));
  ASSERT_NE(trait, nullptr);
  EXPECT_EQ(std::u16string(trait->name), u"loud");
  auto* method = static_cast<const compiled_method_rep*>(dlsym(handle, "method.point.total"));
  ASSERT_NE(method, nullptr);
  EXPECT_NE(method->body, nullptr);
  // Module-internal arrays are not exported.
  EXPECT_EQ(dlsym(handle, "type.point.data"), nullptr);
  // The records live in the mapped module, so type, trait and method must not be used after this.
  dlclose(handle);
}

// Covers both sides of writing: a good path is used as given, and two refused writes return a
// message without changing what was in the folder.
TEST_F(ModuleOutput, AssemblyKeepsItsNameAndFailuresLeaveTheOldFile) {
  EmittedModule m = emitSource("define two => 2\n");
  ASSERT_EQ(m.notices, "");
  auto machine = hostMachine(llvm::Reloc::PIC_);
  ASSERT_NE(machine, nullptr);
  ASSERT_EQ(vessa9_emitter::emitAssemblyOrObject(*m.module, true, dir + "/out.S", *machine), "");
  std::ifstream written(dir + "/out.S");
  std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("method.two"), std::string::npos);

  // A folder that does not exist: the error comes back and nothing is left.
  EXPECT_NE(vessa9_emitter::emitAssemblyOrObject(*m.module, true, dir + "/none/out", *machine), "");
  // Code fixed to one address is refused before anything is written.
  auto fixed = hostMachine(llvm::Reloc::Static);
  ASSERT_NE(fixed, nullptr);
  { std::ofstream(dir + "/keep.o") << "old"; }
  EXPECT_NE(vessa9_emitter::emitAssemblyOrObject(*m.module, false, dir + "/keep.o", *fixed), "");
  std::ifstream kept(dir + "/keep.o");
  std::string old((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(old, "old");
  std::error_code e;
  size_t entries = 0;
  // The iterator's error code also ends the loop, and a listing that fails early gives a count
  // below 2, so the check cannot pass by accident. A none folder created by the failed write would
  // raise the count too.
  for (llvm::sys::fs::directory_iterator it(dir, e), end; it != end && !e; it.increment(e)) ++entries;
  EXPECT_EQ(entries, 2u);  // out.S and keep.o, no temporary left behind
}

}  // namespace
