// The generic pre-order walk of the syntax tree and each class's children.
#include "parser/vessa9_syntax_tree.h"

#include <initializer_list>

namespace expr {

namespace {

// Offers children in order to the child function; the answer of the first
// that stops the walk ends it.
class Children {
 public:
  Children(expression_t::child_fn fn, void* context) : fn_(fn), context_(context) {}

  // A null child counts as "go on", so callers can list optional fields without testing them
  // first.
  bool operator()(expression_t* child) const { return child && fn_(child, context_); }
  bool operator()(std::initializer_list<expression_t*> children) const {
    for (expression_t* child : children) {
      if ((*this)(child)) return true;
    }
    return false;
  }
  // A template because the lists hold different node classes, such as tagname_t or signature_t
  // pointers; each element converts to expression_t* on the way to the child function.
  template <class Vector>
  bool each(const Vector& nodes) const {
    for (auto* n : nodes) {
      if ((*this)(n)) return true;
    }
    return false;
  }
  // The entries are not nodes themselves, so their four fields are offered directly as children of
  // the declaration.
  bool decls(const gcvector<varDeclData_t*>& list) const {
    for (varDeclData_t* d : list) {
      if (d && (*this)({d->name, d->target, d->type, d->value})) return true;
    }
    return false;
  }
  bool members(const gcvector<member_t>& list) const {
    for (const member_t& m : list) {
      if ((*this)({m.signature, m.body})) return true;
    }
    return false;
  }

 private:
  expression_t::child_fn fn_;
  void* context_;
};

// Shared by the walkChild calls for one parent: any records that a child existed, hit keeps the
// answer that ended the walk.
struct WalkState {
  visit_fn fn;
  void* data;
  bool any = false;
  visit_result hit = visit_continue;
};

bool walkChild(expression_t* child, void* context) {
  auto* state = static_cast<WalkState*>(context);
  // Set before the child is walked, so even a null constant, which the callback never sees, makes
  // its parent count as having children.
  state->any = true;
  visit_result r = child->visitAll(state->fn, state->data);
  if (r == visit_continue) return false;
  state->hit = r;
  return true;
}

}  // namespace

// The callback first: 2 skips the children, 1 stops; then each child, the
// first non-zero answer of a child ending the walk. A node without children
// answers what the callback answered.
visit_result expression_t::visitAll(visit_fn fn, void* data) {
  visit_result own = fn(this, data);
  // Turned into visit_continue so that the caller goes on with this node's siblings.
  if (own == visit_skip_children) return visit_continue;
  if (own == visit_stop) return visit_stop;
  WalkState state{fn, data};
  if (eachChild(walkChild, &state)) return state.hit;
  // If the callback answers 5 on a leaf, 5 is returned and ends the parent's walk through hit. On
  // a node whose children all continue, the 5 is dropped and the walk goes on.
  return state.any ? visit_continue : own;
}

bool expression_t::eachChild(child_fn, void*) { return false; }

// null, void and the bare constant are never offered to the callback.
visit_result constant_t::visitAll(visit_fn, void*) { return visit_continue; }

// The qualified call bypasses constant_t's override, which would hide this node from the callback;
// the same holds for the four classes below.
visit_result boolean_t::visitAll(visit_fn fn, void* data) { return expression_t::visitAll(fn, data); }
visit_result integer_t::visitAll(visit_fn fn, void* data) { return expression_t::visitAll(fn, data); }
visit_result decimal_t::visitAll(visit_fn fn, void* data) { return expression_t::visitAll(fn, data); }
visit_result string_t::visitAll(visit_fn fn, void* data) { return expression_t::visitAll(fn, data); }
visit_result doccomment_t::visitAll(visit_fn fn, void* data) { return expression_t::visitAll(fn, data); }

bool invoke_t::eachChild(child_fn fn, void* context) {
  return Children(fn, context)({target, name, params, givenBlock});
}

bool op_t::eachChild(child_fn fn, void* context) { return Children(fn, context)({left, right}); }

bool assign_t::eachChild(child_fn fn, void* context) { return Children(fn, context)({lhs, rhs}); }

bool define_t::eachChild(child_fn fn, void* context) { return Children(fn, context)({signature, body}); }

bool conditional_t::eachChild(child_fn fn, void* context) {
  return Children(fn, context)({condition, ifTrue, ifFalse});
}

bool keyword_t::eachChild(child_fn fn, void* context) { return Children(fn, context)({name, value}); }

bool pair_t::eachChild(child_fn fn, void* context) { return Children(fn, context)({first, second}); }

// A bare return has no value to offer, so visitAll treats it as a leaf and passes the callback's
// answer up.
bool return_t::eachChild(child_fn fn, void* context) { return Children(fn, context)(value); }

bool paramlist_t::eachChild(child_fn fn, void* context) { return Children(fn, context).each(params); }

bool memberlist_t::eachChild(child_fn fn, void* context) { return Children(fn, context).each(members); }

// A nested pattern sits in an entry's value as another local_decl_t, so the walk reaches its names
// by recursion.
bool local_decl_t::eachChild(child_fn fn, void* context) { return Children(fn, context).decls(decls); }

bool var_decl_t::eachChild(child_fn fn, void* context) { return Children(fn, context).decls(decls); }

bool expressionlist_t::eachChild(child_fn fn, void* context) {
  Children children(fn, context);
  return children(signature) || children.each(expressions);
}

// The owner is offered once, in field order; the doc comment is not walked.
bool signature_t::eachChild(child_fn fn, void* context) {
  Children children(fn, context);
  if (children({creatorCall, owner, name, returnType, restName})) return true;
  // Parameters are held by value and are not nodes; a callback sees their parts but never the
  // param_desc_t.
  for (const param_desc_t& p : params) {
    if (children({p.name, p.type, p.defaultValue})) return true;
  }
  return false;
}

bool workingtrait_t::eachChild(child_fn fn, void* context) {
  Children children(fn, context);
  return children(name) || children.each(imports) || children.each(provides) || children.each(requires_);
}

bool workingtype_t::eachChild(child_fn fn, void* context) {
  Children children(fn, context);
  if (children({name, parent, trait})) return true;
  for (const auto& [key, d] : dataMembers) {
    if (d && children({d->name, d->type, d->defaultValue})) return true;
  }
  // Private members come before protected ones, unlike the field order in the class; callbacks
  // that depend on visiting order see this sequence.
  return children.members(publicMembers) || children.members(privateMembers) || children.members(protectedMembers) ||
         children.each(requires_);
}

bool match_t::eachChild(child_fn fn, void* context) {
  Children children(fn, context);
  return children(subject) || children.each(cases);
}

// Further values hang off next, so a case with three values is walked three levels deep rather
// than as siblings.
bool case_t::eachChild(child_fn fn, void* context) { return Children(fn, context)({value, body, next}); }

bool sameName(std::string_view a, std::string_view b) {
  // Equal lengths also make the index valid for both views below; two empty names compare equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded: 'Q' (81) becomes 'q' (113), while bytes above 127 must match
    // exactly.
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace expr
