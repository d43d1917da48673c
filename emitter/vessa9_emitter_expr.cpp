// Expressions: the dispatch over node kinds, code blocks used as values,
// method values, and the operators the transformer leaves in the tree.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include "emitter/vessa9_emitter.h"
#include "parser/vessa9_tokens.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// Wraps operands in a synthetic call node, so that operators, comparisons and match bodies can use
// the ordinary call path. The operand nodes are linked, not cloned: the operator and the call
// point at the same subtrees. A null parameter gives an empty parameter list, not a null one.
expr::invoke_t* makeCall(const Position& at, const expr::gcstring& name, expr::expression_t* target,
                         expr::expression_t* parameter) {
  auto* call = expr::makeNode<expr::invoke_t>(at);
  call->target = target;
  call->name = expr::makeNode<expr::tagname_t>(at);
  call->name->name = name;
  call->params = expr::makeNode<expr::paramlist_t>(at);
  if (parameter) call->params->params.push_back(parameter);
  return call;
}

bool isNullOrVoidLiteral(expr::expression_t* node) {
  return dynamic_cast<expr::null_t*>(node) || dynamic_cast<expr::void_t*>(node);
}

}  // namespace

// Tries each node kind in turn and hands the node to its builder; a node that no cast recognises
// is built as a constant. Callers must look at d.current afterwards: it is null when the
// expression ended the code path, and the returned value is then not usable.
value_info_t vessa9_emitter::buildExpr(fbd& d, expr::expression_t* node) {
  using namespace expr;
  // Code after a finished path, such as the rest of a list behind a return, is dropped here, so
  // builders may call this again without testing first.
  if (!d.current) return noValue();
  if (!node) return voidValue(d);
  if (auto* n = dynamic_cast<invoke_t*>(node)) return buildInvoke(d, n);
  if (auto* n = dynamic_cast<local_t*>(node)) return buildLocal(d, n);
  if (auto* n = dynamic_cast<var_t*>(node)) return buildVar(d, n);
  if (auto* n = dynamic_cast<assign_t*>(node)) return buildAssign(d, n);
  if (dynamic_cast<paramlist_t*>(node)) return voidValue(d);
  if (auto* n = dynamic_cast<return_t*>(node)) return buildReturn(d, n);
  if (auto* n = dynamic_cast<memberlist_t*>(node)) return buildMemberList(d, n);
  if (auto* n = dynamic_cast<local_decl_t*>(node)) return buildLocalDecl(d, n);
  if (auto* n = dynamic_cast<var_decl_t*>(node)) return buildVarDecl(d, n);
  if (auto* n = dynamic_cast<match_t*>(node)) return buildMatch(d, n);
  if (auto* n = dynamic_cast<op_t*>(node)) return buildOp(d, n);
  if (auto* n = dynamic_cast<conditional_t*>(node)) return buildConditional(d, n);
  if (dynamic_cast<define_t*>(node)) return noValue();
  if (auto* n = dynamic_cast<signature_t*>(node)) {
    if (!n->creatorCall) return voidValue(d);
    d.flags &= ~kCallContextBits;
    value_info_t s = buildInvoke(d, n->creatorCall);
    return {signature_tag, s.value};
  }
  if (auto* n = dynamic_cast<expressionlist_t*>(node)) {
    // The order of the tests matters: a capture block goes to buildCaptureBlock even if it has a
    // signature, and only then does a creator call separate a method used as a value from a plain
    // definition.
    if (n->flags & expressionlist_t::kCapture) return buildCaptureBlock(d, n);
    if (n->signature && n->signature->creatorCall) return buildMethodValue(d, n);
    buildDefineMethod(d, n);
    return voidValue(d);
  }
  if (auto* n = dynamic_cast<workingtype_t*>(node)) {
    buildDefineType(d, n);
    return voidValue(d);
  }
  if (auto* n = dynamic_cast<workingtrait_t*>(node)) {
    buildDefineTrait(d, n);
    return voidValue(d);
  }
  return buildConst(d, node);
}

