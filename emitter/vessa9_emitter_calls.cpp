// Calls: the choice of target, inline fast path and completion, the call
// set-up of parameters and given blocks, the special names compiled inline,
// member lists and thread-variable reads.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/DynamicLibrary.h>

#include <optional>

#include "emitter/vessa9_emitter.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// A null node answers false, because the cast of null gives null, so callers can pass a call's
// target without testing it first.
bool isUnboundNamed(expr::expression_t* node, const char* name) {
  auto* call = dynamic_cast<expr::invoke_t*>(node);
  return call && !call->target && call->name && expr::sameName(call->name->name, name);
}

// A call written without a parameter list has null params and counts as 0.
size_t paramCount(expr::invoke_t* call) { return call->params ? call->params->params.size() : 0; }

// The flag counts with exactly one parameter: that one expression is then the whole array of
// arguments, so its count of 1 says nothing about how many arguments the callee gets.
bool isStaticArrayForm(expr::invoke_t* call) {
  return call->params && (call->params->flags & expr::paramlist_t::kStaticArrayParams) && paramCount(call) == 1;
}

// keyword(name, value), which every -name=value argument becomes.
bool isKeywordMaking(expr::invoke_t* call) {
  if (call->target || call->givenBlock || paramCount(call) != 2 || isStaticArrayForm(call)) return false;
  // The name has to be a literal tag. buildInvoke builds it after the value, and that change of
  // order cannot be noticed, since loading a tag runs no script.
  return dynamic_cast<expr::tagname_t*>(call->params->params[0]) && expr::sameName(call->name->name, "keyword");
}

// value->isa(void), the test of every default-value prologue.
bool isVoidTest(expr::invoke_t* call) {
  if (call->givenBlock || paramCount(call) != 1 || isStaticArrayForm(call)) return false;
  // The test is on the tag literal itself. A variable that happens to hold void does not match,
  // and that call takes one of the other roads.
  auto* named = dynamic_cast<expr::tagname_t*>(call->params->params[0]);
  return named && expr::sameName(named->name, "void") && expr::sameName(call->name->name, sTagIsA);
}

// .name or .name = value: a call on self of no arguments, or of one plain
// argument to a name that ends in '=', as a data member's getter and setter
// are called.
bool isSelfAccessorCall(expr::invoke_t* call) {
  if (!isUnboundNamed(call->target, sTagSelf) || call->givenBlock || isStaticArrayForm(call)) return false;
  if (paramCount(call) == 0) return true;
  std::string_view name(call->name->name.data(), call->name->name.size());
  // The size test keeps a name that is just "=" out: a setter needs at least one character before
  // the sign, as in "x=".
  if (paramCount(call) != 1 || name.size() < 2 || name.back() != '=') return false;
  // A -name=value argument reaches here as an unbound keyword call, and it makes the call an
  // ordinary one rather than a setter's.
  auto* made = dynamic_cast<expr::invoke_t*>(call->params->params[0]);
  return !(made && !made->target && expr::sameName(made->name->name, "keyword"));
}

}  // namespace

// True for method_name called without a target or arguments. The static_cast relies on
// isUnboundNamed, which has just proved that the node is an invoke_t.
bool vessa9_emitter::readsCallersFrame(expr::expression_t* value) {
  return isUnboundNamed(value, "method_name") && paramCount(static_cast<expr::invoke_t*>(value)) == 0;
}

// The arithmetic names are compared exactly, while oncompare goes through sameName as other method
// names do. buildInvoke asks this only for calls of one plain argument without a given block.
bool vessa9_emitter::isShortcutOperator(std::string_view name) {
  return name == "+" || name == "-" || name == "*" || name == "/" || name == "%" || expr::sameName(name, "oncompare");
}

// Ends an inline path in the way the call's context asks, in the same order as the end of
// buildInvoke: return, yield, last statement, then going on in piece. It takes the flags as an
// argument because buildInvoke has cleared them in d.flags by the time it gets here.
void vessa9_emitter::completeInvokeShortcut(fbd& d, llvm::Value* result, uint32_t callFlags, llvm::Function* piece) {
  bool last = callFlags & kFinalStatement;
  if (callFlags & kReturnContext) {
    completeReturnInvokeShortcut(d, result);
  } else if (callFlags & (kYieldContext | kYieldHomeContext)) {
    completeYieldInvokeShortcut(d, result, last, piece);
  } else if (last) {
    // A last statement that is not a return drops its value, and the method answers void.
    completeReturnInvokeShortcut(d, loadPrototype(d, void_tag));
  } else {
    completeContinuedInvokeShortcut(d, result, piece);
  }
}

