// Keyword binding, the creation prelude with data-member initialisers, and
// _ensure_params_size, on a real trampoline.
#include "runtime/calls/vessa9_keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_asstring.h"
#include "tests/unit/runtime/failure_test_support.h"

namespace {

// Acts as a data member's initialiser: it leaves its value in the current frame and goes on at
// that frame's entry, without returning from the frame itself.
void* initialiseSecond(vessa_thread** slot) {
  events().push_back("init");
  capture* frame = (*slot)->current;
  frame->returned = vessa_box_int(22);
  return reinterpret_cast<void*>(frame->entry);
}

// An oncreate head as generated code writes it: the prelude first.
void* oncreateHead(vessa_thread** slot) {
  // The prelude is given this function's own address so that it can come back here after an
  // initialiser has run. While it still has something to run it answers that; null means that self
  // is ready. The head is therefore entered more than once per creation, and anything placed
  // before this line would be repeated.
  if (void* next = prim_oncreate_prelude(slot, &oncreateHead)) return next;
  events().push_back("oncreate");
  record(slot);
  return nativeReturn(slot, (*slot)->self);
}

// Three data members of which only the second has an initialiser.
struct type* pointType() {
  tag* name = T(u"kwPoint");
  // The type stays registered for the life of the process, so a later test takes the existing one;
  // a type index of 0 means that it has not been registered yet.
  if (name->type_index) return testRuntime().prototype(name->type_index)->type;
  tag* names[] = {T(u"a"), T(u"b"), T(u"c")};
  tag* types[] = {any_tag, any_tag, any_tag};
  // The default 2 differs from the initialiser's 22, so a test can tell which of the two reached
  // the second member.
  protean defaults[] = {vessa_box_int(1), vessa_box_int(2), vessa_box_int(3)};
  any* proto = prim_alloc_custom(nullptr, null_tag, 3, names, types, defaults, nullptr);
  // Put in place before registration; the tests then expect type_flag_has_initialisers on the
  // registered type.
  proto->type->data_members[1].initialiser = &initialiseSecond;
  EXPECT_EQ(prim_registertype(name, proto), 0);
  return proto->type;
}

// A counter and a string whose initialiser, the counter's, registration
// has marked as answering a constant.
struct type* constantType() {
  tag* name = T(u"kwConstant");
  if (name->type_index) return testRuntime().prototype(name->type_index)->type;
  tag* names[] = {T(u"n"), T(u"s")};
  tag* types[] = {any_tag, any_tag};
  // The default's original outlives the test, as the prototype's copy does:
  // a plain pointer keeps it reachable for the leak check.
  static vessa_string* defaultText = as_object<vessa_string>(prim_ascopy_name(nullptr, string_tag));
  // Reached once per process because of the early return above; running it again on the static
  // string would make "abcabc".
  defaultText->text.appendC("abc");
  protean text = object_word(defaultText);
  protean defaults[] = {vessa_box_int(0), text};
  any* proto = prim_alloc_custom(nullptr, null_tag, 2, names, types, defaults, nullptr);
  proto->type->data_members[0].initialiser = &initialiseSecond;
  proto->type->dispatch->constant_initialisers = true;
  EXPECT_EQ(prim_registertype(name, proto), 0);
  return proto->type;
}

// Reads the slot directly at the member's byte offset. The index is not checked, so it must be
// below the type's member count.
protean member(protean object, uint32_t i) {
  const data_member& m = object_type(object)->data_members[i];
  return *reinterpret_cast<protean*>(static_cast<char*>(vessa_unbox_object(object)) + m.offset);
}

class Keywords : public ::testing::Test {
 protected:
  Keywords() {
    loadCoreLibrary();
    events().clear();
  }

  // The pending arguments in their string forms, joined by ", ".
  std::string params() {
    // A keyword argument comes out as name:value and void as nothing, so "9, , 2" means that the
    // second argument is void.
    unistring_t text;
    staticarray* a = h.thread()->dispatch_params;
    for (protean* v = a->begin; v != a->end; ++v) {
      if (v != a->begin) text.appendC(", ");
      _asstring(*v, text);
    }
    return text.toString();
  }