// Emits the allocation of a block's capture, sized by the given stack and nested block counts, and
// fills its context from the running frame, so the block sees the same self, dispatch type, given
// block and local names as its creator. The entry, restart and leaf fields are left to
// buildCaptureBlock.
llvm::Value* vessa9_emitter::emitBlockCapture(fbd& d, uint32_t blockFlags, int32_t stack, int32_t blocks) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* capture = b.CreateCall(
      types_.prim_alloc_capture_, {getPool(d), b.getInt32(stack), b.getInt32(0), b.getInt32(blocks), b.getInt32(0)},
      "new_continuation");
  // The counter global is made on the first block and reused for later ones, so a module that
  // creates no block has no such symbol from here.
  if (countBlocks) {
    if (!liveBlocks_)
      liveBlocks_ = new llvm::GlobalVariable(*module_, b.getInt64Ty(), false, llvm::GlobalValue::ExternalLinkage,
                                             b.getInt64(0), kLiveBlocksSymbol);
    b.CreateCall(types_.prim_count_block_, {getPool(d), capture, liveBlocks_});
  }
  llvm::Value* current = loadFrame(d);
  storeField(d, FieldId::capture_locals, capture, loadField(d, FieldId::capture_locals, current));
  storeField(d, FieldId::capture_called_name, capture, loadField(d, FieldId::capture_called_name, current, "calledName"));
  storeField(d, FieldId::capture_local_names, capture, loadField(d, FieldId::capture_local_names, current, "localNames"));
  if (blockFlags & kAutoCollectBody)
    storeField(d, FieldId::capture_autocollect_local, capture,
               loadField(d, FieldId::capture_autocollect_local, current, "autoCollectIdx"));
  storeField(d, FieldId::capture_self, capture, loadField(d, FieldId::capture_self, current, "thisSelf"));
  storeField(d, FieldId::capture_dispatch_type, capture,
             loadField(d, FieldId::capture_dispatch_type, current, "thisInherited"));
  storeField(d, FieldId::capture_given_block, capture,
             loadField(d, FieldId::capture_given_block, current, "thisGivenBlock"));
  // A frame with a null home is itself the home. For a method frame M with a null home, block A
  // gets M; a block B created inside A finds A's home set and gets M too, not A. With kNoHome the
  // field keeps what the allocation gave it.
  if (!(blockFlags & kNoHome)) {
    llvm::Value* home = loadField(d, FieldId::capture_home, current, "hometst");
    storeField(d, FieldId::capture_home, capture, b.CreateSelect(b.CreateIsNull(home), current, home));
  }
  return capture;
}

uint32_t vessa9_emitter::blockFlagsOf(const expr::expressionlist_t* list) {
  uint32_t flags = kCaptureBody;
  if (list->flags & expr::expressionlist_t::kAutoCollect) flags |= kAutoCollectBody;
  if (list->flags & expr::expressionlist_t::kHandler) flags |= kHandlerBody;
  if (list->flags & expr::expressionlist_t::kNoHome) flags |= kNoHome;
  return flags;
}

