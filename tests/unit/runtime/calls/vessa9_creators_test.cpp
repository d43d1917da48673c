// The unbound creators of the built-in types, the escapes of names to
// memberstreams, the creator of named traits, and staticarrays of a
// script's size.
#include "runtime/calls/vessa9_creators.h"

#include <gtest/gtest.h>

#include "runtime/calls/vessa9_failures.h"
#include "tests/unit/runtime/failure_test_support.h"

namespace {

// The runtime and its tags outlive a test while h is made anew for each, so methods here are
// registered only when absent, and the names expected to be missing must stay unregistered
// throughout the program.
class Creators : public ::testing::Test {
 protected:
  Creators() { loadCoreLibrary(); }

  // Calls a creator as the unbound dispatcher of name would; answers what
  // the caller received.
  protean create(vessa9_func creator, tag* name, std::initializer_list<protean> args) {
    h.pend(CallHarness::voidWord(), name, args, nullptr);
    // An unbound call carries no type to dispatch on. This follows pend so that it overrides
    // whatever type pend left on the thread.
    h.thread()->dispatch_type = nullptr;
    return h.run(creator);
  }

  // The continuation a creator answers, not run.
  void* first(vessa9_func creator, protean self, tag* name, std::initializer_list<protean> args) {
    // Only the creator itself is called: the continuation comes back as a pointer and is never
    // jumped to, so the thread still shows the call as the creator rewrote it. A member call keeps
    // the dispatch type pend gave it, which EscapeMemberFindsAMethodOnlyAnAncestorDefines checks.
    h.pend(self, name, args, nullptr);
    if (self == CallHarness::voidWord()) h.thread()->dispatch_type = nullptr;
    h.thread()->current = h.root();
    return creator(h.slot());
  }

  // Compared by address with what first() answers, so a test can tell which failure was chosen
  // without raising it.
  void* notFound() { return reinterpret_cast<void*>(&prim_error_tagnotfound); }

  CallHarness h;
};

TEST_F(Creators, StaticarrayHoldsItsArgumentsAndNoMore) {
  // With no arguments begin, end and limit coincide: the array has neither elements nor spare
  // room.
  auto* empty = as_object<staticarray>(create(&type_init_staticarray, staticarray_tag, {}));
  EXPECT_EQ(empty->limit, empty->begin);
  EXPECT_EQ(empty->end, empty->begin);
  // An integer, a decimal and a tag, compared below as whole words, so each must be stored exactly
  // as it was passed.
  protean three[] = {vessa_box_int(1), vessa_box_decimal(2.5), object_word(T(u"c"))};
  auto* a = as_object<staticarray>(create(&type_init_staticarray, staticarray_tag, {three[0], three[1], three[2]}));
  ASSERT_EQ(a->limit - a->begin, 3);
  ASSERT_EQ(a->end - a->begin, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a->begin[i], three[i]);
}

TEST_F(Creators, StaticarraySizesBeyondTheHeaderAreRefused) {
  // One slot over the maximum answers nullptr instead of an array, so callers have to test the
  // result before using it.
  EXPECT_EQ(allocStaticarrayChecked(h.slot(), kMaxStaticarraySlots + 1), nullptr);
  staticarray* a = allocStaticarrayChecked(h.slot(), 4);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->limit - a->begin, 4);
}

TEST_F(Creators, StringAndBytesWithoutArgumentsAreEmpty) {
  protean s = create(&type_init_string, string_tag, {});
  ASSERT_EQ(object_type(s), global_string_proto->type);
  EXPECT_TRUE(as_object<vessa_string>(s)->text.empty());
  // Type and contents alone would not tell a new empty string from the shared prototype, so the
  // addresses are compared.
  EXPECT_NE(as_object<any>(s), global_string_proto);
  protean b = create(&type_init_bytes, bytes_tag, {});
  ASSERT_EQ(object_type(b), global_bytes_proto->type);
  EXPECT_TRUE(as_object<vessa_bytes>(b)->buffer.empty());
}

