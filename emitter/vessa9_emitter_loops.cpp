// Loops compiled into their method: the body's capture tests the condition
// at the top of each round and goes round again itself, so that a round
// makes no dispatch and no trip through the loop driver.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include <algorithm>

#include "emitter/vessa9_emitter.h"
#include "runtime/codegen/vessa9_special_names.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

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

}  // namespace

bool vessa9_emitter::asNativeWhile(expr::invoke_t* call, native_loop_t& loop) {
  using namespace expr;
  if (!call->name || !sameName(call->name->name, "invokeWhile") || call->givenBlock || !call->params ||
      call->params->params.size() != 1 || (call->params->flags & paramlist_t::kStaticArrayParams))
    return false;
  expressionlist_t* body = literalBlock(call->target);
  expressionlist_t* test = literalBlock(call->params->params[0]);
  if (!body || !test || test->expressions.size() != 1) return false;
  if (body->flags & (expressionlist_t::kAutoCollect | expressionlist_t::kHandler)) return false;
  auto* ret = dynamic_cast<return_t*>(test->expressions[0]);
  if (!ret || ret->flags != return_t::kReturn || !ret->value) return false;
  if (!statementsStay(body, false) || !staysInLoop(ret->value, true)) return false;
  loop = {call, body, test, ret->value};
  return true;
}

value_info_t vessa9_emitter::buildNativeLoop(fbd& d, const native_loop_t& loop) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  bool last = d.flags & kFinalStatement;
  d.flags &= ~kCallContextBits;
  const Position& at = loop.call->position;

  // The body's frame runs the condition as well.
  functionRequirements bodyNeeds(this);
  bodyNeeds.implicitLocals = true;
  getFunctionStorageRequirements(loop.body, bodyNeeds);
  functionRequirements testNeeds(this);
  testNeeds.implicitLocals = true;
  getFunctionStorageRequirements(loop.conditionBlock, testNeeds);

  fbd block(d);
  block.flags = blockFlagsOf(loop.body);
  llvm::Value* body = emitBlockCapture(d, block.flags, std::max(bodyNeeds.maxStack, testNeeds.maxStack),
                                       bodyNeeds.nestedBlocks + testNeeds.nestedBlocks);
  // top tests the condition; round runs the body once, and is all a block
  // run by a script's own invokeWhile runs.
  llvm::Function* top = makeSubFunction(d, ".w");
  llvm::Function* round = makeSubFunction(d, ".r");
  // A loop that ends its body ends it as a final call does.
  llvm::Function* after = last ? nullptr : makeSubFunction(d, ".");

  llvm::BasicBlock* inPlace = llvm::BasicBlock::Create(c, "loop_in_place", d.current);
  llvm::BasicBlock* general = llvm::BasicBlock::Create(c, "loop_general", d.current);
  b.CreateCondBr(b.CreateICmpNE(b.CreateCall(types_.prim_loop_while_is_native_, {}), b.getInt32(0)), inPlace, general);

  b.SetInsertPoint(inPlace);
  storeField(d, FieldId::capture_entry, body, top);
  storeField(d, FieldId::capture_restart, body, top);
  addCallDebugInfo(d, at);
  storeField(d, FieldId::capture_entry, loadFrame(d), last ? endOfFunctionEntry(d) : after);
  emitTailContinue(
      d, b.CreateCall(types_.prim_loop_enter_, {getPool(d), body, b.getInt64(loop.start), b.getInt64(loop.step)}));

  b.SetInsertPoint(general);
  storeField(d, FieldId::capture_entry, body, round);
  storeField(d, FieldId::capture_restart, body, round);
  emitStackPush(d, makeProteanPtr(d, body).value);
  value_info_t condition = buildCaptureBlock(d, loop.conditionBlock);
  llvm::Value* dispatcher = prepareTargetInvoke(d, loop.call, emitStackPop(d), condition.value, false);
  value_info_t result =
      last ? completeFinalInvoke(d, loop.call, dispatcher) : completeContinuedInvoke(d, loop.call, dispatcher, after);

  setBuilderFunction(block, top, loop.condition->position);
  emitLoopTest(block, loop.condition, round);

  setBuilderFunction(block, round, loop.body->position);
  block.flags &= ~kClosed;
  if (emitStatements(block, loop.body, false)) {
    callDbgStopPoint(block, loop.body->position, 0x1000);
    llvm::IRBuilder<>& rb = *block.builder;
    llvm::Value* frame = loadFrame(block);
    llvm::BasicBlock* again = llvm::BasicBlock::Create(c, "again", block.current);
    llvm::BasicBlock* done = llvm::BasicBlock::Create(c, "done", block.current);
    rb.CreateCondBr(rb.CreateICmpEQ(loadField(block, FieldId::capture_restart, frame), top), again, done);
    rb.SetInsertPoint(done);
    writeCallContinuation(block, loop.body->position, voidValue(block));
    // The next round's test follows in the round's last piece: going round
    // again crosses no piece boundary of its own.
    rb.SetInsertPoint(again);
    block.flags &= ~kClosed;
    emitNextRound(block, loadField(block, FieldId::capture_continuation, frame), loop.start, loop.step);
    emitLoopTest(block, loop.condition, round);
  }

  return result;
}