  // p is the number of positional parameters before the keywords; names, types and required run in
  // parallel, one entry per keyword. A nonzero values asks for bare values in place of keyword
  // objects. The answer is the next continuation, which is not run here: tests compare it by
  // address with entry() or notFound().
  void* bind(std::initializer_list<protean> args, int32_t p, std::vector<const char16_t*> names,
             std::vector<tag*> types, std::vector<uint8_t> required, uint8_t values = 0) {
    h.pend(CallHarness::voidWord(), T(u"kw_f"), args, nullptr);
    h.thread()->current = h.root();
    std::vector<tag*> nameTags;
    for (const char16_t* n : names) nameTags.push_back(T(n));
    return prim_keyword_dispatch(h.slot(), &marker<1>, p, static_cast<int32_t>(names.size()), nameTags.data(),
                                 types.data(), required.data(), values);
  }

  std::string errorMessage() { return ::errorMessage(h.thread()); }

  void* entry() { return reinterpret_cast<void*>(&marker<1>); }
  void* notFound() { return reinterpret_cast<void*>(&prim_error_tagnotfound); }

  CallHarness h;
};

// The arguments are passed as b, a and have to come out in the order of the signature, a, b.
TEST_F(Keywords, BindsInSignatureOrder) {
  void* r = bind({h.keywordArg(u"b", vessa_box_int(2)), h.keywordArg(u"a", vessa_box_int(1))}, 0, {u"a", u"b"},
                 {any_tag, any_tag}, {1, 1});
  EXPECT_EQ(r, entry());
  EXPECT_EQ(params(), "a:1, b:2");
}

// The 9 is positional and stays first. The absent a gets a keyword of its own holding void, b
// follows in its place, and c, which the signature does not name, goes to the end.
TEST_F(Keywords, AbsentOptionalKeywordIsVoidAndUnmatchedOnesFollow) {
  void* r = bind({vessa_box_int(9), h.keywordArg(u"c", vessa_box_int(3)), h.keywordArg(u"b", vessa_box_int(2))}, 1,
                 {u"a", u"b"}, {any_tag, any_tag}, {0, 1});
  EXPECT_EQ(r, entry());
  EXPECT_EQ(params(), "9, a:, b:2, c:3");
  auto* a = as_object<keyword>(h.thread()->dispatch_params->begin[1]);
  EXPECT_EQ(a->value, CallHarness::voidWord());
}

// The same call as above, bound to values: a becomes a bare void and b a bare 2, while the
// unmatched c remains a keyword object.
TEST_F(Keywords, ValueBindingPutsValuesAndVoidsAndKeepsUnmatchedKeywords) {
  void* r = bind({vessa_box_int(9), h.keywordArg(u"c", vessa_box_int(3)), h.keywordArg(u"b", vessa_box_int(2))}, 1,
                 {u"a", u"b"}, {any_tag, integer_tag}, {0, 1}, 1);
  EXPECT_EQ(r, entry());
  EXPECT_EQ(params(), "9, , 2, c:3");
  EXPECT_EQ(h.thread()->dispatch_params->begin[1], CallHarness::voidWord());
  // Binding to values still checks the type: a decimal for an integer keyword is not found.
  EXPECT_EQ(bind({h.keywordArg(u"a", vessa_box_decimal(1.5))}, 0, {u"a"}, {integer_tag}, {1}, 1), notFound());
}

// A keyword that is present does not make up for the missing required one, and an empty argument
// list is treated the same way.
TEST_F(Keywords, MissingRequiredKeywordIsNotFound) {
  EXPECT_EQ(bind({h.keywordArg(u"b", vessa_box_int(2))}, 0, {u"a", u"b"}, {any_tag, any_tag}, {1, 0}), notFound());
  EXPECT_EQ(bind({}, 0, {u"a"}, {any_tag}, {1}), notFound());
}

TEST_F(Keywords, KeywordValueOfAnotherTypeIsNotFound) {
  EXPECT_EQ(bind({h.keywordArg(u"a", vessa_box_decimal(1.5))}, 0, {u"a"}, {integer_tag}, {1}), notFound());
  EXPECT_EQ(bind({h.keywordArg(u"a", vessa_box_int(1))}, 0, {u"a"}, {integer_tag}, {1}), entry());
}

TEST_F(Keywords, PositionalValueAtAKeywordPositionFails) {
  // With one positional parameter the 5 stands where keywords begin. Unlike a call that is not
  // found, this is raised as a failure, so the answer has to be run before there is a message to
  // read.
  runOn(h.slot(), bind({vessa_box_int(1), vessa_box_int(5)}, 1, {u"a"}, {any_tag}, {0}));
  EXPECT_EQ(errorMessage(), "Found non-keyword parameter at a keyword-only position");
  EXPECT_EQ(errorCode(h.thread()), -1);
}

TEST_F(Keywords, InsertingIntoAFullArrayGrowsIt) {
  h.pend(CallHarness::voidWord(), T(u"kw_f"), {}, nullptr);
  // Room for exactly two values, both used. The absent optional a needs a third slot between them,
  // so binding can only succeed by moving to a larger array, which must also replace the thread's
  // pending one.
  staticarray* full = prim_alloc_staticarray(h.slot(), 2);
  *full->end++ = vessa_box_int(1);
  *full->end++ = h.keywordArg(u"b", vessa_box_int(2));
  h.thread()->dispatch_params = full;
  tag* names[] = {T(u"a"), T(u"b")};
  tag* types[] = {any_tag, any_tag};
  uint8_t required[] = {0, 1};
  EXPECT_EQ(prim_keyword_dispatch(h.slot(), &marker<1>, 1, 2, names, types, required, 0), entry());
  EXPECT_NE(h.thread()->dispatch_params, full);
  EXPECT_GE(h.thread()->dispatch_params->limit - h.thread()->dispatch_params->begin, 3);
  EXPECT_EQ(params(), "1, a:, b:2");
}

// ---------------------------------------------------------------------------
// The creation prelude

TEST_F(Keywords, InitialisersRunOnceThenOncreateWithTheArguments) {
  struct type* point = pointType();
  EXPECT_TRUE(point->flags & type_flag_has_initialisers);
  // The tag is the type's own name and self is void: this is a creation and not a call on an
  // instance.
  h.pend(CallHarness::voidWord(), point->name, {vessa_box_int(42)}, nullptr);
  // With no dispatch type set, the call tag alone decides what is created.
  h.thread()->dispatch_type = nullptr;
  protean made = h.run(&oncreateHead);
  EXPECT_EQ(events(), (std::vector<std::string>{"init", "oncreate"}));
  ASSERT_TRUE(vessa_is_object(made));
  EXPECT_EQ(object_type(made), point);
  // The arguments of the creation must survive the initialiser's run and reach oncreate unchanged;
  // the call tag has changed from the type's name to oncreate by then.
  EXPECT_EQ(lastCall().args, std::vector<protean>{vessa_box_int(42)});
  EXPECT_EQ(lastCall().self, made);
  EXPECT_EQ(lastCall().callTag, oncreate_tag);
  EXPECT_EQ(member(made, 0), vessa_box_int(1));
  // The first and third members come from the defaults, while the initialiser's 22 has replaced
  // the default 2.
  EXPECT_EQ(member(made, 1), vessa_box_int(22));
  EXPECT_EQ(member(made, 2), vessa_box_int(3));
  // The frame the initialiser ran in is no longer current once the creation is over.
  EXPECT_EQ(h.thread()->current, h.root());
}

TEST_F(Keywords, InitialisersRunAtEveryCreation) {
  struct type* point = pointType();
  for (int i = 0; i < 2; ++i) {
    h.pend(CallHarness::voidWord(), point->name, {}, nullptr);
    h.thread()->dispatch_type = nullptr;
    EXPECT_EQ(member(h.run(&oncreateHead), 1), vessa_box_int(22));
  }
  EXPECT_EQ(events(), (std::vector<std::string>{"init", "oncreate", "init", "oncreate"}));
}

// With constant_initialisers set, the value of the first run serves the later creations: "init"
// appears once, yet all three instances hold 22. The string member must still be copied for each
// instance, since a shared one would let a change in one object show in another.
TEST_F(Keywords, ConstantInitialisersRunAtTheFirstCreationOnly) {
  struct type* counted = constantType();
  std::vector<protean> made;
  for (int i = 0; i < 3; ++i) {
    h.pend(CallHarness::voidWord(), counted->name, {vessa_box_int(i)}, nullptr);
    h.thread()->dispatch_type = nullptr;
    made.push_back(h.run(&oncreateHead));
    EXPECT_EQ(lastCall().args, std::vector<protean>{vessa_box_int(i)});
  }
  EXPECT_EQ(events(), (std::vector<std::string>{"init", "oncreate", "oncreate", "oncreate"}));
  protean prototypeText = member(object_word(testRuntime().prototype(counted->name->type_index)), 1);
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(object_type(made[i]), counted);
    EXPECT_EQ(member(made[i], 0), vessa_box_int(22));
    // Every instance has a string of its own.
    protean text = member(made[i], 1);
    EXPECT_EQ(as_object<vessa_string>(text)->text.toString(), "abc");
    EXPECT_NE(text, prototypeText);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(text, member(made[j], 1));
  }
}

