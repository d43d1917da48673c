// The invocation protocol of generated code: the pending call written into
// the thread, and the continued, final, return and yield completions.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include "emitter/vessa9_emitter.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

// Emits the code by which a generated function hands a call to a dispatcher and gives up control.
// The prepare methods write self, given block, call tag and dispatch type into the thread and
// answer the dispatcher to call, loaded with acquire order. The complete methods then set the
// frame's entry to the place where it is to resume, and leave by a tail transfer. Arguments travel
// in the thread's dispatchParams array, filled from the frame's value stack; an answer travels in
// the returned field of the frame that continues. The shortcut methods deliver a value already at
// hand through the same fields, with no dispatcher involved.
llvm::Value* vessa9_emitter::acquire(llvm::LoadInst* load) {
  load->setAtomic(llvm::AtomicOrdering::Acquire);
  load->setAlignment(llvm::Align(8));
  return load;
}

// Moves the top n values of the frame's stack into the array, the thread's dispatchParams when
// none is given. A value passed as last is the nth argument and was not pushed: with n = 3 it goes
// to slot 2, the two stacked values go to slots 0 and 1, and stack_top falls by two.
void vessa9_emitter::emitMoveStackToDispatchParams(fbd& d, int32_t n, llvm::Value* array, llvm::Value* last) {
  llvm::IRBuilder<>& b = *d.builder;
  if (!array) array = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
  llvm::Value* begin = loadField(d, FieldId::staticarray_begin, array);
  if (n == 0) {
    // Without arguments the array must still be emptied, or the callee would see those of an
    // earlier call.
    storeField(d, FieldId::staticarray_end, array, begin);
    return;
  }
  llvm::Value* end = b.CreateConstInBoundsGEP1_32(types_.protean_, begin, static_cast<unsigned>(n));
  // The check comes before the new end is stored and before a slot is written.
  emitCapacityCheck(d, end, loadField(d, FieldId::staticarray_limit, array), "the dispatch parameters");
  storeField(d, FieldId::staticarray_end, array, end);
  const int32_t stacked = last ? n - 1 : n;
  if (last) storeValue(d, last, b.CreateConstInBoundsGEP1_32(types_.protean_, begin, static_cast<unsigned>(stacked)));
  if (stacked == 0) return;
  llvm::Value* frame = loadFrame(d);
  llvm::Value* top = loadField(d, FieldId::capture_stack_top, frame, "stack_top");
  // stack_top points one past the top value, so the deepest of the moved values lies at top -
  // stacked.
  llvm::Value* first = b.CreateGEP(types_.protean_, top, b.getInt64(-stacked));
  // This loop runs while emitting: the generated code gets one load and one store per value, with
  // no loop of its own.
  for (int32_t i = stacked - 1; i >= 0; --i) {
    llvm::Value* v = loadValue(d, b.CreateConstInBoundsGEP1_32(types_.protean_, first, i));
    storeValue(d, v, b.CreateConstInBoundsGEP1_32(types_.protean_, begin, i));
  }
  storeField(d, FieldId::capture_stack_top, frame, first);
}

// Fills dispatchParams with first in slot 0 and the stacked values after it in the order they were
// pushed: a count of 2 gives first, bottom[0], bottom[1]. A negative count means the number is
// known only at run time: the arguments then sit in one array on top of the stack, which is popped
// and appended value by value.
void vessa9_emitter::emitValueAndMoveStackToDispatch(fbd& d, llvm::Value* thread, int32_t count, llvm::Value* first) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* array = loadField(d, FieldId::vessa_thread_dispatch_params, thread, "dispatchParams");
  storeField(d, FieldId::staticarray_end, array, loadField(d, FieldId::staticarray_begin, array));
  emitStaticArrayAppend(d, array, first);
  if (count >= 0) {
    llvm::Value* frame = loadFrame(d);
    llvm::Value* top = loadField(d, FieldId::capture_stack_top, frame, "stack_top");
    llvm::Value* bottom = b.CreateGEP(types_.protean_, top, b.getInt64(-count));
    for (int32_t i = 0; i < count; ++i)
      emitStaticArrayAppend(d, array, loadValue(d, b.CreateConstInBoundsGEP1_32(types_.protean_, bottom, i)));
    storeField(d, FieldId::capture_stack_top, frame, bottom);
    return;
  }
  emitAppendEach(d, getProteanPtr(d, emitStackPop(d)), array);
}

