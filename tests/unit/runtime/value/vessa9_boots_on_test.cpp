// The object model after start-up: prototypes, well-known tags and copies of
// prototypes by name.
#include <gtest/gtest.h>

#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/registry/vessa9_type.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

// Checks how start-up leaves the global prototypes, their tags and their type records tied
// together, then what copying and allocating from them yields. The first two tests read the
// runtime that testRuntime() provides, following tag to index to prototype to type and back. The
// others make a TestThread and pass its slot to the primitives, so new objects have a pool to live
// in.
TEST(BootsOn, PrototypesAreRegisteredUnderTheirNames) {
  vessa9_runtime& rt = testRuntime();
  struct Case {
    any* proto;
    tag* name;
  } cases[] = {
      {global_null_proto, null_tag},       {global_void_proto, void_tag},
      {global_tag_proto, tag_tag},         {global_trait_proto, trait_tag},
      {global_integer_proto, integer_tag}, {global_decimal_proto, decimal_tag},
      {global_false_proto, boolean_tag},   {global_capture_proto, capture_tag},
      {global_string_proto, string_tag},   {global_bytes_proto, bytes_tag},
      {global_keyword_proto, keyword_tag}, {global_staticarray_proto, staticarray_tag},
      {global_signature_proto, signature_tag}, {global_memberstream_proto, memberstream_tag},
      {global_dsinfo_proto, dsinfo_tag},   {global_sourcefile_proto, sourcefile_tag},
      {global_array_proto, array_tag},     {global_pair_proto, pair_tag},
      {global_opaque_proto, opaque_tag},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.proto, nullptr);
    EXPECT_EQ(c.proto->type->name, c.name);
    // Index 0 belongs to no type, which is why prototype(0) is null further down; a tag still at 0
    // would have no prototype.
    EXPECT_NE(c.name->type_index, 0u);
    EXPECT_EQ(rt.prototype(c.name->type_index), c.proto);
    EXPECT_EQ(c.proto->type->parent, global_null_proto->type);
    EXPECT_LT(c.name->type_index, rt.builtInTypeCount());
  }
  EXPECT_EQ(rt.prototype(0), nullptr);
  // Types may be registered after the built-in ones, so the total may exceed the built-in count
  // but not fall below it.
  EXPECT_LE(rt.builtInTypeCount(), rt.prototypeCount());
}

TEST(BootsOn, RootTypesAndSharedFlags) {
  testRuntime();
  struct type* nullType = global_null_proto->type;
  // The root is its own parent, so a walk up the parents must stop there and not wait for a null
  // pointer.
  EXPECT_EQ(nullType->parent, nullType);
  for (any* shared : {global_null_proto, global_void_proto, global_tag_proto, global_true_proto})
    EXPECT_TRUE(shared->type->flags & type_flag_shared);
  EXPECT_FALSE(global_trait_proto->type->flags & type_flag_shared);
  EXPECT_EQ(global_true_proto->type, global_false_proto->type);
  // Both boolean tags carry the index of boolean_tag, so the index alone cannot tell true from
  // false.
  EXPECT_EQ(true_tag->type_index, boolean_tag->type_index);
  EXPECT_EQ(false_tag->type_index, boolean_tag->type_index);
  const type_set& children = nullType->dispatch->inheriting;
  for (any* p : {global_void_proto, global_tag_proto, global_trait_proto, global_pair_proto})
    EXPECT_EQ(children.count(p->type), 1u);
}

TEST(BootsOn, CopiesByName) {
  TestThread thread;
  // The prototype registered at the boolean index is the false one, so a lookup by index would
  // answer false for true_tag; the name itself has to decide.
  EXPECT_EQ(prim_ascopy_name(thread.slot(), true_tag), object_word(global_true_proto));
  EXPECT_EQ(prim_ascopy_name(thread.slot(), false_tag), object_word(global_false_proto));
  EXPECT_EQ(prim_ascopy_name(thread.slot(), null_tag), object_word(global_null_proto));
  EXPECT_EQ(prim_ascopy_name(thread.slot(), void_tag), object_word(global_void_proto));

  // Integers are not shared: each call gives a new object, distinct from the other and from the
  // prototype, with the value 0.
  protean a = prim_ascopy_name(thread.slot(), integer_tag);
  protean b = prim_ascopy_name(thread.slot(), integer_tag);
  ASSERT_NE(a, b);
  EXPECT_NE(a, object_word(global_integer_proto));
  EXPECT_EQ(object_type(a)->name, integer_tag);
  EXPECT_EQ(mpz_sgn(as_object<vessa_integer>(a)->value), 0);

  auto* p = as_object<pair>(prim_ascopy_name(thread.slot(), pair_tag));
  // Unset fields hold the null object, not a zero word, so they can be read as ordinary values.
  EXPECT_EQ(p->first, object_word(global_null_proto));
  EXPECT_EQ(p->second, object_word(global_null_proto));
  auto* k = as_object<keyword>(prim_ascopy_name(thread.slot(), keyword_tag));
  EXPECT_EQ(k->name, prim_gettag(u"none"));
}

TEST(BootsOn, CopiedStringsAndBytesOwnTheirBuffers) {
  TestThread thread;
  auto* s1 = as_object<vessa_string>(prim_ascopy_name(thread.slot(), string_tag));
  s1->text.appendC("shared?");
  // Copied after s1 has text, so a buffer shared by the two would show the "!" in s1 as well.
  auto* s2 = as_object<vessa_string>(prim_ascopy(thread.slot(), object_word(s1)));
  s2->text.appendC("!");
  EXPECT_EQ(s1->text.toString(), "shared?");
  EXPECT_EQ(s2->text.toString(), "shared?!");
  // The copy by name must not have written through to the prototype, or later strings would start
  // with this text.
  EXPECT_TRUE(reinterpret_cast<vessa_string*>(global_string_proto)->text.empty());

  auto* b = as_object<vessa_bytes>(prim_ascopy_name(thread.slot(), bytes_tag));
  b->buffer.assign("abc");
  // Starts at a wrong value so that a call which leaves it untouched is noticed.
  uint32_t length = 99;
  EXPECT_EQ(prim_bytes_getptr(b, &length), reinterpret_cast<uint8_t*>(b->buffer.data()));
  EXPECT_EQ(length, 3u);
  // The length pointer may be null. Index 3 is one past the three bytes of "abc", where the
  // terminator stands.
  EXPECT_EQ(prim_bytes_getptr(b, nullptr)[3], 0);  // always zero-terminated
}

TEST(BootsOn, StaticarrayAllocation) {
  TestThread thread;
  staticarray* a = prim_alloc_staticarray(thread.slot(), 10);
  EXPECT_EQ(a->hdr.type, global_staticarray_proto->type);
  // The 10 is capacity, not length: the array starts empty, and its values lie in the same block
  // as its header, which the size check below counts in.
  EXPECT_EQ(a->begin, a->end);
  EXPECT_EQ(a->limit - a->begin, 10);
  EXPECT_EQ(a->hdr.size, sizeof(staticarray) + 10 * sizeof(protean));
  // Without a thread slot the block lies outside the pools, where no collection reclaims it, so it
  // is freed by hand.
  staticarray* outside = prim_alloc_staticarray(nullptr, 2);
  EXPECT_EQ(gc_pool::header_of(outside)->flags, gc_flag_nonpool);
  gc_pool::free_nonpool(outside);
}

}  // namespace