// Works with two build states: d goes on emitting into the function that creates the block, while
// the copy named block emits the body into its own piece. The capture is allocated and filled
// through d, and its boxed pointer is the value of the expression.
value_info_t vessa9_emitter::buildCaptureBlock(fbd& d, expr::expressionlist_t* list) {
  const block_params_t& p = blockParamsOf(list);
  fbd block(d);
  // The copied state still carries the enclosing paramsLocal, so a block that does not use its
  // parameters in place needs a name made from its own number.
  if (!p.inPlace) block.paramsLocal = paramsLocalName(p.number);
  functionRequirements r(this);
  r.implicitLocals = true;
  r.paramsLocal = block.paramsLocal;
  // The requirements must be gathered before the capture is emitted, because maxStack and
  // nestedBlocks set its size.
  getFunctionStorageRequirements(list, r);

  // Replaces the flags copied from d, so that none of the creator's flags reach the body.
  // emitBlockCapture reads the new value too.
  block.flags = blockFlagsOf(list);
  llvm::Value* capture = emitBlockCapture(d, block.flags, r.maxStack, r.nestedBlocks);
  llvm::Function* piece = makeSubFunction(d, ".c");
  storeField(d, FieldId::capture_entry, capture, piece);
  storeField(d, FieldId::capture_restart, capture, piece);

  setBuilderFunction(block, piece, list->position);
  // An auto-collecting body gets two pieces. The first points the entry and restart of its own
  // frame at the second and continues there, so later entries through those fields skip the first.
  // The parameter set-up and the body below are then emitted into the second.
  if (block.flags & kAutoCollectBody) {
    llvm::Function* second = makeSubFunction(block, "2");
    llvm::Value* frame = loadFrame(block);
    storeField(block, FieldId::capture_entry, frame, second);
    storeField(block, FieldId::capture_restart, frame, second);
    emitTailContinue(block, second);
    completeFunction(block.current, optimisationLevel);
    setBuilderFunction(block, second, list->position);
  }
  // Slots are used for all of the parameters or for none. With a highest position of 2 and slots
  // found only for 0 and 1, inSlots turns false and the block falls back to the params local.
  bool inSlots = p.inSlots;
  for (int32_t position = 0; inSlots && position <= p.highest; ++position)
    inSlots = block.slotOf(tagOf(paramSlotName(p.number, position))) >= 0;
  // Must be set before the body is built, and set to -1 when unused, since the copied state may
  // still hold the enclosing block's number.
  block.paramSlots = inSlots ? p.number : -1;
  int32_t paramsSlot = block.slotOf(tagOf(block.paramsLocal));
  if (inSlots) {
    emitParamSlots(block, p);
  } else if (!p.inPlace && r.paramsUses > 0 && paramsSlot >= 0) {
    // The dispatch parameters belong to the thread and are filled again by calls in the body, so
    // the array is copied into the block's local first. The copy is skipped when nothing uses the
    // parameters or the local has no slot.
    llvm::Value* params = loadField(block, FieldId::vessa_thread_dispatch_params, getPoolLoad(block), "dispatchParams");
    llvm::Value* copy = emitAsCopy(block, makeProteanPtr(block, params).value);
    copy->setName("params_copy");
    storeValue(block, copy, emitLocalAccess(block, paramsSlot));
  }
  emitExpressionListBody(block, list);
  if (block.current) completeFunction(block.current, optimisationLevel);
  // The leaf entry is optional: emitLeafEntry returns null when it makes none, and the field is
  // then not written. The store goes through d, into the creating function, because the capture
  // pointer is a value of that function.
  if (llvm::Function* leaf = emitLeafEntry(block, list, piece)) storeField(d, FieldId::capture_leaf, capture, leaf);
  return {capture_tag, makeProteanPtr(d, capture).value};
}

// Compiles the method first, then emits the creator call that makes its signature at run time, and
// last joins the two with prim_complete_signature. If no function could be created, the creator
// call is not emitted either and the value is void.
value_info_t vessa9_emitter::buildMethodValue(fbd& d, expr::expressionlist_t* list) {
  llvm::Function* f = createFunction(list, d.debugScope);
  if (!f) return voidValue(d);
  d.flags &= ~kCallContextBits;
  value_info_t s = buildInvoke(d, list->signature->creatorCall);
  if (!d.current) return noValue();
  d.builder->CreateCall(types_.prim_complete_signature_, {s.value, f});
  return {signature_tag, s.value};
}

