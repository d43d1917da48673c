// The one-line tree text and notice text of the transformer units.
#include "tests/unit/transformer/transformer_test_support.h"

#include <cstdio>

using namespace expr;

namespace {

// Zero flags give no text at all, so plain nodes stay short in expected strings. Flags of 5 give
// "/f5", or "/5" with the mark that operators pass.
std::string flagsOf(uint32_t flags, const char* mark = "/f") {
  return flags ? mark + std::to_string(flags) : std::string();
}

// The separator goes in front of every entry but the first, and a null entry still takes its place
// as "~".
std::string join(const gcvector<expression_t*>& nodes, const char* separator) {
  std::string text;
  for (size_t i = 0; i < nodes.size(); ++i) text += (i ? separator : "") + show(nodes[i]);
  return text;
}

// An entry with a name prints it plainly; one that has only a target prints the target in angle
// brackets. The two forms let a test see whether name was set.
std::string showDecls(const gcvector<varDeclData_t*>& decls) {
  std::string text;
  for (size_t i = 0; i < decls.size(); ++i) {
    const varDeclData_t* d = decls[i];
    if (i) text += ", ";
    text += d->name ? std::string(d->name->name) : "<" + show(d->target) + ">";
    if (d->type) text += show(d->type);
    if (d->value) text += " = " + show(d->value);
  }
  return text;
}

// Prints owner, name, parameters, rest parameter, return type and creator call in that order,
// leaving out the absent ones, except that a missing name prints "~". For f with a parameter a and
// a keyword b defaulting to 1 the text is "sig(f(a, -b = 1))".
std::string showSignature(const signature_t* s) {
  std::string text = "sig" + flagsOf(s->flags) + "(";
  if (s->owner) text += std::string(s->owner->name) + "->";
  text += s->name ? std::string(s->name->name) : "~";
  text += "(";
  for (size_t i = 0; i < s->params.size(); ++i) {
    const param_desc_t& p = s->params[i];
    if (i) text += ", ";
    text += (p.flags & param_desc_t::kKeyword ? "-" : "") + std::string(p.name->name);
    auto* type = dynamic_cast<const tagname_t*>(p.type);
    // The type any is left out because build::signature gives it to each parameter and it would
    // clutter the text. Another type follows the name directly, as in "a::integer".
    if (p.type && !(type && type->name == "any")) text += show(p.type);
    if (p.defaultValue) text += " = " + show(p.defaultValue);
  }
  if (s->restName) text += std::string(s->params.empty() ? "" : ", ") + "..." + std::string(s->restName->name);
  text += ")";
  if (s->returnType) text += show(s->returnType);
  if (s->creatorCall) text += " creator " + show(s->creatorCall);
  return text + ")";
}

// Each member brings its own leading space, so an empty list adds nothing and the three access
// groups can simply be joined.
std::string showMembers(const char* label, const gcvector<member_t>& members) {
  std::string text;
  for (const member_t& m : members)
    text += std::string(" ") + label + " " + showSignature(m.signature) + " => " + show(m.body);
  return text;
}

}  // namespace

