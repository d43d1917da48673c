// The call rewrite: the built-in statement forms that reach the transformer
// as calls (loops, given-block and parameter pseudo-calls, handlers, the
// legacy define forms, local_defined, run_children, match), data-member
// access, explicit and over-long parameter lists.
#include <string>

#include "parser/vessa9_tokens.h"
#include "runtime/codegen/vessa9_special_names.h"
#include "transformer/vessa9_transformer.h"
#include "transformer/vessa9_transformer_nodes.h"

using namespace expr;

namespace {

// The dispatch parameter array a thread starts with holds this many values;
// a call with more asks for a larger one first.
constexpr size_t kStandardParamsRoom = 512;

// A call without a parameter list and one with an empty list both count as zero.
size_t countOf(const paramlist_t* list) { return list ? list->params.size() : 0; }

// Looks at the name alone, not at a target, so a caller that needs a free-standing call has to
// check that itself.
bool named(const invoke_t* call, std::string_view text) { return call->name && sameName(call->name->name, text); }

}  // namespace

// The ordinary rewrite adds room for a long list at once; only makeSetterCall defers this.
void vessa9_transformer::transform(invoke_t* call, output_list& out) { rewriteCall(call, out, true); }

// Appends one node, or none after some errors, unless a special form supplies its own output. The
// target is rewritten first because the test for quoted names looks at its rewritten form.
void vessa9_transformer::rewriteCall(invoke_t* call, output_list& out, bool growLongLists) {
  if (call->target) {
    call->target = transformSingle(call->target, "Illegal target");
  } else {
    // Special forms are tried only without a target, so `x->iterate(y)` stays a method call. A
    // true result ends the work here even if only an error was recorded.
    if (rewriteSpecialForm(call, out)) return;
    if (call->name && isSpecialName(call->name->name)) call->flags |= invoke_t::kSpecial;
  }

  // With a bare self as target, the quotes become part of the name and mark data-member access.
  // Any other target gets a warning and an ordinary method call. The flag is cleared in both
  // cases.
  if (call->flags & invoke_t::kQuotedName) {
    call->flags &= ~invoke_t::kQuotedName;
    auto* self = dynamic_cast<invoke_t*>(call->target);
    if (self && named(self, sTagSelf) && (self->flags & invoke_t::kBareName))
      call->name = xf::name("'" + std::string(call->name->name) + "'", call->name->position);
    else
      warning("Data members can only be accessed from self. Changing to method call.", call->position);
  }

  // This must precede the rewrite of the block and parameters: rewriteHandler moves unrewritten
  // nodes into a new block, which the next steps then rewrite once.
  if ((named(call, sTagHandle) || named(call, "handle_error")) && !rewriteHandler(call)) return;

  if (call->givenBlock) call->givenBlock = transformSingle(call->givenBlock, "Illegal givenblock");
  if (call->params)
    for (expression_t*& param : call->params->params) param = transformSingle(param, "Illegal parameter");

  if (call->params && (call->params->flags & paramlist_t::kStaticArrayParams)) {
    // An explicit list is one expression that yields all the parameters, so its length is unknown
    // here and no room is added. The filter goes around the already rewritten expression and is
    // not dispatched.
    if (call->params->params.size() != 1) {
      error("Explicit parameter list requires one parameter only.", call->position);
      return;
    }
    expression_t*& only = call->params->params.front();
    only = xf::callWith("_filter_explicit_params", nullptr, call->position, {only});
    out.push_back(call);
    return;
  }
  out.push_back(growLongLists ? withParamsRoom(call, call) : call);
}

// 512 parameters leave the node unchanged; 513 give _ensure_params_size(513) followed by it.
// `evaluated` may be a whole chain around `call`, so that the larger array is requested before any
// part of the chain runs.
expression_t* vessa9_transformer::withParamsRoom(expression_t* evaluated, invoke_t* call) {
  size_t count = countOf(call->params);
  if (count <= kStandardParamsRoom) return evaluated;
  const Position& at = call->position;
  invoke_t* ensure = xf::callWith("_ensure_params_size", nullptr, at, {xf::integer(static_cast<long long>(count), at)});
  return xf::sequence(transformSingle(ensure, "Illegal invoke"), evaluated, at);
}

