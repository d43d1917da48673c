// What the transformer units share: a compact one-line text of a tree, so
// that a test states the expected rewrite as it would be written down, and
// the notices of a run as text.
#pragma once

#include <string>

#include "parser/vessa9_syntax_tree.h"
#include "transformer/vessa9_transformer.h"
#include "transformer/vessa9_transformer_nodes.h"

// Calls: `target->name(params) => block`, flags as `/fN`, an explicit list as
// `(: x)`; operators in parentheses with flags as `/N`; `#local`, `$var`,
// `'string'`; `if(c, t, f)`; `local(a = v)`; lists as `{s1; s2}` with flags
// `/fN` and their signature as `sig(...)`; a missing node as `~`.
std::string show(const expr::expression_t* node);

// "E:message@line:column" per error, then "W:..." per warning, joined by
// " | "; empty when there is none.
std::string notices(const vessa9_transformer& transformer);

// A position that tells nodes apart in notices.
inline Position at(int line, int column = 1) { return Position(line, column, 1); }

// Input trees as the parser builds them, at line 1 unless a position is given.
namespace build {
inline expr::local_t* local(std::string_view name, Position p = at(1)) { return xf::local(name, p); }
inline expr::integer_t* num(std::string_view text, Position p = at(1)) { return xf::integer(text, p); }
inline expr::decimal_t* dec(double value, Position p = at(1)) {
  auto* node = expr::makeNode<expr::decimal_t>(p);
  node->value = value;
  return node;
}
inline expr::string_t* str(std::string_view text, Position p = at(1)) { return xf::string(text, p); }
inline expr::var_t* tvar(std::string_view name, Position p = at(1)) {
  auto* node = expr::makeNode<expr::var_t>(p);
  node->name.assign(name.data(), name.size());
  return node;
}
// A lone name: a call written without a parameter list.
inline expr::invoke_t* bare(std::string_view name, Position p = at(1)) {
  return xf::call(name, nullptr, p, expr::invoke_t::kBareName);
}
inline expr::invoke_t* call(std::string_view name, std::initializer_list<expr::expression_t*> params,
                            Position p = at(1)) {
  return xf::callWith(name, nullptr, p, params);
}
// call => body: the call with body as its given block.
inline expr::invoke_t* given(expr::invoke_t* call, expr::expression_t* body) {
  call->givenBlock = body;
  return call;
}
// target->name(params) as the parser delivers it: a chain of one member.
inline expr::memberlist_t* member(expr::expression_t* target, expr::invoke_t* call) {
  auto* chain = expr::makeNode<expr::memberlist_t>(call->position);
  call->target = target;
  chain->members.push_back(call);
  return chain;
}
inline expr::op_t* op(std::string_view text, int32_t token, expr::expression_t* left, expr::expression_t* right,
                      Position p = at(1)) {
  return xf::op(text, token, left, right, p);
}
// -name or -name = value (null value: written without one).
inline expr::keyword_t* keyword(std::string_view name, expr::expression_t* value, Position p = at(1)) {
  auto* node = expr::makeNode<expr::keyword_t>(p);
  node->name = xf::name(name, p);
  node->value = value;
  return node;
}
// local(entries...) with each entry written as a plain name (a bare call).
expr::local_decl_t* locals(std::initializer_list<std::pair<std::string_view, expr::expression_t*>> entries,
                           Position p = at(1));
expr::var_decl_t* vars(std::initializer_list<std::pair<std::string_view, expr::expression_t*>> entries,
                       Position p = at(1));
// A signature with the parameters given as (name, default or null).
expr::signature_t* signature(std::string_view name,
                             std::initializer_list<std::pair<std::string_view, expr::expression_t*>> params = {},
                             Position p = at(1));
}  // namespace build

// Runs the entry on a root list holding the statements and shows the result.
struct Rewrite {
  std::string tree;
  std::string notes;
};
Rewrite rewriteList(expr::expressionlist_t* root);
Rewrite rewrite(std::initializer_list<expr::expression_t*> statements, uint32_t listFlags = 0);