TEST_F(Creators, StringWithAnArgumentHandsTheCallToOncreate) {
  // Only the first step is taken, since running on would enter the dispatcher and replace the
  // state examined here. The call arrives as string(5) and leaves as oncreate(5) on the new
  // string, with its one argument untouched.
  void* next = first(&type_init_string, CallHarness::voidWord(), string_tag, {vessa_box_int(5)});
  vessa_thread* t = h.thread();
  EXPECT_EQ(next, reinterpret_cast<void*>(global_string_proto->type->dispatcher));
  EXPECT_EQ(t->call_tag, oncreate_tag);
  // The new object is already the caller's result before oncreate has run, and it is also the self
  // of the pending call.
  EXPECT_EQ(t->self, h.root()->returned);
  EXPECT_EQ(t->dispatch_type, global_string_proto->type);
  ASSERT_EQ(t->dispatch_params->end - t->dispatch_params->begin, 1);
  EXPECT_EQ(t->dispatch_params->begin[0], vessa_box_int(5));
}

TEST_F(Creators, KeywordTakesNameAndValue) {
  auto* k = as_object<keyword>(create(&type_init_keyword, keyword_tag, {object_word(T(u"size")), vessa_box_int(5)}));
  EXPECT_EQ(k->hdr.type, global_keyword_proto->type);
  EXPECT_EQ(k->name, T(u"size"));
  EXPECT_EQ(k->value, vessa_box_int(5));
}

TEST_F(Creators, SignatureFromItsThirteenParts) {
  auto list = [&](std::initializer_list<protean> values) {
    // The array is allocated with exactly as many slots as there are values, so advancing end once
    // for each value stops at limit.
    staticarray* a = prim_alloc_staticarray(h.slot(), static_cast<uint32_t>(values.size()));
    for (protean v : values) *a->end++ = v;
    return h.keep(object_word(a));
  };
  auto tagWord = [](const char16_t* name) { return object_word(T(name)); };
  protean truth = object_word(global_true_proto), falsity = object_word(global_false_proto);
  // The parts run in order: owner, name, names and types of the required parameters, names and
  // types of the optional ones, then names, types and optional marks of the keywords, rest, return
  // type, entry and data. The entry travels as an address boxed in an integer, and void as data
  // becomes nullptr.
  auto* s = as_object<signature>(
      create(&type_init_signature, signature_tag,
             {tagWord(u"crOwner"), tagWord(u"crMethod"), list({tagWord(u"x")}), list({object_word(integer_tag)}),
              list({tagWord(u"y")}), vessa_box_int(0), list({tagWord(u"k1"), tagWord(u"k2")}),
              list({object_word(any_tag), object_word(string_tag)}), list({truth, falsity}), object_word(rest_tag),
              object_word(integer_tag), vessa_box_int(static_cast<int64_t>(reinterpret_cast<uintptr_t>(&marker<3>))),
              CallHarness::voidWord()}));
  EXPECT_EQ(s->owner, T(u"crOwner"));
  EXPECT_EQ(s->name, T(u"crMethod"));
  EXPECT_EQ(s->required_count, 1);
  // The optional types are the integer 0, so the name y is dropped and the keywords follow x
  // directly.
  EXPECT_EQ(s->optional_count, 0) << "the optional types are no staticarray";
  EXPECT_EQ(s->keyword_count, 2);
  // One required, no optional and two keyword parameters fill params[0] to params[2]; params[3]
  // ends the row with a null name. The marks pair up by position: true makes k1 optional, false
  // leaves k2 a plain keyword.
  EXPECT_EQ(s->params[0].name, T(u"x"));
  EXPECT_EQ(s->params[0].type, integer_tag);
  EXPECT_EQ(s->params[0].flags, 0);
  EXPECT_EQ(s->params[1].name, T(u"k1"));
  EXPECT_EQ(s->params[1].flags, param_flag_keyword | param_flag_optional);
  EXPECT_EQ(s->params[2].type, string_tag);
  EXPECT_EQ(s->params[2].flags, param_flag_keyword);
  EXPECT_EQ(s->params[3].name, nullptr);
  EXPECT_EQ(s->rest, rest_tag);
  EXPECT_EQ(s->return_type, integer_tag);
  EXPECT_EQ(s->entry, &marker<3>);
  EXPECT_EQ(s->data, nullptr);
  // The whole flag word is compared, so the signature lies outside the pools and carries no other
  // flag.
  EXPECT_EQ(gc_pool::header_of(s)->flags, gc_flag_nonpool);
  // A signature lives for the process, as a registered one would.
  static signature* kept = s;
  (void)kept;
}

