// The operator rewrite: which operators stay operator nodes for the code
// generator and which become calls, conditionals, assignments or folded
// literals. Every operand is evaluated once: an operand a rewrite needs twice
// is read from a hidden local unless reading it has no effect.
#include <string>

#include "parser/vessa9_tokens.h"
#include "transformer/vessa9_transformer.h"
#include "transformer/vessa9_transformer_nodes.h"

using namespace expr;

namespace {

// Reading these twice runs nothing and yields the same value.
bool isPlainRead(const expression_t* node) {
  return dynamic_cast<const constant_t*>(node) || dynamic_cast<const local_t*>(node) ||
         dynamic_cast<const var_t*>(node) || dynamic_cast<const tagname_t*>(node);
}

// An operand the rewrite reads more than once: either the operand itself, or
// a hidden local that a declaration evaluated into once, placed before the
// first read.
struct SharedOperand {
  SharedOperand(expression_t* operand, const char* prefix, const Position& at) : at_(at) {
    if (isPlainRead(operand)) {
      read_ = operand;
      return;
    }
    std::string hidden = xf::hiddenName(prefix, operand);
    declaration_ = xf::localDecl(hidden, operand, at);
    name_ = hidden;
  }
  expression_t* read() const { return declaration_ ? xf::local(name_, at_) : read_; }
  // `then`, evaluated after the operand has been stored when it needs to be.
  expression_t* before(expression_t* then) const { return declaration_ ? xf::sequence(declaration_, then, at_) : then; }

 private:
  Position at_;
  expression_t* read_ = nullptr;
  local_decl_t* declaration_ = nullptr;
  std::string name_;
};

// A right-nested sequence of already rewritten pieces; the last one yields.
expression_t* sequenceOf(const gcvector<expression_t*>& pieces, const Position& at) {
  expression_t* result = pieces.back();
  for (size_t i = pieces.size() - 1; i-- > 0;) result = xf::sequence(pieces[i], result, at);
  return result;
}

}  // namespace

