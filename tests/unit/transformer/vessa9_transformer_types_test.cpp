// Type bodies, accessor pairs, the oncreate step, signatures and traits used
// as values.
#include <gtest/gtest.h>

#include "tests/unit/transformer/transformer_test_support.h"

using namespace expr;
using namespace build;

namespace {

// The map key and the descriptor's own name are set to the same text, so a lookup by either finds
// this member.
workingtype_t* typeWithMember(const char* memberName) {
  auto* type = makeNode<workingtype_t>(at(1));
  auto* member = new dataDesc();
  member->name = xf::name(memberName, at(1));
  type->dataMembers[memberName] = member;
  return type;
}

// The list is changed in place. Entries with a body stay and get a method body; an entry without
// one sets the access of the data member it names and is then removed, so three entries become
// two.
TEST(MemberLists, BodiesBecomeMethodBodiesAndBarEntriesSetAccess) {
  workingtype_t* type = typeWithMember("name");
  vessa9_transformer::member_list members;
  // A body that is a bare expression is wrapped in a list that carries the signature and returns
  // the expression.
  members.push_back(member_t{signature("total"), op("+", 64, local("a"), num("1"))});
  // Name finds the member stored as name, so the lookup ignores case. Its access becomes 1, the
  // last argument of transformMemberlist.
  members.push_back(member_t{signature("Name"), nullptr});
  // A body that is already a list is used as it is, except that the capture flag is dropped: flags
  // 2 and 4 go in, and 4 is left.
  members.push_back(
      member_t{signature("show"), xf::list(at(1), expressionlist_t::kAutoCollect | expressionlist_t::kCapture, {})});
  vessa9_transformer transformer;
  transformer.transformMemberlist(type, members, 1);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(show(members[0].body), "{sig(total()): return (#a + 1)}");
  EXPECT_EQ(show(members[1].body), "{/f4 sig(show()):}");
  EXPECT_EQ(type->dataMembers["name"]->access, 1);
  EXPECT_EQ(notices(transformer), "");
}

// The entry before the failure is already rewritten and stays. The failing entry and those after
// it are cut off, so b is lost although nothing is wrong with it.
TEST(MemberLists, AMissingDataMemberStopsTheList) {
  workingtype_t* type = typeWithMember("name");
  vessa9_transformer::member_list members;
  members.push_back(member_t{signature("a"), num("1")});
  members.push_back(member_t{signature("other", {}, at(4)), nullptr});
  members.push_back(member_t{signature("b"), num("2")});
  vessa9_transformer transformer;
  transformer.transformMemberlist(type, members, 3);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(show(members[0].body), "{sig(a()): return 1}");
  EXPECT_EQ(notices(transformer), "E:The data member 'other' was not found@4:1");
}

// The access is translated and not copied into the signature flags: access 2 shows as f2, but
// access 1 as f4. The setter's parameter has the member's name, so the body tells them apart by
// form: self->'size' is the data member and #size the parameter. The member's type goes to the
// getter's result and to the setter's parameter and result.
TEST(AccessorPair, GetterAndSetterWithTheirAccess) {
  auto* member = new dataDesc();
  member->name = xf::name("size", at(2));
  member->type = xf::name("integer", at(2));
  vessa9_transformer transformer;
  auto [getter, setter] = transformer.makeAccessorPair(member, 2);
  EXPECT_EQ(show(getter), "{sig/f2(size()::integer): return self/f1->'size'/f1}");
  EXPECT_EQ(show(setter), "{sig/f2(size=(size::integer)::integer): self/f1->'size'=(#size); return #size}");
  auto* untyped = new dataDesc();
  untyped->name = xf::name("v", at(2));
  auto [g, s] = transformer.makeAccessorPair(untyped, 1);
  EXPECT_EQ(show(s), "{sig/f4(v=(v)): self/f1->'v'=(#v); return #v}");
  EXPECT_EQ(show(g), "{sig/f4(v()): return self/f1->'v'/f1}");
}

// The name OnCreate on the signature is what makes transform() run onCreateStep, before the
// statements themselves are rewritten.
expressionlist_t* onCreateBody(std::initializer_list<expression_t*> statements) {
  expressionlist_t* list = xf::list(at(1), 0, statements);
  list->signature = signature("OnCreate");
  return list;
}

// The step reaches into the block under the conditional but leaves yield and return-home alone. It
// does not enter the nested define, whose return belongs to another method. As the last statement
// is 1 and not a return, a return of self is added at the end.
TEST(OnCreate, EveryPlainReturnReturnsSelf) {
  auto* yield = xf::ret(nullptr, at(1));
  yield->flags = return_t::kYield;
  auto* home = xf::ret(nullptr, at(1));
  home->flags = return_t::kReturnHome;
  auto* nested = makeNode<define_t>(at(1));
  nested->signature = signature("inner");
  nested->body = xf::list(at(1), expressionlist_t::kCapture, {xf::ret(nullptr, at(1))});
  expressionlist_t* branch = xf::list(at(1), expressionlist_t::kCapture, {xf::ret(nullptr, at(1))});
  Rewrite r =
      rewriteList(onCreateBody({xf::conditional(local("c"), branch, nullptr, at(1)), yield, home, nested, num("1")}));
  EXPECT_EQ(r.tree,
            "{sig(OnCreate()): if(#c, {/f2 return self/f5}); yield; returnhome; {sig(inner()): return}; 1; "
            "return self/f5}");
}

// A return that has an operand keeps it: #x is not replaced by self. An empty body has no last
// statement, so it gets the added return.
TEST(OnCreate, ABodyEndingInAReturnGetsNoSecond) {
  EXPECT_EQ(rewriteList(onCreateBody({xf::ret(local("x"), at(1))})).tree, "{sig(OnCreate()): return #x}");
  EXPECT_EQ(rewriteList(onCreateBody({})).tree, "{sig(OnCreate()): return self/f5}");
}

// Parameter groups with no entries are passed as null, not as empty arrays. A missing owner
// becomes $$unbound$$ and a missing return type becomes any.
TEST(Signatures, NoParameters) {
  Rewrite r = rewrite({signature("s")});
  EXPECT_EQ(r.tree,
            "{sig(s() creator signature(::$$unbound$$, ::s, null, null, null, null, null, null, null, null, ::any, "
            "null, null))}");
}

// Parameters are grouped by class and keep their order inside each group: required a and d,
// optional b, keywords c and k, each group followed by its types. The booleans run parallel to the
// keywords and tell which has a default: c has none, so false; k has 2, so true.
TEST(Signatures, ParametersByClassInSignatureOrder) {
  signature_t* sig = signature("s", {{"a", nullptr}, {"b", num("1")}, {"c", nullptr}, {"k", num("2")}, {"d", nullptr}});
  sig->params[2].flags = param_desc_t::kKeyword;
  sig->params[3].flags = param_desc_t::kKeyword;
  sig->owner = xf::name("T", at(1));
  sig->restName = xf::name("more", at(1));
  sig->returnType = xf::name("integer", at(1));
  EXPECT_EQ(rewrite({sig}).tree,
            "{sig(T->s(a, b = 1, -c, -k = 2, d, ...more)::integer creator signature(::T, ::s, staticarray(::a, ::d), "
            "staticarray(::any, ::any), staticarray(::b), staticarray(::any), staticarray(::c, ::k), "
            "staticarray(::any, ::any), staticarray(false, true), ::more, ::integer, null, null))}");
}

// Unlike the empty groups of a signature, empty trait lists are passed as empty arrays and not as
// null.
TEST(Traits, EmptyTraitValueHasEmptyLists) {
  EXPECT_EQ(rewrite({makeNode<workingtrait_t>(at(1))}).tree,
            "{trait(staticarray/f4(), staticarray/f4(), staticarray/f4(), '')}");
}

TEST(Traits, OwnersAndImports) {
  auto* trait = makeNode<workingtrait_t>(at(1));
  trait->name = xf::name("t", at(1));
  trait->imports.push_back(xf::name("other", at(3)));
  signature_t* required = signature("need");
  trait->requires_.push_back(required);
  // The provided method's body is rewritten as well, so -p-1 comes out as #p->get(1).
  expressionlist_t* provided = xf::list(at(1), 0, {local("-p-1")});
  provided->signature = signature("give");
  trait->provides.push_back(provided);
  Rewrite r = rewrite({trait});
  EXPECT_EQ(
      r.tree,
      "{trait(staticarray/f4(other), staticarray/f4(sig(t->need() creator signature(::t, ::need, null, null, null, "
      "null, null, null, null, null, ::any, null, null))), staticarray/f4({sig(t->give()): #p->get(1)}), '')}");
  // This compares pointers: the trait's own name node is stored as the owner of the required
  // signature, so the input tree is changed and the node is shared.
  EXPECT_EQ(required->owner, trait->name);
}

}  // namespace