// Builds one call in stages: loops and parameter reads that need no call, then the receiver, then
// an inline path where the call's form has one, then the dispatch for when that path declines.
// Each inline path ends in its own block, and the builder is left in the block that dispatches. A
// target passed in replaces the call's own, and a piece passed in is where generation continues.
// The result is noValue when building an operand leaves no open function.
value_info_t vessa9_emitter::buildInvoke(fbd& d, expr::invoke_t* call, llvm::Value* target, llvm::Function* piece) {
  // Kept from before the context bits are cleared, since the inline paths still need them for
  // completeInvokeShortcut.
  const uint32_t callFlags = d.flags;
  native_loop_t loop;
  if (!target && !piece && !(d.flags & (kReturnContext | kYieldContext | kYieldHomeContext)) &&
      asNativeLoop(call, loop))
    return buildNativeLoop(d, loop);
  // Stricter than the test for native loops above: a last statement or a frameless function also
  // rules the loop count out.
  if (!target && !piece && !(d.flags & (kReturnContext | kYieldContext | kYieldHomeContext | kFinalStatement |
                                        kFrameless)) &&
      isLoopCount(call))
    return buildLoopCount(d, call);
  bool inReturn = d.flags & kReturnContext;
  bool inYield = d.flags & (kYieldContext | kYieldHomeContext);
  bool last = d.flags & kFinalStatement;
  // Cleared before anything is built, so that a call nested in the receiver or the arguments does
  // not act as the returned, yielded or last one. In return f(g()), g must come back to f's
  // arguments.
  d.flags &= ~kCallContextBits;

  if (!target && !piece) {
    // A null type means that the call is not such a read, and the ordinary road goes on.
    value_info_t argument = buildParamSlotRead(d, call);
    if (argument.type) return argument;
  }
  // inherited->name(...) runs on the current self, with the flag handed on to the dispatch. The
  // inline paths are closed to it, since they answer for the receiver's own method.
  bool inherited = !target && isUnboundNamed(call->target, "inherited");
  bool special = (call->flags & expr::invoke_t::kSpecial) && !call->target && !target;
  if (special) return buildSpecialInvoke(d, call);
  // The function in which generation goes on after the call. A returned or last call has nothing
  // after it and gets none. It is made early because inline paths may have to hand it their value,
  // and it is erased below if the answer continues in place.
  if (!inReturn && !last && !piece) piece = makeSubFunction(d, ".");

  llvm::Value* dispatcher = nullptr;
  // An inline path (an operator's, isa(void)'s, a keyword's or a literal
  // append's), when generation goes on after the call in this function: its
  // open block and value.
  std::pair<llvm::BasicBlock*, llvm::Value*> inlined{};
  std::string_view name(call->name->name.data(), call->name->name.size());
  const bool shortcut =
      !inherited && !call->givenBlock && paramCount(call) == 1 && !isStaticArrayForm(call) && isShortcutOperator(name);
  // 'text' + value: the join made in place, else the operands for the
  // operator's general road.
  std::optional<literal_join> join;
  bool operatorSite = false;
  // Delivers the value of an inline path that ends in the open block
  // there, leaving the builder where it was.
  auto answerInPlace = [&](llvm::BasicBlock* block, llvm::Value* value) {
    // The position is saved and restored because the block handed in is a side path, while the
    // caller goes on emitting the dispatch.
    llvm::BasicBlock* open = d.builder->GetInsertBlock();
    d.builder->SetInsertPoint(block);
    if (inReturn || inYield || last)
      completeInvokeShortcut(d, value, callFlags, piece);
    else
      inlined = {d.builder->GetInsertBlock(), value};
    d.builder->SetInsertPoint(open);
  };
  if (inherited) {
    target = currentSelf(d);
  } else if (!target && call->target) {
    auto* literal = dynamic_cast<expr::string_t*>(call->target);
    if (shortcut && literal && name == "+") {
      // The right side is built before the left here, so the target comes out of the join's
      // operands. The builder is then in the block where the join declined and the literal has
      // been made as a string.
      join = emitLiteralJoin(d, literal, call->params->params[0]);
      if (!d.current) return noValue();
      target = join->operands.left;
    } else {
      target = buildExpr(d, call->target).value;
      if (!d.current) return noValue();
    }
  }

  if (target) {
    if (shortcut) {
      operatorSite = true;
      // The right operand may itself be a call that ends the current function, so the left one is
      // read back through takeLeftOperand and not through target.
      binary_operands operands = join ? join->operands : buildRightOperand(d, target, call->params->params[0]);
      if (!d.current) return noValue();
      llvm::BasicBlock* destination = llvm::BasicBlock::Create(module_->getContext(), "destination", d.current);
      incoming_list incoming;
      if (join) {
        // The joined block was left open. It needs its branch to destination and its own entry in
        // incoming, since a phi must have one entry for each predecessor.
        llvm::BasicBlock* open = d.builder->GetInsertBlock();
        d.builder->SetInsertPoint(join->joined);
        d.builder->CreateBr(destination);
        incoming.emplace_back(join->value, join->joined);
        d.builder->SetInsertPoint(open);
      }
      // A literal's join that declined leaves only the call: the left side
      // is a fresh string, which no inline road of the operators takes. A
      // string literal on the right leaves only the join of a string.
      if (!join) {
        // False for x + 'text', where no numeric road could fit; true for x + 1 and for the other
        // operators.
        const bool numeric = name != "+" || !dynamic_cast<expr::string_t*>(call->params->params[0]);
        emitShortcutMath(d, destination, tagOf(name), operands.left, operands.right.value, call, incoming, false,
                         numeric);
      }
      // Reached when no inline road fits. The argument is passed as a finished value, so that it
      // is not evaluated a second time.
      dispatcher = prepareTargetInvoke(d, call, takeLeftOperand(d, operands), operands.right.value, false);
      // Taken after the preparation, which may have opened further blocks; the dispatch is
      // completed from this one.
      llvm::BasicBlock* slowPath = d.builder->GetInsertBlock();

      d.builder->SetInsertPoint(destination);
      llvm::PHINode* result = d.builder->CreatePHI(types_.protean_, static_cast<unsigned>(incoming.size()), "inline");
      for (auto& [v, block] : incoming) result->addIncoming(v, block);
      // Called for its effect, not its value: the slow path took the left operand in its own
      // block, and this path has to take it too.
      takeLeftOperand(d, operands);
      if (inReturn || inYield || last)
        completeInvokeShortcut(d, result, callFlags, piece);
      else
        inlined = {d.builder->GetInsertBlock(), result};
      d.builder->SetInsertPoint(slowPath);
    } else if (llvm::Function* site = inherited ? nullptr : mapSiteEntry(call)) {
      // Null unless the call's argument is a pair made just to be inserted.
      expr::invoke_t* made = insertedPair(call);
      // A joined key's value asked for first, without its string: the block
      // where it was answered.
      llvm::BasicBlock* answeredJoined = nullptr;
      llvm::Value* foundJoined = nullptr;
      binary_operands operands;
      if (made) {
        // A pair's values inserted without the pair: that answer is given in
        // the function of the pair's arguments, which making the pair may
        // leave, so no answer of this call continues in place. A joined key
        // and a plain value are inserted from the join's text first.
        if (expr::invoke_t* join = joinedPairKey(made)) {
          llvm::Value* done = nullptr;
          llvm::BasicBlock* joined = emitJoinedKeySite(d, target, join, made->params->params[1], done);
          llvm::BasicBlock* open = d.builder->GetInsertBlock();
          d.builder->SetInsertPoint(joined);
          // Completed at once rather than through answerInPlace: that could set inlined, and then
          // the piece this path continues in would be erased at the end.
          completeInvokeShortcut(d, done, callFlags, piece);
          d.builder->SetInsertPoint(open);
        }
        llvm::BasicBlock* inserted = emitPairInsertSite(d, target, made);
        if (!d.current) return noValue();
        // The block where the insertion was declined; the pair is made from here.
        llvm::BasicBlock* declined = d.builder->GetInsertBlock();
        d.builder->SetInsertPoint(inserted);
        // The target is still on the operand stack on both roads. This one drops it, while the
        // declined one reads it with the peek below and takes it with takeLeftOperand.
        emitStackPop(d);
        completeInvokeShortcut(d, loadPrototype(d, void_tag), callFlags, piece);
        d.builder->SetInsertPoint(declined);
        value_info_t pair = buildExpr(d, made);
        if (!d.current) return noValue();
        // The target is read from the operand stack because making the pair may have moved
        // generation to another function, where the earlier value cannot be used. The final true
        // marks it as still on the stack.
        operands = {emitStackPeek(d, -1), pair, true};
      } else {
        if (expr::invoke_t* join = joinedKey(call))
          answeredJoined = emitJoinedKeySite(d, target, join, nullptr, foundJoined);
        // The key's string is made here, on the road where the lookup by the join's text gave no
        // answer.
        operands = buildRightOperand(d, target, call->params->params[0]);
        if (!d.current) return noValue();
      }
      target = takeLeftOperand(d, operands);
      llvm::Value* argument = operands.right.value;
      llvm::BasicBlock* answered = nullptr;
      llvm::Value* answer = emitMapSite(d, site, target, argument, answered);
      if (made) {
        llvm::BasicBlock* open = d.builder->GetInsertBlock();
        d.builder->SetInsertPoint(answered);
        completeInvokeShortcut(d, answer, callFlags, piece);
        d.builder->SetInsertPoint(open);
      } else if (answeredJoined) {
        // A literal's join returns to a resume point in its own function, so
        // both answers meet in place, the operand stack as it was before the
        // call's argument.
        llvm::BasicBlock* open = d.builder->GetInsertBlock();
        llvm::BasicBlock* found = llvm::BasicBlock::Create(module_->getContext(), "mapAnswered", d.current);
        // Both blocks are still open, and each needs a branch to the shared block before the phi
        // can name it as a predecessor.
        for (llvm::BasicBlock* block : {answeredJoined, answered}) {
          d.builder->SetInsertPoint(block);
          d.builder->CreateBr(found);
        }
        d.builder->SetInsertPoint(found);
        llvm::PHINode* value = d.builder->CreatePHI(types_.protean_, 2, "mapFound");
        value->addIncoming(foundJoined, answeredJoined);
        value->addIncoming(answer, answered);
        d.builder->SetInsertPoint(open);
        answerInPlace(found, value);
      } else {
        answerInPlace(answered, answer);
      }
      // The target and argument are those the map site tested, so a declined site dispatches
      // without evaluating either again.
      dispatcher = prepareTargetInvoke(d, call, target, argument, false);
      // The parameters hold the argument alone again, as the site's guard
      // reads it.
      d.lastArgument = {call, argument};
    } else if (!inherited && isVoidTest(call)) {
      // While the receiver's type runs the core's isa, its answer is worked
      // out in place; otherwise the call is dispatched.
      llvm::IRBuilder<>& b = *d.builder;
      llvm::Value* answer = b.CreateCall(types_.prim_isa_void_core_, {target}, "isaVoid");
      llvm::BasicBlock* answered = llvm::BasicBlock::Create(module_->getContext(), "isaAnswered", d.current);
      llvm::BasicBlock* dispatch = llvm::BasicBlock::Create(module_->getContext(), "isaDispatch", d.current);
      // A negative answer means that the core's isa does not apply, and the call is dispatched.
      // From 0 up it is the result: 0 becomes the bare integer tag, 1 the tag with its lowest bit
      // set.
      b.CreateCondBr(b.CreateICmpSGE(answer, b.getInt32(0)), answered, dispatch);
      b.SetInsertPoint(answered);
      // isa answers a small distance, always an inline integer.
      llvm::Value* result =
          b.CreateOr(b.CreateZExt(answer, b.getInt64Ty()), b.getInt64(VESSA_INTEGER_TAG), "isaAnswer");
      if (inReturn || inYield || last)
        completeInvokeShortcut(d, result, callFlags, piece);
      else
        inlined = {b.GetInsertBlock(), result};
      b.SetInsertPoint(dispatch);
      // No parameter is passed, since the void argument has not been built yet;
      // prepareTargetInvoke builds it on this road alone.
      dispatcher = prepareTargetInvoke(d, call, target, nullptr, false);
    } else if (expr::string_t* literal = inherited ? nullptr : appendedLiteral(call)) {
      llvm::BasicBlock* appended = llvm::BasicBlock::Create(module_->getContext(), "appended", d.current);
      emitLiteralAppend(d, literal, target, appended);
      // emitLiteralAppend left the builder in its dispatch block, so the string for the literal is
      // made only when the append in place was declined.
      dispatcher = prepareTargetInvoke(d, call, target, nullptr, false);
      llvm::BasicBlock* slowPath = d.builder->GetInsertBlock();
      d.builder->SetInsertPoint(appended);
      if (inReturn || inYield || last)
        completeInvokeShortcut(d, loadPrototype(d, void_tag), callFlags, piece);
      else
        inlined = {appended, loadPrototype(d, void_tag)};
      d.builder->SetInsertPoint(slowPath);
    } else if (!inherited && isSelfAccessorCall(call)) {
      // While the site's entry holds a data member's own accessor for self's
      // type, the member is read or written in place; otherwise the call is
      // dispatched, and may fill the entry.
      llvm::Value* argument = nullptr;
      // A getter leaves argument null, and prepareTargetInvoke then takes its road for calls
      // without arguments.
      if (paramCount(call) == 1) {
        binary_operands operands = buildRightOperand(d, target, call->params->params[0]);
        if (!d.current) return noValue();
        target = takeLeftOperand(d, operands);
        argument = operands.right.value;
      }
      llvm::BasicBlock* answered = nullptr;
      llvm::Value* value = emitAccessorSite(d, target, argument, answered);
      answerInPlace(answered, value);
      dispatcher = prepareTargetInvoke(d, call, target, argument, false);
      if (argument) d.lastArgument = {call, argument};
    } else {
      dispatcher = prepareTargetInvoke(d, call, target, nullptr, inherited);
    }
  } else if (isPairMaking(call)) {
    // A mark naming this call means that its arguments are already in the dispatch parameters. It
    // is cleared so that it counts once; otherwise they are worked out here.
    if (d.pairGiven == call)
      d.pairGiven = nullptr;
    else
      emitCallParameters(d, call);
    if (!d.current) return noValue();
    // The call passes just the pool: the pair's two values are in the dispatch parameters.
    llvm::Value* made = d.builder->CreateCall(types_.prim_pair_of_, {getPool(d)}, "pair");
    answerInPlace(emitCoreSiteTest(d, made), made);
    // Goes straight to the final step. prepareUnboundInvoke would evaluate the arguments again,
    // and the dispatch parameters still hold them.
    dispatcher = prepareUnboundInvokeFinal(d, call->position, tagOf(call->name->name), getPoolLoad(d), nullptr);
  } else if (isKeywordMaking(call)) {
    // While keyword is the runtime's creator the keyword is made in place;
    // otherwise the values already worked out are dispatched.
    llvm::IRBuilder<>& b = *d.builder;
    // The value comes first because it may be a call that ends this function. The name, a tag
    // load, can follow it without anything having to wait on the operand stack.
    llvm::Value* value = buildExpr(d, call->params->params[1]).value;
    if (!d.current) return noValue();
    llvm::Value* name = buildExpr(d, call->params->params[0]).value;
    llvm::Value* made = b.CreateCall(types_.prim_keyword_make_, {getPool(d), name, value}, "keyword");
    llvm::BasicBlock* answered = llvm::BasicBlock::Create(module_->getContext(), "keywordMade", d.current);
    llvm::BasicBlock* dispatch = llvm::BasicBlock::Create(module_->getContext(), "keywordDispatch", d.current);
    // A zero word means that no keyword was made, and the dispatch follows.
    b.CreateCondBr(b.CreateICmpNE(made, b.getInt64(0)), answered, dispatch);
    b.SetInsertPoint(answered);
    if (inReturn || inYield || last)
      completeInvokeShortcut(d, made, callFlags, piece);
    else
      inlined = {b.GetInsertBlock(), made};
    b.SetInsertPoint(dispatch);
    llvm::Value* array = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
    // Setting the end back to the beginning empties the array, and the values are then added in
    // source order, name before value, although they were built the other way round.
    storeField(d, FieldId::staticarray_end, array, loadField(d, FieldId::staticarray_begin, array));
    emitStaticArrayAppend(d, array, name);
    emitStaticArrayAppend(d, array, value);
    dispatcher = prepareUnboundInvokeFinal(d, call->position, tagOf(call->name->name), getPoolLoad(d), nullptr);
  } else {
    dispatcher = prepareUnboundInvoke(d, call);
  }

  // The array form is left out because its count of 1 is that of the expression, not of the
  // arguments it will spread into.
  if (!isStaticArrayForm(call)) noteCallSite(d, call, static_cast<int32_t>(paramCount(call)), target != nullptr);
  // Only operands that no inline road takes are dispatched.
  d.site.outOfLine = operatorSite;
  // inlined is set only when the call is not returned, yielded or last, which is when a piece
  // exists. The answer and the dispatch meet again in this function, so the piece is not needed.
  if (inlined.first) {
    piece->eraseFromParent();
    return completeResumedInvoke(d, dispatcher, inlined.first, inlined.second);
  }
  if (inReturn) return completeReturnInvoke(d, call, dispatcher);
  if (inYield) return completeYieldInvoke(d, call, dispatcher, last, piece);
  if (last) return completeFinalInvoke(d, call, dispatcher);
  return completeContinuedInvoke(d, call, dispatcher, piece);
}