void vessa9_transformer::transform(op_t* node, output_list& out) {
  const Position& at = node->position;
  switch (node->opToken) {
    case TK_ASSIGN:
    case TK_ADD_ASSIGN:
    case TK_SUB_ASSIGN:
    case TK_MUL_ASSIGN:
    case TK_DIV_ASSIGN:
    case TK_MOD_ASSIGN:
    case TK_ASSIGN_PROD: {
      if (dynamic_cast<invoke_t*>(node->left) || dynamic_cast<memberlist_t*>(node->left)) {
        // The code generator compiles a compound assignment to a member.
        node->left = transformSingle(node->left, "");
        node->right = transformSingle(node->right, "");
        out.push_back(node);
        return;
      }
      static const struct {
        int32_t token;
        const char* text;
        int32_t arithmetic;
      } kCompound[] = {{TK_ADD_ASSIGN, "+", TK_ADD},
                       {TK_SUB_ASSIGN, "-", TK_SUBTRACT},
                       {TK_MUL_ASSIGN, "*", TK_MULTIPLY},
                       {TK_DIV_ASSIGN, "/", TK_DIVIDE},
                       {TK_MOD_ASSIGN, "%", TK_MODULUS}};
      // The parser makes assignment nodes for "=" and ":=" itself; should
      // their operator forms arrive, they assign the right operand as is.
      expression_t* value = node->right;
      for (const auto& entry : kCompound)
        if (entry.token == node->opToken) value = xf::op(entry.text, entry.arithmetic, node->left, node->right, at);
      transform(static_cast<expression_t*>(xf::assign(node->left, value, at, node->opToken == TK_ASSIGN_PROD)), out);
      return;
    }
    case TK_OR: {
      // The left value is both the test and the result when it is true.
      SharedOperand left(node->left, "_OR_VAR_", at);
      expression_t* choice = xf::conditional(left.before(left.read()), left.read(), node->right, at);
      out.push_back(transformSingle(choice, "Illegal conditional"));
      return;
    }
    case TK_AND:
      out.push_back(
          transformSingle(xf::conditional(node->left, node->right, xf::boolean(false, at), at), "Illegal conditional"));
      return;
    case TK_EQUAL_STRICT:
      out.push_back(transformSingle(strictEquality(node), "Illegal conditional"));
      return;
    case TK_NOT_EQUAL_STRICT:
      out.push_back(transformSingle(xf::op("!", TK_NOT, nullptr, strictEquality(node), at), "Illegal conditional"));
      return;
    case TK_CONTAINS:
      transform(xf::callWith("contains", node->left, at, {node->right}), out);
      return;
    case TK_NOT_CONTAINS:
      transform(xf::op("!", TK_NOT, nullptr, xf::callWith("contains", node->left, at, {node->right}), at), out);
      return;
    case TK_ADD:
    case TK_SUBTRACT:
    case TK_MULTIPLY:
    case TK_DIVIDE:
    case TK_MODULUS: {
      const string_t* left = xf::asString(node->left);
      const string_t* right = xf::asString(node->right);
      if (node->opToken == TK_ADD && left && right) {
        out.push_back(xf::string(std::string(left->value) + std::string(right->value), at));
        return;
      }
      if (!node->left)
        transform(xf::call(node->op, node->right, at), out);
      else
        transform(xf::callWith(node->op, node->left, at, {node->right}), out);
      return;
    }
    case TK_ESCAPE_MEMBER:
      transform(xf::callWith("escape_member", node->left, at, {node->right}), out);
      return;
    case TK_ESCAPE_TAG:
      transform(xf::callWith("escape_tag", nullptr, at, {node->right}), out);
      return;
    case TK_ADD_POST:
    case TK_SUB_POST:
      rewriteIncrement(node, node->left, false, out);
      return;
    case TK_ADD_PRE:
    case TK_SUB_PRE:
      rewriteIncrement(node, node->right, true, out);
      return;
    case TK_NEGATIVE:
    case TK_POSITIVE:
      if (auto* literal = dynamic_cast<integer_t*>(node->right)) {
        std::string text(literal->text);
        if (node->opToken == TK_NEGATIVE) {
          if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.erase(0, 1);
          text.insert(0, "-");
        } else {
          text.erase(0, text.find_first_not_of("+-") == std::string::npos ? text.size() : text.find_first_not_of("+-"));
        }
        out.push_back(xf::integer(text, at));
        return;
      }
      transform(xf::call(node->opToken == TK_NEGATIVE ? "-" : "+", node->right, at), out);
      return;
    default:
      if (node->left) node->left = transformSingle(node->left, "Illegal operand");
      if (node->right) node->right = transformSingle(node->right, "Illegal operand");
      out.push_back(node);
      return;
  }
}

// Strictly equal: the left value is of the right value's type and they
// compare equal. Each operand is evaluated once, left first.
expression_t* vessa9_transformer::strictEquality(op_t* node) {
  const Position& at = node->position;
  SharedOperand left(node->left, "_EQL_VAR_", at);
  SharedOperand right(node->right, "_EQR_VAR_", at);
  invoke_t* sameType = xf::callWith(sTagIsA, left.read(), at, {xf::call(sTagType, right.read(), at)});
  op_t* typeTest = xf::op("!=", TK_NOT_EQUAL, sameType, xf::integer("0", at), at);
  op_t* equal = xf::op("==", TK_EQUAL, left.read(), right.read(), at);
  return left.before(right.before(xf::conditional(typeTest, equal, xf::boolean(false, at), at)));
}

