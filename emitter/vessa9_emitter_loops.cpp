// Loops compiled into their method: the body's capture tests the condition
// at the top of each round and goes round again itself, so that a round
// makes no dispatch and no trip through the loop driver.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_text.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/codegen/vessa9_special_names.h"
#include "runtime/types/bi_capture.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

using emitter_text::textOf;

namespace {

// What a loop's body or condition may not hold for the loop to be compiled
// in place: the current capture taken as a value (it could be kept and run
// again after the loop); in a condition, also returns and code blocks, whose
// home would differ from the general form's condition block.
struct fit_check {
  bool condition = false;
  bool fits = true;
};

expr::visit_result findsEscape(expr::expression_t* node, void* data) {
  using namespace expr;
  auto* check = static_cast<fit_check*>(data);
  if (auto* list = dynamic_cast<expressionlist_t*>(node); list && (list->flags & expressionlist_t::kCapture)) {
    if (!check->condition) return visit_skip_children;
    check->fits = false;
  }
  if (check->condition && dynamic_cast<return_t*>(node)) check->fits = false;
  if (auto* call = dynamic_cast<invoke_t*>(node);
      call && !call->target && call->name && sameName(call->name->name, sTagCurrentCapture))
    check->fits = false;
  return check->fits ? visit_continue : visit_stop;
}

bool staysInLoop(expr::expression_t* node, bool condition) {
  fit_check check{condition};
  node->visitAll(&findsEscape, &check);
  return check.fits;
}

bool statementsStay(expr::expressionlist_t* list, bool condition) {
  for (expr::expression_t* statement : list->expressions)
    if (statement && !staysInLoop(statement, condition)) return false;
  return true;
}

expr::expressionlist_t* literalBlock(expr::expression_t* node) {
  auto* list = dynamic_cast<expr::expressionlist_t*>(node);
  return list && (list->flags & expr::expressionlist_t::kCapture) ? list : nullptr;
}

// A body block that can run as a loop's rounds: literal, no buffer of its
// own to collect into, no handler, nothing in it that takes hold of it.
expr::expressionlist_t* loopBody(expr::expression_t* node) {
  expr::expressionlist_t* body = literalBlock(node);
  if (!body || (body->flags & (expr::expressionlist_t::kAutoCollect | expr::expressionlist_t::kHandler)))
    return nullptr;
  return statementsStay(body, false) ? body : nullptr;
}

// The value a condition block returns, when the block is { return value }
// and nothing in the value escapes the loop.
expr::expression_t* loopCondition(expr::expression_t* node) {
  using namespace expr;
  expressionlist_t* test = literalBlock(node);
  if (!test || test->expressions.size() != 1) return nullptr;
  auto* ret = dynamic_cast<return_t*>(test->expressions[0]);
  if (!ret || ret->flags != return_t::kReturn || !ret->value) return nullptr;
  return staysInLoop(ret->value, true) ? ret->value : nullptr;
}

size_t paramsOf(const expr::invoke_t* call) { return call->params ? call->params->params.size() : 0; }

bool plainParams(const expr::invoke_t* call) {
  return !call->params || !(call->params->flags & expr::paramlist_t::kStaticArrayParams);
}

// Whether value is params->get(1), the element as the block receives it.
bool isFirstParam(expr::expression_t* value) {
  using namespace expr;
  auto* get = dynamic_cast<invoke_t*>(value);
  if (!get || !get->name || !sameName(get->name->name, sTagGet) || paramsOf(get) != 1 || get->givenBlock) return false;
  auto* params = dynamic_cast<invoke_t*>(get->target);
  auto* one = dynamic_cast<integer_t*>(get->params->params[0]);
  return params && !params->target && !params->params && params->name && sameName(params->name->name, sTagParams) &&
         one && one->text == "1";
}

// Whether node is the element block the iterate form makes: { #local =
// params->get(1) }, whose local comes out in element, or { (loop_value =
// params->get(1)) ,, void }, where element stays null.
bool isElementBlock(expr::expression_t* node, expr::local_t*& element) {
  using namespace expr;
  expressionlist_t* block = literalBlock(node);
  if (!block || block->expressions.size() != 1) return false;
  expression_t* statement = block->expressions[0];
  if (auto* assign = dynamic_cast<assign_t*>(statement)) {
    element = dynamic_cast<local_t*>(assign->lhs);
    return !assign->flags && element && isFirstParam(assign->rhs);
  }
  auto* sequence = dynamic_cast<op_t*>(statement);
  if (!sequence || sequence->op != ",," || sequence->flags || !dynamic_cast<void_t*>(sequence->right)) return false;
  auto* set = dynamic_cast<invoke_t*>(sequence->left);
  element = nullptr;
  return set && !set->target && !set->givenBlock && set->name && sameName(set->name->name, "loop_value=") &&
         paramsOf(set) == 1 && plainParams(set) && isFirstParam(set->params->params[0]);
}

// Whether a call to the named function may let script code run, which could
// see a walk's element: an entry point that says so, or any other function.
bool mayRunScript(llvm::StringRef name) {
  static const std::unordered_map<std::string_view, uint8_t> flags = {
#define VESSA_ENTRY_POINT(name, signature, flags) {#name, flags},
#include "runtime/codegen/vessa9_entry_points.def"
  };
  auto it = flags.find(std::string_view(name.data(), name.size()));
  return it == flags.end() || (it->second & entry_point_runs_script);
}

}  // namespace