// Pushes each argument before building the next, since a later one may be a call that ends the
// function and loses its values. Returns how many were pushed.
int32_t vessa9_emitter::emitDispatchParams(fbd& d, expr::expression_t* const* begin, expr::expression_t* const* end) {
  int32_t n = 0;
  for (auto* p = begin; p != end; ++p, ++n) emitStackPush(d, buildExpr(d, *p).value);
  return n;
}

// Fills the dispatch parameters and returns the given block, or null without one. Unless the array
// form is used, there must be at least one argument, as the last one is handled apart; callers
// deal with an empty list themselves.
llvm::Value* vessa9_emitter::emitCallParameters(fbd& d, expr::invoke_t* call) {
  llvm::Value* given = nullptr;
  if (isStaticArrayForm(call)) {
    llvm::Value* all = buildExpr(d, call->params->params[0]).value;
    if (call->givenBlock) {
      // The array waits on the operand stack while the given block is built.
      emitStackPush(d, all);
      given = buildExpr(d, call->givenBlock).value;
      all = emitStackPop(d);
    }
    llvm::Value* array = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
    emitCopyStaticArray(d, getProteanPtr(d, all), array);
    return given;
  }
  auto& ps = call->params->params;
  if (call->givenBlock) {
    // With a given block every argument goes on the stack, the last one too, because building the
    // block comes between it and the move.
    int32_t n = emitDispatchParams(d, ps.data(), ps.data() + ps.size());
    given = buildExpr(d, call->givenBlock).value;
    emitMoveStackToDispatchParams(d, n);
    return given;
  }
  // Nothing runs between the last argument and the move, neither a call that
  // could end the piece nor an allocation that could collect, so that
  // argument goes straight to the dispatch parameters.
  int32_t stacked = emitDispatchParams(d, ps.data(), ps.data() + ps.size() - 1);
  llvm::Value* last = buildExpr(d, ps.back()).value;
  emitMoveStackToDispatchParams(d, stacked + 1, nullptr, last);
  d.lastArgument = {call, last};
  return nullptr;
}