// Self is already an instance, so the prelude answers null at once: no "init" is recorded although
// the type has an initialiser, and the same object comes back.
TEST_F(Keywords, OncreateOnAnInstanceMakesNoNewOne) {
  struct type* point = pointType();
  protean existing = h.instance(point->name);
  h.pend(existing, oncreate_tag, {}, nullptr);
  EXPECT_EQ(h.run(&oncreateHead), existing);
  EXPECT_EQ(events(), std::vector<std::string>{"oncreate"});
}

TEST_F(Keywords, AbstractTypeCanNotBeInstantiated) {
  struct type* shape = namedType(u"kwShape");
  // The type can outlive a single run of this test, so the requirement is added only if it has
  // none; the message expected below lists exactly one.
  if (shape->dispatch->requirements.empty())
    testRuntime().addMemberMethod(shape, makeSig(shape->name, u"area", {}, nullptr), nullptr, 0);
  // As registration marks a type whose requirements are unmet.
  shape->flags |= type_flag_abstract;
  h.pend(CallHarness::voidWord(), shape->name, {}, nullptr);
  h.thread()->dispatch_type = nullptr;
  h.run(&oncreateHead);
  // The prelude answered a failure to run, so the head never got past its first line.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(errorMessage(), "CAN NOT INSTANTIATE Dispatching: kwShape() Unfulfilled Requirements: kwShape->area()");
}