// Frameless code has no frame to keep its type in and reads the thread's field, which the next
// prepared call overwrites; so it must be read before that store.
llvm::Value* vessa9_emitter::currentDispatchType(fbd& d, llvm::Value* thread) {
  if (d.flags & kFrameless) return loadField(d, FieldId::vessa_thread_dispatch_type, thread);
  return loadField(d, FieldId::capture_dispatch_type, loadFrame(d));
}

// A body or an unbound method runs under no type, so there is no parent to
// read: its inherited call goes where the same call through self goes.
llvm::Value* vessa9_emitter::inheritedDispatchType(fbd& d, llvm::Value* methodType, llvm::Value* self) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Function* f = b.GetInsertBlock()->getParent();
  llvm::BasicBlock* member = llvm::BasicBlock::Create(b.getContext(), "inheritedOfMember", f);
  llvm::BasicBlock* typeless = llvm::BasicBlock::Create(b.getContext(), "inheritedOfNoType", f);
  b.CreateCondBr(b.CreateIsNull(methodType), typeless, member);
  b.SetInsertPoint(member);
  llvm::Value* parent = loadField(d, FieldId::type_parent, methodType, "parentType");
  // Taken after the load rather than assumed to be member, since the join needs the block in which
  // the emission really ended.
  llvm::BasicBlock* memberEnd = b.GetInsertBlock();
  b.SetInsertPoint(typeless);
  llvm::Value* own = emitGetTypePtr(d, self);
  return joinTwo(d, parent, memberEnd, own, b.GetInsertBlock(), "inheritedType");
}

llvm::Value* vessa9_emitter::currentSelf(fbd& d) {
  if (d.flags & kFrameless) return loadField(d, FieldId::vessa_thread_self, getPoolLoad(d), "self");
  return loadField(d, FieldId::capture_self, loadFrame(d), "self");
}

llvm::Value* vessa9_emitter::currentGivenBlock(fbd& d) {
  if (d.flags & kFrameless) return loadField(d, FieldId::vessa_thread_given_block, getPoolLoad(d), "givenBlock");
  return loadField(d, FieldId::capture_given_block, loadFrame(d), "givenBlock");
}

// Prepares a call that has no receiver: self is void, the dispatch type is null and the dispatcher
// comes from the tag itself. A frameless callee that reads this null back takes the typeless path
// of inheritedDispatchType.
llvm::Value* vessa9_emitter::prepareUnboundInvokeFinal(fbd& d, const Position& at, tag* name, llvm::Value* thread,
                                                       llvm::Value* givenBlock) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* voidWord = loadPrototype(d, void_tag);
  storeField(d, FieldId::vessa_thread_self, thread, voidWord);
  storeField(d, FieldId::vessa_thread_dispatch_type, thread, llvm::ConstantPointerNull::get(b.getPtrTy()));
  // Void is stored when no block is given, so that the block of an earlier call does not stay in
  // the thread.
  storeField(d, FieldId::vessa_thread_given_block, thread, givenBlock ? givenBlock : voidWord);
  llvm::Value* nameTag = loadTag(d, name);
  storeField(d, FieldId::vessa_thread_call_tag, thread, nameTag);
  addCallDebugInfo(d, at);
  return acquire(b.CreateLoad(b.getPtrTy(), fieldAddress(d, FieldId::tag_unbound_dispatcher, nameTag), "dispatcher"));
}

llvm::Value* vessa9_emitter::prepareTargetInvokeFinal(fbd& d, const Position& at, tag* name, llvm::Value* thread,
                                                      llvm::Value* self, llvm::Value* givenBlock, bool inherited) {
  llvm::IRBuilder<>& b = *d.builder;
  // Must precede the store of the new dispatch type below, which in frameless code goes to the
  // very field read here.
  llvm::Value* methodType = currentDispatchType(d, thread);
  storeField(d, FieldId::vessa_thread_caller_dispatch_type, thread, methodType);
  storeField(d, FieldId::vessa_thread_self, thread, self);
  storeField(d, FieldId::vessa_thread_given_block, thread, givenBlock ? givenBlock : loadPrototype(d, void_tag));
  storeField(d, FieldId::vessa_thread_call_tag, thread, loadTag(d, name));
  // An inherited call starts from the parent of the running method's type, not of self's. With C
  // under B under A, a method of B running on a C goes on to A; starting from the parent of C
  // would find B again.
  llvm::Value* dispatchType = inherited ? inheritedDispatchType(d, methodType, self) : emitGetTypePtr(d, self);
  storeField(d, FieldId::vessa_thread_dispatch_type, thread, dispatchType);
  addCallDebugInfo(d, at);
  return acquire(b.CreateLoad(b.getPtrTy(), fieldAddress(d, FieldId::type_dispatcher, dispatchType), "dispatcher"));
}

