// The transformer's entry and dispatcher: parameter prologues, code-block
// parameters, member chains, conditionals, local references, keywords,
// pairs, the nesting of list flags; and one table of every notice.
#include <gtest/gtest.h>

#include "parser/vessa9_tokens.h"
#include "tests/unit/transformer/transformer_test_support.h"

using namespace expr;
using namespace build;

namespace {

// The signature on the list is what makes transform() write a parameter prologue. The flags decide
// how much of it there is: with kCapture the positional arguments are bound first, without it the
// defaults alone are written.
expressionlist_t* body(signature_t* sig, std::initializer_list<expression_t*> statements, uint32_t flags = 0) {
  expressionlist_t* list = xf::list(at(1), flags, statements);
  list->signature = sig;
  return list;
}

// A parameter without a default, here b, adds nothing to the prologue. The prologue enters the
// output list before the first statement is rewritten, so by the time 5 runs a and c have their
// values.
TEST(TransformerEntry, DefaultValuesComeFirstInParameterOrder) {
  signature_t* sig = signature("m", {{"a", num("1")}, {"b", nullptr}, {"c", str("x")}});
  Rewrite r = rewriteList(body(sig, {num("5")}));
  EXPECT_EQ(r.tree, "{sig(m(a = 1, b, c = 'x')): if(#a->isa(::void), (#a = 1)); if(#c->isa(::void), (#c = 'x')); 5}");
  EXPECT_EQ(r.notes, "");
}

// Binding must come before the default test. With one argument passed, params->size is 1, the
// check for position 2 fails and b is declared as void; the isa(::void) test that follows then
// sets it to 2. In the other order the declaration would overwrite the default.
TEST(TransformerEntry, CodeBlockParametersAreBoundFromPositionalArgumentsBeforeDefaults) {
  // _(a, b = 2) => #a + #b
  signature_t* sig = signature("_", {{"a", nullptr}, {"b", num("2")}});
  expressionlist_t* block = body(sig, {xf::ret(op("+", TK_ADD, local("a"), local("b")), at(1))},
                                 expressionlist_t::kCodeBlock | expressionlist_t::kCapture | expressionlist_t::kNoHome);
  Rewrite r = rewriteList(block);
  EXPECT_EQ(r.tree,
            "{/f11 sig(_(a, b = 2)): "
            "local(a = if((params/f5->size >= 1), params/f5->get(1), void)); "
            "local(b = if((params/f5->size >= 2), params/f5->get(2), void)); "
            "if(#b->isa(::void), (#b = 2)); "
            "return #a->+(#b)}");
  EXPECT_EQ(r.notes, "");
}

// The constraint stays on the declaration because n has no default. For an optional parameter it
// is left off, since storing void under a constraint would fail before the default could replace
// it.
TEST(TransformerEntry, TypedRequiredCodeBlockParameterKeepsItsConstraint) {
  signature_t* sig = signature("_", {{"n", nullptr}, {"k", nullptr}});
  sig->params[0].type = xf::name("integer", at(1));
  // bindCodeBlockParams skips a keyword parameter before it advances its position counter, so a
  // keyword parameter placed between positional ones would not shift the numbers of those after
  // it.
  sig->params[1].flags = param_desc_t::kKeyword;
  Rewrite r = rewriteList(body(sig, {local("n")}, expressionlist_t::kCapture));
  // Keyword parameters are not positional; only n is bound.
  EXPECT_EQ(
      r.tree,
      "{/f2 sig(_(n::integer, -k)): local(n::integer = if((params/f5->size >= 1), params/f5->get(1), void)); #n}");
}

// The list lacks kCapture, so bindCodeBlockParams does not run, and a has no default, so the body
// comes out unchanged.
TEST(TransformerEntry, MethodBodiesGetNoPositionalBinding) {
  Rewrite r = rewriteList(body(signature("m", {{"a", nullptr}}), {local("a")}));
  EXPECT_EQ(r.tree, "{sig(m(a)): #a}");
}

// A leading dash means tuple element, a leading digit means positional argument, and other names
// pass through. The tuple name ends at the second dash: -row-2 splits into row and 2. The number
// is read by strtoll, which stops at the first non-digit, so 12x gives 12.
TEST(TransformerEntry, LocalReferences) {
  Rewrite r = rewrite({local("-row-2"), local("3"), local("-QE_VAR_1-12x"), local("plain")});
  EXPECT_EQ(r.tree, "{#row->get(2); params/f5->get(3); #QE_VAR_1->get(12); #plain}");
  EXPECT_EQ(r.notes, "");
}

// The second dash is there, so the name is valid; strtoll finds no digits after it and returns 0.
// Without that dash the same name would be an error, as in the InvalidQELocalName case.
TEST(TransformerEntry, TupleElementWithoutNumberIsZero) { EXPECT_EQ(rewrite({local("-t-")}).tree, "{#t->get(0)}"); }

TEST(TransformerEntry, MemberChains) {
  // One member without the retarget marker is the member itself; with the
  // marker, or with several members, the chain stays.
  memberlist_t* single = member(local("a"), call("b", {num("1")}));
  memberlist_t* marked = member(local("a"), bare("b"));
  // The marker alone keeps a chain of one member from being replaced by its member.
  marked->flags = memberlist_t::kRetarget;
  memberlist_t* two = member(local("a"), bare("b"));
  // A keyword without a value is given true, which the expected tree shows as keyword(::k, true).
  two->members.push_back(call("c", {keyword("k", nullptr)}));
  EXPECT_EQ(rewrite({single, marked, two}).tree,
            "{#a->b(1); chain/f1[#a->b/f1]; chain[#a->b/f1 & c(keyword(::k, true))]}");
}

// The absent else branch stays absent instead of turning into void. Pairs and keywords both become
// ordinary calls, which are rewritten in turn, so their operands go through the same dispatcher as
// other arguments.
TEST(TransformerEntry, ConditionalsKeywordsAndPairs) {
  conditional_t* cond = xf::conditional(bare("x"), num("1"), nullptr, at(1));
  auto* pair = makeNode<pair_t>(at(1));
  pair->first = bare("n");
  pair->second = str("v");
  auto* valued = keyword("k", num("2"));
  Rewrite r = rewrite({cond, call("f", {pair, valued, keyword("flag", nullptr)})});
  EXPECT_EQ(r.tree, "{if(x/f1, 1); f(pair(n/f1, 'v'), keyword(::k, 2), keyword(::flag, true))}");
}

// transform() saves both mode flags, sets them from the list it enters and restores them on the
// way out. If the restore were missing, the 2 after the inner block would not be appended to the
// buffer.
TEST(TransformerEntry, NestedListsSeeTheirOwnFlagsAndTheOuterOnesAfterwards) {
  // A plain capture inside an auto-collect body collects nothing itself; the
  // statement after it collects again.
  expressionlist_t* inner = xf::list(at(2), expressionlist_t::kCapture, {num("1")});
  Rewrite r = rewrite({call("f", {inner}), num("2")}, expressionlist_t::kAutoCollect);
  EXPECT_EQ(r.tree,
            "{/f4 local(__autocollect = _autocollect_getbuffer); "
            "#__autocollect->append(f({/f2 1})->asString); "
            "#__autocollect->append(2->asString); return #__autocollect}");
}

// The dispatcher passes a null node through as one output, so the count is 1 and the error branch
// is not entered. That matters because the branch reads node->position.
TEST(TransformerEntry, TransformSingleOfNullIsNullWithoutNotice) {
  vessa9_transformer transformer;
  EXPECT_EQ(transformer.transformSingle(nullptr, "Illegal operand"), nullptr);
  EXPECT_TRUE(transformer.errors.empty());
}

TEST(TransformerEntry, ResetEmptiesTheNoticesAndTheTransformerIsReusable) {
  vessa9_transformer transformer;
  // The malformed local is a statement of its own and does not pass through transformSingle, hence
  // one notice and not two.
  transformer.transform(xf::list(at(1), 0, {local("-bad")}));
  ASSERT_EQ(transformer.errors.size(), 1u);
  // Notices add up over successive transform() calls, so reuse needs this call in between.
  transformer.Reset();
  EXPECT_TRUE(transformer.errors.empty());
  transformer.transform(xf::list(at(1), 0, {local("ok")}));
  EXPECT_TRUE(transformer.errors.empty());
}

// Every notice the transformer records, with the input that makes it.
struct NoticeCase {
  // Becomes part of the generated test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // A function and not a finished node, because the transformer changes trees in place; each run
  // has to build its own.
  expression_t* (*input)();
  // The expected notices in the order shown by notices(): E or W for the kind, the message, then
  // line and column, joined by a bar.
  const char* notice;
};

const NoticeCase kNoticeCases[] = {
    {"IllegalCondition",
     []() -> expression_t* { return xf::conditional(local("-c", at(3)), num("1"), nullptr, at(2)); },
     "E:Invalid QE local name@3:1 | E:Illegal condition@3:1"},
    {"IllegalOperand",
     []() -> expression_t* { return xf::conditional(num("1"), local("-t", at(4)), local("-f", at(5)), at(2)); },
     "E:Invalid QE local name@4:1 | E:Illegal operand@4:1 | E:Invalid QE local name@5:1 | E:Illegal operand@5:1"},
    // The keyword call itself always yields one node, so its own message
    // ("Illegal keyword") gives way to that of its parameter.
    {"IllegalParameter", []() -> expression_t* { return keyword("k", local("-x", at(6))); },
     "E:Invalid QE local name@6:1 | E:Illegal parameter@6:1"},
    {"IllegalTarget", []() -> expression_t* { return member(local("-t", at(36)), bare("b")); },
     "E:Invalid QE local name@36:1 | E:Illegal target@36:1"},
    {"IllegalGivenBlock",
     []() -> expression_t* {
       invoke_t* c = bare("f");
       c->givenBlock = local("-g", at(37));
       return c;
     },
     "E:Invalid QE local name@37:1 | E:Illegal givenblock@37:1"},
    {"InvalidCall",
     []() -> expression_t* {
       // Two members are needed to reach the loop over the chain. There the failed while is
       // reported by transformSingle, which hands back a void node; since that is not a call, the
       // loop reports Invalid call again. A chain of one member would take the short path and
       // report it once.
       memberlist_t* chain = member(local("a"), bare("b", at(7)));
       chain->members.push_back(xf::call("while", nullptr, at(8)));
       return chain;
     },
     "E:While accepts a single condition expression@8:1 | E:Invalid call@8:1 | E:Invalid call@8:1"},
    {"InvalidQELocalName", []() -> expression_t* { return local("-row", at(9)); }, "E:Invalid QE local name@9:1"},
    {"MultipleAssignmentProduce",
     []() -> expression_t* {
       return xf::assign(locals({{"a", nullptr}, {"b", nullptr}}), local("v"), at(10), true);
     },
     "E:Multple assignment can not be used with assign-produce :=@10:1"},
    {"IllegalAssignment", []() -> expression_t* { return xf::assign(num("1", at(11)), num("2"), at(1)); },
     "E:Illegal assignment@11:1"},
    {"IllegalMemberAccess",
     []() -> expression_t* { return xf::assign(member(nullptr, xf::call("while", nullptr, at(12))), num("1"), at(1)); },
     "E:While accepts a single condition expression@12:1 | E:Illegal member access@12:1"},
    {"TypeConstraintWithoutValue",
     []() -> expression_t* {
       local_decl_t* decl = locals({{"x", nullptr}});
       decl->decls[0]->type = xf::name("integer", at(13));
       return decl;
     },
     "E:A variable with a type constraint must have an initial value@13:1"},
    {"InvalidLocalDeclaration",
     []() -> expression_t* {
       local_decl_t* decl = locals({{"x", nullptr}}, at(14));
       decl->decls[0]->target = num("1");
       return decl;
     },
     "E:Invalid local declaration@14:1"},
    {"IllegalValue",
     []() -> expression_t* {
       return locals({{"x", local("-v", at(15))}});
     },
     "E:Invalid QE local name@15:1 | E:Illegal value@15:1"},
    {"InvalidLocalName",
     []() -> expression_t* {
       local_decl_t* pattern = locals({{"a", nullptr}, {"b", nullptr}});
       pattern->decls[1]->target = num("7", at(16));
       return xf::assign(pattern, local("v"), at(1));
     },
     "E:Invalid local name@16:1"},
    {"DataMemberFromOtherTarget",
     []() -> expression_t* {
       // A quoted name asks for a data member. On a target other than self this is a warning only,
       // since the access is changed to a method call.
       invoke_t* access = xf::call("x", nullptr, at(17), invoke_t::kQuotedName);
       return member(local("o"), access);
     },
     "W:Data members can only be accessed from self. Changing to method call.@17:1"},
    {"ExplicitListCount",
     []() -> expression_t* {
       invoke_t* c = call("f", {num("1"), num("2")}, at(18));
       c->params->flags = paramlist_t::kStaticArrayParams;
       return c;
     },
     "E:Explicit parameter list requires one parameter only.@18:1"},
    {"While", []() -> expression_t* { return call("while", {}, at(19)); },
     "E:While accepts a single condition expression@19:1"},
    {"Iterate",
     []() -> expression_t* {
       return call("iterate", {num("1"), num("2"), num("3")}, at(20));
     },
     "E:Iterate requires two parameters@20:1"},
    {"LocalDefined", []() -> expression_t* { return call("local_defined", {local("v")}, at(21)); },
     "E:local_defined requires one string parameter@21:1"},
    {"Handle", []() -> expression_t* { return call("handle", {num("1")}, at(22)); },
     "E:handle requires a givenblock@22:1"},
    {"HandleError",
     []() -> expression_t* {
       invoke_t* c = call("handle_error", {}, at(23));
       c->givenBlock = xf::list(at(23), expressionlist_t::kCapture, {});
       return c;
     },
     "E:handle_error requires a givenblock and zero parameters@23:1"},
    {"AutoCollectReturnValue",
     []() -> expression_t* {
       return xf::list(at(1), expressionlist_t::kAutoCollect, {xf::ret(num("1", at(24)), at(1))});
     },
     "E:Can not return a value from an auto-collect method@24:1"},
    {"InvalidOperandOfReturn", []() -> expression_t* { return xf::ret(local("-r", at(25)), at(1)); },
     "E:Invalid QE local name@25:1 | E:Invalid operand@25:1"},
    {"DataMemberNotFound",
     []() -> expression_t* {
       auto* type = makeNode<workingtype_t>(at(1));
       // A member with a null body refers to a data member that should already exist; the type has
       // none, so the lookup fails. The surrounding define is needed, as a type outside one gives
       // a different notice.
       type->publicMembers.push_back(member_t{signature("missing", {}, at(26)), nullptr});
       auto* def = makeNode<define_t>(at(1));
       def->signature = signature("T");
       def->body = type;
       return def;
     },
     "E:The data member 'missing' was not found@26:1"},
    {"TypeOutsideDefine", []() -> expression_t* { return makeNode<workingtype_t>(at(27)); },
     "E:A 'type' specification can only be used after a 'define'@27:1"},
    {"MatchShape", []() -> expression_t* { return call("match", {num("1")}, at(30)); },
     "E:Match requires a single test expression and a givenblock@30:1"},
    {"EmptyMatch",
     []() -> expression_t* {
       invoke_t* m = call("match", {num("1")}, at(31));
       // A case with no statement after it leaves the match with nothing to run, which is a
       // warning and not an error.
       m->givenBlock = xf::list(at(31), expressionlist_t::kCapture, {call("case", {num("1")})});
       return m;
     },
     "W:Ignoring empty match@31:1"},
    {"CaseRequired",
     []() -> expression_t* {
       invoke_t* m = call("match", {num("1")});
       // The 5 stands before the first case, so it belongs to none.
       m->givenBlock = xf::list(at(1), expressionlist_t::kCapture, {num("5", at(32)), call("case", {num("1")})});
       return m;
     },
     "E:Case required here@32:1"},
    {"DefaultCaseNotLast",
     []() -> expression_t* {
       invoke_t* m = call("match", {num("1")});
       m->givenBlock =
           xf::list(at(1), expressionlist_t::kCapture, {call("case", {}), num("1"), call("case", {num("2")}, at(33))});
       return m;
     },
     "E:Default case must be the final case@33:1"},
    {"DefineConstantWithoutValue", []() -> expression_t* { return call("define_constant", {str("PI")}, at(34)); },
     "E:define_constant requires a name and a value@34:1"},
    {"IllegalDefinition",
     []() -> expression_t* {
       // The body list always yields one node ("Illegal definition" gives
       // way); the loop that yields nothing is the return's operand.
       auto* def = makeNode<define_t>(at(1));
       def->signature = signature("m");
       def->body = call("while", {}, at(35));
       return def;
     },
     "E:While accepts a single condition expression@35:1 | E:Invalid operand@35:1"},
};

class TransformerNotices : public ::testing::TestWithParam<NoticeCase> {};

// The input is the single statement of a list with no flags and no signature, so no prologue or
// collecting code can add notices. Errors and warnings are kept in separate vectors, and both are
// checked because a row may fill just one of them.
TEST_P(TransformerNotices, RecordsItsNoticeWithCodeMinusOne) {
  vessa9_transformer transformer;
  transformer.transform(xf::list(at(1), 0, {GetParam().input()}));
  EXPECT_EQ(notices(transformer), GetParam().notice);
  for (auto& n : transformer.errors) {
    EXPECT_EQ(n.kind, NoticeTracker::kError);
    EXPECT_EQ(n.code, -1);
  }
  for (auto& n : transformer.warnings) {
    EXPECT_EQ(n.kind, NoticeTracker::kWarning);
    EXPECT_EQ(n.code, -1);
  }
}

// Without this generator the tests would be numbered by table index, and adding a row would
// renumber those after it.
INSTANTIATE_TEST_SUITE_P(All, TransformerNotices, ::testing::ValuesIn(kNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
