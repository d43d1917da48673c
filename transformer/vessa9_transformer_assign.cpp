// Assignments, local and thread-variable declarations, setter calls for
// member assignments, and multiple assignment through hidden temporaries.
#include <string>

#include "parser/vessa9_tokens.h"
#include "transformer/vessa9_transformer.h"
#include "transformer/vessa9_transformer_nodes.h"

using namespace expr;

namespace {

// Thread variables: a bare name or a string written in place of the name.
void nameThreadVariable(varDeclData_t* entry) {
  // Only a bare name moves into `name`; a call written with parentheses stays in `target`, and
  // threadVariableName then wraps it in a tag call. Clearing `target` leaves one source for the
  // name.
  if (auto* call = dynamic_cast<invoke_t*>(entry->target); call && call->name && (call->flags & invoke_t::kBareName)) {
    entry->name = call->name;
    entry->target = nullptr;
  } else if (const string_t* text = xf::asString(entry->target)) {
    entry->name = xf::name(text->value, text->position);
    entry->target = nullptr;
  }
}

// Locals: a string or any call written in place of the name.
void nameLocal(varDeclData_t* entry) {
  // A name already present wins. Otherwise any call in the name's place gives up its name and its
  // parameters are dropped, whereas nameThreadVariable takes a call only when it is bare.
  if (entry->name) return;
  if (const string_t* text = xf::asString(entry->target)) {
    entry->name = xf::name(text->value, text->position);
    entry->target = nullptr;
  } else if (auto* call = dynamic_cast<invoke_t*>(entry->target)) {
    entry->name = call->name;
    entry->target = nullptr;
  }
}

// The name parameter of a thread-variable call: the name, or tag(target).
expression_t* threadVariableName(varDeclData_t* entry) {
  // An entry without a name must still have its target, since both the position and the tag call's
  // parameter come from it.
  if (entry->name) return entry->name;
  return xf::callWith(sTagTag, nullptr, entry->target->position, {entry->target});
}

// The parameters go in the fixed order name, value, type. A missing value is passed as a null node
// and a missing type as the sTagAny name, so threadvar_get calls built here have three parameters
// as well.
invoke_t* threadVariableCall(const char* native, varDeclData_t* entry, expression_t* value) {
  expression_t* name = threadVariableName(entry);
  const Position& at = name->position;
  expression_t* type = entry->type ? entry->type : xf::name(sTagAny, at);
  return xf::callWith(native, nullptr, at, {name, value ? value : xf::nullNode(at), type});
}

// Builds a new declaration with its own entry, so `decl` keeps its form without a value. The
// assign-produce form of a local depends on this: it uses the valued copy to declare and the
// original to read back. The declaration must have at least one entry.
template <class Decl>
Decl* withValue(Decl* decl, expression_t* value) {
  auto* copy = makeNode<Decl>(decl->position);
  copy->flags = decl->flags;
  auto* entry = new varDeclData_t(*decl->decls.front());
  entry->value = value;
  copy->decls.push_back(entry);
  return copy;
}

// Accepts null, so the result of a failed cast can be passed in directly.
template <class Decl>
bool singleWithoutValue(const Decl* decl) {
  return decl && decl->decls.size() == 1 && !decl->decls.front()->value;
}

}  // namespace