// Arithmetic becomes a call on the left operand, so a + b invokes "+" on a with b as its
// parameter. Comparisons, compound assignments and logical operators have builders of their own,
// and an unknown token is reported as an error and gives no value.
value_info_t vessa9_emitter::buildOp(fbd& d, expr::op_t* node) {
  llvm::IRBuilder<>& b = *d.builder;
  d.flags &= ~kCallContextBits;
  switch (node->opToken) {
    case TK_ADD:
    case TK_SUBTRACT:
    case TK_MULTIPLY:
    case TK_DIVIDE:
    case TK_MODULUS:
      return buildInvoke(d, makeCall(node->position, node->op, node->left, node->right));
    case TK_ADD_ASSIGN:
    case TK_SUB_ASSIGN:
    case TK_MUL_ASSIGN:
    case TK_DIV_ASSIGN:
    case TK_MOD_ASSIGN:
      return buildCompoundAssign(d, node);
    case TK_AND:
      // The left operand is emitted here, before the call; buildShortCircuit checks d.current to
      // see whether it ended the path.
      return buildShortCircuit(d, buildExpr(d, node->left), node->right, true);
    case TK_OR:
      return buildShortCircuit(d, buildExpr(d, node->left), node->right, false);
    case TK_NOT: {
      // The single operand of a negation hangs on the right side of the node.
      value_info_t v = buildExpr(d, node->right);
      if (!d.current) return noValue();
      return emitCondTrueOrFalse(d, b.CreateNot(emitTruth(d, v)));
    }
    case TK_COMMACOMMA: {
      if (node->flags & expr::op_t::kYieldLeft) {
        value_info_t left = buildExpr(d, node->left);
        if (!d.current) return noValue();
        // Building the right side may move generation into another function piece, where an LLVM
        // value of this one cannot be used. The left value therefore waits on the run-time stack
        // and is popped in whichever piece is current afterwards.
        emitStackPush(d, left.value);
        buildExpr(d, node->right);
        if (!d.current) return noValue();
        return {any_tag, emitStackPop(d)};
      }
      buildExpr(d, node->left);
      return buildExpr(d, node->right);
    }
    case TK_EQUAL:
      // Equality with a null or void literal compares the two words and sends no onCompare. The
      // other operand is built first, whichever side it is on: for null == f(), the call may
      // change the piece, and the literal must be loaded in the piece that does the compare.
      if (isNullOrVoidLiteral(node->left) || isNullOrVoidLiteral(node->right)) {
        bool literalLeft = isNullOrVoidLiteral(node->left);
        value_info_t other = buildExpr(d, literalLeft ? node->right : node->left);
        if (!d.current) return noValue();
        value_info_t literal = buildExpr(d, literalLeft ? node->left : node->right);
        return emitCondTrueOrFalse(d, b.CreateICmpEQ(other.value, literal.value));
      }
      return buildComparison(d, node);
    case TK_NOT_EQUAL:
    case TK_LESS:
    case TK_LESS_EQUAL:
    case TK_GREATER:
    case TK_GREATER_EQUAL:
      return buildComparison(d, node);
    default:
      error("Unhandled operator", node->position);
      return noValue();
  }
}

// The predicates are signed because emitOrderTest applies them to an order against zero, where a
// negative order means less. emitEarlyReturn applies the same predicates directly to two inline
// integer words. A token that is not a comparison gives nullopt.
std::optional<llvm::CmpInst::Predicate> vessa9_emitter::comparisonPredicate(int32_t token) {
  switch (token) {
    case TK_EQUAL:
      return llvm::CmpInst::ICMP_EQ;
    case TK_NOT_EQUAL:
      return llvm::CmpInst::ICMP_NE;
    case TK_LESS:
      return llvm::CmpInst::ICMP_SLT;
    case TK_LESS_EQUAL:
      return llvm::CmpInst::ICMP_SLE;
    case TK_GREATER:
      return llvm::CmpInst::ICMP_SGT;
    case TK_GREATER_EQUAL:
      return llvm::CmpInst::ICMP_SGE;
    default:
      return std::nullopt;
  }
}

