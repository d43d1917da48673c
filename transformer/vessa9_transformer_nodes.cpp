// The transformer's node makers.
#include "transformer/vessa9_transformer_nodes.h"

#include <cstdio>
#include <cstdlib>

#include "parser/vessa9_tokens.h"

namespace xf {

using namespace expr;

// Builds syntax tree nodes for the rewrites, each at the position the caller passes and with only
// the fields its shape needs. Larger shapes are composed from smaller ones: a call gets its name
// node here, and a sequence is an operator node with a fixed token. Child pointers are stored as
// handed in, neither copied nor transformed, so a child used in two places is one shared node.
tagname_t* name(std::string_view text, const Position& at) { return new tagname_t(text, at); }

local_t* local(std::string_view text, const Position& at) {
  auto* node = makeNode<local_t>(at);
  node->name.assign(text.data(), text.size());
  return node;
}

integer_t* integer(std::string_view text, const Position& at) {
  auto* node = makeNode<integer_t>(at);
  node->text.assign(text.data(), text.size());
  return node;
}

// The temporary digits outlive the inner call, which copies them into the node: 42 is stored as
// the text 42.
integer_t* integer(long long value, const Position& at) { return integer(std::to_string(value), at); }

string_t* string(std::string_view text, const Position& at) {
  auto* node = makeNode<string_t>(at);
  node->value.assign(text.data(), text.size());
  return node;
}

boolean_t* boolean(bool value, const Position& at) {
  auto* node = makeNode<boolean_t>(at);
  node->value = value;
  return node;
}

void_t* voidNode(const Position& at) { return makeNode<void_t>(at); }
null_t* nullNode(const Position& at) { return makeNode<null_t>(at); }

paramlist_t* params(const Position& at, std::initializer_list<expression_t*> values) {
  auto* node = makeNode<paramlist_t>(at);
  node->params.assign(values.begin(), values.end());
  return node;
}

invoke_t* call(std::string_view text, expression_t* target, const Position& at, uint32_t flags) {
  auto* node = makeNode<invoke_t>(at);
  node->name = name(text, at);
  node->target = target;
  node->flags = flags;
  return node;
}

invoke_t* callWith(std::string_view text, expression_t* target, const Position& at,
                   std::initializer_list<expression_t*> values) {
  invoke_t* node = call(text, target, at);
  node->params = params(at, values);
  return node;
}

// The parameter list is empty rather than null because callers push into params->params directly.
// The name is kept by pointer: the signature rewrite hands one name node to seven calls.
invoke_t* listCall(tagname_t* name, const Position& at) {
  auto* node = makeNode<invoke_t>(at);
  node->name = name;
  node->params = params(at);
  return node;
}

invoke_t* bareSelf(const Position& at) { return call(sTagSelf, nullptr, at, invoke_t::kBareName); }

op_t* op(std::string_view text, int32_t token, expression_t* left, expression_t* right, const Position& at) {
  auto* node = makeNode<op_t>(at);
  node->op.assign(text.data(), text.size());
  node->opToken = token;
  node->left = left;
  node->right = right;
  return node;
}

op_t* sequence(expression_t* left, expression_t* right, const Position& at, bool yieldLeft) {
  op_t* node = op(",,", TK_COMMACOMMA, left, right, at);
  // For a postfix step on a local, left is the copy of the old value and right the assignment, so
  // this flag makes the old value the result.
  if (yieldLeft) node->flags = op_t::kYieldLeft;
  return node;
}

conditional_t* conditional(expression_t* condition, expression_t* ifTrue, expression_t* ifFalse, const Position& at) {
  auto* node = makeNode<conditional_t>(at);
  node->condition = condition;
  node->ifTrue = ifTrue;
  node->ifFalse = ifFalse;
  return node;
}

return_t* ret(expression_t* value, const Position& at) {
  auto* node = makeNode<return_t>(at);
  node->value = value;
  return node;
}

assign_t* assign(expression_t* lhs, expression_t* rhs, const Position& at, bool produce) {
  auto* node = makeNode<assign_t>(at);
  node->lhs = lhs;
  node->rhs = rhs;
  if (produce) node->flags = assign_t::kProduce;
  return node;
}

local_decl_t* localDecl(std::string_view text, expression_t* value, const Position& at) {
  auto* node = makeNode<local_decl_t>(at);
  auto* entry = new varDeclData_t();
  entry->name = name(text, at);
  entry->value = value;
  node->decls.push_back(entry);
  return node;
}

expressionlist_t* list(const Position& at, uint32_t flags, std::initializer_list<expression_t*> statements) {
  auto* node = makeNode<expressionlist_t>(at);
  node->flags = flags;
  node->expressions.assign(statements.begin(), statements.end());
  return node;
}

// The number is drawn anew on each call, so a caller must keep the returned string for later
// reads. Prefix _INC_T_, address 0x1F40 and number 0x2A give _INC_T_1F40_2A_.
std::string hiddenName(const char* prefix, const void* node) {
  char text[96];
  std::snprintf(text, sizeof text, "%s%llX_%X_", prefix,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(node)), static_cast<unsigned>(std::rand()));
  return text;
}

// A null node gives null, which the operator rewrite relies on when it tests the absent left
// operand of a unary plus.
const string_t* asString(const expression_t* node) { return dynamic_cast<const string_t*>(node); }

}  // namespace xf
