// Local variables: the storage walk that sizes a function's frame, reading,
// declaring and assigning locals, and the typed store.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>
#include <unicode/unistr.h>

#include <cctype>
#include <string>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_text.h"
#include "parser/vessa9_tokens.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

using namespace emitter_text;

namespace {

// The name an entry of a declaration gives its local: its own, else that of
// the call written in its place.
std::string_view declaredName(expr::varDeclData_t* entry) {
  // An entry whose name and call are both missing gives an empty name, which local_hunter reports
  // as an invalid variable name.
  if (entry->name) return textOf(entry->name->name);
  // Takes a call with or without arguments, whereas buildLocalDecl turns only a bare name into the
  // entry's name and reports the others as having no fixed name.
  if (auto* call = dynamic_cast<expr::invoke_t*>(entry->target); call && call->name) return textOf(call->name->name);
  return {};
}

// A missing node counts as a finished walk, so callers can hand over optional operands, targets
// and parameter lists without testing them first.
expr::visit_result walk(expr::expression_t* node, functionRequirements* r) {
  return node ? node->visitAll(&vessa9_emitter::local_hunter, r) : expr::visit_continue;
}

bool isCompoundAssignToken(int32_t token) {
  return token == TK_ADD_ASSIGN || token == TK_SUB_ASSIGN || token == TK_MUL_ASSIGN || token == TK_DIV_ASSIGN ||
         token == TK_MOD_ASSIGN;
}

bool isComparisonToken(int32_t token) {
  return token == TK_EQUAL || token == TK_NOT_EQUAL || token == TK_LESS || token == TK_LESS_EQUAL ||
         token == TK_GREATER || token == TK_GREATER_EQUAL;
}

}  // namespace

// The first mention of a name fixes its place in names and its type; a later one, in whatever
// case, is dropped. After x is added as integer, adding X as string changes nothing. nameIndex
// holds the position in names, so the two must grow together.
void functionRequirements::addName(std::string_view name, std::string_view typeName) {
  std::string key = lowered(name);
  if (nameIndex.count(key)) return;
  nameIndex.emplace(key, names.size());
  names.emplace_back(key, std::string(typeName));
}

bool functionRequirements::hasName(std::string_view name) const { return nameIndex.count(lowered(name)) != 0; }

