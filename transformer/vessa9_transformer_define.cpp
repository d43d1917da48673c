// Definitions: type, trait and method bodies, and the legacy call forms
// define_constant, define_tag and define_type that build definitions.
#include <string>

#include "transformer/vessa9_transformer.h"
#include "transformer/vessa9_transformer_nodes.h"

using namespace expr;

namespace {

// A namespace prefix ends in "_".
std::string prefixFrom(const string_t* text) {
  // "web" and "web_" both give "web_", and an empty text gives "_", so the caller can join prefix
  // and name directly.
  std::string prefix(text->value);
  if (prefix.empty() || prefix.back() != '_') prefix += '_';
  return prefix;
}

// A keyword without a name is simply no match.
bool isNamespace(const keyword_t* keyword) { return keyword->name && sameName(keyword->name->name, "namespace"); }

// A method body: a block loses its capture-block flag; any other expression
// becomes a list returning it.
expressionlist_t* methodBody(expression_t* body, const Position& fallback) {
  // Calling this twice on one body is harmless: a list comes back as the same list, so
  // transformDefineConstant can wrap its value early and the define rewrite will not wrap it
  // again. A null body becomes a return without a value, placed at `fallback`.
  if (auto* list = dynamic_cast<expressionlist_t*>(body)) {
    list->flags &= ~expressionlist_t::kCapture;
    return list;
  }
  const Position& at = body ? body->position : fallback;
  return xf::list(at, 0, {xf::ret(body, at)});
}

}  // namespace

// The define node itself is dropped: a type, a trait or a method body is appended in its place.
// Whatever the signature holds that is still needed must therefore move to that node first.
void vessa9_transformer::transform(define_t* node, output_list& out) {
  if (auto* type = dynamic_cast<workingtype_t*>(node->body)) {
    defineType(node, type, out);
    return;
  }
  if (auto* trait = dynamic_cast<workingtrait_t*>(node->body)) {
    trait->name = node->signature->name;
    trait->docComment = node->signature->docComment;
    // Each provided method is replaced in place. The cast leaves null where the rewrite did not
    // give back a statement list.
    for (expressionlist_t*& provided : trait->provides)
      provided = dynamic_cast<expressionlist_t*>(transformSingle(provided, ""));
    out.push_back(trait);
    return;
  }
  // The signature is attached before the rewrite, so the list carries it when the dispatcher
  // reaches it.
  expressionlist_t* body = methodBody(node->body, node->position);
  body->signature = node->signature;
  out.push_back(transformSingle(body, "Illegal definition"));
}

// The order matters: transformMemberlist first gives the member lists their bodies and signatures,
// and only then are the bodies rewritten and searched for an oncreate method. Name and doc comment
// are taken from the signature, overwriting what the type held.
void vessa9_transformer::defineType(define_t* node, workingtype_t* type, output_list& out) {
  type->name = node->signature->name;
  type->docComment = node->signature->docComment;
  transformMemberlist(type, type->publicMembers, 3);
  transformMemberlist(type, type->protectedMembers, 2);
  transformMemberlist(type, type->privateMembers, 1);
  // Default values are expressions too and need the rewrite; members without one are left alone.
  for (auto& [key, member] : type->dataMembers)
    if (member && member->defaultValue) member->defaultValue = transformSingle(member->defaultValue, "");
  // An oncreate in any of the three access lists counts. The flag set at the end tells later
  // stages that the type itself defines none, and methods provided by an embedded trait are not
  // looked at for this.
  bool definesOnCreate = false;
  for (member_list* members : {&type->publicMembers, &type->protectedMembers, &type->privateMembers})
    for (member_t& entry : *members) {
      if (entry.body) entry.body = transformSingle(entry.body, "");
      if (entry.signature && entry.signature->name && sameName(entry.signature->name->name, sTagOnCreate))
        definesOnCreate = true;
    }
  // The methods an embedded trait provides are compiled with the type, so
  // they need the same rewrite as the type's own.
  if (type->trait)
    for (expressionlist_t*& provided : type->trait->provides)
      provided = dynamic_cast<expressionlist_t*>(transformSingle(provided, ""));
  if (!definesOnCreate) type->flags |= workingtype_t::kNoOnCreate;
  out.push_back(type);
}