value_info_t vessa9_emitter::completeContinuedInvoke(fbd& d, expr::invoke_t* call, llvm::Value* dispatcher,
                                                     llvm::Function* piece) {
  // Stored before the call, as the frame is resumed through this entry once the callee has
  // answered.
  storeField(d, FieldId::capture_entry, loadFrame(d), piece);
  // The continuation the dispatcher answers runs at once, without a trip
  // through the trampoline.
  emitTailContinue(d, emitCallContinuation(d, dispatcher));
  completeFunction(d.current, optimisationLevel);
  // Emission moves on to the piece. Values computed in the finished function cannot be used there,
  // so the frame is loaded anew.
  setBuilderFunction(d, piece, call ? call->position : Position());
  return {any_tag, loadField(d, FieldId::capture_returned, loadFrame(d), "returned")};
}

llvm::Value* vessa9_emitter::endOfFunctionEntry(fbd& d) {
  return (d.flags & kCaptureBody) ? types_.prim_end_of_function_ : types_.prim_end_of_function_cache_;
}

// Leaves the frame current, so the callee answers into it and the end entry runs next. Frameless
// code must not touch the entry, because the thread's current frame is not its own. The empty
// result tells that no value follows here.
value_info_t vessa9_emitter::completeFinalInvoke(fbd& d, expr::invoke_t*, llvm::Value* dispatcher) {
  if (!(d.flags & kFrameless)) storeField(d, FieldId::capture_entry, loadFrame(d), endOfFunctionEntry(d));
  emitTailContinue(d, emitCallTail(d, dispatcher));
  closeCurrent(d);
  return {nullptr, nullptr};
}

value_info_t vessa9_emitter::completeReturnInvoke(fbd& d, expr::invoke_t*, llvm::Value* dispatcher) {
  // The frame is popped before the call, so the callee returns straight
  // into the caller.
  popToReturnTarget(d);
  // The dispatcher and the thread's call fields have to be ready before the pop, which ends a
  // method's frame.
  emitTailContinue(d, emitCallTail(d, dispatcher));
  closeCurrent(d);
  return {nullptr, nullptr};
}

value_info_t vessa9_emitter::completeYieldInvoke(fbd& d, expr::invoke_t* call, llvm::Value* dispatcher, bool final,
                                                 llvm::Function* piece) {
  llvm::Value* frame = loadFrame(d);
  if ((d.flags & kCaptureBody) && final) {
    // A block that yields as its last act has nothing to resume, so its entry goes back to the
    // restart point and the next entry begins the body anew.
    storeField(d, FieldId::capture_entry, frame, loadField(d, FieldId::capture_restart, frame));
    storeField(d, FieldId::vessa_thread_current, getPoolLoad(d), loadField(d, FieldId::capture_continuation, frame));
    emitTailContinue(d, emitCallTail(d, dispatcher));
    closeCurrent(d);
    // Nothing emitted on this path refers to the piece, so it leaves the module.
    if (piece) piece->eraseFromParent();
    return {nullptr, nullptr};
  }
  if (!piece) piece = makeSubFunction(d, ".");
  storeField(d, FieldId::capture_entry, frame, piece);
  // From here on the callee answers to the continuation, while this frame waits with its entry set
  // to the piece.
  storeField(d, FieldId::vessa_thread_current, getPoolLoad(d), loadField(d, FieldId::capture_continuation, frame));
  emitTailContinue(d, emitCallTail(d, dispatcher));
  completeFunction(d.current, optimisationLevel);
  setBuilderFunction(d, piece, call ? call->position : Position());
  return emitYieldResumeValue(d, "continueOn_yieldInvoke", false);
}

// The value of a yield once the frame is resumed: a copy of the arguments it was resumed with, or
// void when there were none. A copy is needed because the thread's array is refilled by later
// calls.
value_info_t vessa9_emitter::emitYieldResumeValue(fbd& d, const char* joinName, bool copyArray) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Function* f = d.current;
  llvm::Value* array = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
  llvm::BasicBlock* withParams = llvm::BasicBlock::Create(c, "yield_params", f);
  llvm::BasicBlock* without = llvm::BasicBlock::Create(c, "yield_noparams", f);
  b.CreateCondBr(b.CreateICmpUGT(emitStaticArraySize(d, array), b.getInt32(0)), withParams, without);
  b.SetInsertPoint(withParams);
  llvm::Value* copied = copyArray ? makeProteanPtr(d, emitCopyStaticArray(d, array)).value
                                  : emitAsCopy(d, makeProteanPtr(d, array).value);
  llvm::BasicBlock* withEnd = b.GetInsertBlock();
  b.SetInsertPoint(without);
  llvm::Value* voidWord = loadPrototype(d, void_tag);
  return {any_tag, joinTwo(d, copied, withEnd, voidWord, without, joinName)};
}