bool vessa9_emitter::asNativeLoop(expr::invoke_t* call, native_loop_t& loop) {
  using namespace expr;
  if (!call->name || !plainParams(call)) return false;
  // body->invokeWhile({ return condition }): the given-block while.
  if (sameName(call->name->name, "invokeWhile")) {
    if (call->givenBlock || paramsOf(call) != 1) return false;
    loop = {native_loop_t::kWhile, call, loopBody(call->target), literalBlock(call->params->params[0]),
            loopCondition(call->params->params[0])};
    return loop.body && loop.condition;
  }
  if (call->target) return false;
  // sys_while({ return condition }) => body: the while closed by its end tag.
  if (sameName(call->name->name, sTagSysWhile)) {
    if (paramsOf(call) != 1) return false;
    loop = {native_loop_t::kSysWhile, call, loopBody(call->givenBlock), literalBlock(call->params->params[0]),
            loopCondition(call->params->params[0])};
    return loop.body && loop.condition;
  }
  // sys_iterate(collection, { #local = params->get(1) }) => body: iterate.
  if (sameName(call->name->name, "sys_iterate")) {
    if (paramsOf(call) != 2) return false;
    loop = {native_loop_t::kIterate, call, loopBody(call->givenBlock), nullptr, nullptr};
    return loop.body && isElementBlock(call->params->params[1], loop.element);
  }
  // loop(to, from, by) => body and its keyword form.
  if (sameName(call->name->name, "loop")) {
    if (paramsOf(call) < 1 || paramsOf(call) > 3) return false;
    loop = {native_loop_t::kCounted, call, loopBody(call->givenBlock), nullptr, nullptr};
    // Without from and by the counter starts at 1 and steps by 1 upwards.
    auto* only = dynamic_cast<invoke_t*>(call->params->params[0]);
    bool keywordTo = only && !only->target && only->name && sameName(only->name->name, "keyword");
    if (paramsOf(call) != 1 || keywordTo) loop.start = loop.step = 0;
    return loop.body;
  }
  return false;
}

