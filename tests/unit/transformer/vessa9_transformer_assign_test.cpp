// Assignments and declarations: locals, thread variables, setter calls for
// member assignments, and multiple assignment through hidden temporaries.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "tests/unit/transformer/transformer_test_support.h"

using namespace expr;
using namespace build;

namespace {

// Feeds hand-built assignment and declaration trees through the transformer and compares the
// one-line text of the result with the expected rewrite. The table covers assignments to one
// target and plain declarations: a local stays an assignment, a thread variable becomes a
// threadvar call and a member becomes a setter call. This helper builds most of the inputs, and
// its produce argument selects the form that yields the value. Patterns of several names go
// through a hidden temporary, whose generated name is replaced by T1, T2 and so on before the
// comparison.
expression_t* assign(expression_t* lhs, expression_t* rhs, bool produce = false) {
  return xf::assign(lhs, rhs, at(1), produce);
}

// The input is a function rather than a finished tree, so the nodes are built when the test body
// runs and not while the static table is initialised.
struct AssignCase {
  const char* name;
  expression_t* (*input)();
  const char* tree;
};

// Cases that return a derived node pointer must spell out the return type, because such a lambda
// would not convert to this function pointer type. Those that return assign(...) directly already
// yield expression_t* and can leave it out.
const AssignCase kAssignCases[] = {
    {"LocalStaysAnAssignment", [] { return assign(local("x"), num("5")); }, "{(#x = 5)}"},
    {"LocalDeclarationTakesTheValue",
     [] {
       return assign(locals({{"x", nullptr}}), num("5"));
     },
     "{local(x = 5)}"},
    {"ProducingLocalDeclarationYieldsTheNewValue",
     [] {
       return assign(locals({{"x", nullptr}}), num("5"), true);
     },
     "{(local(x = 5) ,, (if((void == local(x)), (#x = null), void) ,, #x))}"},
    {"ThreadVariableDeclaration",
     [] {
       return assign(vars({{"t", nullptr}}), num("5"));
     },
     "{((threadvar_set(::t, 5, ::any) ,, void) ,, void)}"},
    {"ProducingThreadVariableDeclaration",
     [] {
       return assign(vars({{"t", nullptr}}), num("5"), true);
     },
     "{threadvar_set(::t, 5, ::any)}"},
    {"ThreadVariable", [] { return assign(tvar("t"), num("5")); }, "{(threadvar_set_asrt(::t, 5) ,, void)}"},
    {"ProducingThreadVariable", [] { return assign(tvar("t"), num("5"), true); }, "{threadvar_set_asrt(::t, 5)}"},
    {"MemberCall", [] { return assign(member(local("a"), call("b", {num("1")})), num("2")); },
     "{(chain[#a->b=(2, 1)] ,, void)}"},
    {"ProducingMemberCall", [] { return assign(member(local("a"), call("b", {num("1")})), num("2"), true); },
     "{chain[#a->b=(2, 1)]}"},
    {"BareMemberNameLosesItsBareFlag", [] { return assign(member(local("a"), bare("b")), num("2")); },
     "{(chain[#a->b=(2)] ,, void)}"},
    {"LastCallOfALongerChain",
     []() -> expression_t* {
       memberlist_t* chain = member(local("a"), bare("b"));
       // The value goes to the last call, c, while b stays a getter and keeps its bare flag /f1.
       // The value is itself rewritten: -v-1 comes out as #v->get(1).
       chain->members.push_back(bare("c"));
       return assign(chain, local("-v-1"));
     },
     "{(chain[#a->b/f1 & c=(#v->get(1))] ,, void)}"},
    {"DataMemberOfSelf",
     []() -> expression_t* {
       return assign(member(bare("self"), xf::call("x", nullptr, at(1), invoke_t::kQuotedName)), num("1"));
     },
     "{(chain[self/f5->'x'=(1)] ,, void)}"},
    // The value joins the array an explicit list spreads.
    {"MemberCallWithExplicitList",
     []() -> expression_t* {
       invoke_t* getter = call("at", {local("keys")});
       // The flag makes the parameter list an explicit one, a single expression that supplies the
       // arguments. The value therefore goes first into a staticarray of its own, which is then
       // joined with the filtered keys.
       getter->params->flags = paramlist_t::kStaticArrayParams;
       return assign(member(local("a"), getter), num("2"));
     },
     "{(chain[#a->at=(: staticarray/f4(2)->join(_filter_explicit_params(#keys)))] ,, void)}"},
    {"SeveralThreadVariablesWithValues",
     []() -> expression_t* {
       return vars({{"a", num("1")}, {"b", num("2")}});
     },
     "{(threadvar_set(::a, 1, ::any) ,, (threadvar_set(::b, 2, ::any) ,, void))}"},
    {"ThreadVariableRead",
     []() -> expression_t* {
       return vars({{"a", nullptr}});
     },
     "{threadvar_get(::a, null, ::any)}"},
    {"ThreadVariableNamedByString",
     []() -> expression_t* {
       var_decl_t* decl = vars({{"a", nullptr}});
       // The target decides the name: a string gives the literal tag ::name, and the "a" passed to
       // vars no longer shows in the result.
       decl->decls[0]->target = str("name");
       return decl;
     },
     "{threadvar_get(::name, null, ::any)}"},
    {"ThreadVariableNamedByExpression",
     []() -> expression_t* {
       var_decl_t* decl = vars({{"a", nullptr}});
       // A name known only at run time cannot be written as a literal tag, so the expected call
       // converts it with tag(#n).
       decl->decls[0]->target = local("n");
       return decl;
     },
     "{threadvar_get(tag(#n), null, ::any)}"},
    {"LocalAloneIsNullOnItsFirstDeclaration",
     []() -> expression_t* {
       // Used as a value, a lone declaration must yield something, hence the trailing #x. The test
       // for void sets null on a first declaration and leaves an existing value alone.
       return locals({{"x", nullptr}});
     },
     "{(if((void == local(x)), (#x = null), void) ,, #x)}"},
    {"LocalNamedByString",
     []() -> expression_t* {
       local_decl_t* decl = locals({{"a", num("1")}});
       decl->decls[0]->target = str("named");
       return decl;
     },
     "{local(named = 1)}"},
    {"SeveralLocals",
     []() -> expression_t* {
       // With two entries the declaration stays as written, and y gets none of the null handling
       // that a lone local has.
       return locals({{"x", num("1")}, {"y", nullptr}});
     },
     "{local(x = 1, y)}"},
};

class Assignments : public ::testing::TestWithParam<AssignCase> {};

TEST_P(Assignments, Rewrite) {
  Rewrite r = rewrite({GetParam().input()});
  EXPECT_EQ(r.tree, GetParam().tree);
  // Notices are part of the contract here: a case with the right tree still fails if the run
  // reported an error or a warning.
  EXPECT_EQ(r.notes, "");
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// characters googletest accepts.
INSTANTIATE_TEST_SUITE_P(All, Assignments, ::testing::ValuesIn(kAssignCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AssignmentEdges, TypedThreadVariableWithoutValueStillReads) {
  var_decl_t* decl = vars({{"a", nullptr}});
  decl->decls[0]->type = xf::name("integer", at(3));
  Rewrite r = rewrite({decl});
  EXPECT_EQ(r.tree, "{threadvar_get(::a, null, ::integer)}");
  EXPECT_EQ(r.notes, "E:A variable with a type constraint must have an initial value@3:1");
}

TEST(AssignmentEdges, AssignmentToALiteralLeavesNothing) {
  Rewrite r = rewrite({assign(num("1", at(4)), num("2")), num("3")});
  EXPECT_EQ(r.tree, "{3}");
  EXPECT_EQ(r.notes, "E:Illegal assignment@4:1");
}

// A setter takes the value as one more parameter: a call at the standard
// room of 512 values needs the larger array once the value joins it.
std::string setterOf(size_t count, bool produce) {
  invoke_t* getter = call("b", {});
  // These are the arguments before the value is added, so the setter ends up with count + 1 of
  // them.
  for (size_t i = 0; i < count; ++i) getter->params->params.push_back(num("1"));
  Rewrite r = rewrite({assign(member(local("a"), getter), num("9"), produce)});
  EXPECT_EQ(r.notes, "");
  // Only the head of the tree tells the story.
  return r.tree.substr(0, r.tree.find("#a->"));
}

TEST(AssignmentEdges, SetterRoomCountsTheValue) {
  // The limit applies to the sum: 511 arguments plus the value make 512 and still fit, while 512
  // plus the value make 513 and need the larger array. The additional opening parenthesis in the
  // forms that do not produce belongs to the pair ending in void.
  EXPECT_EQ(setterOf(510, false), "{(chain[");
  EXPECT_EQ(setterOf(511, false), "{(chain[");
  EXPECT_EQ(setterOf(512, false), "{((_ensure_params_size(513) ,, chain[");
  EXPECT_EQ(setterOf(512, true), "{(_ensure_params_size(513) ,, chain[");
  EXPECT_EQ(setterOf(600, false), "{((_ensure_params_size(601) ,, chain[");
}

// Hidden temporaries are named from an address and a random number; the
// tests read them back from the tree.
std::string withNumberedMultiAssignTemporaries(std::string tree) {
  // The name carries two runs of upper-case hexadecimal digits that differ between runs, so a
  // literal comparison would be impossible.
  std::regex hidden("_MA_VAR_[0-9A-F]+_[0-9A-F]+_");
  std::smatch m;
  std::string out;
  int n = 0;
  std::map<std::string, std::string> seen;
  while (std::regex_search(tree, m, hidden)) {
    // A name seen before keeps its number and a new one gets the next. Two temporaries that
    // wrongly shared a name would both read T1, so the comparison also checks that they are
    // distinct.
    auto [it, fresh] = seen.emplace(m.str(), "T" + std::to_string(n + 1));
    if (fresh) ++n;
    out += m.prefix().str() + it->second;
    tree = m.suffix().str();
  }
  return out + tree;
}

TEST(MultipleAssignment, PlaceholderAndNestedPattern) {
  // local(a, _, (b, c)) = v
  local_decl_t* pattern = locals({{"a", nullptr}});
  // The placeholder takes up a position without binding anything: the value is split into 3 parts,
  // part 2 is never fetched, and the nested pattern reads part 3.
  auto* placeholder = new varDeclData_t();
  placeholder->name = xf::name("_", at(1));
  pattern->decls.push_back(placeholder);
  local_decl_t* nested = makeNode<local_decl_t>(at(2));
  for (const char* name : {"b", "c"}) {
    auto* entry = new varDeclData_t();
    entry->name = xf::name(name, at(2));
    nested->decls.push_back(entry);
  }
  // The holder has neither name nor target; the nested pattern in its value is what marks this
  // entry. It is unpacked through a second temporary, T2, split into 2 parts.
  auto* holder = new varDeclData_t();
  holder->value = nested;
  pattern->decls.push_back(holder);
  Rewrite r = rewrite({assign(pattern, local("v"))});
  EXPECT_EQ(withNumberedMultiAssignTemporaries(r.tree),
            "{local(T1 = #v->decomposeAssignment(3)); local(a = #T1->get(1)); "
            "local(T2 = #T1->get(3)->decomposeAssignment(2)); local(b = #T2->get(1)); local(c = #T2->get(2))}");
  EXPECT_EQ(r.notes, "");
}

TEST(MultipleAssignment, TypedEntryKeepsItsConstraintAndTemporariesAreDistinct) {
  local_decl_t* first = locals({{"a", nullptr}, {"b", nullptr}});
  first->decls[1]->name = xf::name("b", at(1));
  // The entry is switched from a target to a plain name, the form that carries the type. The
  // constraint must survive as b::integer on the declaration that fetches part 2.
  first->decls[1]->target = nullptr;
  first->decls[1]->type = xf::name("integer", at(1));
  local_decl_t* second = locals({{"c", nullptr}, {"d", nullptr}});
  Rewrite r = rewrite({assign(first, local("v")), assign(second, local("w"))});
  EXPECT_EQ(withNumberedMultiAssignTemporaries(r.tree),
            "{local(T1 = #v->decomposeAssignment(2)); local(a = #T1->get(1)); local(b::integer = #T1->get(2)); "
            "local(T2 = #w->decomposeAssignment(2)); local(c = #T2->get(1)); local(d = #T2->get(2))}");
}

TEST(MultipleAssignment, ProduceFormIsReportedAndStillBinds) {
  // The produce form is an error, yet the names are still bound exactly as in the plain form, so
  // later statements find a and b declared.
  Rewrite r = rewrite({assign(locals({{"a", nullptr}, {"b", nullptr}}), local("v"), true)});
  EXPECT_EQ(withNumberedMultiAssignTemporaries(r.tree),
            "{local(T1 = #v->decomposeAssignment(2)); local(a = #T1->get(1)); local(b = #T1->get(2))}");
  EXPECT_EQ(r.notes, "E:Multple assignment can not be used with assign-produce :=@1:1");
}

}  // namespace