// Visitor that sizes a frame as it meets each node. A branch that walks its own children returns
// visit_skip_children, or they would be counted twice; visit_stop follows an error already
// reported. Each branch lowers by as much as it raised, so a node leaves the stack depth as it
// found it, except when a stop cuts the walk short.
expr::visit_result vessa9_emitter::local_hunter(expr::expression_t* node, void* data) {
  using namespace expr;
  auto* r = static_cast<functionRequirements*>(data);
  if (!node) return visit_continue;
  // Inside a nested block the walk still gathers names and reports undeclared locals, but leaves
  // the operand stack depth alone. A block that gets its own capture is sized by a walk of its
  // own, as buildNativeLoop does for a loop's body.
  bool outside = !r->inNestedBlock;

  if (auto* local = dynamic_cast<local_t*>(node)) {
    // With implicitLocals set, as buildNativeLoop does for its walks of a body and a condition, a
    // name not seen before is taken in untyped instead of being reported.
    if (r->implicitLocals || (local->flags & local_t::kVoidIfUndeclared)) {
      r->addName(textOf(local->name), "");
      return visit_skip_children;
    }
    // Only declarations already walked count, so reading a local ahead of its declaration is an
    // error even when the declaration follows later in the same function.
    if (r->hasName(textOf(local->name))) return visit_skip_children;
    r->owner->error("The local variable \"" + std::string(textOf(local->name)) + "\" has not been defined",
                    local->position);
    return visit_stop;
  }
  if (auto* decl = dynamic_cast<local_decl_t*>(node)) {
    for (varDeclData_t* entry : decl->decls) {
      std::string_view name = declaredName(entry);
      if (name.empty()) {
        r->owner->error("Invalid variable name", decl->position);
        return visit_stop;
      }
      std::string type = typeText(entry->type);
      // Added before the value is walked, so a value that mentions the local being declared finds
      // it defined.
      r->addName(name, type);
      if (entry->value) {
        if (walk(entry->value, r) == visit_stop) return visit_stop;
        if (entry->type)
          r->owner->checkLocalValueSanity(name, type, entry->value, entry->name ? entry->name->position : decl->position);
      }
    }
    return visit_skip_children;
  }
  if (outside && dynamic_cast<var_decl_t*>(node)) {
    // Raised and lowered at once: this only records that two more stack places are needed at the
    // peak.
    r->raise(2);
    r->lower(2);
    return visit_skip_children;
  }
  if (outside && dynamic_cast<var_t*>(node)) {
    // A thread-variable read is a call of threadvar_get.
    r->frameNeeds += 1;
    r->raise(3);
    r->lower(3);
    return visit_continue;
  }
  if (auto* call = dynamic_cast<invoke_t*>(node)) {
    // Comes before the tests for nested blocks, so that calls inside blocks are noted too.
    r->owner->noteLoopBlocks(call);
    if (!call->target && call->name) {
      const gcstring& name = call->name->name;
      if (sameName(name, sTagParams)) {
        // Counts only uses of the function's own parameters. A block with parameters of its own
        // clears ownParams and changes paramsLocal, so the name added next is then the block's.
        if (r->ownParams) r->paramsUses += 1;
        r->addName(r->paramsLocal, "");
      } else if (sameName(name, sTagGivenBlock)) {
        if (!outside) return visit_continue;
      } else if (sameName(name, "sys_library") || sameName(name, sTagCurrentCapture)) {
        r->frameNeeds += 1;
      }
    }
    // In a nested block the visitor's ordinary descent is enough, since only names are wanted from
    // the children.
    if (!outside) return visit_continue;
    r->frameNeeds += 1;
    int32_t c = call->params ? static_cast<int32_t>(call->params->params.size()) : 0;
    // The target waits on the stack only while parameters or a given block are built above it.
    // With a target, two parameters and a block, the block is built at depth 1 + 2 = 3; a call
    // with a target alone holds nothing.
    int32_t t = call->target && (c > 0 || call->givenBlock) ? 1 : 0;
    r->raise(t);
    if (walk(call->target, r) == visit_stop) return visit_stop;
    if (walk(call->params, r) == visit_stop) return visit_stop;
    if (call->givenBlock) {
      // The parameter list has lowered its own raises by now, so the parameters are raised again
      // to stay beneath the block while it is made.
      r->raise(c);
      if (walk(call->givenBlock, r) == visit_stop) return visit_stop;
      r->lower(c);
    }
    r->lower(t);
    return visit_skip_children;
  }
  if (auto* list = dynamic_cast<memberlist_t*>(node);
      list && outside && (list->members.size() >= 2 || (list->flags & memberlist_t::kRetarget))) {
    r->raise(1);
    auto* first = dynamic_cast<invoke_t*>(list->members.empty() ? nullptr : list->members[0]);
    // This changes the tree: when the first member is a call, the calls after it are given its
    // target, and they keep it once the sizing walk is over.
    for (expression_t* member : list->members)
      if (auto* call = dynamic_cast<invoke_t*>(member); call && first) call->target = first->target;
    for (expression_t* member : list->members)
      if (walk(member, r) == visit_stop) return visit_stop;
    r->lower(1);
    return visit_skip_children;
  }
  if (auto* params = dynamic_cast<paramlist_t*>(node); params && outside) {
    // A parameter is walked with its own place already counted on top of those before it: three
    // parameters are walked at depths 1, 2 and 3, and all three places are given back together.
    for (expression_t* p : params->params) {
      r->raise(1);
      if (walk(p, r) == visit_stop) return visit_stop;
    }
    r->lower(static_cast<int32_t>(params->params.size()));
    return visit_skip_children;
  }
  if (auto* match = dynamic_cast<match_t*>(node)) {
    r->frameNeeds += 1;
    if (walk(match->subject, r) == visit_stop) return visit_stop;
    // The subject's value stays on the stack through the cases. Each case adds two places and
    // returns them before the next, so the cases peak at 3 however many there are, apart from what
    // they hold themselves.
    if (outside) r->raise(1);
    for (case_t* entry : match->cases) {
      if (outside) r->raise(2);
      for (case_t* c = entry; c; c = c->next)
        if (walk(c, r) == visit_stop) return visit_stop;
      if (outside) r->lower(2);
    }
    if (outside) r->lower(1);
    return visit_skip_children;
  }
  if (auto* define = dynamic_cast<define_t*>(node)) {
    if (walk(define->body, r) == visit_stop) return visit_stop;
    return visit_skip_children;
  }
  if (auto* list = dynamic_cast<expressionlist_t*>(node)) {
    if (list->flags & expressionlist_t::kCapture) {
      // The block's argument slots are locals of the frame it shares.
      const vessa9_emitter::block_params_t& p = r->owner->blockParamsOf(list);
      if (p.inSlots)
        for (int32_t position = 0; position <= p.highest; ++position)
          r->addName(vessa9_emitter::paramSlotName(p.number, position), "");
      r->nestedBlocks += 1;
      // What the block changes is saved here and put back after its statements, so that blocks can
      // nest and the code after one sees the enclosing parameters again.
      bool was = r->inNestedBlock;
      std::string paramsWas = r->paramsLocal;
      bool ownWas = r->ownParams;
      r->inNestedBlock = true;
      // A block run in place goes on using the enclosing parameters; another one gets a parameters
      // local named after its number.
      if (!p.inPlace) {
        r->paramsLocal = vessa9_emitter::paramsLocalName(p.number);
        r->ownParams = false;
      }
      // A stop ends only this block's statements; the enclosing walk carries on after the block,
      // so errors further on are still reported.
      for (expression_t* statement : list->expressions)
        if (walk(statement, r) != visit_continue) break;
      r->inNestedBlock = was;
      r->paramsLocal = paramsWas;
      r->ownParams = ownWas;
    } else {
      r->frameNeeds += 1;
    }
    return visit_skip_children;
  }
  if (auto* op = dynamic_cast<op_t*>(node); op && outside) {
    if (op->opToken == TK_ADD_POST || op->opToken == TK_SUB_POST) {
      r->raise(1);
      if (walk(op->left, r) == visit_stop) return visit_stop;
      r->lower(1);
    } else if (isComparisonToken(op->opToken)) {
      // A comparison is sized as the method call it stands for: left operand as target, right as
      // sole parameter, so a peak of 2 and one frame need. The call is a temporary that lives only
      // for this recursion and does not replace the operator in the tree.
      invoke_t compare;
      compare.position = op->position;
      compare.target = op->left;
      tagname_t name(sTagOnCompare, op->position);
      compare.name = &name;
      paramlist_t params;
      params.params.push_back(op->right);
      compare.params = &params;
      return local_hunter(&compare, r) == visit_stop ? visit_stop : visit_skip_children;
    } else if (isCompoundAssignToken(op->opToken) && op->right &&
               (dynamic_cast<invoke_t*>(op->left) || dynamic_cast<memberlist_t*>(op->left))) {
      // The target and the call's parameters stay on the stack through the
      // getter, the operator (which pushes the current value) and the
      // setter, while the right operand is evaluated above them.
      auto* cascade = dynamic_cast<memberlist_t*>(op->left);
      // In a cascade the last member is the one assigned to, and its parameters are those held on
      // the stack.
      auto* member = cascade ? dynamic_cast<invoke_t*>(cascade->members.empty() ? nullptr : cascade->members.back())
                             : static_cast<invoke_t*>(op->left);
      r->frameNeeds += 3;
      if (walk(cascade ? static_cast<expression_t*>(cascade) : member ? member->target : nullptr, r) == visit_stop)
        return visit_stop;
      // Counts the target, raised next, and the current value, raised after the parameters. With
      // two parameters held ends at 4, matching the raises 1 + 2 + 1, so the final lower balances.
      int32_t held = 2;
      r->raise(1);
      if (member && member->params) {
        for (expression_t* p : member->params->params) {
          r->raise(1);
          ++held;
          if (walk(p, r) == visit_stop) return visit_stop;
        }
      }
      r->raise(1);
      if (walk(op->right, r) == visit_stop) return visit_stop;
      r->lower(held);
    } else if (op->left && op->right) {
      // Both places are raised before either operand is walked, so the left operand is sized as
      // generously as the right.
      r->raise(2);
      if (walk(op->left, r) == visit_stop || walk(op->right, r) == visit_stop) return visit_stop;
      r->lower(2);
    } else if (walk(op->left ? op->left : op->right, r) == visit_stop) {
      return visit_stop;
    }
    return visit_skip_children;
  }
  if (dynamic_cast<workingtype_t*>(node) || dynamic_cast<workingtrait_t*>(node)) {
    r->frameNeeds += 1;
    return visit_skip_children;
  }
  if (dynamic_cast<conditional_t*>(node)) r->frameNeeds += 1;
  return visit_continue;
}