value_info_t vessa9_emitter::buildNativeLoop(fbd& d, const native_loop_t& loop) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  bool last = d.flags & kFinalStatement;
  d.flags &= ~kCallContextBits;
  const Position& at = loop.call->position;

  // A counted loop's arguments come first, as the call's would; iterate's
  // collection likewise, before its element block.
  int32_t arguments = 0;
  const bool takesArguments = loop.kind == native_loop_t::kCounted || loop.kind == native_loop_t::kIterate;
  if (takesArguments) {
    auto& ps = loop.call->params->params;
    arguments = emitDispatchParams(d, ps.data(), ps.data() + (loop.kind == native_loop_t::kIterate ? 1 : ps.size()));
    if (!d.current) return noValue();
  }

  // The body's frame runs the condition as well.
  functionRequirements bodyNeeds(this);
  bodyNeeds.implicitLocals = true;
  getFunctionStorageRequirements(loop.body, bodyNeeds);
  functionRequirements testNeeds(this);
  testNeeds.implicitLocals = true;
  if (loop.conditionBlock) getFunctionStorageRequirements(loop.conditionBlock, testNeeds);

  fbd block(d);
  block.flags = blockFlagsOf(loop.body);
  llvm::Value* body = emitBlockCapture(d, block.flags, std::max(bodyNeeds.maxStack, testNeeds.maxStack),
                                       bodyNeeds.nestedBlocks + testNeeds.nestedBlocks);
  // top tests the condition; round runs the body once, and is all a block
  // run by the general form's method runs.
  llvm::Function* top = makeSubFunction(d, ".w");
  // Room below its address for the interrupts word's bits (the round's test).
  top->setAlignment(llvm::Align(16));
  llvm::Function* round = makeSubFunction(d, ".r");
  // A loop that ends its body ends it as a final call does.
  llvm::Function* after = last ? nullptr : makeSubFunction(d, ".");

  llvm::BasicBlock* inPlace = llvm::BasicBlock::Create(c, "loop_in_place", d.current);
  llvm::BasicBlock* general = llvm::BasicBlock::Create(c, "loop_general", d.current);
  storeField(d, FieldId::capture_entry, body, top);
  storeField(d, FieldId::capture_restart, body, top);
  addCallDebugInfo(d, at);
  storeField(d, FieldId::capture_entry, loadFrame(d), last ? endOfFunctionEntry(d) : after);
  llvm::Value* firstRound = nullptr;
  const bool deferred = loop.kind == native_loop_t::kIterate && defersElement(d, loop);
  const int32_t deferredLocal = deferred ? iterateElementSlot(d, loop) : -1;
  if (takesArguments) {
    llvm::Value* frame = loadFrame(d);
    llvm::Value* stackTop = loadField(d, FieldId::capture_stack_top, frame, "stack_top");
    llvm::Value* args = b.CreateGEP(types_.protean_, stackTop, b.getInt64(-arguments), "loop_args");
    firstRound = loop.kind == native_loop_t::kIterate
                     ? b.CreateCall(types_.prim_iterate_walk_,
                                    {getPool(d), body, args, b.getInt32(deferred), b.getInt32(deferredLocal)})
                     : b.CreateCall(types_.prim_loop_counted_, {getPool(d), body, args, b.getInt32(arguments)});
    b.CreateCondBr(b.CreateIsNotNull(firstRound), inPlace, general);
    b.SetInsertPoint(inPlace);
    storeField(d, FieldId::capture_stack_top, frame, args);
  } else {
    llvm::Value* native =
        loop.kind == native_loop_t::kWhile
            ? b.CreateCall(types_.prim_loop_while_is_native_, {})
            : b.CreateCall(types_.prim_loop_is_core_, {loadTag(d, tagOf(sTagSysWhile)), b.getInt32(1)});
    b.CreateCondBr(b.CreateICmpNE(native, b.getInt32(0)), inPlace, general);
    b.SetInsertPoint(inPlace);
    firstRound = b.CreateCall(types_.prim_loop_enter_, {getPool(d), body, b.getInt64(1), b.getInt64(1)});
  }
  emitTailContinue(d, firstRound);

  b.SetInsertPoint(general);
  storeField(d, FieldId::capture_entry, body, round);
  storeField(d, FieldId::capture_restart, body, round);
  llvm::Value* dispatcher = nullptr;
  tag* name = tagOf(loop.call->name->name);
  if (loop.kind == native_loop_t::kCounted) {
    emitMoveStackToDispatchParams(d, arguments);
    dispatcher = prepareUnboundInvokeFinal(d, at, name, getPoolLoad(d), makeProteanPtr(d, body).value);
  } else if (loop.kind == native_loop_t::kIterate) {
    // The body stays on the stack while the element block is made.
    emitStackPush(d, makeProteanPtr(d, body).value);
    value_info_t element = buildExpr(d, loop.call->params->params[1]);
    llvm::Value* given = emitStackPop(d);
    emitStackPush(d, element.value);
    emitMoveStackToDispatchParams(d, arguments + 1);
    dispatcher = prepareUnboundInvokeFinal(d, at, name, getPoolLoad(d), given);
  } else {
    emitStackPush(d, makeProteanPtr(d, body).value);
    value_info_t condition = buildCaptureBlock(d, loop.conditionBlock);
    if (loop.kind == native_loop_t::kWhile) {
      dispatcher = prepareTargetInvoke(d, loop.call, emitStackPop(d), condition.value, false);
    } else {
      emitValueAndMoveStackToDispatch(d, getPoolLoad(d), 0, condition.value);
      dispatcher = prepareUnboundInvokeFinal(d, at, name, getPoolLoad(d), emitStackPop(d));
    }
  }
  value_info_t result =
      last ? completeFinalInvoke(d, loop.call, dispatcher) : completeContinuedInvoke(d, loop.call, dispatcher, after);

  // The pieces of the loop's own code are made from here on: the test, the
  // round and the round's resume points.
  llvm::Function* beforePieces = &module_->getFunctionList().back();
  setBuilderFunction(block, top, (loop.condition ? loop.condition : loop.body)->position);
  emitLoopTest(block, loop, round);

  setBuilderFunction(block, round, loop.body->position);
  block.flags &= ~kClosed;
  if (emitStatements(block, loop.body, false)) {
    callDbgStopPoint(block, loop.body->position, 0x1000);
    llvm::IRBuilder<>& rb = *block.builder;
    llvm::Value* frame = loadFrame(block);
    llvm::BasicBlock* again = llvm::BasicBlock::Create(c, "again", block.current);
    llvm::BasicBlock* done = llvm::BasicBlock::Create(c, "done", block.current);
    // The same test sends a round whose thread's interrupts word is set the
    // general way round, through the loop frame's native next round, which
    // yields the worker or raises the end asked: the word's bits lie below
    // the test's aligned entry, which thus matches only while it is clear.
    llvm::Value* expected = rb.CreateOr(rb.CreatePtrToInt(top, rb.getInt64Ty()), loadInterrupts(block));
    llvm::Value* restart = rb.CreatePtrToInt(loadField(block, FieldId::capture_restart, frame), rb.getInt64Ty());
    rb.CreateCondBr(rb.CreateICmpEQ(restart, expected), again, done);
    rb.SetInsertPoint(done);
    writeCallContinuation(block, loop.body->position, voidValue(block));
    // The next round's test follows in the round's last piece: going round
    // again crosses no piece boundary of its own.
    rb.SetInsertPoint(again);
    block.flags &= ~kClosed;
    emitNextRound(block, loadField(block, FieldId::capture_continuation, frame), loop.start, loop.step);
    emitLoopTest(block, loop, round);
  }

  if (deferred) {
    std::vector<llvm::Function*> pieces{top, round};
    for (auto f = std::next(beforePieces->getIterator()); f != module_->end(); ++f)
      if (&*f != top && &*f != round) pieces.push_back(&*f);
    settleElementBeforeCalls(pieces);
  }
  return result;
}