// The left side decides the form, and the order of the tests matters: a single declaration without
// a value has to be caught before the later branch that takes any thread-variable or one-entry
// local declaration. Most branches hand unrewritten nodes to the dispatcher, which rewrites the
// right side once.
void vessa9_transformer::transform(assign_t* node, output_list& out) {
  const bool produce = (node->flags & assign_t::kProduce) != 0;
  expression_t* lhs = node->lhs;
  auto* localDecl = dynamic_cast<local_decl_t*>(lhs);
  auto* varDecl = dynamic_cast<var_decl_t*>(lhs);

  // A pattern of two or more locals is taken apart entry by entry. With := the error is recorded
  // and the binds are still produced, as errors do not stop a rewrite.
  if (localDecl && localDecl->decls.size() >= 2) {
    if (produce) error("Multple assignment can not be used with assign-produce :=", node->position);
    localDecl->flags |= 1;
    handleNestedLocalBinds(localDecl->decls, node->rhs, out);
  } else if (dynamic_cast<invoke_t*>(lhs) || dynamic_cast<memberlist_t*>(lhs)) {
    assignToCall(node, out);
  } else if (singleWithoutValue(varDecl)) {
    // Without :=, `var(x) = 5` becomes the valued declaration followed by a void node, so the
    // statement yields nothing. With :=, the threadvar_set call stands alone and its result is the
    // value of the expression. The entry must be named first there, because this path bypasses the
    // declaration rewrite that would do it.
    var_decl_t* valued = withValue(varDecl, node->rhs);
    if (produce) {
      varDeclData_t* entry = valued->decls.front();
      if (!entry->name) nameThreadVariable(entry);
      transform(threadVariableCall("threadvar_set", entry, node->rhs), out);
    } else {
      transform(xf::sequence(valued, xf::voidNode(lhs->position), lhs->position), out);
    }
  } else if (singleWithoutValue(localDecl)) {
    // With :=, `local(x) := 5` becomes a declaration of x with 5 followed by the original bare
    // declaration, whose own rewrite ends in reading x. That read supplies the produced value.
    local_decl_t* valued = withValue(localDecl, node->rhs);
    if (produce)
      transform(xf::sequence(valued, localDecl, lhs->position), out);
    else
      transform(valued, out);
  } else if (varDecl || (localDecl && localDecl->decls.size() == 1) || dynamic_cast<local_t*>(lhs)) {
    // Here the assign node itself survives with both sides replaced in place, left before right.
    // It is appended without another dispatch, and its flags still tell the code generator whether
    // it produces a value.
    node->lhs = transformSingle(lhs, "Illegal operand");
    node->rhs = transformSingle(node->rhs, "Illegal operand");
    out.push_back(node);
  } else if (auto* variable = dynamic_cast<var_t*>(lhs)) {
    // An assignment to an existing thread variable passes just the name and the value, without the
    // type that declarations send along.
    const Position& at = variable->position;
    invoke_t* set = xf::callWith("threadvar_set_asrt", nullptr, at, {xf::name(variable->name, at), node->rhs});
    if (produce)
      transform(set, out);
    else
      transform(xf::sequence(set, xf::voidNode(node->position), node->position), out);
  } else {
    // The left side may be null here, so the assignment's own position stands in for it.
    error("Illegal assignment", lhs ? lhs->position : node->position);
  }
}

// The call is rewritten under its own name first and renamed afterwards, so special forms and
// quoted data members are recognised before "=" is added. For example, `self->'x' = 5` first gets
// the name 'x' with its quotes, then that name followed by "=", and the parameter 5.
invoke_t* vessa9_transformer::makeSetterCall(invoke_t* call, expression_t* value) {
  auto* copy = new invoke_t(*call);
  output_list rewritten;
  // Passing false keeps the result a plain call. With room added, a long list would come back as a
  // sequence, the cast below would fail, and the count would not yet include the assigned value.
  rewriteCall(copy, rewritten, false);
  auto* setter = rewritten.size() == 1 ? dynamic_cast<invoke_t*>(rewritten.front()) : nullptr;
  if (!setter) {
    // Also a special form that stops being a call (a loop, a match): it has
    // no setter, and dropping the assignment silently would lose it.
    error("Illegal member access", call->position);
    return nullptr;
  }
  // The setter has a parameter, so it is no longer a bare name, and the special flag belonged to
  // the name before "=" was added.
  setter->flags &= ~(invoke_t::kBareName | invoke_t::kSpecial);
  setter->name = xf::name(std::string(setter->name->name) + "=", setter->name->position);
  expression_t* assigned = transformSingle(value, "Illegal operand");
  if (!assigned) return nullptr;
  paramlist_t* former = setter->params;
  if (former && (former->flags & paramlist_t::kStaticArrayParams)) {
    // The one expression of an explicit list supplies every parameter: the
    // value goes in front of the array it yields, so that the setter still
    // receives them spread.
    const Position& at = setter->position;
    invoke_t* first = xf::callWith(sTagStaticArray, nullptr, at, {assigned});
    // This call is not dispatched, so the special flag that rewriteCall would give it is set by
    // hand.
    first->flags |= invoke_t::kSpecial;
    setter->params = xf::params(at, {xf::callWith("join", first, at, {former->params.front()})});
    setter->params->flags = paramlist_t::kStaticArrayParams;
    return setter;
  }
  // The value comes first: `f(1, 2) = 9` calls `f=` with 9, 1, 2. A call that had no parameter
  // list gets the value alone.
  setter->params = xf::params(setter->position, {assigned});
  if (former) setter->params->params.insert(setter->params->params.end(), former->params.begin(), former->params.end());
  return setter;
}

