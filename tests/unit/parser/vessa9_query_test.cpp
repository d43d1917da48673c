// Query expressions: which calls a query becomes, how range variables reach
// the captures, the hidden names, the clause actions and malformed queries.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "parser/vessa9_parse_state.h"
#include "tests/unit/parser/parser_test_support.h"
#include "transformer/vessa9_transformer.h"

namespace {

using namespace expr;

// Gives null when the parse failed, when there is not exactly one statement, or when that
// statement is not a call, so callers must test the result before using it.
invoke_t* onlyStatement(parser_test::Parsed& p) {
  if (!p.tree || p.tree->expressions.size() != 1) return nullptr;
  return dynamic_cast<invoke_t*>(p.tree->expressions.front());
}

// A parse kept alive (on the stack, where the collector sees it) with its one
// statement, a call.
struct Rewritten {
  parser_test::Parsed p;
  invoke_t* call = nullptr;
  // Filled in place, and call points into the tree that p holds, so it must not be used after this
  // object is gone.
  explicit Rewritten(const char* source) {
    parser_test::parseInto(p, source);
    call = onlyStatement(p);
  }
};

// A call written without parentheses has a null params, which counts as no arguments here.
size_t argumentCount(const invoke_t* call) { return call->params ? call->params->params.size() : 0; }

// The methods called from the query's source outward, the last with its
// number of arguments: "where select/1".
std::string chainOf(const invoke_t* call) {
  // Starts at the outermost call, which is the last clause, and walks the targets inward, putting
  // each name in front. For "where #x > 1 select #x * 2" the text is first "select/1", then "where
  // select/1". The walk stops at a target that is not a call or has no parameter list, which keeps
  // the query's source out of the chain.
  std::string chain = std::string(call->name->name) + "/" + std::to_string(argumentCount(call));
  for (auto* inner = dynamic_cast<const invoke_t*>(call->target); inner && inner->params;
       inner = dynamic_cast<const invoke_t*>(inner->target)) {
    chain = std::string(inner->name->name) + " " + chain;
  }
  return chain;
}

// The statement a capture returns, as written without positions.
std::string returnedBy(const expression_t* capture) {
  auto* list = dynamic_cast<const expressionlist_t*>(capture);
  // A query capture has exactly two expressions: the declaration of its hidden variable, then the
  // return. Other shapes give a marker text, so a failed comparison shows what went wrong.
  if (!list || list->expressions.size() != 2) return "(not a query capture)";
  auto* ret = dynamic_cast<const return_t*>(list->expressions[1]);
  return ret ? vessa_test::treeText(ret->value, {false}) : "(no return)";
}

// Every hidden variable that a capture in the tree declares.
std::set<std::string> hiddenNamesOf(expression_t* tree) {
  std::set<std::string> names;
  // The callback is a plain function and cannot capture the set, so the set travels through the
  // data pointer. Only the first variable of each declaration is read.
  tree->visitAll(
      [](expression_t* node, void* data) {
        if (auto* decl = dynamic_cast<local_decl_t*>(node)) {
          static_cast<std::set<std::string>*>(data)->insert(std::string(decl->decls.front()->name->name));
        }
        return visit_continue;
      },
      &names);
  return names;
}

struct ChainCase {
  const char* source;
  const char* chain;
};

// A final select of just the range variable adds no call after another clause, but stays when it
// is the only clause. A let becomes a select, and a second with or a comma becomes selectmany. The
// number counts the last call's arguments: groupby has one when the element is the variable
// itself, two when it also needs a projection.
const ChainCase kChains[] = {
    {"with x in #a select #x", "select/1"},
    {"with x in #a where #x > 1 select #x", "where/1"},
    {"with x in #a where #x > 1 select #x * 2", "where select/1"},
    {"with x in #a order by #x descending select #x", "orderbydescending/1"},
    {"with x in #a order by #a, #b descending, #c select #x", "orderby thenbydescending thenby/1"},
    {"with x in #a skip 2 take 3 select #x", "skip take/1"},
    {"with x in #a take 3 where #x select #x", "take where/1"},
    {"with x in #a let y = #x * 2 where #y > 3 select #y", "select where select/1"},
    {"with x in #a with y in #x select #x + #y", "selectmany/2"},
    {"with a in #x with b in #y with c in #z select #c", "selectmany selectmany/2"},
    {"with u in #us join o in #os on #u equals #o select #o", "join/4"},
    {"with u in #us join o in #os on #u equals #o where #o select #u", "join where select/1"},
    {"with u in #us join o in #os on #u equals #o into g select #g", "groupjoin/4"},
    {"with x in #a group #x by #x % 2", "groupby/1"},
    {"with x in #a group #x->name by #x->dept", "groupby/2"},
    {"with a in #x, b in #y group #a by #b", "selectmany groupby/2"},
    {"with x in #a sum #x", "sum/1"},
    {"with x in #a average #x", "average/1"},
    {"with x in #a min #x", "min/1"},
    {"with x in #a max #x", "max/1"},
    {"with x in #a do #x->foo", "do/1"},
    {"with x in #a select #x * 2 into y where #y > 5 select #y", "select where/1"},
    {"with x in #a sum #x into y select #y", "sum select/1"},
};

TEST(QueryRewrite, ClausesBecomeTheirCalls) {
  for (const ChainCase& c : kChains) {
    Rewritten r(c.source);
    ASSERT_NE(r.call, nullptr) << c.source;
    EXPECT_EQ(chainOf(r.call), c.chain) << c.source;
    EXPECT_TRUE(r.p.parser.errors.empty()) << c.source;
  }
}

// The transformer reads hidden element names and digit names back: every
// rewritten query must transform cleanly.
TEST(QueryRewrite, EveryFormTransforms) {
  // Each source gets its own parse and transformer, so an error is charged to the query that
  // caused it. The transformed result itself is not compared, only the absence of errors.
  for (const ChainCase& c : kChains) {
    parser_test::Parsed p;
    parser_test::parseInto(p, c.source);
    ASSERT_NE(p.tree, nullptr) << c.source;
    vessa9_transformer transformer;
    transformer.transform(p.tree);
    EXPECT_TRUE(transformer.errors.empty()) << c.source;
  }
}

struct SameCase {
  const char* why;
  const char* a;
  const char* b;
};

const SameCase kSame[] = {
    {"a comma list binds like separate with clauses", "with a in x, b in y select #a",
     "with a in x with b in y select #a"},
    {"keywords in any letter case", "WITH x IN y WHERE #x ORDER BY #x DESCENDING SELECT #x",
     "with x in y where #x order by #x descending select #x"},
    {"do with and without =>", "with x in #a do => #x->foo", "with x in #a do #x->foo"},
    {"clauses over several lines", "with x in #a\n  where #x > 1\n  select #x * 2",
     "with x in #a where #x > 1 select #x * 2"},
};

// The pairs place their tokens at different columns and even lines, so they can only be compared
// through a text that leaves positions out.
TEST(QueryRewrite, EquivalentSpellingsGiveTheSameTree) {
  for (const SameCase& c : kSame) {
    EXPECT_EQ(parser_test::statementsOf(c.a), parser_test::statementsOf(c.b)) << c.why;
  }
}

// With one range variable and nothing else in the projection, the capture returns its first
// argument, local "1", and not the hidden variable that its declaration sets up.
TEST(QueryRewrite, SoleProjectionReturnsTheFirstArgument) {
  Rewritten r("with x in #a select #x");
  invoke_t* call = r.call;
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(returnedBy(call->params->params[0]), "local \"1\"\n");
}

// The sole-variable test is byte for byte, the renaming is not.
TEST(QueryRewrite, RenamingIgnoresLetterCase) {
  Rewritten r("with x in #a select #X");
  invoke_t* call = r.call;
  ASSERT_NE(call, nullptr);
  // The chain would be select/1 for #x as well. Only the returned text tells the cases apart: #X
  // fails the exact comparison, so it is renamed to the hidden variable and not replaced by "1".
  EXPECT_EQ(chainOf(call), "select/1");
  EXPECT_EQ(returnedBy(call->params->params[0]), "local \"_QE_VAR_1_\"\n");
}

// With several variables, each name becomes the hidden name between dashes followed by the
// variable's place in the binding. Here a is 1 and c is 3; b would be 2 but is not used. The
// capture read is the second argument of the last selectmany, the one that computes the result.
TEST(QueryRewrite, SeveralRangeVariablesAreReadFromTheBinding) {
  Rewritten r("with a in #x with b in #y with c in #z select #a + #c");
  invoke_t* call = r.call;
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(returnedBy(call->params->params[1]),
            "op \"+\" ADD\n  left: local \"-_QE_VAR_1_-1\"\n  right: local \"-_QE_VAR_1_-3\"\n");
}

// The declaration of the result capture of a query that ends in selectmany.
std::string resultDeclaration(const char* source) {
  Rewritten r(source);
  // The argument count is the only test made before the cast below, so the source passed must
  // really end in selectmany; a groupby with a projection has two arguments as well.
  if (!r.call || argumentCount(r.call) != 2) return "(no selectmany)";
  auto* result = static_cast<expressionlist_t*>(r.call->params->params[1]);
  return vessa_test::treeText(result->expressions[0], {false});
}

// A single outer variable is wrapped before the inner value joins it, so an
// outer value that is itself a static array is not extended in its place.
TEST(QueryRewrite, TwoArgumentCapturesWrapASingleOuterVariable) {
  const std::string wrapped = "staticarray";
  // Here a is the only outer variable, so its value has to be wrapped in a static array first. In
  // the second query a and b already form a binding when c joins, so the binding is extended and
  // the wrapping must be absent.
  std::string binding = resultDeclaration("with a in #x with b in #a select #b");
  EXPECT_NE(binding.find(wrapped), std::string::npos) << binding;
  binding = resultDeclaration("with a in #x, b in #y with c in #z select #c");
  EXPECT_NE(binding.find("queriable_internal_combinebindings"), std::string::npos) << binding;
  EXPECT_EQ(binding.find(wrapped), std::string::npos) << binding;
}

TEST(QueryHiddenNames, RunsGetDistinctNamesWithoutDashes) {
  parser_test::Parsed p;
  // A hidden name belongs to a run of clauses and not to a clause: the where and the select before
  // "into y" share one, and the part after it gets another. The nested query adds an inner and an
  // outer run, which makes four. The set drops repeats, so its size proves that the runs differ.
  parser_test::parseInto(p,
                         "with x in #a where #x > 1 select #x * 2 into y where #y select #y * 3\n"
                         "with x in #a select (with y in #x where #y > #x select #y * 2)");
  ASSERT_NE(p.tree, nullptr);
  std::set<std::string> names = hiddenNamesOf(p.tree);
  EXPECT_EQ(names.size(), 4u);  // prefix, continuation, inner, outer
  // Element names such as "-_QE_VAR_1_-3" use dashes to set the hidden name off from the number,
  // so the hidden name must not contain one itself.
  for (const std::string& name : names) EXPECT_EQ(name.find('-'), std::string::npos) << name;
}

// The numbers in hidden names must not carry over from one parse to the next, or the second dump
// of the same source would differ from the first.
TEST(QueryHiddenNames, DumpsRepeat) {
  const char* source = "with x in #a with y in #x where #y select #x + #y";
  std::string first = parser_test::dumpOf(source);
  EXPECT_EQ(parser_test::dumpOf(source), first);
}

// The inner query is rewritten first; the outer one renames only its own
// variable inside it.
TEST(QueryHiddenNames, NestedQueryKeepsItsOwnNames) {
  // Being rewritten first, the inner query takes _QE_VAR_1_ for y and the outer one _QE_VAR_2_ for
  // x. So #y > #x compares 1 with 2, and the outer variable is also the target of where. The inner
  // select #y adds no call.
  Rewritten r("with x in #a select (with y in #x where #y > #x select #y)");
  invoke_t* call = r.call;
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(returnedBy(call->params->params[0]),
            "invoke \"where\"\n  target: local \"_QE_VAR_2_\"\n  params: paramlist\n"
            "    list source=\"t\" flags=0xb\n      local_decl\n        entry\n          name: tag \"_QE_VAR_1_\"\n"
            "          value: invoke \"get\"\n            target: invoke \"params\" flags=0x1\n"
            "            params: paramlist\n              integer 1\n      return\n"
            "        value: op \">\" GREATER\n          left: local \"_QE_VAR_1_\"\n"
            "          right: local \"_QE_VAR_2_\"\n");
}

// After #, $ or -> a query keyword is read as a name, so variables and members may be called
// select, where or take.
TEST(QuerySyntax, KeywordsAfterSignsAreNames) {
  EXPECT_EQ(parser_test::statementsOf("#select; $where; #a->take"),
            "local \"select\"\nvar \"where\"\nmembers\n  invoke \"take\" flags=0x1\n    target: local \"a\"\n");
}

// The comma after sum #x ends the query and starts the next argument of f, which is why f has two
// arguments.
TEST(QuerySyntax, QueryIsAnOrdinaryParameter) {
  Rewritten r("f(with x in #a sum #x, 2)");
  invoke_t* call = r.call;
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(argumentCount(call), 2u);
  EXPECT_EQ(chainOf(static_cast<invoke_t*>(call->params->params[0])), "sum/1");
}

// ---- Clause actions and malformed queries, on records built by hand ------------------

struct ActionState {
  Vessa9Parser parser;
  ExprExtraPtr extra;
  ActionState() {
    extra.parser = &parser;
    extra.sourceName = "t";
  }
};

// The line is 3 for each token, so tests tell tokens apart by column. The length is taken from the
// text.
ExprParserToken token(int32_t column, const char* text) {
  ExprParserToken t;
  t.line = 3;
  t.column = column;
  t.text = text;
  t.length = int32_t(t.text.size());
  return t;
}

local_t* local(const char* name) {
  auto* l = makeNode<local_t>(Position());
  l->name = name;
  return l;
}

TEST(QueryActions, OrderKeysAreReversedOnceWhenTheClauseJoins) {
  ExprParserToken order = token(5, "order");
  // A null stage makes a new one, placed at the keyword's token. Later calls pass that stage and
  // no token and add to it, so their results need not be kept.
  orderby_t* stage = addOrderKey(nullptr, &order, local("a"), true);
  addOrderKey(stage, nullptr, local("b"), false);
  addOrderKey(stage, nullptr, local("c"), true);
  // The keys were added as a, b, c and read c, b, a once the clause has joined the query. A second
  // reversal would restore the written order. The direction moves with its key: b, the only one
  // added with false, is still not ascending.
  selectfromwhere_t* query = appendOrderBy(newQuery(Position()), stage);
  ASSERT_EQ(query->stages.size(), 1u);
  ASSERT_EQ(stage->pairs.size(), 3u);
  EXPECT_EQ(static_cast<local_t*>(stage->pairs[0]->key)->name, "c");
  EXPECT_EQ(static_cast<local_t*>(stage->pairs[1]->key)->name, "b");
  EXPECT_FALSE(stage->pairs[1]->ascending);
  EXPECT_EQ(static_cast<local_t*>(stage->pairs[2]->key)->name, "a");
  EXPECT_EQ(stage->position.column, 5);
  EXPECT_STREQ(static_cast<sfwStage*>(stage)->name(), "orderby");
}

// A null stage must leave the list as it was, without a null entry in it.
TEST(QueryActions, NullStagesAreLeftOut) {
  selectfromwhere_t* query = newQuery(Position());
  appendStage(query, nullptr);
  appendOrderBy(query, nullptr);
  appendStages(query, nullptr);
  EXPECT_TRUE(query->stages.empty());
}

TEST(QueryActions, DoUsesABracesBlockItselfAndWrapsAnythingElse) {
  ActionState s;
  ExprParserToken keyword = token(9, "do");
  auto* block = makeNode<expressionlist_t>(Position(3, 12, 1));
  // A braces block becomes the body without a copy and is only marked as a capture, hence the
  // comparison of pointers. Any other expression is put into a new list, which takes its source
  // name from the extra record and its position from the keyword.
  do_t* braces = makeDo(&s.extra, &keyword, block);
  EXPECT_EQ(braces->body, block);
  EXPECT_EQ(block->flags, expressionlist_t::kCapture);

  do_t* wrapped = makeDo(&s.extra, &keyword, local("x"));
  ASSERT_NE(wrapped->body, nullptr);
  EXPECT_EQ(wrapped->body->flags, expressionlist_t::kCapture);
  EXPECT_EQ(wrapped->body->sourceName, "t");
  EXPECT_EQ(wrapped->body->position.column, 9);
  ASSERT_EQ(wrapped->body->expressions.size(), 1u);
  EXPECT_EQ(static_cast<local_t*>(wrapped->body->expressions[0])->name, "x");
}

TEST(QueryActions, StagesArePositionedAtTheirTokens) {
  ExprParserToken with = token(1, "with"), name = token(6, "x"), in = token(8, "in");
  // A null query makes a new one, placed at "with" (column 1), while its stage is placed at "in"
  // (column 8). A join is placed at its variable and has a null intoVar when no into name is
  // given.
  selectfromwhere_t* query = addFrom(nullptr, &with, &name, &in, local("a"));
  EXPECT_EQ(query->position.column, 1);
  ASSERT_EQ(query->stages.size(), 1u);
  EXPECT_EQ(query->stages[0]->position.column, 8);
  ExprParserToken var = token(20, "o");
  join_t* join = makeJoin(&var, local("os"), local("a"), local("b"), nullptr);
  EXPECT_EQ(join->position.column, 20);
  EXPECT_EQ(join->intoVar, nullptr);
}

// Runs that do not end in one finished call; the grammar never makes them.
TEST(QueryActions, MalformedQueriesAreReportedOnceAtTheirPosition) {
  struct Case {
    const char* why;
    std::vector<sfwStage*> (*stages)();
  };
  // Each case holds a function and not a list, so its nodes are built when its turn comes and not
  // when the table is set up.
  static const Case cases[] = {
      {"no stages", [] { return std::vector<sfwStage*>{}; }},
      {"no with stage", [] { return std::vector<sfwStage*>{exprStage<where_t>(nullptr, local("x"))}; }},
      {"no final clause",
       [] {
         auto* from = new from_t();
         from->vars.push_back(new tagname_t("x", Position()));
         from->source = local("a");
         return std::vector<sfwStage*>{from, exprStage<take_t>(nullptr, local("n"))};
       }},
  };
  for (const Case& c : cases) {
    ActionState s;
    // The query has a position of its own, 4:2, which none of the stages is given, so finding it
    // in the notice shows that the report points at the query as a whole.
    selectfromwhere_t* query = newQuery(Position(4, 2, 4));
    for (sfwStage* stage : c.stages()) query->stages.push_back(stage);
    EXPECT_EQ(processSelectFromWhere(&s.extra, query), nullptr) << c.why;
    ASSERT_EQ(s.parser.errors.size(), 1u) << c.why;
    EXPECT_EQ(s.parser.errors[0].code, kParserNoticeCode);
    EXPECT_EQ(s.parser.errors[0].message, "This query was malformed");
    EXPECT_EQ(s.parser.errors[0].position.line, 4);
    EXPECT_EQ(s.parser.errors[0].position.column, 2);
  }
}

}  // namespace