// A non-null parameter is a single argument already evaluated and is stored as it is. With null,
// the call's own arguments and given block are built here, while the target waits on the operand
// stack.
llvm::Value* vessa9_emitter::prepareTargetInvoke(fbd& d, expr::invoke_t* call, llvm::Value* target,
                                                 llvm::Value* parameter, bool inherited) {
  llvm::Value* given = nullptr;
  if (parameter) {
    llvm::Value* array = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
    storeField(d, FieldId::staticarray_end, array, loadField(d, FieldId::staticarray_begin, array));
    emitStaticArrayAppend(d, array, parameter);
  } else if (paramCount(call) > 0) {
    emitStackPush(d, target);
    given = emitCallParameters(d, call);
    target = emitStackPop(d);
  } else {
    if (call->givenBlock) {
      emitStackPush(d, target);
      given = buildExpr(d, call->givenBlock).value;
      target = emitStackPop(d);
    }
    // Emitted even for no arguments, with a count of 0, so that the dispatch parameters do not
    // keep those of an earlier call.
    emitMoveStackToDispatchParams(d, 0);
  }
  return prepareTargetInvokeFinal(d, call->position, tagOf(call->name->name), getPoolLoad(d), target, given, inherited);
}

llvm::Value* vessa9_emitter::prepareUnboundInvoke(fbd& d, expr::invoke_t* call) {
  llvm::Value* given = nullptr;
  if (paramCount(call) > 0) {
    given = emitCallParameters(d, call);
  } else {
    if (call->givenBlock) given = buildExpr(d, call->givenBlock).value;
    emitMoveStackToDispatchParams(d, 0);
  }
  return prepareUnboundInvokeFinal(d, call->position, tagOf(call->name->name), getPoolLoad(d), given);
}