// True means the call was dealt with, possibly by just recording an error. Results are handed to
// the dispatcher unrewritten, so each form may be built from other forms that still need a
// rewrite.
bool vessa9_transformer::rewriteSpecialForm(invoke_t* call, output_list& out) {
  const Position& at = call->position;
  if (named(call, sTagWhile)) {
    if (countOf(call->params) != 1) {
      error("While accepts a single condition expression", at);
      return true;
    }
    // The body receives invokeWhile; the condition becomes a block that
    // returns it, evaluated again before every round.
    expressionlist_t* condition = xf::list(at, expressionlist_t::kCapture | expressionlist_t::kNoHome,
                                           {xf::ret(call->params->params.front(), at)});
    transform(xf::callWith("invokeWhile", call->givenBlock, at, {condition}), out);
    return true;
  }
  if (named(call, "iterate")) {
    size_t count = countOf(call->params);
    if (count < 1 || count > 2) {
      error("Iterate requires two parameters", at);
      return true;
    }
    // `iterate(list, local(i))` becomes sys_iterate(list, block), where the block assigns the
    // local named 1 to i. Without a second parameter the assignment goes to a loop_value call,
    // which the assignment rewrite turns into the setter `loop_value=`.
    expression_t* element = count == 2 ? call->params->params[1] : xf::call("loop_value", nullptr, at);
    expressionlist_t* assignment = xf::list(at, expressionlist_t::kCapture | expressionlist_t::kNoHome,
                                            {xf::assign(element, xf::local("1", at), at)});
    invoke_t* loop = xf::callWith("sys_iterate", nullptr, at, {call->params->params.front(), assignment});
    loop->givenBlock = call->givenBlock;
    transform(loop, out);
    return true;
  }
  if (named(call, sTagGivenBlock) || named(call, sTagParams)) {
    // A bare use goes on as an ordinary call. Setting the same flag on the parenthesised form
    // below is what stops it from being wrapped again when the new invoke call's target is
    // rewritten.
    if (call->flags & invoke_t::kBareName) return false;
    // A parenthesised use invokes the value with those arguments.
    invoke_t* invoke = xf::call("invoke", call, at);
    // The parameters move to the invoke call, so they are evaluated only there.
    invoke->params = call->params;
    call->params = nullptr;
    call->flags |= invoke_t::kBareName;
    transform(invoke, out);
    return true;
  }
  if (named(call, "define_type")) {
    transformDefineType(call, out);
    return true;
  }
  if (named(call, "define_tag")) {
    transformDefineTag(call, out);
    return true;
  }
  if (named(call, "define_constant")) {
    transformDefineConstant(call, out);
    return true;
  }
  if (named(call, "local_defined")) {
    // Only a literal string is accepted, since the local is looked up by a name fixed during the
    // rewrite. The void node after the error gives an enclosing expression the single node it
    // expects, so no second error follows.
    const string_t* text = countOf(call->params) == 1 ? xf::asString(call->params->params.front()) : nullptr;
    if (!text) {
      error("local_defined requires one string parameter", at);
      out.push_back(xf::voidNode(at));
      return true;
    }
    local_t* local = xf::local(text->value, at);
    // `local_defined('x')` becomes void != x. The flag lets an undeclared x read as void, which
    // makes the comparison false.
    local->flags |= local_t::kVoidIfUndeclared;
    transform(xf::op("!=", TK_NOT_EQUAL, xf::voidNode(at), local, at), out);
    return true;
  }
  if (named(call, "run_children")) {
    transform(xf::call("invokeAutoCollect", xf::call(sTagGivenBlock, nullptr, at, invoke_t::kBareName), at), out);
    return true;
  }
  if (named(call, "match") || named(call, sTagSelect)) {
    transformMatch(call, out);
    return true;
  }
  return false;
}