// In a chain such as `a->b->c = 5` only the last call becomes a setter; a and b are still called
// as written. The cast of a left side that is no chain relies on the caller, which comes here only
// with a call or a chain.
void vessa9_transformer::assignToCall(assign_t* node, output_list& out) {
  auto* chain = dynamic_cast<memberlist_t*>(node->lhs);
  auto* call = chain ? (chain->members.empty() ? nullptr : dynamic_cast<invoke_t*>(chain->members.back()))
                     : static_cast<invoke_t*>(node->lhs);
  // An empty chain, or one whose last member is not a call, has nothing that can become a setter.
  if (!call) {
    error("Illegal member access", node->lhs->position);
    return;
  }
  // On failure nothing is appended, so the assignment yields no node.
  invoke_t* setter = makeSetterCall(call, node->rhs);
  if (!setter) return;
  expression_t* assigned = setter;
  if (chain) {
    // The setter replaces the last member in a copy of the chain, and the loop stops one short of
    // the end because makeSetterCall has already rewritten that member.
    auto* copy = makeNode<memberlist_t>(chain->position);
    copy->flags = chain->flags;
    copy->members = chain->members;
    copy->members.back() = setter;
    // The calls before the setter run as they are written; they are
    // rewritten here since the chain is not dispatched again.
    for (size_t i = 0; i + 1 < copy->members.size(); ++i)
      copy->members[i] = transformSingle(copy->members[i], "Invalid call");
    node->lhs = copy;
    assigned = copy;
  }
  // The value is a parameter too: a call at the standard room's limit needs
  // the larger array once the value joins it.
  assigned = withParamsRoom(assigned, setter);
  // The result is appended directly because its parts are already rewritten. Dispatching it again
  // would, for instance, wrap an explicit parameter list in a second _filter_explicit_params call.
  if (node->flags & assign_t::kProduce)
    out.push_back(assigned);
  else
    out.push_back(xf::sequence(assigned, xf::voidNode(setter->position), setter->position));
}

// Names are settled and values rewritten for every entry first. After that, a declaration with a
// value or with several entries stays a declaration, while a single entry without a value turns
// into an expression that can be read.
void vessa9_transformer::transform(local_decl_t* node, output_list& out) {
  for (varDeclData_t* entry : node->decls) {
    nameLocal(entry);
    if (entry->value)
      entry->value = transformSingle(entry->value, "Illegal value");
    else if (entry->type)
      error("A variable with a type constraint must have an initial value", entry->type->position);
  }
  if (node->decls.size() != 1 || node->decls.front()->value) {
    out.push_back(node);
    return;
  }
  // `local(x)` becomes: if void equals the declaration, assign null to x, then read x. The
  // assignment sits only in the true branch, so a value x already holds is kept.
  const Position& at = node->position;
  tagname_t* name = node->decls.front()->name;
  if (!name) {
    error("Invalid local declaration", at);
    out.push_back(xf::voidNode(at));
    return;
  }
  // Null on the first declaration; the expression yields the local's value.
  op_t* first = xf::op("==", TK_EQUAL, xf::voidNode(at), node, at);
  conditional_t* init =
      xf::conditional(first, xf::assign(xf::local(name->name, at), xf::nullNode(at), at), xf::voidNode(at), at);
  // Appended rather than dispatched: the bare declaration is part of the comparison, and
  // dispatching it would lead back to this branch.
  out.push_back(xf::sequence(init, xf::local(name->name, at), at));
}