// Emits lhs onCompare rhs and returns the outcome as an i1, not as a boxed boolean. For a < b, a
// negative order satisfies SLT against 0. Inline paths gather in destination, other operands take
// the real call, and completeResumedInvoke joins both. Returns null when the right operand ended
// the path.
llvm::Value* vessa9_emitter::emitOrderTest(fbd& d, expr::invoke_t* call, llvm::Value* lhs, expr::expression_t* rhs,
                                           llvm::CmpInst::Predicate predicate) {
  llvm::IRBuilder<>& b = *d.builder;
  binary_operands operands = buildRightOperand(d, lhs, rhs);
  if (!d.current) return nullptr;
  llvm::BasicBlock* destination = llvm::BasicBlock::Create(module_->getContext(), "destination", d.current);
  incoming_list incoming;
  emitShortcutMath(d, destination, tagOf(sTagOnCompare), operands.left, operands.right.value, call, incoming, true);
  // Emitted where emitShortcutMath left the builder, which is the path of the real call.
  // takeLeftOperand is called here and again in destination because a run follows only one of the
  // two paths.
  llvm::Value* dispatcher = prepareTargetInvoke(d, call, takeLeftOperand(d, operands), operands.right.value, false);
  // Remembered because the builder now leaves to fill in destination and must come back here to
  // complete the call.
  llvm::BasicBlock* slowPath = b.GetInsertBlock();
  // Each path tests its own order before the paths meet, so that the sign
  // two inline words make folds into the test.
  auto test = [&](llvm::Value* order) { return b.CreateICmp(predicate, emitOrderInt64(d, order), b.getInt64(0)); };
  b.SetInsertPoint(destination);
  llvm::PHINode* truth = b.CreatePHI(b.getInt1Ty(), static_cast<unsigned>(incoming.size()), "inline");
  for (auto& [v, from] : incoming) {
    // The test goes in front of the branch so that its result exists on the edge into the phi. The
    // phi names from as the source, so the test has to stay within that block.
    b.SetInsertPoint(from->getTerminator());
    truth->addIncoming(test(v), from);
  }
  b.SetInsertPoint(destination);
  takeLeftOperand(d, operands);
  // Read after takeLeftOperand, so that it is the block in which the inline path really ends.
  llvm::BasicBlock* inlineEnd = b.GetInsertBlock();
  b.SetInsertPoint(slowPath);
  return completeResumedInvoke(d, dispatcher, inlineEnd, truth, test).value;
}

// The call node carries the onCompare name, position and operands, but the left operand is emitted
// here and passed as a value. The fallback predicate is not reached from buildOp, which sends only
// tokens that comparisonPredicate knows.
value_info_t vessa9_emitter::buildComparison(fbd& d, expr::op_t* node) {
  expr::invoke_t* call = makeCall(node->position, sTagOnCompare, node->left, node->right);
  value_info_t left = buildExpr(d, node->left);
  if (!d.current) return noValue();
  llvm::Value* truth = emitOrderTest(d, call, left.value, node->right,
                                     comparisonPredicate(node->opToken).value_or(llvm::CmpInst::ICMP_SGE));
  if (!d.current) return noValue();
  return emitCondTrueOrFalse(d, truth);
}

