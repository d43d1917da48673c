// Makers of the small node shapes the transformer's rewrites build: names,
// calls, literals, sequences, conditionals and one-entry declarations. Every
// node comes from the collector at the position given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "parser/vessa9_syntax_tree.h"

namespace xf {

expr::tagname_t* name(std::string_view text, const Position& at);
expr::local_t* local(std::string_view text, const Position& at);
expr::integer_t* integer(std::string_view text, const Position& at);
expr::integer_t* integer(long long value, const Position& at);
expr::string_t* string(std::string_view text, const Position& at);
expr::boolean_t* boolean(bool value, const Position& at);
expr::void_t* voidNode(const Position& at);
expr::null_t* nullNode(const Position& at);

expr::paramlist_t* params(const Position& at, std::initializer_list<expr::expression_t*> values = {});

// A call of `text` on `target` (null for unbound), without a parameter list.
expr::invoke_t* call(std::string_view text, expr::expression_t* target, const Position& at, uint32_t flags = 0);
// The same with a parameter list holding `values`.
expr::invoke_t* callWith(std::string_view text, expr::expression_t* target, const Position& at,
                         std::initializer_list<expr::expression_t*> values);
// A call named by the given name node (shared between calls that say so),
// without target, with an empty parameter list to fill.
expr::invoke_t* listCall(expr::tagname_t* name, const Position& at);
// The bare name self (a special name for the code generator).
expr::invoke_t* bareSelf(const Position& at);

expr::op_t* op(std::string_view text, int32_t token, expr::expression_t* left, expr::expression_t* right,
               const Position& at);
// left ,, right: yields right, or left with `yieldLeft`.
expr::op_t* sequence(expr::expression_t* left, expr::expression_t* right, const Position& at, bool yieldLeft = false);
expr::conditional_t* conditional(expr::expression_t* condition, expr::expression_t* ifTrue, expr::expression_t* ifFalse,
                                 const Position& at);
expr::return_t* ret(expr::expression_t* value, const Position& at);
expr::assign_t* assign(expr::expression_t* lhs, expr::expression_t* rhs, const Position& at, bool produce = false);
// local(name = value), one entry; `value` may be null.
expr::local_decl_t* localDecl(std::string_view text, expr::expression_t* value, const Position& at);
expr::expressionlist_t* list(const Position& at, uint32_t flags, std::initializer_list<expr::expression_t*> statements);

// A local name no script can write and no other rewrite makes: the prefix,
// the node's address and a pseudo-random number, in upper-case hexadecimal.
std::string hiddenName(const char* prefix, const void* node);

// The string literal's text when the node is one.
const expr::string_t* asString(const expr::expression_t* node);

}  // namespace xf
