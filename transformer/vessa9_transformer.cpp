// The transformer's entry and expression dispatcher, with the rewrites it does
// itself: parameter prologues, member chains, conditionals, local references,
// keywords and pairs.
#include "transformer/vessa9_transformer.h"

#include <cstdlib>
#include <string>

#include "parser/vessa9_tokens.h"
#include "transformer/vessa9_transformer_nodes.h"

using namespace expr;

void vessa9_transformer::error(const char* message, const Position& at) {
  errors.push_back(info_t{kError, kStageNoticeCode, gcstring(message), at});
}

void vessa9_transformer::warning(const char* message, const Position& at) {
  warnings.push_back(info_t{kWarning, kStageNoticeCode, gcstring(message), at});
}

expressionlist_t* vessa9_transformer::transform(expressionlist_t* list) {
  output_list out;
  if (signature_t* signature = list->signature) {
    if (list->flags & expressionlist_t::kCapture) bindCodeBlockParams(signature, out);
    appendDefaultValues(signature, out);
    if (signature->name && sameName(signature->name->name, sTagOnCreate)) onCreateStep(list);
  }
  bool savedAutoCollect = inAutoCollect_, savedCapture = captureBlock_;
  inAutoCollect_ = (list->flags & expressionlist_t::kAutoCollect) != 0;
  captureBlock_ = (list->flags & expressionlist_t::kCapture) != 0;
  if (inAutoCollect_) {
    autoCollectBody(list, out);
  } else {
    // The statements are read from a copy: a rewrite may look at the list.
    gcvector<expression_t*> statements = list->expressions;
    for (expression_t* statement : statements) transform(statement, out);
  }
  list->expressions = std::move(out);
  inAutoCollect_ = savedAutoCollect;
  captureBlock_ = savedCapture;
  return list;
}

// A code block is a capture: it gets no parameter slots of its own, so each
// named parameter becomes a declaration of the shared local of that name,
// read from the block's positional arguments. An argument the caller left
// out reads as void, so that the default-value prologue that follows applies.
void vessa9_transformer::bindCodeBlockParams(signature_t* signature, output_list& out) {
  long long position = 0;
  for (param_desc_t& param : signature->params) {
    if (param.flags & param_desc_t::kKeyword) continue;
    ++position;
    const Position& at = param.position;
    invoke_t* size = xf::call("size", xf::call(sTagParams, nullptr, at, invoke_t::kBareName), at);
    op_t* present = xf::op(">=", TK_GREATER_EQUAL, size, xf::integer(position, at), at);
    invoke_t* argument =
        xf::callWith(sTagGet, xf::call(sTagParams, nullptr, at, invoke_t::kBareName), at, {xf::integer(position, at)});
    conditional_t* value = xf::conditional(present, argument, xf::voidNode(at), at);
    local_decl_t* decl = xf::localDecl(param.name->name, value, at);
    // A required parameter keeps its constraint; an optional one may be
    // missing, and a constrained store of void would fail before its default
    // replaces it.
    auto* type = dynamic_cast<tagname_t*>(param.type);
    if (!param.defaultValue && !(type && sameName(type->name, sTagAny))) decl->decls[0]->type = param.type;
    transform(decl, out);
  }
}

void vessa9_transformer::appendDefaultValues(signature_t* signature, output_list& out) {
  for (param_desc_t& param : signature->params) {
    if (!param.defaultValue) continue;
    const Position& at = param.position;
    // The test and the assignment share one local node.
    local_t* local = xf::local(param.name->name, at);
    invoke_t* test = xf::callWith(sTagIsA, local, at, {xf::name("void", at)});
    expression_t* prologue = xf::conditional(test, xf::assign(local, param.defaultValue, at), nullptr, at);
    transform(prologue, out);
  }
}