// Resumes inside the same function instead of a new piece, so that the answer can be joined with a
// value computed inline. The callback answer has to leave the builder in the resumed block, which
// the join names as its predecessor.
value_info_t vessa9_emitter::completeResumedInvoke(fbd& d, llvm::Value* dispatcher, llvm::BasicBlock* inlineEnd,
                                                   llvm::Value* inlineValue,
                                                   const std::function<llvm::Value*(llvm::Value*)>& answer) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Function* entry = nullptr;
  llvm::BasicBlock* resumed = makeResumePoint(d, entry);
  storeField(d, FieldId::capture_entry, loadFrame(d), entry);
  emitTailContinue(d, emitCallContinuation(d, dispatcher));

  b.SetInsertPoint(resumed);
  llvm::Value* returned = loadField(d, FieldId::capture_returned, loadFrame(d), "returned");
  if (answer) returned = answer(returned);
  return {any_tag, joinTwo(d, inlineValue, inlineEnd, returned, resumed, "resumeJoin")};
}

// Acts as if a call had answered v at once. Unlike completeContinuedInvoke it neither finishes the
// function nor moves the builder to the piece.
void vessa9_emitter::completeContinuedInvokeShortcut(fbd& d, llvm::Value* v, llvm::Function* piece) {
  llvm::Value* frame = loadFrame(d);
  storeField(d, FieldId::capture_returned, frame, v);
  // The piece's entry must hold when it calls out and returns here.
  storeField(d, FieldId::capture_entry, frame, piece);
  emitTailContinue(d, piece);
}

llvm::Value* vessa9_emitter::popToReturnTarget(fbd& d) {
  llvm::Value* frame = loadFrame(d);
  // Frameless code runs with its caller's frame current, which is already the target.
  if (d.flags & kFrameless) return frame;
  if (d.flags & kCaptureBody) storeField(d, FieldId::capture_entry, frame, loadField(d, FieldId::capture_restart, frame));
  // Read before the frame is ended below.
  llvm::Value* target = loadField(d, FieldId::capture_continuation, frame);
  storeField(d, FieldId::vessa_thread_current, getPoolLoad(d), target);
  // A method's frame ends here: nothing of it is read after this point.
  if (!(d.flags & kCaptureBody)) emitFrameEnd(d, frame);
  return target;
}

void vessa9_emitter::completeReturnInvokeShortcut(fbd& d, llvm::Value* v) {
  llvm::Value* target = popToReturnTarget(d);
  storeField(d, FieldId::capture_returned, target, v);
  emitTailContinue(d, loadField(d, FieldId::capture_entry, target));
}

void vessa9_emitter::completeYieldInvokeShortcut(fbd& d, llvm::Value* v, bool final, llvm::Function* piece) {
  llvm::Value* frame = loadFrame(d);
  // Outside the final yield of a capture body the piece is stored as it is, so the caller must
  // supply one; completeYieldInvoke makes its own.
  llvm::Value* entry = ((d.flags & kCaptureBody) && final) ? loadField(d, FieldId::capture_restart, frame)
                                                           : static_cast<llvm::Value*>(piece);
  storeField(d, FieldId::capture_entry, frame, entry);
  llvm::Value* target = loadField(d, FieldId::capture_continuation, frame);
  storeField(d, FieldId::vessa_thread_current, getPoolLoad(d), target);
  storeField(d, FieldId::capture_returned, target, v);
  emitTailContinue(d, loadField(d, FieldId::capture_entry, target));
}

value_info_t vessa9_emitter::writeCallContinuation(fbd& d, const Position&, value_info_t v) {
  llvm::Value* target = popToReturnTarget(d);
  // A handler body's value is dropped: returned keeps what the target already held.
  if (!(d.flags & kHandlerBody)) storeField(d, FieldId::capture_returned, target, v.value);
  emitTailContinue(d, loadField(d, FieldId::capture_entry, target));
  d.flags |= kClosed;
  return {nullptr, nullptr};
}