int32_t vessa9_emitter::iterateElementSlot(fbd& d, const native_loop_t& loop) {
  return loop.element ? d.slotOf(tagOf(textOf(loop.element->name))) : -1;
}

bool vessa9_emitter::isUntypedSlot(fbd& d, int32_t slot) {
  tag* type = d.slots[slot].second;
  return !type || type == any_tag;
}

// A statement the body may hold: #local = operand, or #local = operand op
// operand for an operator, where an operand is a number or a local other
// than the element's (in either form of iterate), and no local is of a
// declared type. Whatever call such a statement makes, the words it hands
// over were read from locals or are constants, so the element can be made
// just before it.
bool vessa9_emitter::defersElement(fbd& d, const native_loop_t& loop) {
  using namespace expr;
  const int32_t element = iterateElementSlot(d, loop);
  if (loop.element && (element < 0 || !isUntypedSlot(d, element))) return false;
  auto otherLocal = [&](expression_t* node) {
    auto* local = dynamic_cast<local_t*>(node);
    if (!local) return false;
    const int32_t slot = d.slotOf(tagOf(textOf(local->name)));
    return slot >= 0 && slot != element && isUntypedSlot(d, slot);
  };
  auto operand = [&](expression_t* node) {
    return otherLocal(node) || dynamic_cast<integer_t*>(node) || dynamic_cast<decimal_t*>(node);
  };
  auto operation = [&](expression_t* node) {
    auto* op = dynamic_cast<invoke_t*>(node);
    if (!op || op->flags || !op->name || op->givenBlock || paramsOf(op) != 1 || !plainParams(op)) return false;
    const std::string_view name = textOf(op->name->name);
    const bool symbol = !name.empty() && !std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_';
    return symbol && op->target && operand(op->target) && operand(op->params->params[0]);
  };
  for (expression_t* statement : loop.body->expressions) {
    auto* assign = dynamic_cast<assign_t*>(statement);
    if (!assign || assign->flags || !otherLocal(assign->lhs) || !(operand(assign->rhs) || operation(assign->rhs)))
      return false;
  }
  return !loop.body->expressions.empty();
}

