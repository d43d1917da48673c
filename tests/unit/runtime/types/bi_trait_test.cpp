// Traits made at run time: imports, requirements, provided methods, and
// attaching a trait to a type.
#include <gtest/gtest.h>

#include "runtime/types/bi_trait.h"
#include "runtime/registry/vessa9_signature.h"
#include "tests/unit/runtime/registry_fixture.h"

namespace {

// Traits are built from three lists (imports, requirements, provided methods), and the tests check
// what ends up in the arrays of the resulting trait and in the types that use it. The first tests
// work on the structures directly, through this helper, which reports a failed creation with its
// message but still hands the null back. The later ones create and attach traits through the
// natives, with the lists passed as static arrays and failures read from lastCall().
trait* make(std::vector<trait*> imports, std::vector<signature*> requirements, std::vector<signature*> provides) {
  int32_t code = 0;
  std::u16string message;
  trait* t = vessa9_make_trait(nullptr, imports, requirements, provides, &code, &message);
  EXPECT_NE(t, nullptr) << std::string(message.begin(), message.end());
  return t;
}

// The array ends with a null pointer and may itself be null, which reads as no requirements. Its
// order is kept, so a test can compare the whole list.
std::vector<tag*> requirementNames(const trait* t) {
  std::vector<tag*> names;
  for (signature** r = t->requirements; r && *r; ++r) names.push_back((*r)->name);
  return names;
}

// Counts up to the closing null; a trait whose array is null counts as 0.
size_t provided(const trait* t) {
  size_t n = 0;
  while (t->provides && t->provides[n]) ++n;
  return n;
}

TEST(Trait, ClashingImportsKeepTheFirstAndAddNoRequirement) {
  testRuntime();
  tag* ownerA = makeType(u"clash owner a")->name;
  tag* ownerB = makeType(u"clash owner b")->name;
  trait* a = make({}, {}, {makeSig(ownerA, u"foo", {string_tag})});
  // Both traits provide foo with one string parameter, which makes them clash. The differing
  // owners show afterwards which of the two was kept.
  trait* b = make({}, {}, {makeSig(ownerB, u"foo", {string_tag}, otherNative)});
  trait* both = make({a, b}, {}, {});
  ASSERT_EQ(provided(both), 1u);
  EXPECT_EQ(both->provides[0]->sig->owner, ownerA);
  EXPECT_TRUE(requirementNames(both).empty());
}

TEST(Trait, OwnMethodsOverrideImportsAndImportsMeetRequirements) {
  testRuntime();
  trait* base = make({}, {}, {makeSig(anonymous_tag, u"foo", {}), makeSig(anonymous_tag, u"bar", {integer_tag})});
  signature* own = makeSig(anonymous_tag, u"foo", {}, otherNative);
  trait* t = make({base}, {makeSig(anonymous_tag, u"bar", {integer_tag}, nullptr)}, {own});
  // The own foo takes the place of the imported one and bar comes from base, which makes 2
  // methods, not 3.
  ASSERT_EQ(provided(t), 2u);
  bool ownKept = false;
  // The own method is looked for by address at any position, so the test does not depend on the
  // order of the array.
  for (size_t i = 0; i < provided(t); ++i) ownKept |= t->provides[i]->sig == own;
  EXPECT_TRUE(ownKept);
  EXPECT_TRUE(requirementNames(t).empty());  // bar is already provided
  // The imports also end with a null: one import, then the end.
  EXPECT_EQ(t->imports[0], base);
  EXPECT_EQ(t->imports[1], nullptr);
}

TEST(Trait, ProvidingMeetsTheFirstMatchingRequirementOnly) {
  testRuntime();
  // A null last argument to makeSig gives a signature without an implementation, which is what a
  // requirement is; left out, the signature can be provided.
  trait* t = make({}, {makeSig(anonymous_tag, u"a", {}, nullptr), makeSig(anonymous_tag, u"b", {}, nullptr),
                       makeSig(anonymous_tag, u"c", {}, nullptr)},
                  {});
  // The three requirements differ only in name. Providing a removes its entry alone, and b and c
  // keep their order.
  ASSERT_EQ(t->hdr.type->dispatch->addTraitProvidesMethod(vessa9_make_member(makeSig(anonymous_tag, u"a", {})), nullptr), 0);
  EXPECT_EQ(requirementNames(t), (std::vector<tag*>{T(u"b"), T(u"c")}));
}

TEST(Trait, ProvidedSignatureNeedsAnImplementation) {
  testRuntime();
  int32_t code = 0;
  std::u16string message;
  // Called directly because make expects a trait, while here a null result with code and message
  // set is the right outcome.
  EXPECT_EQ(vessa9_make_trait(nullptr, {}, {}, {makeSig(anonymous_tag, u"empty", {}, nullptr)}, &code, &message), nullptr);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(message, u"The signature 'empty' must accompany an implementation");
}

TEST(Trait, UsersGetMembersAndRequirements) {
  testRuntime();
  trait* t = make({}, {makeSig(anonymous_tag, u"need", {}, nullptr)}, {makeSig(anonymous_tag, u"give", {})});
  struct type* user = makeType(u"trait user");
  ASSERT_EQ(vessa9_set_trait(user, t, nullptr), 0);
  EXPECT_NE(group(user, u"give"), nullptr);
  // need has no implementation in the trait or in the type, so attaching succeeds but leaves the
  // type abstract.
  EXPECT_TRUE(user->flags & type_flag_abstract);
  EXPECT_EQ(t->hdr.type->dispatch->trait_users->count(user), 1u);
  // Methods the trait gains later reach its users.
  ASSERT_EQ(t->hdr.type->dispatch->addTraitProvidesMethod(vessa9_make_member(makeSig(anonymous_tag, u"need", {})),
                                                          nullptr),
            0);
  // The type is not attached again: the one call on the trait's dispatch both adds need to the
  // user's group and, as no requirement is left open, clears its abstract flag.
  EXPECT_NE(group(user, u"need"), nullptr);
  EXPECT_FALSE(user->flags & type_flag_abstract);
}

TEST(Trait, TraitObjectsDispatchAsTraitsAndRegisterWithACreator) {
  testRuntime();
  trait* t = make({}, {}, {});
  // A trait object has a type of its own below the general trait type, and its name stays
  // anonymous until it is registered.
  EXPECT_EQ(t->hdr.type->parent, global_trait_proto->type);
  EXPECT_TRUE(t->hdr.type->flags & type_flag_trait);
  EXPECT_EQ(t->hdr.type->name, anonymous_tag);
  ASSERT_EQ(prim_registertype(T(u"named trait"), &t->hdr), 0);
  // Registering under a plain name also makes an unbound function of that name, whose return type
  // is the trait tag.
  member_method** creator = testRuntime().unboundGroup(T(u"named trait")->unbound_group);
  ASSERT_NE(creator, nullptr);
  EXPECT_EQ(creator[0]->sig->return_type, trait_tag);
  trait* hidden = make({}, {}, {});
  ASSERT_EQ(prim_registertype(T(u"$$trait.hidden"), &hidden->hdr), 0);
  // Registration under this name succeeds too but makes no creator: a group index of 0 stands for
  // none.
  EXPECT_EQ(T(u"$$trait.hidden")->unbound_group, 0u);
}

}  // namespace