// `define_constant('pi', 3.14, -namespace='math')` becomes a method math_pi that returns 3.14. The
// namespace keyword may stand anywhere, because the prefix is joined only after all arguments are
// read.
void vessa9_transformer::transformDefineConstant(invoke_t* call, output_list& out) {
  if (!call->params) return;
  const Position& at = call->position;
  std::string prefix, name;
  bool named = false;
  expression_t* value = nullptr;
  for (expression_t* argument : call->params->params) {
    if (auto* keyword = dynamic_cast<keyword_t*>(argument)) {
      if (const string_t* text = xf::asString(keyword->value); text && isNamespace(keyword)) prefix = prefixFrom(text);
    } else if (!named) {
      // The first string is the name; positional arguments before it are ignored. After it any
      // argument is the value, strings included, and the last one wins.
      if (const string_t* text = xf::asString(argument)) {
        name = text->value;
        named = true;
      }
    } else {
      value = argument;
    }
  }
  if (!value) {
    // A constant without a value would silently define a method of nothing.
    error("define_constant requires a name and a value", at);
    return;
  }
  auto* signature = makeNode<signature_t>(at);
  signature->name = xf::name(prefix + name, at);
  auto* definition = makeNode<define_t>(at);
  definition->signature = signature;
  // A value that is a block becomes the method's body itself; any other value becomes a body that
  // returns it.
  expressionlist_t* body = methodBody(value, at);
  body->signature = signature;
  definition->body = body;
  transform(definition, out);
}

// Builds the definition without rewriting it, so that each caller can have that done exactly once:
// transformDefineTag dispatches it, and transformDefineType leaves it to the type. The body is a
// statement list in every case, which transformDefineType's cast relies on.
define_t* vessa9_transformer::makeDefineTag(invoke_t* call) {
  if (!call->params) return nullptr;
  const Position& at = call->position;
  auto* signature = makeNode<signature_t>(at);
  // The signature declares only a rest parameter. The required and optional names become locals
  // that the code added in front of the body fills.
  signature->restName = xf::name(sTagRest, at);
  auto* definition = makeNode<define_t>(at);
  definition->signature = signature;
  auto* body = dynamic_cast<expressionlist_t*>(call->givenBlock);
  if (body) {
    body->flags &= ~expressionlist_t::kCapture;
    // The auto-collect flag is cleared through the whole block, nested lists included, so none of
    // them collects output.
    body->visitAll(_un_autocollect, nullptr);
  } else {
    body = xf::list(at, 0, {});
  }
  definition->body = body;

  struct Declared {
    tagname_t* name;
    bool copy;
  };
  gcvector<Declared> required, optional;
  // Remembers which group received the latest parameter, because a copy keyword applies to the
  // parameter declared just before it: in `-req='a', -opt='b', -copy` only b is copied.
  enum { kNone, kRequired, kOptional } last = kNone;
  std::string prefix, tagName;
  bool named = false;
  for (expression_t* argument : call->params->params) {
    if (auto* keyword = dynamic_cast<keyword_t*>(argument)) {
      const std::string_view key = keyword->name ? std::string_view(keyword->name->name) : std::string_view();
      if (const string_t* text = xf::asString(keyword->value)) {
        if (sameName(key, "req") || sameName(key, "required")) {
          required.push_back({xf::name(text->value, keyword->position), false});
          last = kRequired;
        } else if (sameName(key, "opt") || sameName(key, "optional")) {
          optional.push_back({xf::name(text->value, keyword->position), false});
          last = kOptional;
        } else if (sameName(key, "namespace")) {
          prefix = prefixFrom(text);
        }
      } else if (sameName(key, "copy")) {
        // A copy keyword that comes before any parameter finds both groups empty and has no
        // effect.
        if (last == kRequired)
          required.back().copy = true;
        else if (!optional.empty())
          optional.back().copy = true;
      }
    } else if (const string_t* text = xf::asString(argument); text && !named) {
      // Only the first string names the tag; later positional arguments are ignored.
      tagName = text->value;
      named = true;
    }
  }

  if (!required.empty() || !optional.empty()) {
    // $$compat_params = compat_grabParams(params, names, required flags),
    // then one local per declared parameter, required ones first.
    tagname_t* staticarray = xf::name(sTagStaticArray, at);
    boolean_t* yes = xf::boolean(true, at);
    boolean_t* no = xf::boolean(false, at);
    invoke_t* names = xf::listCall(staticarray, at);
    invoke_t* flags = xf::listCall(staticarray, at);
    gcvector<expression_t*> prologue;
    long long number = 0;
    // For `-opt='b', -req='a'` the names are a, b, the flags true, false, and the locals read
    // elements 1 and 2 in that order. The numbering runs on across both groups, so names, flags
    // and element numbers must be built in this one loop to stay in step.
    for (auto* group : {&required, &optional})
      for (const Declared& param : *group) {
        names->params->params.push_back(param.name);
        flags->params->params.push_back(group == &required ? yes : no);
        invoke_t* element = xf::callWith(sTagGet, xf::local("$$compat_params", at), at, {xf::integer(++number, at)});
        auto* decl = makeNode<local_decl_t>(at);
        auto* entry = new varDeclData_t();
        entry->name = param.name;
        entry->value = param.copy ? xf::call("asCopy", element, at) : element;
        decl->decls.push_back(entry);
        prologue.push_back(decl);
      }
    // The parameters are requested as a bare name, because rewriteSpecialForm turns a
    // parenthesised use into an invoke call.
    invoke_t* grab = xf::callWith("compat_grabParams", nullptr, at,
                                  {xf::call(sTagParams, nullptr, at, invoke_t::kBareName), names, flags});
    // The grabbed parameters are declared ahead of the locals that read them, and all of it goes
    // before the block's own statements, which may use those locals.
    prologue.insert(prologue.begin(), xf::localDecl("$$compat_params", grab, at));
    body->expressions.insert(body->expressions.begin(), prologue.begin(), prologue.end());
  }
  // Named last, since a namespace keyword may follow the tag name in the argument list.
  signature->name = xf::name(prefix + tagName, at);
  return definition;
}