// Before each call in the loop's pieces that could let script code see the
// element (one that may run script code, leave the loop or fail, or one not
// known here), the walk makes the element it deferred; the walk's own pass
// and the loop's own pieces see nothing.
void vessa9_emitter::settleElementBeforeCalls(const std::vector<llvm::Function*>& pieces) {
  const std::unordered_set<const llvm::Function*> own(pieces.begin(), pieces.end());
  llvm::FunctionType* pass = types_.prim_iterate_walk_next_->getFunctionType();
  for (llvm::Function* piece : pieces) {
    std::vector<llvm::CallInst*> calls;
    for (llvm::BasicBlock& block : *piece)
      for (llvm::Instruction& instruction : block)
        if (auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction)) calls.push_back(call);
    for (llvm::CallInst* call : calls) {
      if (call->getFunctionType() == pass) continue;
      if (llvm::Function* callee = call->getCalledFunction())
        if (callee->isIntrinsic() || own.count(callee) || !mayRunScript(callee->getName())) continue;
      llvm::CallInst::Create(types_.prim_iterate_walk_settle_, {piece->getArg(0)}, "", call);
    }
  }
}

void vessa9_emitter::emitLoopTest(fbd& d, const native_loop_t& loop, llvm::Function* round) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Value* goes = nullptr;
  llvm::Value* count = nullptr;
  llvm::Value* bound = nullptr;
  if (loop.condition) {
    value_info_t test = buildExpr(d, loop.condition);
    if (!d.current) return;
    goes = emitTruth(d, test);
  } else if (loop.start > 0 && loop.step > 0) {
    // From a positive start by a positive step the counter stays positive,
    // and a positive integer's word orders against any integer's word as
    // the values do: a negative value's word has its sign bit set.
    llvm::Value* loopFrame = loadField(d, FieldId::capture_continuation, loadFrame(d));
    count = loadLoopSlot(d, loopFrame, loop_slot_counter, "count");
    bound = loadLoopSlot(d, loopFrame, loop_slot_condition, "bound");
    goes = b.CreateICmpSLE(count, bound);
  } else {
    // The counter against the bound in the loop frame's condition slot, in
    // the direction of the step; both are inline integers.
    llvm::Value* loopFrame = loadField(d, FieldId::capture_continuation, loadFrame(d));
    auto slotValue = [&](int32_t i) { return emitGetInt64(d, loadLoopSlot(d, loopFrame, i, "")); };
    llvm::Value* from = slotValue(loop_slot_counter);
    llvm::Value* to = slotValue(loop_slot_condition);
    goes = b.CreateICmpSLE(from, to);
    if (loop.step <= 0)
      goes = b.CreateSelect(b.CreateICmpSGT(slotValue(loop_slot_step), b.getInt64(0)), goes, b.CreateICmpSGE(from, to));
  }
  llvm::BasicBlock* goRound = llvm::BasicBlock::Create(c, "round", d.current);
  llvm::BasicBlock* leave = llvm::BasicBlock::Create(c, "leave", d.current);
  b.CreateCondBr(goes, goRound, leave);
  b.SetInsertPoint(leave);
  emitTailContinue(d, b.CreateCall(types_.prim_loop_leave_, {getPool(d)}));
  b.SetInsertPoint(goRound);
  // Not in the round itself, which is all the general form's method runs.
  // A walk counts from 1 by 1, so its counter and bound are at hand.
  if (loop.kind == native_loop_t::kIterate) emitIterateElement(d, loop, round, count, bound);
  // The round's own last piece goes round within itself: its frame is still
  // the current one and no mark can be in its entry.
  if (d.current == round)
    b.CreateBr(functionBody(d));
  else
    emitTailContinue(d, round);
  completeFunction(d.current, optimisationLevel);
}