void vessa9_transformer::rewriteIncrement(op_t* node, expression_t* operand, bool prefix, output_list& out) {
  const Position& at = node->position;
  const bool up = node->opToken == TK_ADD_PRE || node->opToken == TK_ADD_POST;
  const char* text = up ? "+" : "-";
  const int32_t token = up ? TK_ADD : TK_SUBTRACT;
  auto step = [&](expression_t* value) { return xf::op(text, token, value, xf::integer("1", at), at); };

  auto* chain = dynamic_cast<memberlist_t*>(operand);
  invoke_t* call = dynamic_cast<invoke_t*>(operand);
  invoke_t* head = call;
  if (chain && !chain->members.empty()) {
    call = dynamic_cast<invoke_t*>(chain->members.back());
    head = dynamic_cast<invoke_t*>(chain->members.front());
  }
  if (!call || !head || !call->name) {
    // A local, thread variable or declaration is read again without effect.
    expression_t* change = xf::assign(operand, step(operand), at);
    op_t* sequence =
        prefix ? xf::sequence(change, operand, at) : xf::sequence(xf::call("asCopy", operand, at), change, at, true);
    transform(sequence, out);
    return;
  }

  // A call: its target and arguments are evaluated once into hidden locals,
  // the getter runs once, and the setter receives the new value.
  gcvector<expression_t*> pieces;
  auto keep = [&](expression_t* piece) { pieces.push_back(transformSingle(piece, "Illegal operand")); };
  expression_t* target = head->target;
  auto* targetCall = dynamic_cast<invoke_t*>(target);
  // self and inherited name the frame's own object and switch dispatch.
  bool fixedTarget = !target || isPlainRead(target) ||
                     (targetCall && targetCall->name && !targetCall->params && !targetCall->target &&
                      (sameName(targetCall->name->name, sTagSelf) || sameName(targetCall->name->name, sTagInherited)));
  std::string targetName = xf::hiddenName("_INC_T_", node);
  auto targetRead = [&]() -> expression_t* {
    if (!fixedTarget) return xf::local(targetName, at);
    if (targetCall) return xf::call(targetCall->name->name, nullptr, targetCall->position, targetCall->flags);
    return target;
  };
  if (!fixedTarget) keep(xf::localDecl(targetName, target, at));
  if (chain && chain->members.size() > 1) {
    auto* before = makeNode<memberlist_t>(chain->position);
    before->members.assign(chain->members.begin(), chain->members.end() - 1);
    auto* first = new invoke_t(*head);
    first->target = targetRead();
    before->members.front() = first;
    keep(before);
  }

  auto* getter = new invoke_t(*call);
  getter->target = targetRead();
  if (call->givenBlock && !isPlainRead(call->givenBlock)) {
    std::string hidden = xf::hiddenName("_INC_B_", call->givenBlock);
    keep(xf::localDecl(hidden, call->givenBlock, at));
    getter->givenBlock = xf::local(hidden, at);
  }
  if (call->params) {
    getter->params = makeNode<paramlist_t>(call->params->position);
    getter->params->flags = call->params->flags;
    for (expression_t* param : call->params->params) {
      if (isPlainRead(param)) {
        getter->params->params.push_back(param);
        continue;
      }
      std::string hidden = xf::hiddenName("_INC_P_", param);
      keep(xf::localDecl(hidden, param, at));
      getter->params->params.push_back(xf::local(hidden, at));
    }
  }
  auto* setterBase = new invoke_t(*getter);
  setterBase->target = targetRead();
  if (getter->params) {
    setterBase->params = makeNode<paramlist_t>(getter->params->position);
    *setterBase->params = *getter->params;
  }

  std::string valueName = xf::hiddenName(prefix ? "_INC_V_" : "_INC_O_", getter);
  invoke_t* setter = nullptr;
  if (prefix) {
    keep(xf::localDecl(valueName, step(getter), at));
    setter = makeSetterCall(setterBase, xf::local(valueName, at));
  } else {
    std::string copyName = xf::hiddenName("_INC_C_", setterBase);
    keep(xf::localDecl(valueName, getter, at));
    keep(xf::localDecl(copyName, xf::call("asCopy", xf::local(valueName, at), at), at));
    setter = makeSetterCall(setterBase, step(xf::local(valueName, at)));
    valueName = copyName;
  }
  if (!setter) return;
  pieces.push_back(withParamsRoom(setter, setter));
  pieces.push_back(xf::local(valueName, at));
  out.push_back(sequenceOf(pieces, at));
}