// A call without an argument list defines nothing and appends nothing.
void vessa9_transformer::transformDefineTag(invoke_t* call, output_list& out) {
  if (define_t* definition = makeDefineTag(call)) transform(definition, out);
}

// `define_type('cat', 'animal', -namespace='zoo')` defines zoo_cat with parent animal: the prefix
// is applied to the type but not to the parent. Of several strings after the first, the last one
// is the parent.
void vessa9_transformer::transformDefineType(invoke_t* call, output_list& out) {
  if (!call->params) return;
  const Position& at = call->position;
  std::string prefix, typeName, parentName;
  bool named = false, parented = false;
  for (expression_t* argument : call->params->params) {
    if (auto* keyword = dynamic_cast<keyword_t*>(argument)) {
      if (const string_t* text = xf::asString(keyword->value); text && isNamespace(keyword)) prefix = prefixFrom(text);
    } else if (const string_t* text = xf::asString(argument)) {
      if (!named) {
        typeName = text->value;
        named = true;
      } else {
        parentName = text->value;
        parented = true;
      }
    }
  }

  auto* type = makeNode<workingtype_t>(at);
  type->name = xf::name(prefix + typeName, at);
  if (parented) type->parent = xf::name(parentName, at);
  if (auto* block = dynamic_cast<expressionlist_t*>(call->givenBlock)) {
    for (expression_t* statement : block->expressions) {
      if (auto* decl = dynamic_cast<local_decl_t*>(statement)) {
        // `local('x' = 1)` in the block becomes a public data member x with default 1. Entries
        // whose target is not a string are passed over, and a repeated name replaces the earlier
        // member.
        for (varDeclData_t* entry : decl->decls)
          if (const string_t* text = xf::asString(entry->target)) {
            auto* member = new dataDesc();
            member->name = xf::name(text->value, decl->position);
            member->defaultValue = entry->value;
            member->access = dataDesc::kPublic;
            type->dataMembers[text->value] = member;
          }
      } else if (auto* tag = dynamic_cast<invoke_t*>(statement);
                 tag && !tag->target && tag->name && sameName(tag->name->name, "define_tag")) {
        // The member's body is rewritten once, with the type.
        define_t* method = makeDefineTag(tag);
        // A define_tag without an argument list gives no definition and is skipped.
        if (!method) continue;
        auto* body = static_cast<expressionlist_t*>(method->body);
        // These methods go straight into the member list and do not pass through the define
        // rewrite, so their signature and owner are attached here.
        body->signature = method->signature;
        method->signature->owner = type->name;
        type->publicMembers.push_back(member_t{method->signature, body});
      }
    }
  }
  // The type is wrapped in a definition so that it takes the same path as a parsed one. defineType
  // reads the name back from this signature, so the two must agree.
  auto* signature = makeNode<signature_t>(at);
  signature->name = type->name;
  auto* definition = makeNode<define_t>(at);
  definition->signature = signature;
  definition->body = type;
  transform(definition, out);
}
