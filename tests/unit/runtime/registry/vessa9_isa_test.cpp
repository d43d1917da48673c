// Type tests and truth values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/types/bi_trait.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/text/vessa9_text.h"
#include "tests/unit/runtime/registry_fixture.h"

namespace {

// Checks how prim_isa measures the distance from a value to a type or trait name, and how
// vessa_truth and prim_asboolean judge values. The tests build small type families with makeType
// and registeredTrait, make instances with prim_ascopy_name, and run them through tables of value
// and expected result. A TestThread supplies the slot that the allocating calls take, so it is
// created before the first instance.
protean tagWord(const char16_t* name) { return object_word(T(name)); }

// Makes a trait that has only imports and registers it under the given name, so that tag words can
// find it. The imports must exist already, which is why the base trait is built before the one
// that imports it.
trait* registeredTrait(const char16_t* name, std::vector<trait*> imports = {}) {
  int32_t code = 0;
  std::u16string message;
  trait* t = vessa9_make_trait(nullptr, imports, {}, {}, &code, &message);
  EXPECT_NE(t, nullptr);
  EXPECT_EQ(prim_registertype(T(name), &t->hdr), 0);
  return t;
}

TEST(Isa, Distances) {
  TestThread thread;
  trait* base = registeredTrait(u"isa base trait");
  trait* own = registeredTrait(u"isa own trait", {base});
  struct type* parent = makeType(u"isa parent");
  struct type* child = makeType(u"isa child", parent->name);
  const char16_t* message = nullptr;
  // The trait goes on the parent alone, so a match from the child has to come through inheritance.
  ASSERT_EQ(vessa9_set_trait(parent, own, &message), 0);
  protean instance = prim_ascopy_name(thread.slot(), child->name);
  struct type* arrayKid = makeType(u"isa array kid", array_tag);
  protean arrayInstance = prim_ascopy_name(thread.slot(), arrayKid->name);

  struct Case {
    const char* what;
    protean value;
    protean name;
    // 0 means no match, and a smaller number is a closer one. The type itself counts 1 and its own
    // trait 2, and a step up to the parent adds 2: the child reaches its parent at 1 + 2 = 3 and
    // the parent's trait at 2 + 2 = 4. A trait's import is as near as the trait itself.
    int32_t distance;
  } cases[] = {
      {"5 is an integer", vessa_box_int(5), tagWord(u"integer"), 1},
      {"5 is not a null", vessa_box_int(5), tagWord(u"null"), 0},
      {"a decimal", vessa_box_decimal(1.5), tagWord(u"decimal"), 1},
      {"own type", instance, object_word(child->name), 1},
      {"parent", instance, object_word(parent->name), 3},
      {"parent's trait", instance, tagWord(u"isa own trait"), 4},
      {"import of the parent's trait", instance, tagWord(u"isa base trait"), 4},
      {"the parent's own trait from the parent", prim_ascopy_name(thread.slot(), parent->name),
       tagWord(u"isa own trait"), 2},
      {"user type derived from array", arrayInstance, tagWord(u"array"), 3},
      {"void is a void", object_word(global_void_proto), tagWord(u"void"), 1},
      {"null is not a void", object_word(global_null_proto), tagWord(u"void"), 0},
      {"null is a null", object_word(global_null_proto), tagWord(u"null"), 1},
      {"a string is not a null", prim_ascopy_name(thread.slot(), string_tag), tagWord(u"null"), 0},
      {"against an integer", vessa_box_int(5), vessa_box_int(1), 0},
      {"against a pair", vessa_box_int(5), prim_ascopy_name(thread.slot(), pair_tag), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(prim_isa(c.value, c.name), c.distance) << c.what;
}

TEST(Isa, StringNamesAreInterned) {
  TestThread thread;
  protean name = prim_ascopy_name(thread.slot(), string_tag);
  as_object<vessa_string>(name)->text.appendC("no type has this name yet");
  EXPECT_EQ(prim_isa(vessa_box_int(1), name), 0);
  const int32_t text[] = {'n', 'o', ' ', 't', 'y', 'p', 'e', ' ', 'h', 'a', 's', ' ', 't', 'h', 'i', 's', ' ',
                          'n', 'a', 'm', 'e', ' ', 'y', 'e', 't', 0};
  // The failed test above has left a tag for its text behind. The array ends in 0 because the
  // lookup is given no length.
  EXPECT_NE(prim_tag_exists_u32(text), nullptr);
  protean integerName = prim_ascopy_name(thread.slot(), string_tag);
  as_object<vessa_string>(integerName)->text.appendC("Integer");
  EXPECT_EQ(prim_isa(vessa_box_int(1), integerName), 1);
}

TEST(Truth, Table) {
  TestThread thread;
  protean empty = prim_ascopy_name(thread.slot(), string_tag);
  protean full = prim_ascopy_name(thread.slot(), string_tag);
  as_object<vessa_string>(full)->text.appendC("x");
  // A copy of the integer prototype is a heap object with value 0, which must be as false as the
  // boxed 0.
  protean zeroHeap = prim_ascopy_name(thread.slot(), integer_tag);
  protean bigHeap = MakeIntProtean(thread.slot(), int64_t(1) << 60);
  struct Case {
    const char* what;
    protean value;
    bool truth;
  } cases[] = {
      {"true", object_word(global_true_proto), true},
      {"false", object_word(global_false_proto), false},
      {"null", object_word(global_null_proto), false},
      {"void", object_word(global_void_proto), false},
      {"empty string", empty, false},
      {"string", full, true},
      {"empty bytes", prim_ascopy_name(thread.slot(), bytes_tag), true},
      {"empty staticarray", object_word(prim_alloc_staticarray(thread.slot(), 0)), true},
      {"empty array", prim_ascopy_name(thread.slot(), array_tag), true},
      {"a tag", tagWord(u"anything"), true},
      {"integer 0", vessa_box_int(0), false},
      {"integer -1", vessa_box_int(-1), true},
      {"heap integer 0", zeroHeap, false},
      {"heap integer", bigHeap, true},
      {"0.0", vessa_box_decimal(0.0), false},
      {"-0.0", vessa_box_decimal(-0.0), false},
      {"NaN", vessa_box_decimal(std::nan("")), true},
      {"0.5", vessa_box_decimal(0.5), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vessa_truth(c.value), c.truth) << c.what;
    // The result is compared by pointer: it must be one of the two global boolean prototypes, not
    // a new object.
    EXPECT_EQ(prim_asboolean(c.value), c.truth ? global_true_proto : global_false_proto) << c.what;
  }
}

TEST(Isa, TypeOfValues) {
  testRuntime();
  EXPECT_EQ(prim_type(vessa_box_int(3)), integer_tag);
  EXPECT_EQ(prim_type(vessa_box_decimal(3.5)), decimal_tag);
  // Boxed numbers have no object of their own, so the integer prototype answers for them.
  EXPECT_EQ(prim_anyself(vessa_box_int(3)), global_integer_proto);
  EXPECT_EQ(prim_typeself(object_word(global_true_proto))->name, boolean_tag);
}

}  // namespace