// Turns x.count += 2 into three calls: the getter count, then + on its result, then the setter
// count=. The target and the member's parameters are evaluated once and kept on the run-time
// stack, because each call may continue in a new piece. The expression itself has a void value.
value_info_t vessa9_emitter::buildCompoundAssign(fbd& d, expr::op_t* node) {
  expr::invoke_t* member = nullptr;
  bool hasTarget = false;
  bool inherited = false;
  if (auto* cascade = dynamic_cast<expr::memberlist_t*>(node->left); cascade && !cascade->members.empty()) {
    member = dynamic_cast<expr::invoke_t*>(cascade->members.back());
    // Removes the last member from the tree itself, so that the rest of the cascade evaluates to
    // the target. The node is changed for good, so a second build would take a different member.
    cascade->members.pop_back();
    cascade->flags |= expr::memberlist_t::kRetarget;
    auto* first = cascade->members.empty() ? nullptr : dynamic_cast<expr::invoke_t*>(cascade->members[0]);
    if (first && first->target) {
      auto* targetCall = dynamic_cast<expr::invoke_t*>(first->target);
      inherited = targetCall && !targetCall->target && expr::sameName(targetCall->name->name, "inherited");
      emitStackPush(d, buildMemberList(d, cascade).value);
      hasTarget = true;
    }
  } else {
    member = dynamic_cast<expr::invoke_t*>(node->left);
    if (member && member->target) {
      auto* targetCall = dynamic_cast<expr::invoke_t*>(member->target);
      inherited = targetCall && !targetCall->target && expr::sameName(targetCall->name->name, "inherited");
      // An unbound call named inherited is not run as a call: self becomes the target, and the
      // flag makes both the getter and the setter dispatch as inherited.
      emitStackPush(d, inherited ? currentSelf(d) : buildExpr(d, member->target).value);
      hasTarget = true;
    }
  }
  if (!member) {
    error("Unhandled operator", node->position);
    return noValue();
  }
  if (!d.current) return noValue();
  int32_t n = emitParamsToStackThenCopyToDispatch(d, member);
  if (!d.current) return noValue();
  tag* getter = tagOf(member->name->name);
  // The target lies below the saved parameters and is only peeked at, as the setter needs it
  // again. With n = 2 it is at -3, and with n = 0 at -1. A negative n stands for a single stack
  // entry above the target, hence -2.
  llvm::Value* dispatcher =
      hasTarget ? prepareTargetInvokeFinal(d, member->position, getter, getPoolLoad(d),
                                           emitStackPeek(d, n < 0 ? -2 : -(n + 1)), nullptr, inherited)
                : prepareUnboundInvokeFinal(d, member->position, getter, getPoolLoad(d), nullptr);
  value_info_t current = completeContinuedInvoke(d, member, dispatcher, makeSubFunction(d, "."));

  expr::gcstring opName(node->op.data(), node->op.size() - 1);  // "+=" calls "+"
  // The getter's result is passed as the left operand's value, which is why the call node has no
  // target.
  value_info_t updated = buildInvoke(d, makeCall(node->position, opName, nullptr, node->right), current.value);
  if (!d.current) return noValue();

  // Moves the saved parameters off the stack and puts the new value behind them. This has to come
  // before the pop below, which expects the target on top.
  emitValueAndMoveStackToDispatch(d, getPoolLoad(d), n, updated.value);
  tag* setter = tagOf(std::string(member->name->name.data(), member->name->name.size()) + "=");
  dispatcher = hasTarget ? prepareTargetInvokeFinal(d, member->position, setter, getPoolLoad(d), emitStackPop(d),
                                                    nullptr, inherited)
                         : prepareUnboundInvokeFinal(d, member->position, setter, getPoolLoad(d), nullptr);
  completeContinuedInvoke(d, member, dispatcher, makeSubFunction(d, "."));
  return voidValue(d);
}

namespace {

// Whether building the node may move generation into another piece: calls,
// operators that become calls, conditionals and returns do.
expr::visit_result leavesFunction(expr::expression_t* node, void* found) {
  using namespace expr;
  // The body of a nested block is emitted into its own function, so calls inside it do not move
  // the current one.
  if (auto* list = dynamic_cast<expressionlist_t*>(node); list && (list->flags & expressionlist_t::kCapture))
    return visit_skip_children;
  bool leaves = false;
  if (auto* call = dynamic_cast<invoke_t*>(node)) leaves = !(call->flags & invoke_t::kSpecial) || call->target;
  // The logical and comma operators do not leave by themselves, but the visit goes on into their
  // operands, so a && f() is still found through the call.
  if (auto* op = dynamic_cast<op_t*>(node))
    leaves = op->opToken != TK_AND && op->opToken != TK_OR && op->opToken != TK_NOT && op->opToken != TK_COMMACOMMA;
  if (dynamic_cast<var_t*>(node) || dynamic_cast<conditional_t*>(node) || dynamic_cast<return_t*>(node) ||
      dynamic_cast<match_t*>(node))
    leaves = true;
  if (!leaves) return visit_continue;
  *static_cast<bool*>(found) = true;
  return visit_stop;
}

// The phi of a short-circuit operator joins values of one function only: a
// right operand that calls out is refused (the transformer makes the
// language's && and || conditionals, which split).
bool rightOperandStays(vessa9_emitter& e, expr::expression_t* right) {
  bool found = false;
  if (right) right->visitAll(&leavesFunction, &found);
  if (found) e.error("The right operand of this logical operator cannot call a method", right->position);
  return !found;
}

}  // namespace