// Turns a tree into one line of text by trying node types in turn and recursing into the children.
// The first cast that succeeds decides the form, so a type derived from another one handled here
// must be tested before its base. A null child prints "~", which keeps a missing part visible, and
// a type with no branch ends as "<?>". Tests compare this text literally, so changing a form
// changes the expected strings.
std::string show(const expression_t* node) {
  if (!node) return "~";
  if (dynamic_cast<const null_t*>(node)) return "null";
  if (dynamic_cast<const void_t*>(node)) return "void";
  if (auto* b = dynamic_cast<const boolean_t*>(node)) return b->value ? "true" : "false";
  // An integer prints its stored text, while a decimal is formatted from its value with six
  // significant digits. A decimal 3.0 therefore prints "3", the same as the integer 3.
  if (auto* i = dynamic_cast<const integer_t*>(node)) return std::string(i->text);
  if (auto* d = dynamic_cast<const decimal_t*>(node)) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", d->value);
    return text;
  }
  if (auto* s = dynamic_cast<const string_t*>(node)) return "'" + std::string(s->value) + "'";
  if (auto* c = dynamic_cast<const doccomment_t*>(node)) return std::string(c->text);
  if (auto* t = dynamic_cast<const tagname_t*>(node)) return "::" + std::string(t->name);
  if (auto* l = dynamic_cast<const local_t*>(node)) return "#" + std::string(l->name) + flagsOf(l->flags);
  if (auto* v = dynamic_cast<const var_t*>(node)) return "$" + std::string(v->name);
  if (auto* c = dynamic_cast<const invoke_t*>(node)) {
    std::string text = c->target ? show(c->target) + "->" : "";
    text += (c->name ? std::string(c->name->name) : "~") + flagsOf(c->flags);
    // A call without a parameter list prints no parentheses, unlike one with an empty list, which
    // prints "()". Static array parameters open with "(: " instead.
    if (c->params)
      text += std::string(c->params->flags & paramlist_t::kStaticArrayParams ? "(: " : "(") +
              join(c->params->params, ", ") + ")";
    if (c->givenBlock) text += " => " + show(c->givenBlock);
    return text;
  }
  if (auto* o = dynamic_cast<const op_t*>(node)) {
    std::string op = std::string(o->op) + flagsOf(o->flags, "/");
    // An operand missing on the left gives the prefix form and one missing on the right the
    // postfix form. The parentheses around each operation show the grouping without any precedence
    // rules.
    if (!o->left) return "(" + op + " " + show(o->right) + ")";
    if (!o->right) return "(" + show(o->left) + " " + op + ")";
    return "(" + show(o->left) + " " + op + " " + show(o->right) + ")";
  }
  if (auto* a = dynamic_cast<const assign_t*>(node))
    return "(" + show(a->lhs) + (a->flags & assign_t::kProduce ? " := " : " = ") + show(a->rhs) + ")";
  if (auto* c = dynamic_cast<const conditional_t*>(node))
    return "if(" + show(c->condition) + ", " + show(c->ifTrue) + (c->ifFalse ? ", " + show(c->ifFalse) : "") + ")";
  if (auto* k = dynamic_cast<const keyword_t*>(node))
    return "-" + (k->name ? std::string(k->name->name) : "~") + (k->value ? "=" + show(k->value) : "");
  if (auto* p = dynamic_cast<const pair_t*>(node)) return "<" + show(p->first) + " = " + show(p->second) + ">";
  if (auto* r = dynamic_cast<const return_t*>(node)) {
    // The flags are compared as a whole, not bit by bit, so a combination of them prints as a
    // plain "return".
    const char* kind = r->flags == return_t::kReturnHome  ? "returnhome"
                       : r->flags == return_t::kYield     ? "yield"
                       : r->flags == return_t::kYieldHome ? "yieldhome"
                                                          : "return";
    return std::string(kind) + (r->value ? " " + show(r->value) : "");
  }
  if (auto* p = dynamic_cast<const paramlist_t*>(node))
    return "params" + flagsOf(p->flags) + "(" + join(p->params, ", ") + ")";
  if (auto* m = dynamic_cast<const memberlist_t*>(node))
    return "chain" + flagsOf(m->flags) + "[" + join(m->members, " & ") + "]";
  if (auto* d = dynamic_cast<const local_decl_t*>(node))
    return "local" + flagsOf(d->flags) + "(" + showDecls(d->decls) + ")";
  if (auto* d = dynamic_cast<const var_decl_t*>(node)) return "var(" + showDecls(d->decls) + ")";
  if (auto* l = dynamic_cast<const expressionlist_t*>(node)) {
    // The head holds the flags and the signature, if there are any. A space follows it only when
    // statements come after, so an empty list without flags is "{}" and one with flags of 1 is
    // "{/f1}".
    std::string head = flagsOf(l->flags);
    if (l->signature) head += (head.empty() ? "" : " ") + showSignature(l->signature) + ":";
    std::string statements = join(l->expressions, "; ");
    return "{" + head + (head.empty() || statements.empty() ? "" : " ") + statements + "}";
  }
  if (auto* d = dynamic_cast<const define_t*>(node))
    return "define(" + (d->signature ? showSignature(d->signature) : "~") + " => " + show(d->body) + ")";
  if (auto* s = dynamic_cast<const signature_t*>(node)) return showSignature(s);
  if (auto* t = dynamic_cast<const workingtrait_t*>(node)) {
    std::string text = "trait(" + show(t->name);
    for (auto* i : t->imports) text += " import " + show(i);
    for (auto* r : t->requires_) text += " require " + showSignature(r);
    for (auto* p : t->provides) text += " provide " + show(p);
    return text + ")";
  }
  if (auto* t = dynamic_cast<const workingtype_t*>(node)) {
    std::string text = "type" + flagsOf(t->flags) + "(" + show(t->name);
    if (t->parent) text += " parent " + show(t->parent);
    for (auto& [key, member] : t->dataMembers)
      text += " data/" + std::to_string(member->access) + " " + show(member->name) +
              (member->defaultValue ? " = " + show(member->defaultValue) : "");
    text += showMembers("public", t->publicMembers) + showMembers("protected", t->protectedMembers) +
            showMembers("private", t->privateMembers);
    return text + ")";
  }
  if (auto* m = dynamic_cast<const match_t*>(node)) {
    std::string text = "match(" + show(m->subject) + ")[";
    for (size_t i = 0; i < m->cases.size(); ++i) {
      const case_t* c = m->cases[i];
      text += i ? "; case(" : "case(";
      // Alternatives linked through next are printed together, and the body is taken from the
      // first of them: two values sharing a body give "case(1 | 2): ...".
      for (const case_t* v = c; v; v = v->next) text += (v == c ? "" : " | ") + show(v->value);
      text += "): " + show(c->body);
    }
    return text + "]";
  }
  return "<?>";
}

