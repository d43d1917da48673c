// Query expressions: the clause actions that collect a query's stages, and the
// rewrite that turns the stages into a chain of query-method calls whose
// arguments are captures over the range variables.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "parser/vessa9_parse_state.h"

namespace expr {

// ---- Clause actions -----------------------------------------------------------------

selectfromwhere_t* newQuery(const Position& at) {
  auto* query = new selectfromwhere_t();
  query->position = at;
  return query;
}

selectfromwhere_t* addFrom(selectfromwhere_t* query, const ExprParserToken* with, const ExprParserToken* name,
                           const ExprParserToken* in, expression_t* source) {
  if (!query) query = newQuery(tokenPosition(with));
  auto* stage = new from_t();
  stage->position = tokenPosition(in);
  stage->vars.push_back(newTagName(name));
  stage->source = source;
  query->stages.push_back(stage);
  return query;
}

selectfromwhere_t* appendStage(selectfromwhere_t* query, sfwStage* stage) {
  if (stage) query->stages.push_back(stage);
  return query;
}

selectfromwhere_t* appendStages(selectfromwhere_t* query, const selectfromwhere_t* more) {
  if (more) query->stages.insert(query->stages.end(), more->stages.begin(), more->stages.end());
  return query;
}

selectfromwhere_t* appendOrderBy(selectfromwhere_t* query, orderby_t* stage) {
  if (!stage) return query;
  std::reverse(stage->pairs.begin(), stage->pairs.end());
  return appendStage(query, stage);
}

selectfromwhere_t* appendInto(selectfromwhere_t* query, const ExprParserToken* name, selectfromwhere_t* body) {
  auto* stage = new into_t();  // all-zero position: nothing reads it
  stage->name = newTagName(name);
  stage->body = body;
  return appendStage(query, stage);
}

select_t* makeSelect(const ExprParserToken* keyword, expression_t* e) {
  auto* stage = new select_t();
  stage->position = tokenPosition(keyword);
  stage->exprs.push_back(e);
  return stage;
}

// A braces block is the body itself; anything else becomes its one statement.
do_t* makeDo(ExprExtraPtr* state, const ExprParserToken* keyword, expression_t* body) {
  auto* stage = new do_t();
  stage->position = tokenPosition(keyword);
  auto* list = dynamic_cast<expressionlist_t*>(body);
  if (!list) {
    list = makeNode<expressionlist_t>(stage->position);
    list->sourceName = state->sourceName;
    appendStatement(list, body);
  }
  list->flags |= expressionlist_t::kCapture;
  stage->body = list;
  return stage;
}

groupby_t* makeGroupBy(const ExprParserToken* keyword, expression_t* element, expression_t* key) {
  auto* stage = new groupby_t();
  stage->position = tokenPosition(keyword);
  stage->element = element;
  stage->key = key;
  return stage;
}

join_t* makeJoin(const ExprParserToken* var, expression_t* source, expression_t* outerKey, expression_t* innerKey,
                 const ExprParserToken* intoVar) {
  auto* stage = new join_t();
  stage->position = tokenPosition(var);
  stage->var = newTagName(var);
  stage->intoVar = intoVar ? newTagName(intoVar) : nullptr;
  stage->source = source;
  stage->outerKey = outerKey;
  stage->innerKey = innerKey;
  return stage;
}

let_t* makeLet(const ExprParserToken* name, expression_t* value) {
  auto* stage = new let_t();
  stage->position = tokenPosition(name);
  stage->name = newTagName(name);
  stage->value = value;
  return stage;
}

orderby_t* addOrderKey(orderby_t* stage, const ExprParserToken* order, expression_t* key, bool ascending) {
  if (!stage) {
    stage = new orderby_t();
    stage->position = tokenPosition(order);
  }
  auto* pair = new orderbypair_t();
  pair->key = key;
  pair->ascending = ascending;
  stage->pairs.push_back(pair);
  return stage;
}

// ---- The rewrite ----------------------------------------------------------------------

// The state of one rewrite: every capture of a run uses that run's hidden name.
struct sfwProcState {
  ExprExtraPtr* extra = nullptr;
  gcstring varName;
};

namespace {

constexpr char kCombineBindings[] = "queriable_internal_combinebindings";

using Stages = gcvector<sfwStage*>;
using StageIterator = Stages::const_iterator;
using RangeVars = gcvector<tagname_t*>;

// Hidden names are numbered per parse, so that a dump is the same on every run;
// they never hold "-", which the transformer takes as the start of an element
// reference "-name-N".
void nextHiddenName(sfwProcState& st) {
  st.varName = "_QE_VAR_";
  st.varName += std::to_string(++st.extra->queryRuns).c_str();
  st.varName += '_';
}

RangeVars joined(const RangeVars& a, const RangeVars& b) {
  RangeVars all(a);
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

bool isSoleVariable(const RangeVars& vars, const expression_t* e) {
  auto* local = dynamic_cast<const local_t*>(e);
  return vars.size() == 1 && local && local->name == vars.front()->name;
}

integer_t* integerText(const Position& at, const char* text) {
  auto* integer = makeNode<integer_t>(at);
  integer->text = text;
  return integer;
}

invoke_t* makeStageCall(sfwProcState& st, expression_t* target, const char* name,
                        std::initializer_list<expression_t*> arguments, const Position& at) {
  auto* call = static_cast<invoke_t*>(MakeInvokeTag(st.extra, at, name, true, 0));
  call->target = target;
  call->params->params.insert(call->params->params.end(), arguments.begin(), arguments.end());
  return call;
}

// queriable_internal_combinebindings(first, second): first is params->get(1),
// wrapped in a static array when it is a single range variable's value (which
// may itself be a static array, and must not be extended in place of a binding).
invoke_t* makeCombineBindings(ExprExtraPtr* state, bool wrap, expression_t* second, const Position& at) {
  auto* call = static_cast<invoke_t*>(MakeInvokeTag(state, at, kCombineBindings, true, 0));
  expression_t* first = paramsGet(at, integerText(at, "1"));
  if (wrap) {
    auto* array = static_cast<invoke_t*>(MakeInvokeTag(state, at, sTagStaticArray, true, 0));
    array->params->params.push_back(first);
    first = array;
  }
  call->params->params.push_back(first);
  call->params->params.push_back(second ? second : paramsGet(at, integerText(at, "2")));
  return call;
}

struct RenameData {
  const gcstring* prefix;
  const RangeVars* vars;
};

// Points each reference to a range variable at the hidden variable: the
// variable itself when one is in scope, else its element "-hidden-N".
visit_result varFilter(expression_t* node, void* data) {
  auto* local = dynamic_cast<local_t*>(node);
  if (!local) return visit_continue;
  const auto* rename = static_cast<const RenameData*>(data);
  const RangeVars& vars = *rename->vars;
  for (size_t i = 0; i < vars.size(); ++i) {
    if (!sameName(local->name, vars[i]->name)) continue;
    if (vars.size() == 1) {
      local->name = *rename->prefix;
    } else {
      local->name = "-";
      local->name += *rename->prefix;
      local->name += '-';
      local->name += std::to_string(i + 1).c_str();
    }
    break;
  }
  return visit_continue;
}

enum class Arguments { kOne, kTwo };

// A capture of e over the range variables: it declares the hidden variable from
// its argument (or, taking two, from the binding of both) and returns e, or runs
// e when e is a do clause's block. A two-argument capture's outer side is every
// variable but the last.
expressionlist_t* MakeExpressionCapture(sfwProcState& st, const RangeVars& vars, expression_t* e, const Position& at,
                                        Arguments arguments, bool returnsValue) {
  if (e) {
    RenameData rename{&st.varName, &vars};
    e->visitAll(varFilter, &rename);
  }
  expressionlist_t* list = MakeExpressionList(st.extra, e, at);
  auto* decl = makeNode<local_decl_t>(at);
  auto* entry = new varDeclData_t();
  entry->name = new tagname_t(std::string_view(st.varName), at);
  entry->value = arguments == Arguments::kTwo ? makeCombineBindings(st.extra, vars.size() == 2, nullptr, at)
                                              : paramsGet(at, integerText(at, "1"));
  decl->decls.push_back(entry);
  list->expressions.insert(list->expressions.begin(), decl);
  list->flags |= expressionlist_t::kCodeBlock | expressionlist_t::kCapture;
  if (returnsValue) list->flags |= expressionlist_t::kNoHome;
  return list;
}

expressionlist_t* capture(sfwProcState& st, const RangeVars& vars, expression_t* e, const Position& at) {
  return MakeExpressionCapture(st, vars, e, at, Arguments::kOne, true);
}

expressionlist_t* capture2(sfwProcState& st, const RangeVars& vars, expression_t* e, const Position& at) {
  return MakeExpressionCapture(st, vars, e, at, Arguments::kTwo, true);
}

local_t* hiddenLocal(const sfwProcState& st, const Position& at) {
  auto* local = makeNode<local_t>(at);
  local->name = st.varName;
  return local;
}

acall_t* finished(expression_t* call) {
  auto* stage = new acall_t();
  stage->call = call;
  return stage;
}

// The stage after P as a T, or null.
template <class T>
T* after(const Stages& list, size_t p, size_t distance = 1) {
  return p + distance < list.size() ? dynamic_cast<T*>(list[p + distance]) : nullptr;
}

void removeAfter(Stages& list, size_t p, size_t count) {
  list.erase(list.begin() + p + 1, list.begin() + p + 1 + count);
}

// The with stage at P and the stage after it, when they are a with and a Next.
template <class Next>
bool withThen(const Stages& list, size_t p, from_t*& s, Next*& n) {
  s = dynamic_cast<from_t*>(list[p]);
  n = after<Next>(list, p);
  return s && n;
}

// The with stage at P now ranges over the call; the clause after it is consumed.
bool extend(Stages& list, size_t p, from_t* s, expression_t* call) {
  s->source = call;
  removeAfter(list, p, 1);
  return true;
}

// The call is all that P and the consumed stages after it come to.
bool finish(Stages& list, size_t p, expression_t* call, size_t consumed) {
  list[p] = finished(call);
  removeAfter(list, p, consumed);
  return true;
}

// ---- Pass 1 rules: each looks at the stage at P and those after it ----------------

// take and skip pass their count on as it is; they also follow a finished call.
template <class Count>
bool ruleCount(sfwProcState& st, Stages& list, size_t p, const char* method) {
  auto* n = after<Count>(list, p);
  if (!n) return false;
  if (auto* s = dynamic_cast<from_t*>(list[p])) {
    s->source = makeStageCall(st, s->source, method, {n->expr}, n->position);
  } else if (auto* done = dynamic_cast<acall_t*>(list[p])) {
    done->call = makeStageCall(st, done->call, method, {n->expr}, n->position);
  } else {
    return false;
  }
  removeAfter(list, p, 1);
  return true;
}

bool ruleTake(sfwProcState& st, Stages& list, size_t p) { return ruleCount<take_t>(st, list, p, sTagTake); }
bool ruleSkip(sfwProcState& st, Stages& list, size_t p) { return ruleCount<skip_t>(st, list, p, sTagSkip); }

// The value of a select clause; the grammar always stores one.
expression_t* selected(const select_t* m) { return m->exprs.empty() ? nullptr : m->exprs.front(); }

bool ruleFromFromSelect(sfwProcState& st, Stages& list, size_t p) {
  from_t* s;
  from_t* n;
  if (!withThen(list, p, s, n)) return false;
  RangeVars all = joined(s->vars, n->vars);
  if (auto* m = after<select_t>(list, p, 2)) {
    return finish(
        list, p,
        makeStageCall(st, s->source, sTagSelectMany,
                      {capture(st, s->vars, n->source, m->position), capture2(st, all, selected(m), m->position)},
                      m->position),
        2);
  }
  expression_t* call = makeStageCall(
      st, s->source, sTagSelectMany,
      {capture(st, s->vars, n->source, s->position), capture2(st, all, hiddenLocal(st, s->position), s->position)},
      n->position);
  s->vars = all;
  return extend(list, p, s, call);
}

bool ruleLet(sfwProcState& st, Stages& list, size_t p) {
  from_t* s;
  let_t* n;
  if (!withThen(list, p, s, n)) return false;
  invoke_t* binding = makeCombineBindings(st.extra, s->vars.size() == 1, n->value, n->position);
  expression_t* call =
      makeStageCall(st, s->source, sTagSelect, {capture(st, s->vars, binding, s->position)}, n->position);
  s->vars.push_back(n->name);
  return extend(list, p, s, call);
}

bool ruleWhere(sfwProcState& st, Stages& list, size_t p) {
  from_t* s;
  where_t* n;
  if (!withThen(list, p, s, n)) return false;
  return extend(list, p, s,
                makeStageCall(st, s->source, sTagWhere, {capture(st, s->vars, n->expr, n->position)}, n->position));
}

// join, or groupjoin when the clause has into: the joined name extends the
// range variables, or a select right after it gives the result directly.
bool ruleJoin(sfwProcState& st, Stages& list, size_t p, bool withInto) {
  from_t* s;
  join_t* n;
  if (!withThen(list, p, s, n) || (n->intoVar != nullptr) != withInto) return false;
  RangeVars all = s->vars;
  all.push_back(withInto ? n->intoVar : n->var);
  const char* method = withInto ? sTagGroupJoin : sTagJoin;
  expressionlist_t* outer = capture(st, s->vars, n->outerKey, s->position);
  expressionlist_t* inner = capture(st, RangeVars{n->var}, n->innerKey, n->position);
  if (auto* m = after<select_t>(list, p, 2)) {
    return finish(list, p,
                  makeStageCall(st, s->source, method,
                                {n->source, outer, inner, capture2(st, all, selected(m), m->position)}, n->position),
                  2);
  }
  expression_t* call = makeStageCall(
      st, s->source, method, {n->source, outer, inner, capture2(st, all, hiddenLocal(st, s->position), s->position)},
      n->position);
  s->vars = all;
  return extend(list, p, s, call);
}

bool ruleFromJoinSelect(sfwProcState& st, Stages& list, size_t p) { return ruleJoin(st, list, p, false); }
bool ruleFromJoinIntoSelect(sfwProcState& st, Stages& list, size_t p) { return ruleJoin(st, list, p, true); }

bool ruleFromOrderBy(sfwProcState& st, Stages& list, size_t p) {
  from_t* s;
  orderby_t* n;
  if (!withThen(list, p, s, n)) return false;
  expression_t* chain = s->source;
  bool first = true;
  for (orderbypair_t* pair : n->pairs) {
    const char* method = first ? (pair->ascending ? sTagOrderBy : sTagOrderByDescending)
                               : (pair->ascending ? sTagThenBy : sTagThenByDescending);
    chain = makeStageCall(st, chain, method, {capture(st, s->vars, pair->key, n->position)}, n->position);
    first = false;
  }
  return extend(list, p, s, chain);
}

// ---- Pass 2 rules: the final clause -------------------------------------------------

bool ruleFromSelect(sfwProcState& st, Stages& list, size_t p) {
  from_t* s;
  select_t* n;
  if (!withThen(list, p, s, n)) return false;
  expression_t* value = selected(n);
  if (isSoleVariable(s->vars, value)) return finish(list, p, s->source, 1);
  return finish(list, p,
                makeStageCall(st, s->source, sTagSelect, {capture(st, s->vars, value, n->position)}, n->position), 1);
}

bool ruleFromGroupBy(sfwProcState& st, Stages& list, size_t p) {
  from_t* s;
  groupby_t* n;
  if (!withThen(list, p, s, n)) return false;
  expressionlist_t* key = capture(st, s->vars, n->key, s->position);
  if (isSoleVariable(s->vars, n->element)) {
    return finish(list, p, makeStageCall(st, s->source, sTagGroupBy, {key}, n->position), 1);
  }
  return finish(
      list, p,
      makeStageCall(st, s->source, sTagGroupBy, {key, capture(st, s->vars, n->element, n->position)}, n->position), 1);
}

// The method and the expression of a sum, average, min or max clause.
template <class Aggregate>
bool aggregate(sfwStage* n, const char* name, const char*& method, expression_t*& e) {
  auto* stage = dynamic_cast<Aggregate*>(n);
  if (!stage) return false;
  method = name;
  e = stage->expr;
  return true;
}

// do, sum, average, min, max: one capture, run at once over the sequence.
bool ruleFinal(sfwProcState& st, Stages& list, size_t p) {
  auto* s = dynamic_cast<from_t*>(list[p]);
  if (!s || p + 1 >= list.size()) return false;
  sfwStage* n = list[p + 1];
  const char* method = nullptr;
  expression_t* e = nullptr;
  expressionlist_t* argument = nullptr;
  if (auto* d = dynamic_cast<do_t*>(n)) {
    argument = MakeExpressionCapture(st, s->vars, d->body, n->position, Arguments::kOne, false);
    method = sTagDo;
  } else if (aggregate<sum_t>(n, sTagSum, method, e) || aggregate<average_t>(n, sTagAverage, method, e) ||
             aggregate<min_t>(n, sTagMin, method, e) || aggregate<max_t>(n, sTagMax, method, e)) {
    argument = capture(st, s->vars, e, n->position);
  } else {
    return false;
  }
  return finish(list, p, makeStageCall(st, s->source, method, {argument}, n->position), 1);
}

using Rule = bool (*)(sfwProcState&, Stages&, size_t);

constexpr Rule kPass1[] = {ruleTake,  ruleSkip,           ruleFromFromSelect,     ruleLet,
                           ruleWhere, ruleFromJoinSelect, ruleFromJoinIntoSelect, ruleFromOrderBy};
constexpr Rule kPass2[] = {ruleFromSelect, ruleFromGroupBy, ruleFinal};

bool isOnlyFinished(const Stages& list) { return list.size() == 1 && dynamic_cast<acall_t*>(list.front()); }

// Applies the first rule that fits at P, again at the same P, until none fits.
template <size_t N>
void runPass(sfwProcState& st, Stages& list, const Rule (&rules)[N]) {
  size_t p = 0;
  while (p < list.size() && !isOnlyFinished(list)) {
    bool applied = false;
    for (Rule rule : rules) {
      if (rule(st, list, p)) {
        applied = true;
        break;
      }
    }
    if (!applied) ++p;
  }
}

expression_t* processQueryInner(sfwProcState& st, StageIterator first, StageIterator last) {
  if (first != last) {
    if (auto* into = dynamic_cast<into_t*>(*(last - 1))) {
      // The prefix's chain is the sequence of the continuation's first with.
      expression_t* prefix = processQueryInner(st, first, last - 1);
      if (!prefix) return nullptr;
      auto* from = new from_t();
      from->vars.push_back(into->name);
      from->source = prefix;
      Stages run{from};
      if (into->body) run.insert(run.end(), into->body->stages.begin(), into->body->stages.end());
      return processQueryInner(st, run.begin(), run.end());
    }
  }
  // A continuation run builds no captures itself, so it takes no name.
  nextHiddenName(st);
  if (last - first >= 2) {
    auto* from = dynamic_cast<from_t*>(first[0]);
    auto* select = dynamic_cast<select_t*>(first[1]);
    if (from && select && select->exprs.size() == 1 && isSoleVariable(from->vars, select->exprs.front())) {
      // The capture returns its own first argument, read as params->get(1).
      static_cast<local_t*>(select->exprs.front())->name = "1";
      return makeStageCall(st, from->source, sTagSelect,
                           {capture(st, from->vars, select->exprs.front(), select->position)}, select->position);
    }
  }
  Stages list(first, last);
  runPass(st, list, kPass1);
  runPass(st, list, kPass2);
  return isOnlyFinished(list) ? static_cast<acall_t*>(list.front())->call : nullptr;
}

}  // namespace

expression_t* processSelectFromWhere(ExprExtraPtr* state, selectfromwhere_t* query) {
  sfwProcState st;
  st.extra = state;
  expression_t* result = query ? processQueryInner(st, query->stages.begin(), query->stages.end()) : nullptr;
  if (!result) addError(state, "This query was malformed", query ? query->position : Position());
  return result;
}

}  // namespace expr
