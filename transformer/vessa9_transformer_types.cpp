// Type bodies (member lists, the oncreate step, accessor pairs), signatures
// used as values and trait bodies used as values.
#include <string>

#include "transformer/vessa9_transformer.h"
#include "transformer/vessa9_transformer_nodes.h"

using namespace expr;

namespace {

// Brings type bodies into a uniform shape and turns signatures and traits used as values into
// creator calls. Method bodies become expression lists that carry their signature, while entries
// without a body only set the access of a data member. Creation bodies are made to return self,
// through a tree walk that fills in returns without a value. A signature stays in the output with
// its creator call attached, whereas a trait is replaced by its call, after its name has been set
// as owner on the signatures inside it.
bool isPlainReturn(const return_t* node) {
  return !(node->flags & (return_t::kReturnHome | return_t::kYield | return_t::kYieldHome));
}

}  // namespace

// Rebuilds the list with only the entries that have a body, in their old order. An unknown data
// member reports an error and ends the loop, so the list then holds just the bodies reached before
// it.
void vessa9_transformer::transformMemberlist(workingtype_t* type, member_list& members, int32_t access) {
  if (members.empty()) return;
  member_list result;
  for (member_t& entry : members) {
    if (entry.body) {
      auto* body = dynamic_cast<expressionlist_t*>(entry.body);
      if (body) {
        // A method body is never a capture block; auto-collect stays.
        body->flags &= ~expressionlist_t::kCapture;
      } else {
        // A body that is a single expression is wrapped so that its value is returned: x + 1
        // becomes a list holding one return of x + 1.
        const Position& at = entry.body->position;
        body = xf::list(at, 0, {xf::ret(entry.body, at)});
      }
      body->signature = entry.signature;
      entry.body = body;
      result.push_back(entry);
      continue;
    }
    dataDesc* found = nullptr;
    // The match is on the member's own name, not the map key, and slots without a member or name
    // are passed over.
    for (auto& [key, member] : type->dataMembers)
      if (member && member->name && sameName(member->name->name, entry.signature->name->name)) {
        found = member;
        break;
      }
    if (!found) {
      std::string message = "The data member '" + std::string(entry.signature->name->name) + "' was not found";
      error(message.c_str(), entry.signature->position);
      break;
    }
    // The entry has done its work here and is not added to the result.
    found->access = static_cast<uint8_t>(access);
  }
  members = std::move(result);
}

// Only the last top-level statement is checked, so a body ending in a conditional that returns
// inside still gets a final return of self. An empty body becomes just that return.
void vessa9_transformer::onCreateStep(expressionlist_t* list) {
  auto& statements = list->expressions;
  if (statements.empty() || !dynamic_cast<return_t*>(statements.back()))
    statements.push_back(xf::ret(xf::bareSelf(list->position), list->position));
  for (expression_t* statement : statements)
    if (statement && statement->visitAll(visit_oncreate_returns, nullptr) != visit_continue) break;
}

visit_result visit_oncreate_returns(expression_t* node, void*) {
  if (!node) return visit_continue;
  // Returns inside a nested definition, type or trait belong to that construct and must not be
  // made to yield this object.
  if (dynamic_cast<define_t*>(node) || dynamic_cast<workingtype_t*>(node) || dynamic_cast<workingtrait_t*>(node))
    return visit_skip_children;
  // A return that already has a value, or is flagged as a home return or a yield, is left alone.
  if (auto* ret = dynamic_cast<return_t*>(node))
    if (!ret->value && isPlainReturn(ret)) ret->value = xf::bareSelf(ret->position);
  return visit_continue;
}

void vessa9_transformer::transform(workingtype_t* node, output_list&) {
  error("A 'type' specification can only be used after a 'define'", node->position);
}

// Returns the getter first, then the setter, both untransformed. For a member width, the getter
// calls 'width' on self, with the quotes as part of the name. The setter is named width=, calls
// 'width'= on self with its parameter, and returns that parameter.
std::pair<expressionlist_t*, expressionlist_t*> vessa9_transformer::makeAccessorPair(dataDesc* member, int32_t access) {
  tagname_t* memberName = member->name;
  const Position& at = memberName->position;
  std::string quoted = "'" + std::string(memberName->name) + "'";

  auto* getterSig = makeNode<signature_t>(at);
  getterSig->name = memberName;
  getterSig->returnType = member->type;
  invoke_t* read = xf::call(quoted, xf::bareSelf(at), at, invoke_t::kBareName);
  expressionlist_t* getter = xf::list(at, 0, {xf::ret(read, at)});
  getter->signature = getterSig;

  auto* setterSig = makeNode<signature_t>(at);
  setterSig->name = xf::name(std::string(memberName->name) + "=", at);
  setterSig->returnType = member->type;
  param_desc_t param;
  param.name = memberName;
  // An untyped member gives the parameter the any type, while the return type of both signatures
  // stays null.
  param.type = member->type ? member->type : xf::name(sTagAny, at);
  param.position = at;
  setterSig->params.push_back(param);
  local_t* value = xf::local(memberName->name, at);
  invoke_t* write = xf::callWith(quoted + "=", xf::bareSelf(at), at, {value});
  expressionlist_t* setter = xf::list(at, 0, {write, xf::ret(value, at)});
  setter->signature = setterSig;

  // Access codes 1 private, 2 protected, 3 public become signature flags 4, 2, 1.
  uint32_t flag = access == 1 ? 4 : access == 2 ? 2 : access == 3 ? 1 : 0;
  // An access outside 1 to 3 gives 0 and adds no flag.
  getterSig->flags |= flag;
  setterSig->flags |= flag;
  return {getter, setter};
}

