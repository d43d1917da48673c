// Conditionals, returns and yields, and the statement loop of every body.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include "emitter/vessa9_emitter.h"
#include "runtime/calls/vessa9_calls.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

// Emits LLVM code for conditionals, returns and yields, and runs the loop that writes a body's
// statements. A body may be spread over several functions, or pieces: one piece stores the next in
// the frame's capture_entry and tail-continues to it, and a conditional's value crosses in
// capture_returned. The methods share the fbd, where d.current is the piece being written, or null
// when there is none, and kClosed says that the path has ended. buildConditional counts in held_
// the piece its arms branch from, and emitStatements does not part a held piece.
value_info_t vessa9_emitter::buildConditional(fbd& d, expr::conditional_t* node) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  // The conditional's value is still needed here, so neither test nor arms are in tail position. A
  // call that kept kReturnContext would return itself, and a yield that kept kFinalStatement would
  // restart the block instead of resuming after it.
  d.flags &= ~(kReturnContext | kFinalStatement);
  llvm::BasicBlock* knownFalse = skipKnownFalseTest(d, node);
  value_info_t condition = buildExpr(d, node->condition);
  if (!d.current) return noValue();
  llvm::Value* test = emitTruth(d, condition);
  // The arms are blocks of the current piece. An arm that calls out ends in
  // a piece of its own; then the arms meet in a joining piece, which each
  // hands its value through the frame, else they meet in a block.
  llvm::Function* f = d.current;
  // Saved after the test, which may have moved to another piece. A pool loaded before the branch
  // serves both arms; one loaded inside an arm would not dominate the other arm, nor be usable in
  // another function.
  llvm::Value* pool = d.cachedPool;
  llvm::BasicBlock* onTrue = llvm::BasicBlock::Create(c, "ifTrue", f);
  llvm::BasicBlock* onFalse = llvm::BasicBlock::Create(c, "ifFalse", f);
  llvm::BasicBlock* meet = llvm::BasicBlock::Create(c, "ifJoin", f);
  b.CreateCondBr(test, onTrue, onFalse);
  if (knownFalse) {
    // A comparison of plain operands stays in the function it began in.
    b.SetInsertPoint(knownFalse);
    b.CreateBr(onFalse);
  }
  // A count, since a conditional nested in an arm can hold the same f. Without the hold, a long
  // statement list in one arm could part f and complete it before the other arm is written.
  ++held_[f];

  incoming_list inlineEnds;  // the arms that end in this piece, with their values
  llvm::Function* join = nullptr;
  auto handToJoin = [&](llvm::Value* value) {
    llvm::Value* frame = loadFrame(d);
    storeField(d, FieldId::capture_entry, frame, join);
    storeField(d, FieldId::capture_returned, frame, value);
    emitTailContinue(d, join);
  };
  auto arm = [&](llvm::BasicBlock* start, expr::expression_t* body) {
    d.current = f;
    d.cachedPool = pool;
    b.SetInsertPoint(start);
    d.flags &= ~kClosed;
    value_info_t v = buildExpr(d, body);
    // An arm that ended its path has no value and gets no edge to the join. Its kClosed is dropped
    // because the other arm may still go on.
    if (!d.current || (d.flags & kClosed)) {
      d.flags &= ~kClosed;
      d.current = nullptr;
      return;
    }
    llvm::Value* value = v.type ? v.value : loadPrototype(d, void_tag);
    if (d.current == f) {
      // The insert block may differ from start, as a nested conditional leaves the builder in its
      // own meeting block, and the PHI must name the real predecessor.
      inlineEnds.emplace_back(value, b.GetInsertBlock());
      return;
    }
    // Made by the first arm that ends outside f and shared with the second. If the true arm stays
    // in f and the false arm does not, inlineEnds holds one entry, which is handed to this join
    // after both arms are built.
    if (!join) join = makeSubFunction(d, ".");
    handToJoin(value);
    completeFunction(d.current, optimisationLevel);
  };
  arm(onTrue, node->ifTrue);
  arm(onFalse, node->ifFalse);
  if (--held_[f] == 0) held_.erase(f);

  d.current = f;
  d.cachedPool = pool;
  if (join || inlineEnds.empty()) {
    meet->eraseFromParent();
    for (auto& [value, block] : inlineEnds) {
      b.SetInsertPoint(block);
      handToJoin(value);
    }
    completeFunction(f, optimisationLevel);
    if (!join) {
      // Both arms ended their paths, so the conditional does too, and emitStatements skips the
      // statements after it.
      d.flags |= kClosed;
      d.current = nullptr;
      d.cachedPool = nullptr;
      return noValue();
    }
    setBuilderFunction(d, join, node->position);
    return {any_tag, loadField(d, FieldId::capture_returned, loadFrame(d), "conditional")};
  }
  for (auto& [value, block] : inlineEnds) {
    b.SetInsertPoint(block);
    b.CreateBr(meet);
  }
  b.SetInsertPoint(meet);
  // Two entries when both arms end in f, one when the other arm closed.
  llvm::PHINode* result = b.CreatePHI(types_.protean_, static_cast<unsigned>(inlineEnds.size()), "conditional");
  for (auto& [value, block] : inlineEnds) result->addIncoming(value, block);
  return {any_tag, result};
}