#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Supplies arguments in the form the natives take them: lists as static arrays of words, text as
// string instances.
class TraitNatives : public ::testing::Test {
 protected:
  CallHarness h;
  protean array(const std::vector<protean>& values) { return h.staticarrayOf(values); }
  protean text(const char* s) {
    protean w = h.instance(string_tag);
    as_object<vessa_string>(w)->text.appendC(s);
    return w;
  }
  // The pointer difference counts elements, not bytes. The word must hold a static array, as
  // nothing here checks it.
  size_t size(protean w) { return as_object<staticarray>(w)->end - as_object<staticarray>(w)->begin; }
};

TEST_F(TraitNatives, CreationAndItsQueries) {
  // The arguments are, in order, the imports, the requirements, the provided signatures and a
  // text.
  protean base = h.callUnbound(trait_tag, {array({}), array({}), array({object_word(makeSig(anonymous_tag, u"hi", {}))}),
                                           text("")});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  ASSERT_TRUE(object_type(base)->flags & type_flag_trait);
  protean t = h.callUnbound(trait_tag, {array({base}), array({object_word(makeSig(anonymous_tag, u"need", {}, nullptr))}),
                                        array({}), text("ignored")});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  // The one requirement is the trait's own need, the one provided method is hi taken over from
  // base, and the one subtrait is base itself.
  EXPECT_EQ(size(h.callMember(t, T(u"requires"), {})), 1u);
  EXPECT_EQ(size(h.callMember(t, T(u"provides"), {})), 1u);
  EXPECT_EQ(size(h.callMember(t, T(u"subtraits"), {})), 1u);
  EXPECT_EQ(size(h.callMember(base, T(u"subtraits"), {})), 0u);
  EXPECT_EQ(h.callMember(t, T(u"name"), {}), object_word(anonymous_tag));
  // The fourth argument, "ignored", leaves no trace: the description comes back empty.
  EXPECT_TRUE(as_object<vessa_string>(h.callMember(t, T(u"description"), {}))->text.empty());

  h.callUnbound(trait_tag, {array({}), array({}), array({object_word(makeSig(anonymous_tag, u"bare", {}, nullptr))}),
                            text("")});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().message, "The signature 'bare' must accompany an implementation");
  // An integer among the imports must make the call fail; its message is left open here.
  h.callUnbound(trait_tag, {array({vessa_box_int(1)}), array({}), array({}), text("")});
  EXPECT_TRUE(lastCall().failed);
}

TEST_F(TraitNatives, SettraitChecksWhatIsMissing) {
  protean t = h.callUnbound(trait_tag, {array({}),
                                        array({object_word(makeSig(anonymous_tag, u"alpha", {}, nullptr)),
                                               object_word(makeSig(anonymous_tag, u"beta", {integer_tag}, nullptr))}),
                                        array({}), text("")});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  struct type* strict = makeType(u"strict user");
  // The true flag makes missing requirements an error, where false below attaches the trait all
  // the same.
  h.callMember(h.instance(strict->name), T(u"settrait"), {t, object_word(global_true_proto)});
  ASSERT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -1);
  // rfind from position 0 tests for a prefix. After it only the two names and the separator are
  // checked, so the printed form of a signature may change.
  EXPECT_EQ(lastCall().message.rfind("The type 'strict user' was lacking the following requirements: ", 0), 0u)
      << lastCall().message;
  EXPECT_NE(lastCall().message.find("alpha"), std::string::npos);
  EXPECT_NE(lastCall().message.find(", "), std::string::npos);
  EXPECT_NE(lastCall().message.find("beta"), std::string::npos);

  // A fresh type keeps the failed attempt above from affecting this one.
  struct type* lenient = makeType(u"lenient user");
  EXPECT_EQ(h.callMember(h.instance(lenient->name), T(u"settrait"), {t, object_word(global_false_proto)}),
            CallHarness::voidWord());
  EXPECT_FALSE(lastCall().failed);
  EXPECT_TRUE(lenient->flags & type_flag_abstract);
  EXPECT_EQ(lenient->trait_obj, as_object<trait>(t));
}

}  // namespace