// Each pass of iterate starts, once its test has passed, by reading its
// element, which the local takes as the element block would assign it (the
// loop_value form's assignment is the read's own); a read that fails, or
// that must call a method first, goes there instead of the round. The pass
// is handed the loop frame's slots, with the walk's state after the loop's
// own, and the counter and bound the test compared.
void vessa9_emitter::emitIterateElement(fbd& d, const native_loop_t& loop, llvm::Function* round, llvm::Value* count,
                                        llvm::Value* bound) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  // An undeclared local is the element block's compile error.
  const int32_t slot = iterateElementSlot(d, loop);
  // A local of any type takes the element straight from the pass; one of a
  // declared type takes it here, through its type check.
  const bool checked = slot >= 0 && !isUntypedSlot(d, slot);
  llvm::Value* element = llvm::ConstantPointerNull::get(b.getPtrTy());
  if (checked) {
    llvm::IRBuilder<> entry(&d.current->getEntryBlock(), d.current->getEntryBlock().begin());
    element = entry.CreateAlloca(types_.protean_, nullptr, "element");
  } else if (slot >= 0) {
    element = emitLocalAccess(d, slot);
  }
  llvm::Value* loopFrame = loadField(d, FieldId::capture_continuation, loadFrame(d));
  // The walk's own pass function, which it picked when it opened, as its
  // address in its state.
  llvm::Value* slots = loadField(d, FieldId::capture_stack_base, loopFrame, "loop_slots");
  llvm::Value* pass =
      b.CreateIntToPtr(loadLoopSlot(d, loopFrame, walk_slot_pass, "walk_pass_word"), b.getPtrTy(), "walk_pass");
  llvm::Value* elsewhere = b.CreateCall(types_.prim_iterate_walk_next_->getFunctionType(), pass,
                                        {getPool(d), slots, count, bound, element, round});
  llvm::BasicBlock* goesElsewhere = llvm::BasicBlock::Create(c, "element_elsewhere", d.current);
  llvm::BasicBlock* read = llvm::BasicBlock::Create(c, "element_read", d.current);
  b.CreateCondBr(b.CreateIsNotNull(elsewhere), goesElsewhere, read);
  b.SetInsertPoint(goesElsewhere);
  auto store = [&] {
    if (checked)
      emitTypeConstrainedStore(d, d.slots[slot].second, b.CreateLoad(types_.protean_, element, "element"),
                               emitLocalAccess(d, slot), loop.element->position);
  };
  if (slot >= 0) {
    // The element stored first, loop_value set to it after.
    llvm::BasicBlock* storeFirst = llvm::BasicBlock::Create(c, "element_store_first", d.current);
    llvm::BasicBlock* other = llvm::BasicBlock::Create(c, "element_continues", d.current);
    llvm::Value* marker = b.CreateIntToPtr(b.getInt64(iterate_walk_store_first), b.getPtrTy());
    b.CreateCondBr(b.CreateICmpEQ(elsewhere, marker), storeFirst, other);
    b.SetInsertPoint(storeFirst);
    store();
    if (d.current) emitTailContinue(d, b.CreateCall(types_.prim_iterate_walk_value_, {getPool(d), slots, round}));
    b.SetInsertPoint(other);
  }
  emitTailContinue(d, elsewhere);
  b.SetInsertPoint(read);
  if (slot >= 0) store();
}

bool vessa9_emitter::isLoopCount(const expr::invoke_t* call) {
  return !call->target && !call->givenBlock && paramsOf(call) == 0 && call->name &&
         expr::sameName(call->name->name, "loop_count");
}