// Unlike emitCallParameters, this leaves the arguments on the operand stack and copies them to the
// dispatch parameters. The result is how many stay there, or -1 for the array form, where the one
// entry is the array itself.
int32_t vessa9_emitter::emitParamsToStackThenCopyToDispatch(fbd& d, expr::invoke_t* call) {
  if (isStaticArrayForm(call)) {
    llvm::Value* all = buildExpr(d, call->params->params[0]).value;
    emitStackPush(d, all);
    llvm::Value* array = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
    emitCopyStaticArray(d, getProteanPtr(d, all), array);
    return -1;
  }
  int32_t n = 0;
  if (call->params) {
    auto& ps = call->params->params;
    n = emitDispatchParams(d, ps.data(), ps.data() + ps.size());
  }
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* array = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
  storeField(d, FieldId::staticarray_end, array, loadField(d, FieldId::staticarray_begin, array));
  llvm::Value* top = loadField(d, FieldId::capture_stack_top, loadFrame(d), "stack_top");
  // The top is one past the last value pushed, so with n = 3 the bottom is top - 3, and the loop
  // copies slots 0, 1 and 2 in the order they were written.
  llvm::Value* bottom = b.CreateGEP(types_.protean_, top, b.getInt64(-n));
  for (int32_t i = 0; i < n; ++i)
    emitStaticArrayAppend(d, array, loadValue(d, b.CreateConstInBoundsGEP1_32(types_.protean_, bottom, i)));
  return n;
}

