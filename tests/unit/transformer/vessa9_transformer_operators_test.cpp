// Operators: what stays an operator node, what becomes a call, a conditional,
// an assignment or a folded literal; every operand evaluated once.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "parser/vessa9_tokens.h"
#include "tests/unit/transformer/transformer_test_support.h"

using namespace expr;
using namespace build;

namespace {

// Hidden temporaries read back as T1, T2 ... in order of appearance.
std::string withNumberedTemporaries(std::string tree) {
  // The first alternative covers names with _VAR_ in them, the second the increment names, which
  // carry a single letter from a fixed set instead. Both end in two runs of upper-case hexadecimal
  // digits that change between runs.
  std::regex hidden("_[A-Z]+(_[A-Z])?_VAR_[0-9A-F]+_[0-9A-F]+_|_INC_[TPVOCB]_[0-9A-F]+_[0-9A-F]+_");
  std::smatch m;
  std::string out;
  std::map<std::string, std::string> seen;
  while (std::regex_search(tree, m, hidden)) {
    // The candidate number is worked out before the insertion, so the first name found becomes T1.
    // When the name is already known, emplace keeps the old entry and the candidate is thrown
    // away.
    auto [it, fresh] = seen.emplace(m.str(), "T" + std::to_string(seen.size() + 1));
    out += m.prefix().str() + it->second;
    // Cutting the text after the match keeps the search moving forward, and the untouched
    // remainder is added at the end.
    tree = m.suffix().str();
  }
  return out + tree;
}

// The tree is written with the numbered names, so a case states which temporary is read where
// without knowing its real name.
struct OperatorCase {
  const char* name;
  expression_t* (*input)();
  const char* tree;
};

// Stands for an operand that must not run twice. A rewrite that repeated the call would show its
// name twice in the expected text, whereas a plain local may be read again without a temporary.
expression_t* sideEffect(const char* name) { return call(name, {}); }

// Arithmetic becomes a method call on the left operand, comparisons stay operators, and the
// logical operators become conditionals so that the right side runs only when needed. Literals are
// folded where possible: two strings join, and a sign is merged into a number, so minus applied to
// -5 still gives -5. Post forms take a copy of the old value before they store the new one.
const OperatorCase kOperatorCases[] = {
    {"LiteralConcatenation", []() -> expression_t* { return op("+", TK_ADD, str("ab"), str("cd")); }, "{'abcd'}"},
    {"LiteralPlusVariable", []() -> expression_t* { return op("+", TK_ADD, str("ab"), tvar("v")); }, "{'ab'->+($v)}"},
    {"Arithmetic", []() -> expression_t* { return op("%", TK_MODULUS, local("a"), num("2")); }, "{#a->%(2)}"},
    {"PrefixMinusOfACall", []() -> expression_t* { return op("-", TK_NEGATIVE, nullptr, local("a")); }, "{#a->-}"},
    {"PrefixPlusOfACall", []() -> expression_t* { return op("+", TK_POSITIVE, nullptr, local("a")); }, "{#a->+}"},
    {"NegativeLiteral", []() -> expression_t* { return op("-", TK_NEGATIVE, nullptr, num("5")); }, "{-5}"},
    {"NegativeOfSignedLiteral", []() -> expression_t* { return op("-", TK_NEGATIVE, nullptr, num("-5")); }, "{-5}"},
    {"PositiveLiteral", []() -> expression_t* { return op("+", TK_POSITIVE, nullptr, num("+-5")); }, "{5}"},
    {"Contains", []() -> expression_t* { return op(">>", TK_CONTAINS, local("a"), num("1")); }, "{#a->contains(1)}"},
    {"NotContains", []() -> expression_t* { return op("!>>", TK_NOT_CONTAINS, local("a"), num("1")); },
     "{(! #a->contains(1))}"},
    {"EscapeMember", []() -> expression_t* { return op("->\\", TK_ESCAPE_MEMBER, local("a"), xf::name("m", at(1))); },
     "{#a->escape_member(::m)}"},
    {"EscapeTag", []() -> expression_t* { return op("\\", TK_ESCAPE_TAG, nullptr, xf::name("m", at(1))); },
     "{escape_tag(::m)}"},
    {"ComparisonStays", []() -> expression_t* { return op("<=", TK_LESS_EQUAL, local("a"), local("-r-1")); },
     "{(#a <= #r->get(1))}"},
    {"And", []() -> expression_t* { return op("&&", TK_AND, local("a"), sideEffect("f")); }, "{if(#a, f(), false)}"},
    // A plain read as the left operand is read twice without effect.
    {"OrOfALocal", []() -> expression_t* { return op("||", TK_OR, local("a"), sideEffect("f")); }, "{if(#a, #a, f())}"},
    // A call on the left runs once: its value is both the test and the result.
    {"OrOfACallRunsItOnce", []() -> expression_t* { return op("||", TK_OR, sideEffect("g"), sideEffect("f")); },
     "{if((local(T1 = g()) ,, #T1), #T1, f())}"},
    {"StrictEqualityOfLocals", []() -> expression_t* { return op("===", TK_EQUAL_STRICT, local("a"), local("b")); },
     "{if((#a->isa(#b->type) != 0), (#a == #b), false)}"},
    {"StrictEqualityEvaluatesEachCallOnce",
     []() -> expression_t* { return op("===", TK_EQUAL_STRICT, sideEffect("f"), sideEffect("g")); },
     "{(local(T1 = f()) ,, (local(T2 = g()) ,, if((#T1->isa(#T2->type) != 0), (#T1 == #T2), false)))}"},
    {"StrictInequality", []() -> expression_t* { return op("!==", TK_NOT_EQUAL_STRICT, local("a"), num("1")); },
     "{(! if((#a->isa(1->type) != 0), (#a == 1), false))}"},
    {"CompoundAssignmentToALocal", []() -> expression_t* { return op("+=", TK_ADD_ASSIGN, local("a"), num("2")); },
     "{(#a = #a->+(2))}"},
    {"CompoundAssignmentToAThreadVariable",
     []() -> expression_t* { return op("*=", TK_MUL_ASSIGN, tvar("v"), num("2")); },
     "{(threadvar_set_asrt(::v, $v->*(2)) ,, void)}"},
    {"CompoundAssignmentToAMemberStays",
     []() -> expression_t* { return op("-=", TK_SUB_ASSIGN, member(local("o"), bare("n")), num("2")); },
     "{(#o->n/f1 -= 2)}"},
    {"PreIncrementOfALocal", []() -> expression_t* { return op("++", TK_ADD_PRE, nullptr, local("i")); },
     "{((#i = #i->+(1)) ,, #i)}"},
    {"PostDecrementOfALocal", []() -> expression_t* { return op("--", TK_SUB_POST, local("i"), nullptr); },
     "{(#i->asCopy ,,/1 (#i = #i->-(1)))}"},
    {"PostIncrementOfAThreadVariable", []() -> expression_t* { return op("++", TK_ADD_POST, tvar("v"), nullptr); },
     "{($v->asCopy ,,/1 (threadvar_set_asrt(::v, $v->+(1)) ,, void))}"},
    // On a member call the target, the arguments and the getter run once.
    {"PreIncrementOfAMemberCall",
     []() -> expression_t* {
       // The target, the argument and the getter all have to run once although the member is both
       // read and written. So obj() goes to T1 and k() to T2, the raised value to T3, and the
       // setter then gets T3 followed by the saved argument T2. The result is T3, the new value,
       // as a prefix form demands.
       return op("++", TK_ADD_PRE, nullptr, member(sideEffect("obj"), call("n", {sideEffect("k")})));
     },
     "{(local(T1 = obj()) ,, (local(T2 = k()) ,, (local(T3 = #T1->n(#T2)->+(1)) ,, (#T1->n=(#T3, #T2) ,, #T3))))}"},
    {"PostDecrementOfAMemberCall",
     []() -> expression_t* { return op("--", TK_SUB_POST, member(sideEffect("obj"), bare("n")), nullptr); },
     "{(local(T1 = obj()) ,, (local(T2 = #T1->n/f1) ,, (local(T3 = #T2->asCopy) ,, (#T1->n=(#T2->-(1)) ,, #T3))))}"},
    {"IncrementOfAMemberOfALocalNeedsNoTemporaryTarget",
     []() -> expression_t* { return op("++", TK_ADD_POST, member(local("o"), bare("n")), nullptr); },
     "{(local(T1 = #o->n/f1) ,, (local(T2 = #T1->asCopy) ,, (#o->n=(#T1->+(1)) ,, #T2)))}"},
    {"IncrementOfADataMemberOfSelf",
     []() -> expression_t* {
       // self needs no temporary, since reading it again has no effect. The quoted name stays a
       // data member in both the read and the write.
       return op("++", TK_ADD_PRE, nullptr, member(bare("self"), xf::call("x", nullptr, at(1), invoke_t::kQuotedName)));
     },
     "{(local(T1 = self/f5->'x'->+(1)) ,, (self/f5->'x'=(#T1) ,, #T1))}"},
    {"IncrementOfAnUnboundCall", []() -> expression_t* { return op("++", TK_ADD_PRE, nullptr, bare("counter")); },
     "{(local(T1 = counter/f1->+(1)) ,, (counter=(#T1) ,, #T1))}"},
    {"IncrementOfTheLastCallOfAChain",
     []() -> expression_t* {
       // Only the last call, n, is read and written. The call a before it runs once as a step of
       // its own, and n is then called on the same saved target T1.
       memberlist_t* chain = member(sideEffect("obj"), bare("a"));
       chain->members.push_back(bare("n"));
       return op("++", TK_ADD_PRE, nullptr, chain);
     },
     "{(local(T1 = obj()) ,, (#T1->a/f1 ,, (local(T2 = #T1->n/f1->+(1)) ,, (#T1->n=(#T2) ,, #T2))))}"},
};

class Operators : public ::testing::TestWithParam<OperatorCase> {};

TEST_P(Operators, Rewrite) {
  Rewrite r = rewrite({GetParam().input()});
  // The generated names have to be replaced before the comparison; a tree without temporaries
  // passes through unchanged.
  EXPECT_EQ(withNumberedTemporaries(r.tree), GetParam().tree);
  EXPECT_EQ(r.notes, "");
}

// The name of the case is used as the suffix of the test, so a failure points directly at the
// operator form concerned.
INSTANTIATE_TEST_SUITE_P(All, Operators, ::testing::ValuesIn(kOperatorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OperatorEdges, AnOperandWithoutRewriteIsReportedOnTheDefaultPath) {
  // A local written as -x with no number after it has no rewrite. Its place is filled with void so
  // that the comparison keeps two operands, and two errors are expected at the operand's position:
  // one for the name and one for the operand.
  Rewrite r = rewrite({op("==", TK_EQUAL, local("-x", at(3)), num("1"))});
  EXPECT_EQ(r.tree, "{(void == 1)}");
  EXPECT_EQ(r.notes, "E:Invalid QE local name@3:1 | E:Illegal operand@3:1");
}

TEST(OperatorEdges, EveryTemporaryIsDistinct) {
  // Two statements of the same shape each need a temporary. If both got the same generated name,
  // the second would read back as T1 instead of T2 and the comparison would fail.
  Rewrite r = rewrite({op("||", TK_OR, sideEffect("f"), num("1")), op("||", TK_OR, sideEffect("g"), num("2"))});
  EXPECT_EQ(withNumberedTemporaries(r.tree),
            "{if((local(T1 = f()) ,, #T1), #T1, 1); if((local(T2 = g()) ,, #T2), #T2, 2)}");
}

}  // namespace
