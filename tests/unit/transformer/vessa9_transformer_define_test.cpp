// Definitions and the legacy define_constant, define_tag and define_type
// call forms.
#include <gtest/gtest.h>

#include "tests/unit/transformer/transformer_test_support.h"

using namespace expr;
using namespace build;

namespace {

// Rewrites definitions of methods, types and traits, and turns the legacy define_constant,
// define_tag and define_type calls into the same kinds of definition. The helper pairs a signature
// with a body for the modern form; the legacy tests build calls with keywords and a given block
// instead. Names, parameters and flags are collected from the call's arguments, and a call that
// lacks what it needs mostly leaves an empty list.
define_t* define(signature_t* sig, expression_t* body) {
  auto* node = makeNode<define_t>(at(1));
  node->signature = sig;
  node->body = body;
  return node;
}

TEST(Definitions, MethodBodies) {
  EXPECT_EQ(rewrite({define(signature("one"), num("1"))}).tree, "{{sig(one()): return 1}}");
  // A block body keeps its statements as they are, whereas the single expression above gains a
  // return. The default value turns into a first statement that assigns 2 when a is void, and the
  // capture flag of the list disappears.
  expressionlist_t* block = xf::list(at(1), expressionlist_t::kCapture, {local("-x-1")});
  EXPECT_EQ(rewrite({define(signature("m", {{"a", num("2")}}), block)}).tree,
            "{{sig(m(a = 2)): if(#a->isa(::void), (#a = 2)); #x->get(1)}}");
}

TEST(Definitions, TypeBody) {
  auto* type = makeNode<workingtype_t>(at(1));
  auto* data = new dataDesc();
  data->name = xf::name("n", at(1));
  // The default value is an expression tree too, so the rewrite has to reach into the data
  // members: 1 + 2 must come out as a call.
  data->defaultValue = op("+", 64, num("1"), num("2"));
  type->dataMembers["n"] = data;
  // Member bodies follow the method rule: the lone expression becomes return 1, while the block of
  // the public member gets no return.
  type->privateMembers.push_back(member_t{signature("onCreate"), num("1")});
  type->publicMembers.push_back(
      member_t{signature("get"), xf::list(at(1), expressionlist_t::kCapture, {local("-r-1")})});
  signature_t* sig = signature("T");
  // The documentation is attached to the signature, and the test expects the type node to hold the
  // same pointer after the rewrite.
  sig->docComment = makeNode<doccomment_t>(at(1));
  Rewrite r = rewrite({define(sig, type)});
  EXPECT_EQ(r.tree,
            "{type(::T data/0 ::n = 1->+(2) public sig(get()) => {sig(get()): #r->get(1)} "
            "private sig(onCreate()) => {sig(onCreate()): return 1})}");
  // A private oncreate still counts: the type is not flagged as lacking one.
  EXPECT_EQ(type->docComment, sig->docComment);
}

TEST(Definitions, TypeWithoutOnCreateIsFlagged) {
  // With no members at all there is no onCreate, which shows as flag /f2 on the type.
  auto* type = makeNode<workingtype_t>(at(1));
  EXPECT_EQ(rewrite({define(signature("T"), type)}).tree, "{type/f2(::T)}");
}

TEST(Definitions, TraitBody) {
  auto* trait = makeNode<workingtrait_t>(at(1));
  expressionlist_t* provided = xf::list(at(1), 0, {op("-", 65, local("a"), num("1"))});
  // A provided method is a list that carries its own signature. Its statements are rewritten, but
  // the last one is not turned into a return.
  provided->signature = signature("p");
  trait->provides.push_back(provided);
  EXPECT_EQ(rewrite({define(signature("Tr"), trait)}).tree, "{trait(::Tr provide {sig(p()): #a->-(1)})}");
}

TEST(DefineConstant, NamespaceAndLastValueWin) {
  // Keyword names match without regard to case, unknown keywords are skipped, and 3.14 replaces
  // the earlier 3. The namespace "math" gets an underscore before the name, while "m_" below
  // already ends in one and is used as it is.
  Rewrite r = rewrite({call("define_constant", {str("PI"), keyword("Namespace", str("math")), num("3"), dec(3.14),
                                                keyword("other", str("x"))})});
  EXPECT_EQ(r.tree, "{{sig(math_PI()): return 3.14}}");
  EXPECT_EQ(rewrite({call("define_constant", {keyword("namespace", str("m_")), num("1"), str("E"), num("2")})}).tree,
            "{{sig(m_E()): return 2}}");
  EXPECT_EQ(rewrite({bare("define_constant")}).tree, "{}");
}

TEST(DefineTag, ParametersPrologueAndNamespace) {
  // Both lists start out flagged as auto-collect, and the expected text shows neither buffer code
  // nor /f4: the legacy form clears the flag in nested lists as well.
  expressionlist_t* body =
      xf::list(at(1), expressionlist_t::kCapture | expressionlist_t::kAutoCollect,
               {str("hi"), xf::list(at(1), expressionlist_t::kCapture | expressionlist_t::kAutoCollect, {})});
  // Required parameters are placed before optional ones whatever the order in the call: who, a,
  // greeting, with the flags true, false, false. The copy keyword follows greeting, so that one
  // alone is fetched with asCopy. The second plain string has no effect.
  invoke_t* tag =
      given(call("define_tag", {str("greet"), keyword("optional", str("a")), keyword("Required", str("who")),
                                keyword("opt", str("greeting")), keyword("copy", xf::boolean(true, at(1))),
                                keyword("namespace", str("ex")), str("ignored")}),
            body);
  Rewrite r = rewrite({tag});
  EXPECT_EQ(r.tree,
            "{{sig(ex_greet(...rest)): local($$compat_params = compat_grabParams(params/f5, staticarray/f4(::who, ::a, "
            "::greeting), staticarray/f4(true, false, false))); local(who = #$$compat_params->get(1)); "
            "local(a = #$$compat_params->get(2)); local(greeting = #$$compat_params->get(3)->asCopy); 'hi'; {/f2}}}");
  EXPECT_EQ(r.notes, "");
}

TEST(DefineTag, CopyMarksTheLastAddedKind) {
  // Here the last parameter added before copy is the required r. It is listed first in the result
  // although it was written second, and the mark has to move with it.
  invoke_t* tag =
      call("define_tag", {keyword("opt", str("o")), keyword("req", str("r")), keyword("copy", nullptr), str("t")});
  EXPECT_EQ(rewrite({tag}).tree,
            "{{sig(t(...rest)): local($$compat_params = compat_grabParams(params/f5, staticarray/f4(::r, ::o), "
            "staticarray/f4(true, false))); local(r = #$$compat_params->get(1)->asCopy); "
            "local(o = #$$compat_params->get(2))}}");
}

TEST(DefineTag, WithoutParametersTheBodyIsUnchangedAndWithoutListNothing) {
  // Without declared parameters there is nothing to grab, so the prologue is left out. The
  // signature still accepts ...rest, and the 1 stays a plain statement.
  EXPECT_EQ(
      rewrite({given(call("define_tag", {str("t")}), xf::list(at(1), expressionlist_t::kCapture, {num("1")}))}).tree,
      "{{sig(t(...rest)): 1}}");
  EXPECT_EQ(rewrite({given(bare("define_tag"), xf::list(at(1), 0, {}))}).tree, "{}");
}

TEST(DefineType, NameParentDataMembersAndMethods) {
  // The member "plain" is written as a bare name and not as a string, and it is missing from the
  // expected type.
  local_decl_t* members = locals({{"plain", num("0")}});
  auto* quoted = new varDeclData_t();
  quoted->target = str("Size");
  quoted->value = num("1");
  members->decls.push_back(quoted);
  auto* again = makeNode<local_decl_t>(at(1));
  auto* second = new varDeclData_t();
  second->target = str("Size");
  // The second declaration of Size replaces the first, so the default is 2. The comparison
  // respects case: size remains a separate data member.
  second->value = num("2");
  again->decls.push_back(second);
  auto* lower = new varDeclData_t();
  lower->target = str("size");
  again->decls.push_back(lower);
  // The nested define_tag becomes a public method named after the full type, and as oncreate it
  // gains a closing return of self. The bare call at the end leaves no trace.
  expressionlist_t* block = xf::list(
      at(1), expressionlist_t::kCapture,
      {members, again, given(call("define_tag", {str("oncreate")}), xf::list(at(1), 0, {num("5")})), bare("dropped")});
  // The first string names the type and the last one, c, is the parent; b in between is passed
  // over.
  invoke_t* type = given(call("define_type", {str("a"), str("b"), keyword("namespace", str("ns")), str("c")}), block);
  EXPECT_EQ(rewrite({type}).tree,
            "{type(::ns_a parent ::c data/3 ::Size = 2 data/3 ::size public sig(ns_a->oncreate(...rest)) => "
            "{sig(ns_a->oncreate(...rest)): 5; return self/f5})}");
}

}  // namespace

namespace {

TEST(DefineType, ADefineTagWithoutNameIsStillAPublicMember) {
  // The missing name leaves an empty one after the arrow instead of dropping the method. It does
  // not count as an oncreate, so the type keeps flag /f2.
  expressionlist_t* block = xf::list(at(1), expressionlist_t::kCapture, {call("define_tag", {})});
  EXPECT_EQ(rewrite({given(call("define_type", {str("t")}), block)}).tree,
            "{type/f2(::t public sig(t->(...rest)) => {sig(t->(...rest)):})}");
  EXPECT_EQ(rewrite({bare("define_type")}).tree, "{}");
}

}  // namespace