// Errors come first and warnings after them, whatever their positions, each group in its stored
// order. One of each reads like "E:text@3:7 | W:text@1:2", and no notices give an empty text.
std::string notices(const vessa9_transformer& transformer) {
  std::string text;
  auto add = [&](const char* kind, const NoticeTracker::info_t& n) {
    if (!text.empty()) text += " | ";
    text += std::string(kind) + std::string(n.message) + "@" + std::to_string(n.position.line) + ":" +
            std::to_string(n.position.column);
  };
  for (auto& n : transformer.errors) add("E:", n);
  for (auto& n : transformer.warnings) add("W:", n);
  return text;
}

// The text is taken from the same root after the transform has worked on it, so the caller's tree
// is not preserved. A new transformer for each call keeps notices of one rewrite out of the next.
Rewrite rewriteList(expressionlist_t* root) {
  vessa9_transformer transformer;
  transformer.transform(root);
  return {show(root), notices(transformer)};
}

Rewrite rewrite(std::initializer_list<expression_t*> statements, uint32_t listFlags) {
  return rewriteList(xf::list(Position(), listFlags, statements));
}

namespace build {

namespace {
// Shared by locals and vars, which differ only in the node type. Entries get a target and a value
// but no name, so until something sets it they print in angle brackets. A null value declares
// without an initial value.
template <class Decl>
Decl* declare(std::initializer_list<std::pair<std::string_view, expression_t*>> entries, Position p) {
  auto* decl = makeNode<Decl>(p);
  for (auto& [name, value] : entries) {
    auto* entry = new varDeclData_t();
    entry->target = bare(name, p);
    entry->value = value;
    decl->decls.push_back(entry);
  }
  return decl;
}
}  // namespace

local_decl_t* locals(std::initializer_list<std::pair<std::string_view, expression_t*>> entries, Position p) {
  return declare<local_decl_t>(entries, p);
}

var_decl_t* vars(std::initializer_list<std::pair<std::string_view, expression_t*>> entries, Position p) {
  return declare<var_decl_t>(entries, p);
}

// A null value in an entry means a parameter without a default. Each desc is built anew in the
// loop, so nothing carries over from one parameter to the next. Flags, owner, rest parameter and
// return type are not set here; a test that needs them sets them on the result.
signature_t* signature(std::string_view name, std::initializer_list<std::pair<std::string_view, expression_t*>> params,
                       Position p) {
  auto* sig = makeNode<signature_t>(p);
  sig->name = xf::name(name, p);
  for (auto& [param, value] : params) {
    param_desc_t desc;
    desc.name = xf::name(param, p);
    desc.type = xf::name("any", p);
    desc.defaultValue = value;
    desc.position = p;
    sig->params.push_back(desc);
  }
  return sig;
}

}  // namespace build