// In a method body, returns and yieldhomes set context flags so that a call in value position
// leaves by itself. In a block, and for a plain yield, the value is computed first and then passed
// on. Only a yield with a resume piece gives the surrounding expression a value.
value_info_t vessa9_emitter::buildReturn(fbd& d, expr::return_t* node) {
  if (d.flags & kHandlerBody) {
    error("A handler may not return or yield", node->position);
    return voidValue(d);
  }
  uint32_t kind = node->flags & (expr::return_t::kReturnHome | expr::return_t::kYield | expr::return_t::kYieldHome);
  bool yield = kind == expr::return_t::kYield;
  if (!(d.flags & kCaptureBody) && !yield) {
    // A call returns itself, after the frame is popped, except method_name,
    // which would find the caller's caller then: its answer comes back to
    // this frame and is returned from here.
    if (readsCallersFrame(node->value)) {
      d.flags &= ~kCallContextBits;
    } else if (kind == expr::return_t::kYieldHome) {
      d.flags |= kYieldHomeContext;
    } else {
      d.flags |= kReturnContext | (kind == expr::return_t::kReturnHome ? uint32_t{kReturnHome} : 0u);
    }
    value_info_t v = node->value ? buildExpr(d, node->value) : voidValue(d);
    d.flags &= ~kCallContextBits;
    // A value that was a call returned itself; a yieldhome in a method body
    // returns its value like a return.
    if (d.current && !(d.flags & kClosed)) {
      if (!v.type) v = voidValue(d);
      writeCallContinuation(d, node->position, v);
      closeCurrent(d);
    }
    return noValue();
  }

  // Taken before the value is built, then cleared: a yield nested in that value is not the last
  // statement and needs its own resume piece.
  bool final = d.flags & kFinalStatement;
  d.flags &= ~kFinalStatement;
  value_info_t v = node->value ? buildExpr(d, node->value) : voidValue(d);
  if (!d.current) return noValue();
  if (!v.type) v = voidValue(d);
  uint32_t mode = kind == expr::return_t::kYield       ? capture_return_yield
                  : kind == expr::return_t::kYieldHome ? capture_return_yieldhome
                  : kind == expr::return_t::kReturnHome ? capture_return_returnhome
                                                         : capture_return_return;
  llvm::Function* resume = nullptr;
  // Resets the block to begin at its start when next entered. A yield that is the last statement
  // has nothing to resume, so it comes here too.
  if (kind == expr::return_t::kReturn || final) {
    llvm::Value* frame = loadFrame(d);
    storeField(d, FieldId::capture_entry, frame, loadField(d, FieldId::capture_restart, frame));
  } else if (yield || kind == expr::return_t::kYieldHome) {
    resume = makeSubFunction(d, ".y");
  }
  llvm::IRBuilder<>& b = *d.builder;
  if (mode == capture_return_return && !resume) {
    // A block without a home returns straight to its caller, the next frame
    // of the chain, so no handler lies between; prim_capture_return takes
    // every other return.
    llvm::LLVMContext& c = module_->getContext();
    llvm::Value* frame = loadFrame(d);
    llvm::Value* home = loadField(d, FieldId::capture_home, frame, "home");
    llvm::Value* caller = loadField(d, FieldId::capture_continuation, frame, "caller");
    llvm::BasicBlock* direct = llvm::BasicBlock::Create(c, "returnDirect", d.current);
    llvm::BasicBlock* general = llvm::BasicBlock::Create(c, "returnGeneral", d.current);
    b.CreateCondBr(b.CreateAnd(b.CreateIsNull(home), b.CreateIsNotNull(caller)), direct, general);
    b.SetInsertPoint(direct);
    storeField(d, FieldId::vessa_thread_current, getPoolLoad(d), caller);
    storeField(d, FieldId::capture_returned, caller, v.value);
    emitTailContinue(d, loadField(d, FieldId::capture_entry, caller));
    b.SetInsertPoint(general);
  }
  llvm::Value* next = b.CreateCall(
      types_.prim_capture_return_,
      {getPool(d), v.value, b.getInt32(mode),
       resume ? static_cast<llvm::Value*>(resume) : llvm::ConstantPointerNull::get(b.getPtrTy())});
  emitTailContinue(d, next);
  closeCurrent(d);
  if (!resume) return noValue();
  setBuilderFunction(d, resume, node->position);
  // Writing goes on in the resume piece; a kClosed left set would make emitStatements drop the
  // statements after the yield.
  d.flags &= ~kClosed;
  return emitYieldResumeValue(d, "continueOn_buildReturn", true);
}

