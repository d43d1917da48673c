// Auto-collect bodies: the output buffer in the local __autocollect, one
// append per collecting statement and the final return of the buffer; and
// the return rewrite, which depends on being inside such a body.
#include "parser/vessa9_tokens.h"
#include "transformer/vessa9_transformer.h"
#include "transformer/vessa9_transformer_nodes.h"

using namespace expr;

namespace {

constexpr const char* kBuffer = "__autocollect";

// Statements whose value is not collected: definitions, returns, declarations
// that give values, and assignments that yield nothing.
bool collects(expression_t* statement) {
  if (dynamic_cast<define_t*>(statement) || dynamic_cast<return_t*>(statement)) return false;
  if (auto* decl = dynamic_cast<local_decl_t*>(statement))
    return !(decl->decls.size() > 1 || (decl->decls.size() == 1 && decl->decls[0]->value));
  if (auto* decl = dynamic_cast<var_decl_t*>(statement))
    return !(decl->decls.size() > 1 || (decl->decls.size() == 1 && decl->decls[0]->value));
  if (auto* assignment = dynamic_cast<assign_t*>(statement)) return (assignment->flags & assign_t::kProduce) != 0;
  return true;
}

}  // namespace

void vessa9_transformer::autoCollectBody(expressionlist_t* list, output_list& out) {
  const Position& at = list->position;
  local_decl_t* start = xf::localDecl(kBuffer, xf::call("_autocollect_getbuffer", nullptr, at), at);
  if (captureBlock_) {
    // A capture keeps appending to the buffer its method already holds and
    // starts one only when there is none yet (a bare declaration reads null
    // the first time).
    op_t* none = xf::op("==", TK_EQUAL, xf::nullNode(at), xf::localDecl(kBuffer, nullptr, at), at);
    transform(static_cast<expression_t*>(xf::conditional(none, start, nullptr, at)), out);
  } else {
    transform(static_cast<expression_t*>(start), out);
  }

  gcvector<expression_t*> statements = list->expressions;
  for (expression_t* statement : statements) {
    if (!statement || !collects(statement)) {
      transform(statement, out);
      continue;
    }
    const Position& s = statement->position;
    expression_t* text = xf::asString(statement) ? statement : xf::call("asString", statement, s);
    transform(xf::callWith("append", xf::local(kBuffer, s), s, {text}), out);
  }

  // The flag is cleared first so that the final return keeps its value.
  inAutoCollect_ = false;
  if (!captureBlock_) transform(xf::ret(xf::local(kBuffer, at), at), out);
}

void vessa9_transformer::transform(return_t* node, output_list& out) {
  if (!node->value) {
    if (inAutoCollect_) node->value = xf::local(kBuffer, node->position);
  } else if (inAutoCollect_) {
    error("Can not return a value from an auto-collect method", node->value->position);
    node->value = nullptr;
  } else {
    node->value = transformSingle(node->value, "Invalid operand");
  }
  out.push_back(node);
}

visit_result _un_autocollect(expression_t* node, void*) {
  if (auto* list = dynamic_cast<expressionlist_t*>(node)) list->flags &= ~expressionlist_t::kAutoCollect;
  return visit_continue;
}