// Names handled while generating code, without a dispatch. A wrong argument is reported as an
// error and answers void, so that generation can go on; a name not listed here answers noValue.
value_info_t vessa9_emitter::buildSpecialInvoke(fbd& d, expr::invoke_t* call) {
  llvm::IRBuilder<>& b = *d.builder;
  const expr::gcstring& name = call->name->name;
  auto literalArgument = [&]() -> expr::string_t* {
    return paramCount(call) == 1 ? dynamic_cast<expr::string_t*>(call->params->params[0]) : nullptr;
  };
  if (expr::sameName(name, "_ffi")) return buildFFI(d, call);
  if (expr::sameName(name, "sys_library")) {
    expr::string_t* path = literalArgument();
    if (!path) {
      error("sys_library requires one literal string parameter", call->position);
      return voidValue(d);
    }
    return buildSysLibrary(d, std::string(path->value.data(), path->value.size()), call->position);
  }
  if (expr::sameName(name, "sys_load_dynamic_library")) {
    expr::string_t* path = literalArgument();
    if (!path) {
      error("sys_load_dynamic_library requires one literal string parameter", call->position);
      return voidValue(d);
    }
    std::string file(path->value.data(), path->value.size());
    // The library is loaded while the code is generated, not when it runs. LoadLibraryPermanently
    // answers true on failure, so a loaded library gives void and a failed load gives the boolean
    // false.
    if (!llvm::sys::DynamicLibrary::LoadLibraryPermanently(file.c_str())) return voidValue(d);
    return {boolean_tag, loadPrototype(d, false_tag)};
  }
  if (expr::sameName(name, sTagStaticArray)) {
    if (isStaticArrayForm(call))
      return {staticarray_tag, emitAsCopy(d, buildExpr(d, call->params->params[0]).value)};
    size_t n = paramCount(call);
    if (n == 0) return buildStaticArray(d);
    llvm::Value* array = emitAllocStaticArray(d, b.getInt32(static_cast<uint32_t>(n)));
    // The array goes on the operand stack before its elements are built, since an element may be a
    // call that ends the function.
    emitStackPush(d, makeProteanPtr(d, array).value);
    for (expr::expression_t* p : call->params->params) {
      llvm::Value* v = buildExpr(d, p).value;
      // The array is read from the stack again for every element, after that element is built,
      // because the earlier pointer may belong to a function already left.
      emitStaticArrayAppend(d, getProteanPtr(d, emitStackTop(d)), v);
    }
    return {staticarray_tag, emitStackPop(d)};
  }
  if (expr::sameName(name, sTagSelf)) return {any_tag, currentSelf(d)};
  if (expr::sameName(name, sTagGivenBlock)) return {any_tag, currentGivenBlock(d)};
  if (expr::sameName(name, sTagCurrentCapture)) {
    // The frame is about to become a value that a script can keep, so the runtime is told first.
    b.CreateCall(types_.prim_note_frame_escape_, {getPool(d)});
    return {capture_tag, makeProteanPtr(d, loadFrame(d)).value};
  }
  if (expr::sameName(name, sTagParams)) {
    // A negative slot means that the method has no such local, and the answer is void.
    int32_t slot = d.slotOf(tagOf(d.paramsLocal));
    if (slot < 0) return voidValue(d);
    return {staticarray_tag, loadValue(d, emitLocalAccess(d, slot), "params")};
  }
  return noValue();
}