void vessa9_transformer::transform(expression_t* node, output_list& out) {
  if (!node) {
    out.push_back(node);
  } else if (auto* list = dynamic_cast<expressionlist_t*>(node)) {
    out.push_back(transform(list));
  } else if (auto* define = dynamic_cast<define_t*>(node)) {
    transform(define, out);
  } else if (auto* call = dynamic_cast<invoke_t*>(node)) {
    transform(call, out);
  } else if (auto* op = dynamic_cast<op_t*>(node)) {
    transform(op, out);
  } else if (auto* assignment = dynamic_cast<assign_t*>(node)) {
    transform(assignment, out);
  } else if (auto* ret = dynamic_cast<return_t*>(node)) {
    transform(ret, out);
  } else if (auto* chain = dynamic_cast<memberlist_t*>(node)) {
    transformMemberChain(chain, out);
  } else if (auto* cond = dynamic_cast<conditional_t*>(node)) {
    cond->condition = transformSingle(cond->condition, "Illegal condition");
    cond->ifTrue = transformSingle(cond->ifTrue, "Illegal operand");
    if (cond->ifFalse) cond->ifFalse = transformSingle(cond->ifFalse, "Illegal operand");
    out.push_back(cond);
  } else if (auto* local = dynamic_cast<local_t*>(node)) {
    transformLocal(local, out);
  } else if (auto* keyword = dynamic_cast<keyword_t*>(node)) {
    transformKeyword(keyword, out);
  } else if (auto* decl = dynamic_cast<local_decl_t*>(node)) {
    transform(decl, out);
  } else if (auto* decl = dynamic_cast<var_decl_t*>(node)) {
    transform(decl, out);
  } else if (auto* signature = dynamic_cast<signature_t*>(node)) {
    transform(signature, out);
  } else if (auto* trait = dynamic_cast<workingtrait_t*>(node)) {
    transform(trait, out);
  } else if (auto* type = dynamic_cast<workingtype_t*>(node)) {
    transform(type, out);
  } else if (auto* pair = dynamic_cast<pair_t*>(node)) {
    transform(xf::callWith("pair", nullptr, pair->position, {pair->first, pair->second}), out);
  } else {
    // Literals, names, thread-variable reads and nodes already in their
    // final shape (match, case, parameter lists, comments).
    out.push_back(node);
  }
}

expression_t* vessa9_transformer::transformSingle(expression_t* node, const char* message) {
  output_list out;
  transform(node, out);
  if (out.size() == 1) return out.front();
  error(message, node->position);
  return xf::voidNode(node->position);
}

void vessa9_transformer::transformMemberChain(memberlist_t* chain, output_list& out) {
  if (chain->members.size() == 1 && !(chain->flags & memberlist_t::kRetarget)) {
    out.push_back(transformSingle(chain->members.front(), "Invalid call"));
    return;
  }
  for (expression_t*& member : chain->members) {
    expression_t* rewritten = transformSingle(member, "Invalid call");
    if (dynamic_cast<invoke_t*>(rewritten))
      member = rewritten;
    else
      error("Invalid call", member->position);
  }
  out.push_back(chain);
}

void vessa9_transformer::transformLocal(local_t* local, output_list& out) {
  const gcstring& text = local->name;
  const Position& at = local->position;
  if (!text.empty() && text[0] == '-') {
    // A query tuple element -T-N: element N of the hidden local T.
    size_t second = text.find('-', 1);
    if (second == gcstring::npos) {
      error("Invalid QE local name", at);
      return;
    }
    std::string tuple(text.data() + 1, second - 1);
    long long element = std::strtoll(text.c_str() + second + 1, nullptr, 10);
    transform(xf::callWith(sTagGet, xf::local(tuple, at), at, {xf::integer(element, at)}), out);
  } else if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    // A positional argument of the current call.
    invoke_t* params = xf::call(sTagParams, nullptr, at, invoke_t::kBareName);
    transform(xf::callWith(sTagGet, params, at, {xf::integer(std::string_view(text), at)}), out);
  } else {
    out.push_back(local);
  }
}

void vessa9_transformer::transformKeyword(keyword_t* keyword, output_list& out) {
  const Position& at = keyword->position;
  expression_t* value = keyword->value ? keyword->value : xf::boolean(true, at);
  out.push_back(transformSingle(xf::callWith("keyword", nullptr, at, {keyword->name, value}), "Illegal keyword"));
}