// Stops at the first statement that ends the walk, so after an error the names declared further on
// are missing from r; buildLocalDecl copes with that.
void vessa9_emitter::getFunctionStorageRequirements(expr::expressionlist_t* list, functionRequirements& r) {
  for (expr::expression_t* statement : list->expressions)
    if (statement && statement->visitAll(&local_hunter, &r) != expr::visit_continue) break;
}

// Catches at compile time only a literal null or void given to a local of another type. Other
// values are left to the check emitTypeConstrainedStore makes when the code runs.
void vessa9_emitter::checkLocalValueSanity(std::string_view name, std::string_view type, expr::expression_t* value,
                                           const Position& at) {
  if (type.empty() || expr::sameName(type, sTagAny)) return;
  const char* literal = nullptr;
  if (dynamic_cast<expr::null_t*>(value) && !expr::sameName(type, "null")) literal = "null";
  if (dynamic_cast<expr::void_t*>(value) && !expr::sameName(type, "void")) literal = "void";
  if (!literal) return;
  error("The variable \"" + std::string(name) + "\" is constrained to hold only type \"" + std::string(type) +
            "\" but was assigned " + literal + " as a default value.",
        at);
}

value_info_t vessa9_emitter::buildLocal(fbd& d, expr::local_t* node) {
  int32_t slot = d.slotOf(tagOf(textOf(node->name)));
  if (slot < 0) {
    // Without the flag this is a compile error, yet void is still returned, so that building can
    // go on and find further errors.
    if (!(node->flags & expr::local_t::kVoidIfUndeclared))
      error("The local variable " + std::string(textOf(node->name)) + " was not defined", node->position);
    return voidValue(d);
  }
  std::string name = "local_" + std::string(textOf(node->name));
  return {d.slots[slot].second, loadValue(d, emitLocalAccess(d, slot), name.c_str())};
}