value_info_t vessa9_emitter::buildLoopCount(fbd& d, expr::invoke_t* call) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  d.flags &= ~kCallContextBits;
  llvm::BasicBlock* nextFrame = llvm::BasicBlock::Create(c, "loop_count_next", d.current);
  llvm::BasicBlock* inLoop = llvm::BasicBlock::Create(c, "loop_count_in_place", d.current);
  llvm::BasicBlock* general = llvm::BasicBlock::Create(c, "loop_count_call", d.current);
  // The nearest loop's first steps: a frame that is no loop, handler or
  // protected block goes on to its continuation, the loop when that is one.
  llvm::Value* frame = loadFrame(d);
  llvm::Value* loopFrame = loadField(d, FieldId::capture_continuation, frame);
  llvm::Value* passes =
      b.CreateICmpEQ(b.CreateAnd(loadField(d, FieldId::capture_flags, frame),
                                 b.getInt8(capture_flag_loop | capture_flag_handler | capture_flag_protect)),
                     b.getInt8(0));
  passes = b.CreateAnd(passes, b.CreateIsNotNull(loopFrame));
  llvm::BasicBlock* known = llvm::BasicBlock::Create(c, "loop_count_known", d.current);
  llvm::BasicBlock* recheck = llvm::BasicBlock::Create(c, "loop_count_recheck", d.current);
  b.CreateCondBr(passes, known, general);
  // That loop_count is the core's, as last worked out in the registry's
  // present generation; worked out again once the generation moves on.
  b.SetInsertPoint(known);
  llvm::LoadInst* fact =
      b.CreateLoad(b.getInt64Ty(), module_->getOrInsertGlobal("vessa9_loop_count_fact", b.getInt64Ty()), "count_fact");
  fact->setAtomic(llvm::AtomicOrdering::Monotonic);
  fact->setAlignment(llvm::Align(8));
  llvm::Value* generation =
      acquire(b.CreateLoad(b.getInt64Ty(), module_->getOrInsertGlobal("vessa9_dispatch_generation", b.getInt64Ty())));
  llvm::Value* yes = b.CreateOr(b.CreateShl(generation, 1), b.getInt64(1));
  b.CreateCondBr(b.CreateICmpEQ(fact, yes), nextFrame, recheck);
  b.SetInsertPoint(recheck);
  b.CreateCondBr(b.CreateICmpNE(b.CreateCall(types_.prim_loop_count_is_core_, {}), b.getInt32(0)), nextFrame, general);
  b.SetInsertPoint(nextFrame);
  llvm::Value* isLoop = b.CreateICmpNE(
      b.CreateAnd(loadField(d, FieldId::capture_flags, loopFrame), b.getInt8(capture_flag_loop)), b.getInt8(0));
  b.CreateCondBr(isLoop, inLoop, general);
  b.SetInsertPoint(inLoop);
  llvm::Value* count = loadLoopSlot(d, loopFrame, loop_slot_counter, "count");
  b.SetInsertPoint(general);
  return completeResumedInvoke(d, prepareUnboundInvoke(d, call), inLoop, count);
}

// A loop frame's operand stack starts with its three slots; a walk's state
// follows them. They are tagged apart from value words, so that the locals a
// round has written are still known when the next round's test reads them.
llvm::LoadInst* vessa9_emitter::loadLoopSlot(fbd& d, llvm::Value* loopFrame, int32_t i, const char* name) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* base = loadField(d, FieldId::capture_stack_base, loopFrame, "loop_slots");
  llvm::LoadInst* word = b.CreateLoad(types_.protean_, b.CreateGEP(types_.protean_, base, b.getInt64(i)), name);
  word->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.loopSlot());
  return word;
}

void vessa9_emitter::emitNextRound(fbd& d, llvm::Value* loopFrame, int64_t start, int64_t step) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LoadInst* count = loadLoopSlot(d, loopFrame, loop_slot_counter, "count");
  llvm::Value* counter = count->getPointerOperand();
  auto store = [&](llvm::Value* word, llvm::Value* slot) {
    b.CreateStore(word, slot)->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.loopSlot());
  };
  // The counter stays inline: the sum stays within the inline payload. From
  // a positive start by a positive step it stays positive too, where the
  // value word is its payload under the integer tag.
  if (start > 0 && step > 0) {
    store(b.CreateAdd(count, b.getInt64(static_cast<uint64_t>(step))), counter);
    return;
  }
  llvm::Value* by = loadLoopSlot(d, loopFrame, loop_slot_step, "step");
  llvm::Value* sum = b.CreateAdd(emitGetInt64(d, count), emitGetInt64(d, by));
  store(b.CreateOr(b.CreateAnd(sum, b.getInt64(VESSA_INT_ENCODE_MASK)), b.getInt64(VESSA_INTEGER_TAG)), counter);
}