void vessa9_emitter::emitLoopTest(fbd& d, expr::expression_t* condition, llvm::Function* round) {
  value_info_t test = buildExpr(d, condition);
  if (!d.current) return;
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::BasicBlock* goRound = llvm::BasicBlock::Create(c, "round", d.current);
  llvm::BasicBlock* leave = llvm::BasicBlock::Create(c, "leave", d.current);
  b.CreateCondBr(emitTruth(d, test), goRound, leave);
  b.SetInsertPoint(leave);
  emitTailContinue(d, b.CreateCall(types_.prim_loop_leave_, {getPool(d)}));
  b.SetInsertPoint(goRound);
  // The round's own last piece goes round within itself: its frame is still
  // the current one and no mark can be in its entry.
  if (d.current == round)
    b.CreateBr(functionBody(d));
  else
    emitTailContinue(d, round);
  completeFunction(d.current, optimisationLevel);
}

void vessa9_emitter::emitNextRound(fbd& d, llvm::Value* loopFrame, int64_t start, int64_t step) {
  llvm::IRBuilder<>& b = *d.builder;
  // A loop frame's operand stack holds its three slots and nothing else.
  llvm::Value* top = loadField(d, FieldId::capture_stack_top, loopFrame, "loopSlotsEnd");
  auto slotAt = [&](int32_t i) { return b.CreateGEP(types_.protean_, top, b.getInt64(i - loop_slots)); };
  // Tagged apart from value words, so that the locals a round has written
  // are still known when the next round's test reads them.
  auto load = [&](llvm::Value* slot, const char* name) {
    llvm::LoadInst* word = b.CreateLoad(types_.protean_, slot, name);
    word->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.loopSlot());
    return word;
  };
  auto store = [&](llvm::Value* word, llvm::Value* slot) {
    b.CreateStore(word, slot)->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.loopSlot());
  };
  llvm::Value* counter = slotAt(loop_slot_counter);
  llvm::Value* count = load(counter, "count");
  // The counter stays inline: the sum stays within the inline payload. From
  // a positive start by a positive step it stays positive too, where the
  // value word is its payload under the integer tag.
  if (start > 0 && step > 0) {
    store(b.CreateAdd(count, b.getInt64(static_cast<uint64_t>(step))), counter);
    return;
  }
  llvm::Value* by = load(slotAt(loop_slot_step), "step");
  llvm::Value* sum = b.CreateAdd(emitGetInt64(d, count), emitGetInt64(d, by));
  store(b.CreateOr(b.CreateAnd(sum, b.getInt64(VESSA_INT_ENCODE_MASK)), b.getInt64(VESSA_INTEGER_TAG)), counter);
}