// A single entry without a value is a read through threadvar_get. Anything else becomes a run of
// threadvar_set calls that ends in void, with a null node for entries that have no value.
void vessa9_transformer::transform(var_decl_t* node, output_list& out) {
  const Position& at = node->position;
  if (singleWithoutValue(node)) {
    varDeclData_t* entry = node->decls.front();
    if (!entry->name) nameThreadVariable(entry);
    if (entry->type) error("A variable with a type constraint must have an initial value", entry->type->position);
    transform(threadVariableCall("threadvar_get", entry, nullptr), out);
    return;
  }
  // The calls are linked to the right: `var(a = 1, b = 2)` gives set a, then (set b, then void).
  // The first call fills the empty left side of `head`, and each later one opens a new link.
  op_t* head = xf::sequence(nullptr, nullptr, at);
  op_t* link = head;
  for (varDeclData_t* entry : node->decls) {
    if (entry->type && !entry->value)
      error("A variable with a type constraint must have an initial value", entry->type->position);
    // Tested before naming, since a keyword left as the target would otherwise be wrapped in a tag
    // call and set as a variable.
    if (!entry->value && dynamic_cast<keyword_t*>(entry->target)) continue;
    if (!entry->name) nameThreadVariable(entry);
    invoke_t* set = threadVariableCall("threadvar_set", entry, entry->value);
    if (!link->left) {
      link->left = set;
    } else {
      op_t* next = xf::sequence(set, nullptr, at);
      link->right = next;
      link = next;
    }
  }
  link->right = xf::voidNode(at);
  transform(head, out);
}

// For `local(a, local(b, c)) = v`, a hidden local holds v->decomposeAssignment(2), a is bound to
// its element 1, and element 2 is handed to a recursive call with a hidden local of its own. The
// temporary is declared first, so v is evaluated once however many entries read from it.
void vessa9_transformer::handleNestedLocalBinds(const decl_list& decls, expression_t* value, output_list& out) {
  const Position at = value ? value->position : Position();
  auto* temporary = makeNode<local_decl_t>(at);
  std::string hidden = xf::hiddenName("_MA_VAR_", temporary);
  auto* entry = new varDeclData_t();
  entry->name = xf::name(hidden, at);
  entry->value =
      xf::callWith("decomposeAssignment", value, at, {xf::integer(static_cast<long long>(decls.size()), at)});
  temporary->decls.push_back(entry);
  transform(temporary, out);

  long long number = 0;
  for (varDeclData_t* bound : decls) {
    // Counting comes before the checks that skip an entry, so a skipped entry still uses up its
    // position: with the middle of three skipped, the others read elements 1 and 3.
    ++number;
    if (auto* call = dynamic_cast<invoke_t*>(bound->target)) {
      bound->name = call->name;
      bound->target = nullptr;
    }
    auto* nested = dynamic_cast<local_decl_t*>(bound->value);
    if (bound->name && bound->name->name == sTagAnon) continue;
    if (!bound->name && !nested) {
      error("Invalid local name", bound->target ? bound->target->position : at);
      continue;
    }
    const Position& from = nested ? nested->position : bound->name->position;
    invoke_t* element = xf::callWith(sTagGet, xf::local(hidden, at), from, {xf::integer(number, at)});
    if (nested) {
      handleNestedLocalBinds(nested->decls, element, out);
      continue;
    }
    // The entry is reused in a declaration of its own, so a type constraint on it is kept and now
    // comes with the initial value that the declaration rewrite demands.
    bound->value = element;
    auto* decl = makeNode<local_decl_t>(at);
    decl->decls.push_back(bound);
    transform(decl, out);
  }
}