// True means control can run off the end, as it does for an empty list in an open piece, so the
// caller must still write a return.
bool vessa9_emitter::emitStatements(fbd& d, expr::expressionlist_t* list, bool lastIsFinal, bool mayPart) {
  size_t count = list->expressions.size();
  for (size_t i = 0; i < count; ++i) {
    expr::expression_t* statement = list->expressions[i];
    if (!d.current) return false;
    // size() counts basic blocks. Parting needs a frame to store the next entry in, hence the
    // kFrameless test.
    if (mayPart && i > 0 && !(d.flags & kFrameless) && !held_.count(d.current) && d.current->size() > kPieceBlocks)
      continueInNewPiece(d, statement ? statement->position : list->position);
    if (statement) callDbgStopPoint(d, statement->position, 0xA000);
    d.flags &= ~kClosed;
    if (lastIsFinal && i + 1 == count &&
        (dynamic_cast<expr::invoke_t*>(statement) || dynamic_cast<expr::return_t*>(statement)))
      d.flags |= kFinalStatement;
    buildExpr(d, statement);
    d.flags &= ~kFinalStatement;
    if (d.flags & kClosed) return false;
  }
  return d.current && !(d.flags & kClosed);
}

// The old piece needs its closing jump before it is completed. LLVM values do not carry over to
// the new function, so the cut falls between statements.
void vessa9_emitter::continueInNewPiece(fbd& d, const Position& position) {
  llvm::Function* piece = makeSubFunction(d, ".");
  storeField(d, FieldId::capture_entry, loadFrame(d), piece);
  emitTailContinue(d, piece);
  completeFunction(d.current, optimisationLevel);
  setBuilderFunction(d, piece, position);
}

void vessa9_emitter::emitExpressionListBody(fbd& d, expr::expressionlist_t* list) {
  if (!emitStatements(d, list, true, true)) return;
  value_info_t v = voidValue(d);
  if (debugFlag) {
    // The void result sits in the frame during the stop and is read back afterwards, so the
    // field's content at that point is what gets returned.
    storeField(d, FieldId::capture_returned, loadFrame(d), v.value);
    callDbgStopPoint(d, list->position, 0x1000);
    v = {any_tag, loadField(d, FieldId::capture_returned, loadFrame(d))};
  }
  writeCallContinuation(d, list->position, v);
}