value_info_t vessa9_emitter::buildLocalDecl(fbd& d, expr::local_decl_t* node) {
  auto slotFor = [&](std::string_view name) {
    tag* t = tagOf(name);
    int32_t slot = d.slotOf(t);
    // Slots are handed around as indexes, not references, because adding one here may move the
    // vector's storage.
    if (slot >= 0) return slot;
    // Only after the storage walk stopped on an error; the code is discarded.
    d.slots.emplace_back(t, any_tag);
    return static_cast<int32_t>(d.slots.size() - 1);
  };
  for (expr::varDeclData_t* entry : node->decls) {
    auto* call = dynamic_cast<expr::invoke_t*>(entry->target);
    // Turns a bare name into the entry's name in the tree itself, so the code below need only look
    // at entry->name.
    if (!entry->name && call && call->name && (call->flags & expr::invoke_t::kBareName)) {
      entry->name = call->name;
      entry->target = nullptr;
    }
  }
  // A single name without a value reads the local and stores nothing: after x was set to 5,
  // declaring x alone gives 5. In a list of several entries, a name without a value is set to void
  // instead.
  if (node->decls.size() == 1 && !node->decls[0]->value) {
    expr::varDeclData_t* entry = node->decls[0];
    if (!entry->name) {
      error("Local variables must have a fixed name", node->position);
      return noValue();
    }
    int32_t slot = slotFor(textOf(entry->name->name));
    return {d.slots[slot].second, loadValue(d, emitLocalAccess(d, slot))};
  }
  for (expr::varDeclData_t* entry : node->decls) {
    // Building a value may end the code being generated, which leaves d.current null; nothing can
    // be emitted for the remaining entries then.
    if (!d.current) break;
    if (!entry->value && dynamic_cast<expr::keyword_t*>(entry->target)) continue;
    if (!entry->name) {
      error("Local variables must have a fixed name", node->position);
      continue;
    }
    if (!entry->value) entry->value = expr::makeNode<expr::void_t>(entry->name->position);
    int32_t slot = slotFor(textOf(entry->name->name));
    value_info_t v = buildExpr(d, entry->value);
    if (!d.current || !v.type) continue;
    // The address is made after the value, since building the value may have moved d on to another
    // piece of the function, where an address from the earlier piece could not be used.
    emitTypeConstrainedStore(d, d.slots[slot].second, v.value, emitLocalAccess(d, slot), entry->value->position);
  }
  return d.current ? voidValue(d) : noValue();
}