TEST_F(Keywords, EmptyOncreateAnswersTheNewInstance) {
  struct type* plain = namedType(u"kwPlain");
  h.pend(CallHarness::voidWord(), plain->name, {}, nullptr);
  h.thread()->dispatch_type = nullptr;
  protean made = h.run(&prim_empty_oncreate);
  ASSERT_TRUE(vessa_is_object(made));
  EXPECT_EQ(object_type(made), plain);
  // The answer has to be a new object and not the prototype that instances are made from.
  EXPECT_NE(as_object<any>(made), testRuntime().prototype(plain->name->type_index));
}

// ---------------------------------------------------------------------------
// _ensure_params_size

TEST_F(Keywords, EnsureParamsSizeReplacesOnlyASmallerArray) {
  // The pending array already has room for 10, so it is kept as it is, whereas 600 is more than it
  // holds.
  h.pend(CallHarness::voidWord(), T(u"_ensure_params_size"), {vessa_box_int(10)}, nullptr);
  staticarray* before = h.thread()->dispatch_params;
  h.run(&prim_ensure_params_size);
  EXPECT_EQ(h.thread()->dispatch_params, before);

  h.pend(CallHarness::voidWord(), T(u"_ensure_params_size"), {vessa_box_int(600)}, nullptr);
  h.run(&prim_ensure_params_size);
  staticarray* after = h.thread()->dispatch_params;
  EXPECT_NE(after, before);
  // The new array gets exactly the size asked for and starts out empty; the argument that carried
  // the count is not copied over.
  EXPECT_EQ(after->limit - after->begin, 600);
  EXPECT_EQ(after->end, after->begin);
  EXPECT_EQ(h.root()->returned, CallHarness::voidWord());
}

// Neither count changes the array, but only the second one, a single slot above the maximum,
// raises a failure.
TEST_F(Keywords, EnsureParamsSizeIgnoresNegativeAndRefusesHugeCounts) {
  staticarray* before = h.thread()->dispatch_params;
  h.pend(CallHarness::voidWord(), T(u"_ensure_params_size"), {vessa_box_int(-5)}, nullptr);
  h.run(&prim_ensure_params_size);
  EXPECT_EQ(h.thread()->dispatch_params, before);

  h.pend(CallHarness::voidWord(), T(u"_ensure_params_size"),
         {vessa_box_int(static_cast<int64_t>(kMaxStaticarraySlots) + 1)}, nullptr);
  h.run(&prim_ensure_params_size);
  EXPECT_EQ(h.thread()->dispatch_params, before);
  EXPECT_EQ(errorMessage(), "The staticarray size was out of range");
}

}  // namespace