// Sorts the parameters into required, optional and keyword groups and passes them by position, so
// the argument order below is fixed. With a plain, b defaulted and c a defaulted keyword, a is
// required, b optional, and c a keyword whose default entry is true.
void vessa9_transformer::transform(signature_t* node, output_list& out) {
  const Position& at = node->position;
  tagname_t* staticarray = xf::name(sTagStaticArray, at);
  auto makeArray = [&] { return xf::listCall(staticarray, at); };
  invoke_t* requiredNames = makeArray();
  invoke_t* requiredTypes = makeArray();
  invoke_t* optionalNames = makeArray();
  invoke_t* optionalTypes = makeArray();
  invoke_t* keywordNames = makeArray();
  invoke_t* keywordTypes = makeArray();
  invoke_t* keywordDefaults = makeArray();
  for (param_desc_t& param : node->params) {
    invoke_t* names = requiredNames;
    invoke_t* types = requiredTypes;
    // Keywords are tested first, since one with a default would otherwise land among the optional
    // parameters. Just the presence of the default is recorded, not its value.
    if (param.flags & param_desc_t::kKeyword) {
      names = keywordNames;
      types = keywordTypes;
      keywordDefaults->params->params.push_back(xf::boolean(param.defaultValue != nullptr, param.position));
    } else if (param.defaultValue) {
      names = optionalNames;
      types = optionalTypes;
    }
    // Name and type are pushed together so that the same index in both arrays means the same
    // parameter.
    names->params->params.push_back(param.name);
    types->params->params.push_back(param.type);
  }

  null_t* none = xf::nullNode(at);
  // An empty group is passed as null instead of an empty array, and all such groups share one null
  // node.
  auto orNull = [&](invoke_t* array) -> expression_t* {
    return array->params->params.empty() ? static_cast<expression_t*>(none) : array;
  };
  node->creatorCall =
      xf::callWith(sTagSignature, nullptr, at,
                   {node->owner ? static_cast<expression_t*>(node->owner) : xf::name("$$unbound$$", at), node->name,
                    orNull(requiredNames), orNull(requiredTypes), orNull(optionalNames), orNull(optionalTypes),
                    orNull(keywordNames), orNull(keywordTypes), orNull(keywordDefaults),
                    node->restName ? static_cast<expression_t*>(node->restName) : xf::nullNode(at),
                    node->returnType ? node->returnType : xf::name(sTagAny, at), xf::nullNode(at), xf::nullNode(at)});
  out.push_back(node);
}

void vessa9_transformer::transform(workingtrait_t* node, output_list& out) {
  const Position& at = node->position;
  tagname_t* staticarray = xf::name(sTagStaticArray, at);
  auto makeArray = [&] { return xf::listCall(staticarray, at); };
  invoke_t* imports = makeArray();
  invoke_t* requirements = makeArray();
  invoke_t* provides = makeArray();
  for (tagname_t* import : node->imports) {
    auto* byName = makeNode<invoke_t>(import->position);
    byName->name = import;
    imports->params->params.push_back(byName);
  }
  for (signature_t* required : node->requires_) {
    // The owner has to be set before the creator call is transformed, because the signature
    // rewrite reads it and falls back to $$unbound$$ when it is null.
    required->owner = node->name;
    requirements->params->params.push_back(required);
  }
  for (expressionlist_t* provided : node->provides) {
    // A provided body without a signature has nothing to own but is still passed on.
    if (provided->signature) provided->signature->owner = node->name;
    provides->params->params.push_back(provided);
  }
  // Unlike the groups of a signature, these arrays are passed even when empty.
  invoke_t* creator = xf::callWith(sTagTrait, nullptr, at, {imports, requirements, provides, xf::string("", at)});
  out.push_back(transformSingle(creator, "Illegal call"));
}