// Both operators join the early value (the left operand for ||, false for
// &&) from the testing block with the right operand's value.
value_info_t vessa9_emitter::buildShortCircuit(fbd& d, value_info_t left, expr::expression_t* right, bool isAnd) {
  // After a refused right operand the error is already recorded and no value is produced.
  if (!d.current || !rightOperandStays(*this, right)) return noValue();
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::BasicBlock* merge = llvm::BasicBlock::Create(c, "merge", d.current);
  llvm::BasicBlock* produceRhs = llvm::BasicBlock::Create(c, "produceRhs", d.current);
  llvm::Value* truth = emitTruth(d, left);
  // Loaded ahead of the branch, since the phi takes it along the edge from the testing block.
  llvm::Value* early = isAnd ? loadPrototype(d, false_tag) : left.value;
  // Taken after emitTruth, which may have moved the builder; the phi must name the block that
  // holds the branch.
  llvm::BasicBlock* tested = b.GetInsertBlock();
  b.CreateCondBr(truth, isAnd ? produceRhs : merge, isAnd ? merge : produceRhs);
  b.SetInsertPoint(produceRhs);
  value_info_t r = buildExpr(d, right);
  // For a && (b && c) the right operand ends in the inner merge block, not in produceRhs, so the
  // block is read again here.
  llvm::BasicBlock* rightEnd = b.GetInsertBlock();
  b.CreateBr(merge);
  b.SetInsertPoint(merge);
  llvm::PHINode* phi = b.CreatePHI(types_.protean_, 2);
  phi->addIncoming(early, tested);
  phi->addIncoming(r.value, rightEnd);
  return {any_tag, phi};
}

// Keeps the subject on the run-time stack and emits a chain of pieces: each compares one case
// value, then continues in a matched piece or in the next comparison. Bodies that finish normally
// meet in the end piece, which drops the subject. The result is void, not the value of the body.
value_info_t vessa9_emitter::buildMatch(fbd& d, expr::match_t* node) {
  llvm::IRBuilder<>& b = *d.builder;
  d.flags &= ~kCallContextBits;
  value_info_t subject = buildExpr(d, node->subject);
  if (!d.current) return noValue();
  emitStackPush(d, subject.value);
  llvm::Function* end = makeSubFunction(d, ".m");
  Position at = node->subject ? node->subject->position : node->position;
  for (expr::case_t* entry : node->cases) {
    if (!d.current) break;
    expr::invoke_t* runBody = makeCall(entry->body ? entry->body->position : entry->position, "invoke", entry->body,
                                       nullptr);
    runBody->params = nullptr;
    // A case without a value matches unconditionally, so it ends the loop and later cases are not
    // emitted.
    if (!entry->value) {
      buildExpr(d, runBody);
      break;
    }
    // Values chained by next share one body, but the call to it is emitted for each: a case
    // listing 1 and 2 gets two matched pieces.
    for (expr::case_t* value = entry; value && d.current; value = value->next) {
      // Compared directly, as the comparison operators compare: the
      // difference of two inline integers may not be inline.
      llvm::Value* equal = emitOrderTest(d, makeCall(at, sTagOnCompare, nullptr, value->value), emitStackPeek(d, -1),
                                         value->value, llvm::CmpInst::ICMP_EQ);
      if (!d.current) return noValue();
      llvm::Function* matched = makeSubFunction(d, ".c");
      llvm::Function* next = makeSubFunction(d, ".");
      // Choosing the function first lets one tail continue serve both outcomes. It ends the
      // current piece, so the builder has to move to matched and afterwards to next.
      emitTailContinue(d, b.CreateSelect(equal, matched, next));
      completeFunction(d.current, optimisationLevel);
      setBuilderFunction(d, matched, runBody->position);
      buildExpr(d, runBody);
      // A body that returned has no current piece and needs no jump to the end.
      if (d.current) {
        emitTailContinue(d, end);
        completeFunction(d.current, optimisationLevel);
      }
      setBuilderFunction(d, next, node->position);
    }
  }
  // Reached without a current piece when the body of the unconditional case ended the path;
  // elsewhere the loop has already moved on to a next piece.
  if (!d.current) {
    // A case body that completed already returns the end piece.
    if (end->use_empty()) end->eraseFromParent();
    return noValue();
  }
  // Taken by an unconditional body that finishes normally and, without such a case, by a subject
  // that matched nothing.
  emitTailContinue(d, end);
  completeFunction(d.current, optimisationLevel);
  setBuilderFunction(d, end, node->position);
  // The subject is popped once, here, because each path into the end piece arrives with it still
  // on the stack.
  emitStackPop(d);
  return voidValue(d);
}
