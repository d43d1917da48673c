// The call rewrite: loops, given-block and parameter pseudo-calls, handlers,
// local_defined, run_children, data-member access, explicit and over-long
// parameter lists; and match and select.
#include <gtest/gtest.h>

#include "tests/unit/transformer/transformer_test_support.h"

using namespace expr;
using namespace build;

namespace {

// Covers calls that the transformer treats specially because of their name, their given block or
// their parameter list, followed by match and select. The table cases compare the tree alone; the
// tests after it also check the notices or the size limit of a parameter list. This helper builds
// the blocks handed to such calls, as captures unless told otherwise, which show as /f2 in the
// expected text.
expressionlist_t* block(std::initializer_list<expression_t*> statements, uint32_t flags = expressionlist_t::kCapture) {
  return xf::list(at(1), flags, statements);
}

struct InvokeCase {
  const char* name;
  expression_t* (*input)();
  const char* tree;
};

// Conditions and loop assignments move into blocks of their own, shown as /f10, so that they can
// be evaluated again for each round. Names are compared whole and without regard to case: WHILE is
// a loop, whilex is an ordinary call, and so is while when called on a target.
const InvokeCase kInvokeCases[] = {
    {"While", []() -> expression_t* { return given(call("while", {local("c")}), block({bare("step")})); },
     "{{/f2 step/f1}->invokeWhile({/f10 return #c})}"},
    {"WhileIsMatchedWithoutCase", []() -> expression_t* { return given(call("WHILE", {local("c")}), block({})); },
     "{{/f2}->invokeWhile({/f10 return #c})}"},
    {"WhileAsAMemberIsOrdinary", []() -> expression_t* { return member(local("o"), call("while", {})); },
     "{#o->while()}"},
    {"NameMatchedWhole", []() -> expression_t* { return call("whilex", {}); }, "{whilex()}"},
    {"IterateIntoLoopValue",
     []() -> expression_t* { return given(call("iterate", {local("all")}), block({bare("x")})); },
     "{sys_iterate(#all, {/f10 (loop_value=(params/f5->get(1)) ,, void)}) => {/f2 x/f1}}"},
    {"IterateIntoALocal",
     []() -> expression_t* {
       // The second argument names where each element goes. It becomes an assignment inside the
       // /f10 block, which reads the element as the first parameter; without it the element goes
       // to loop_value.
       return given(call("iterate", {local("all"), local("e")}), block({local("e")}));
     },
     "{sys_iterate(#all, {/f10 (#e = params/f5->get(1))}) => {/f2 #e}}"},
    {"BareGivenBlockIsSpecial", []() -> expression_t* { return bare("givenblock"); }, "{givenblock/f5}"},
    {"GivenBlockWithArgumentsIsInvoked", []() -> expression_t* { return call("givenblock", {num("1")}); },
     "{givenblock/f5->invoke(1)}"},
    {"ParamsWithArgumentsIsInvoked", []() -> expression_t* { return call("Params", {}); }, "{Params/f5->invoke()}"},
    {"SpecialNames",
     []() -> expression_t* {
       // Names with special meaning get their own flags even when nested as arguments: /f4 for
       // staticarray, /f5 for self and currentcapture.
       return call("staticarray", {bare("self"), bare("currentcapture")});
     },
     "{staticarray/f4(self/f5, currentcapture/f5)}"},
    {"LocalDefined", []() -> expression_t* { return call("local_defined", {str("v")}); }, "{(void != #v/f1)}"},
    {"LocalDefinedOfALocalIsReplaced", []() -> expression_t* { return call("local_defined", {local("v")}); }, "{void}"},
    {"RunChildren", []() -> expression_t* { return given(call("run_children", {num("1")}), block({})); },
     "{givenblock/f5->invokeAutoCollect}"},
    {"DataMemberOfSelf",
     []() -> expression_t* { return member(bare("self"), xf::call("x", nullptr, at(1), invoke_t::kQuotedName)); },
     "{self/f5->'x'}"},
    {"DataMemberOfOtherTargetIsAMethodCall",
     []() -> expression_t* { return member(local("o"), xf::call("x", nullptr, at(1), invoke_t::kQuotedName)); },
     "{#o->x}"},
    {"HandleWithoutCondition", []() -> expression_t* { return given(bare("handle"), block({bare("cleanup")})); },
     "{handle/f1 => {/f2 cleanup/f1}}"},
    {"HandleWithEmptyListKeepsIt", []() -> expression_t* { return given(call("handle", {}), block({})); },
     "{handle() => {/f2}}"},
    {"HandleWithCondition", []() -> expression_t* { return given(call("handle", {local("c")}), block({bare("x")})); },
     "{handle => {/f2 if(#c, {/f2 x/f1}->invoke, void)}}"},
    {"HandleWrapsAnExpressionBlock", []() -> expression_t* { return given(bare("handle"), bare("x")); },
     "{handle/f1 => {/f2 x/f1}}"},
    // A member call named handle is still a handler, so a malformed one is
    // reported and the chain keeps a void in its place.
    {"MemberHandleIsAHandlerToo",
     []() -> expression_t* {
       // The call has two parameters and no given block, which no handler form accepts.
       return member(local("o"), call("handle", {num("1"), num("2")}));
     },
     "{void}"},
    {"HandleError", []() -> expression_t* { return given(bare("handle_error"), block({bare("x")})); },
     "{handle/f1 => {/f2 if((error_code != 0), {/f2 x/f1}->invoke, void)}}"},
    {"ExplicitList",
     []() -> expression_t* {
       invoke_t* c = call("f", {local("all")});
       // The flag turns the list into an explicit one, shown with a leading colon, and its
       // expression is passed through the filter call.
       c->params->flags = paramlist_t::kStaticArrayParams;
       return c;
     },
     "{f(: _filter_explicit_params(#all))}"},
};

class SpecialInvokes : public ::testing::TestWithParam<InvokeCase> {};

// Notices are left out of the comparison because the malformed member handler in the table is
// expected to report errors.
TEST_P(SpecialInvokes, Rewrite) { EXPECT_EQ(rewrite({GetParam().input()}).tree, GetParam().tree); }

INSTANTIATE_TEST_SUITE_P(All, SpecialInvokes, ::testing::ValuesIn(kInvokeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpecialInvokeEdges, ParameterListsBeyondTheStandardRoomAskForMore) {
  // 512 values just fit and leave the call alone, while 513 put a request for that size in front
  // of it. The pair pins the limit from both sides.
  for (size_t count : {512u, 513u}) {
    invoke_t* c = call("f", {});
    for (size_t i = 0; i < count; ++i) c->params->params.push_back(num("7"));
    std::string tree = rewrite({c}).tree;
    const char* head = count == 512 ? "{f(7, " : "{(_ensure_params_size(513) ,, f(7, ";
    // Searching backwards from position 0 matches only at the very start, so this is a prefix test
    // that spares writing out hundreds of arguments.
    EXPECT_EQ(tree.rfind(head, 0), 0u) << count;
  }
}

TEST(SpecialInvokeEdges, HandleErrorWithEmptyParenthesesFails) {
  // Empty parentheses are not the same as none: the bare handle_error in the table is accepted,
  // while this one is refused and leaves no statement behind.
  Rewrite r = rewrite({given(call("handle_error", {}, at(5)), block({}))});
  EXPECT_EQ(r.tree, "{}");
  EXPECT_EQ(r.notes, "E:handle_error requires a givenblock and zero parameters@5:1");
}

TEST(SpecialInvokeEdges, MemberHandleWithTwoParametersIsReported) {
  // Two errors are expected for the same call, the handler's own complaint first and then the
  // chain's, because the member could not be rewritten.
  Rewrite r = rewrite({member(local("o"), call("handle", {num("1"), num("2")}, at(6)))});
  EXPECT_EQ(r.notes, "E:handle requires a givenblock@6:1 | E:Invalid call@6:1");
}

// The subject is the local s in every case, and the cases with their bodies are the statements of
// the given block. The default flag value 2 prints as /f2, like a capture.
invoke_t* match(const char* name, std::initializer_list<expression_t*> statements, uint32_t flags = 2) {
  return given(call(name, {local("s")}), block(statements, flags));
}

TEST(Match, CasesWithChainedValuesTextAndDefault) {
  // Statements are gathered under the case call before them, so the string ahead of the first case
  // has nowhere to go and vanishes without a notice. A case without values is the default and
  // prints as case(~).
  Rewrite r = rewrite({match("match", {str("dropped"), call("case", {num("1"), num("2"), num("3")}), str("one"),
                                       bare("x"), call("case", {}), bare("y")})});
  EXPECT_EQ(r.tree, "{match(#s)[case(1 | 2 | 3): {/f2 'one'; x/f1}; case(~): {/f2 y/f1}]}");
  EXPECT_EQ(r.notes, "");
}

TEST(Match, SelectIsMatchAndAutoCollectCarriesIntoTheBodies) {
  // The flags of the given block pass to each case body, which then prints as /f6. The body looks
  // for an existing buffer before it fetches one, as a collecting capture does.
  Rewrite r = rewrite({match("SELECT", {call("case", {num("1")}), num("5")},
                             expressionlist_t::kCapture | expressionlist_t::kAutoCollect)});
  EXPECT_EQ(
      r.tree,
      "{match(#s)[case(1): {/f6 if((null == (if((void == local(__autocollect)), (#__autocollect = null), void) ,, "
      "#__autocollect)), local(__autocollect = _autocollect_getbuffer)); #__autocollect->append(5->asString)}]}");
}

TEST(Match, NestedCaseIsAnOrdinaryCallAndAMemberCaseIsNotACase) {
  // Only direct statements of the given block open a case. This one sits a level deeper and stays
  // an ordinary call in the body.
  Rewrite nested = rewrite({match("match", {call("case", {num("1")}), block({call("case", {num("2")})})})});
  EXPECT_EQ(nested.tree, "{match(#s)[case(1): {/f2 {/f2 case(2)}}]}");
  // The namespace must be written out, since the variable being declared is also called member and
  // already hides the helper in its own initialiser. The call on a target does not open a case,
  // and coming before the first real one it makes the whole match fail at 4:1.
  Rewrite member = rewrite({match("match", {build::member(local("o"), call("case", {}, at(4))), call("case", {})})});
  EXPECT_EQ(member.tree, "{}");
  EXPECT_EQ(member.notes, "E:Case required here@4:1");
}

}  // namespace