value_info_t vessa9_emitter::buildAssign(fbd& d, expr::assign_t* node) {
  // The right side is built before the local is looked up, so its errors are reported first and
  // the slot's address belongs to the piece that does the store.
  value_info_t v = buildExpr(d, node->rhs);
  if (!d.current) return noValue();
  if (auto* local = dynamic_cast<expr::local_t*>(node->lhs)) {
    int32_t slot = d.slotOf(tagOf(textOf(local->name)));
    if (slot < 0) {
      if (!(local->flags & expr::local_t::kVoidIfUndeclared))
        error("The local variable " + std::string(textOf(local->name)) + " was not defined", node->position);
      return voidValue(d);
    }
    if (!v.type) return voidValue(d);
    emitTypeConstrainedStore(d, d.slots[slot].second, v.value, emitLocalAccess(d, slot),
                             node->rhs ? node->rhs->position : node->position);
    // When the assignment's value is wanted it is read back from the slot, with the type the right
    // side was built with rather than the slot's declared one.
    if (node->flags & expr::assign_t::kProduce) return {v.type, loadValue(d, emitLocalAccess(d, slot), "localload")};
    return voidValue(d);
  }
  if (dynamic_cast<expr::var_t*>(node->lhs)) return voidValue(d);
  error("Only a local variable, thread variable or data member can be assigned to", node->position);
  return voidValue(d);
}

// Emits the type check and then the store. The quick tests and the runtime's check all lead to
// goOn, the only place that stores, so a value that fails leaves the slot as it was.
void vessa9_emitter::emitTypeConstrainedStore(fbd& d, tag* type, llvm::Value* v, llvm::Value* slotAddress,
                                              const Position& at) {
  llvm::IRBuilder<>& b = *d.builder;
  if (!type || type == any_tag) {
    storeValue(d, v, slotAddress);
    return;
  }
  llvm::LLVMContext& c = module_->getContext();
  llvm::BasicBlock* goOn = llvm::BasicBlock::Create(c, "goOn", d.current);
  llvm::BasicBlock* walk = llvm::BasicBlock::Create(c, "isaWalk", d.current);
  llvm::BasicBlock* fail = llvm::BasicBlock::Create(c, "fail", d.current);
  // A value of exactly the declared type passes without the runtime's walk
  // of parents and traits: an inline integer or decimal where that is the
  // type, an object whose type has the declared name.
  llvm::Value* kind = b.CreateAnd(v, b.getInt64(VESSA_KIND_MASK));
  llvm::Value* isObject = b.CreateICmpEQ(kind, b.getInt64(VESSA_OBJECT_TAG));
  llvm::Value* isInteger = b.CreateICmpEQ(kind, b.getInt64(VESSA_INTEGER_TAG));
  llvm::BasicBlock* object = llvm::BasicBlock::Create(c, "isaObject", d.current);
  if (type == integer_tag)
    b.CreateCondBr(isInteger, goOn, object);
  else if (type == decimal_tag)
    b.CreateCondBr(b.CreateOr(isObject, isInteger), object, goOn);
  else
    b.CreateBr(object);
  // Reached by values the first test could not settle. For an integer local, an inline 7 has
  // already gone to goOn; for a decimal one, so has any word that is neither object nor inline
  // integer.
  b.SetInsertPoint(object);
  // A block of its own, because the type may be loaded only from a word known to be an object;
  // other words hold no address to read through.
  llvm::BasicBlock* named = llvm::BasicBlock::Create(c, "isaNamed", d.current);
  b.CreateCondBr(isObject, named, walk);
  b.SetInsertPoint(named);
  llvm::Value* name = loadField(d, FieldId::type_name, emitObjectType(d, v), "typeName");
  // An object of a type derived from the declared one has another name, so a mismatch here is no
  // failure yet and goes on to the runtime's walk.
  b.CreateCondBr(b.CreateICmpEQ(name, loadTag(d, type)), goOn, walk);
  b.SetInsertPoint(walk);
  llvm::Value* word = makeProteanPtr(d, loadTag(d, type)).value;
  llvm::Value* r = b.CreateCall(types_.prim_isa_, {v, word});
  b.CreateCondBr(b.CreateICmpNE(r, b.getInt32(0)), goOn, fail);
  b.SetInsertPoint(fail);
  // Set before the failure is emitted, so that the failure carries the position of the assigned
  // value.
  addCallDebugInfo(d, at);
  emitFailure(d, -1, std::u16string(u"Type constraint violation: the variable can only hold type ") + type->name);
  // The builder is left in goOn, where the caller goes on emitting after the store.
  b.SetInsertPoint(goOn);
  storeValue(d, v, slotAddress);
}