TEST_F(Creators, EscapeTagOfAnUnboundName) {
  tag* name = T(u"cr_escapable");
  // A name can be escaped only once it has an unbound group, and the guard avoids adding the same
  // signature again if the group exists.
  if (!name->unbound_group) testRuntime().addUnboundMethod(makeSig(unbound_tag, u"cr_escapable", {}), nullptr);
  auto* m = as_object<memberstream>(create(&escape_tag, T(u"escape_tag"), {object_word(name)}));
  EXPECT_EQ(m->hdr.type, global_memberstream_proto->type);
  // The mask tests the unbound bit alone; the bound memberstream made by null_escape_member must
  // have no flags at all.
  EXPECT_EQ(m->flags & memberstream_flag_unbound, memberstream_flag_unbound);
  EXPECT_EQ(m->target, CallHarness::voidWord());
  EXPECT_EQ(m->name, name);
}

TEST_F(Creators, EscapeTagOfANameWithoutMethodsIsAMissingDefinition) {
  tag* name = T(u"cr_never_defined");
  // The creator turns its own call into a call of the missing name without arguments, so the
  // failure would report cr_never_defined() and not escape_tag with a tag.
  EXPECT_EQ(first(&escape_tag, CallHarness::voidWord(), T(u"escape_tag"), {object_word(name)}), notFound());
  EXPECT_EQ(h.thread()->call_tag, name);
  EXPECT_EQ(h.thread()->dispatch_params->end, h.thread()->dispatch_params->begin);
}

TEST_F(Creators, EscapeMemberFindsAMethodOnlyAnAncestorDefines) {
  struct type* parent = namedType(u"crParent");
  if (!group(parent, u"greet")) testRuntime().addMemberMethod(parent, makeSig(parent->name, u"greet", {}), nullptr, 0);
  struct type* child = namedType(u"crChild", parent->name);
  // The instance is of crChild, which has no greet of its own, so the lookup has to go on to
  // crParent. The memberstream still targets this instance.
  protean self = h.instance(child->name);
  h.pend(self, T(u"escape_member"), {object_word(T(u"greet"))}, nullptr);
  auto* m = as_object<memberstream>(h.run(&null_escape_member));
  EXPECT_EQ(m->flags, 0u);
  EXPECT_EQ(m->target, self);
  EXPECT_EQ(m->name, T(u"greet"));

  EXPECT_EQ(first(&null_escape_member, self, T(u"escape_member"), {object_word(T(u"cr_absent"))}), notFound());
  EXPECT_EQ(h.thread()->call_tag, T(u"cr_absent"));
  // The rewritten call keeps the type of self, crChild, and not the ancestor where the search
  // ended.
  EXPECT_EQ(h.thread()->dispatch_type, child);
}

TEST_F(Creators, FetchDefinedTypeAnswersThePrototypeItself) {
  // The type is taken from the name of the call itself, here integer_tag, as there are no
  // arguments. The answer is the shared prototype, not a copy.
  EXPECT_EQ(create(&fetch_defined_type, integer_tag, {}), object_word(global_integer_proto));
  create(&fetch_defined_type, T(u"cr_no_such_type"), {});
  // A missing type is a general failure with code -1, unlike the -9948 of a missing definition.
  EXPECT_EQ(errorCode(h.thread()), -1);
  EXPECT_EQ(errorMessage(h.thread()), "The type or trait did not exist");
}

TEST_F(Creators, BuiltinTypesAreThoseStartUpMade) {
  vessa9_runtime& rt = testRuntime();
  EXPECT_TRUE(rt.isBuiltinType(integer_tag));
  EXPECT_TRUE(rt.isBuiltinType(null_tag));
  // namedType is called again here so that this check holds whichever test runs first. The type
  // exists but was made after start-up; the next name is a tag with no type at all.
  EXPECT_FALSE(rt.isBuiltinType(namedType(u"crParent")->name));
  EXPECT_FALSE(rt.isBuiltinType(T(u"cr_never_a_type")));
}

}  // namespace