// Runs several calls on one receiver, which is evaluated once and kept on the operand stack. A
// single member without retargeting is just that expression.
value_info_t vessa9_emitter::buildMemberList(fbd& d, expr::memberlist_t* list) {
  bool retarget = list->flags & expr::memberlist_t::kRetarget;
  if (list->members.size() == 1 && !retarget) {
    if (auto* call = dynamic_cast<expr::invoke_t*>(list->members[0])) return buildInvoke(d, call);
    return buildExpr(d, list->members[0]);
  }
  // Code still follows each member, at least the pop of the receiver, so no member may return or
  // end the method.
  d.flags &= ~(kReturnContext | kFinalStatement);
  auto* first = dynamic_cast<expr::invoke_t*>(list->members.empty() ? nullptr : list->members[0]);
  if (!first) return voidValue(d);
  // The first member's target serves for the whole list, or self if it has none.
  emitStackPush(d, first->target ? buildExpr(d, first->target).value : currentSelf(d));
  value_info_t result = voidValue(d);
  for (expr::expression_t* member : list->members) {
    auto* call = dynamic_cast<expr::invoke_t*>(member);
    if (!call || !d.current) continue;
    // The target passed in overrides the member's own. It is read from the stack each time, since
    // the call before may have continued in another function.
    result = buildInvoke(d, call, emitStackTop(d));
  }
  if (!d.current) return noValue();
  llvm::Value* target = emitStackPop(d);
  // Retargeting answers the receiver, so that further calls can be chained on it; otherwise the
  // last call's value is the result.
  return retarget ? value_info_t{any_tag, target} : result;
}

// Rewrites the variable as the unbound call threadvar_get(name, void, any) and builds that, so a
// read follows the same rules of context and dispatch as any other call.
value_info_t vessa9_emitter::buildVar(fbd& d, expr::var_t* var) {
  auto* call = expr::makeNode<expr::invoke_t>(var->position);
  call->name = expr::makeNode<expr::tagname_t>(var->position);
  call->name->name = "threadvar_get";
  call->params = expr::makeNode<expr::paramlist_t>(var->position);
  auto* name = expr::makeNode<expr::tagname_t>(var->position);
  name->name = var->name;
  auto* constraint = expr::makeNode<expr::tagname_t>(var->position);
  constraint->name = sTagAny;
  call->params->params = {name, expr::makeNode<expr::void_t>(var->position), constraint};
  return buildInvoke(d, call);
}