// Changes the call in place and brings both spellings to the same shape: a handle call with a
// capture block and no condition among its parameters. False means an error was recorded and the
// caller must drop the call.
bool vessa9_transformer::rewriteHandler(invoke_t* call) {
  const Position& at = call->position;
  expression_t* condition = nullptr;
  if (named(call, sTagHandle)) {
    if (!call->givenBlock || countOf(call->params) > 1) {
      error("handle requires a givenblock", at);
      return false;
    }
    if (countOf(call->params) == 1) condition = call->params->params.front();
  } else {
    // Unlike handle, handle_error rejects even an empty parameter list. It becomes handle with the
    // condition error_code != 0.
    if (!call->givenBlock || call->params) {
      error("handle_error requires a givenblock and zero parameters", at);
      return false;
    }
    call->name = xf::name(sTagHandle, call->name->position);
    auto* code = makeNode<invoke_t>(call->givenBlock->position);
    code->name = xf::name("error_code", at);
    condition = xf::op("!=", TK_NOT_EQUAL, code, xf::integer("0", at), at);
  }

  // Copied because the block it comes from is replaced below.
  const Position blockAt = call->givenBlock->position;
  if (!dynamic_cast<expressionlist_t*>(call->givenBlock))
    call->givenBlock = xf::list(blockAt, expressionlist_t::kCapture, {call->givenBlock});
  if (condition) {
    // The handler's statements run only when the condition holds at the
    // time the handler runs.
    call->params = nullptr;
    // `handle(c) => {s}` becomes a handle whose block tests c and invokes {s} if it holds, or
    // yields void. Left as a parameter, c would be evaluated when the handler is set up.
    conditional_t* guarded =
        xf::conditional(condition, xf::call("invoke", call->givenBlock, blockAt), xf::voidNode(blockAt), blockAt);
    call->givenBlock = xf::list(blockAt, expressionlist_t::kCapture, {guarded});
  }
  return true;
}

// Splits the block's flat statement list into cases, each running up to the next case call. The
// match is appended only at the end, so an error on the way leaves no partial match in the output.
void vessa9_transformer::transformMatch(invoke_t* call, output_list& out) {
  const Position& at = call->position;
  auto* block = dynamic_cast<expressionlist_t*>(call->givenBlock);
  if (countOf(call->params) != 1 || !block) {
    error("Match requires a single test expression and a givenblock", at);
    return;
  }
  gcvector<expression_t*>& statements = block->expressions;
  if (statements.size() < 2) {
    warning("Ignoring empty match", at);
    return;
  }
  auto isCase = [](expression_t* node) {
    auto* c = dynamic_cast<invoke_t*>(node);
    return c && !c->target && named(c, "case");
  };

  auto* match = makeNode<match_t>(at);
  match->subject = transformSingle(call->params->params.front(), "");
  size_t i = 0;
  while (i < statements.size()) {
    expression_t* statement = statements[i];
    // Skips strings ahead of the first case. Later ones are never seen here, because a case body
    // takes everything up to the next case.
    if (xf::asString(statement)) {
      ++i;
      continue;
    }
    if (!isCase(statement)) {
      error("Case required here", statement ? statement->position : at);
      return;
    }
    auto* caseCall = static_cast<invoke_t*>(statement);
    auto* entry = makeNode<case_t>(caseCall->position);
    match->cases.push_back(entry);
    bool isDefault = countOf(caseCall->params) == 0;
    // `case(1, 2)` makes an entry for 1 linked to one for 2. Only the first entry is in the case
    // list and gets the body.
    if (!isDefault) {
      gcvector<expression_t*>& values = caseCall->params->params;
      entry->value = transformSingle(values.front(), "");
      case_t* previous = entry;
      for (size_t v = 1; v < values.size(); ++v) {
        auto* chained = makeNode<case_t>(values[v]->position);
        chained->value = transformSingle(values[v], "");
        previous->next = chained;
        previous = chained;
      }
    }
    // In the statements case(1), a, b, case, c the first body is a and b (i = 0, next = 3) and the
    // default's body is c (i = 3, next = 5). A case without values must be the last one.
    size_t next = i + 1;
    while (next < statements.size() && !isCase(statements[next])) ++next;
    if (next < statements.size() && isDefault) {
      error("Default case must be the final case", statements[next]->position);
      return;
    }
    // The body takes over the auto-collect flag of the match block, so its statements are
    // collected just as the block's own would be.
    expressionlist_t* body =
        xf::list(caseCall->position, expressionlist_t::kCapture | (block->flags & expressionlist_t::kAutoCollect), {});
    body->expressions.assign(statements.begin() + i + 1, statements.begin() + next);
    entry->body = transformSingle(body, "");
    i = next;
  }
  out.push_back(match);
}
