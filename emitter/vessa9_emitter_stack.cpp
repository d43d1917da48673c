// The operand stack of a frame, its locals and staticarrays, as generated
// code reads and writes them.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>

#include "emitter/vessa9_emitter.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

// The end passed in is the address just after the slot about to be written. A checked build splits
// the current block and leaves the builder in capacityFits, so a caller must ask the builder for
// its block again afterwards. Other builds emit nothing.
void vessa9_emitter::emitCapacityCheck(fbd& d, llvm::Value* end, llvm::Value* limit, const char* what) {
#if defined(VESSA_CHECKED)
  // The storage walk and the runtime size these areas; passing their room is
  // a generator fault, so a checked build stops at the first one.
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Function* f = b.GetInsertBlock()->getParent();
  llvm::BasicBlock* overflow = llvm::BasicBlock::Create(c, "capacityFault", f);
  llvm::BasicBlock* fits = llvm::BasicBlock::Create(c, "capacityFits", f);
  // An end equal to the limit fits: with a limit of 0x1040, an end of 0x1040 goes on and one of
  // 0x1048 goes to the fault block.
  b.CreateCondBr(b.CreateICmpUGT(b.CreatePtrToInt(end, b.getInt64Ty()), b.CreatePtrToInt(limit, b.getInt64Ty())),
                 overflow, fits);
  b.SetInsertPoint(overflow);
  std::string text = std::string("vessa9: generated code passed the room of ") + what + "\n";
  b.CreateCall(types_.printf_, {b.CreateGlobalStringPtr(text, ".capacity", 0, module_)});
  // fflush with a null stream writes out all output streams; the trap ends the program without
  // doing so, and the message could be lost.
  llvm::FunctionCallee flush = module_->getOrInsertFunction("fflush", b.getInt32Ty(), b.getPtrTy());
  b.CreateCall(flush, {llvm::ConstantPointerNull::get(b.getPtrTy())});
  b.CreateCall(llvm::Intrinsic::getDeclaration(module_, llvm::Intrinsic::trap));
  b.CreateUnreachable();
  b.SetInsertPoint(fits);
#else
  (void)d;
  (void)end;
  (void)limit;
  (void)what;
#endif
}

// stack_top points at the first free slot, so the value is stored there and the top then moves up
// by one. A caller that already holds the frame passes it to save the load.
void vessa9_emitter::emitStackPush(fbd& d, llvm::Value* v, llvm::Value* frame) {
  llvm::IRBuilder<>& b = *d.builder;
  if (!frame) frame = loadFrame(d);
  llvm::Value* top = loadField(d, FieldId::capture_stack_top, frame, "stack_top");
  llvm::Value* next = b.CreateConstInBoundsGEP1_32(types_.protean_, top, 1);
#if defined(VESSA_CHECKED)
  // The slots end where the capture's allocation does.
  llvm::Value* size = b.CreateLoad(b.getInt32Ty(), frame);
  // The first 32-bit word of the frame is its size in bytes, so the frame's address plus that size
  // is the limit.
  emitCapacityCheck(d, next, b.CreateGEP(b.getInt8Ty(), frame, b.CreateZExt(size, b.getInt64Ty())), "the operand stack");
#endif
  storeValue(d, v, top);
  storeField(d, FieldId::capture_stack_top, frame, next);
}

// Lowers the top and then reads the slot it now points at. The word stays in memory, and nothing
// here tests for an empty stack, so each pop must be matched by an earlier push.
llvm::Value* vessa9_emitter::emitStackPop(fbd& d, llvm::Value* frame) {
  llvm::IRBuilder<>& b = *d.builder;
  if (!frame) frame = loadFrame(d);
  llvm::Value* top = loadField(d, FieldId::capture_stack_top, frame, "stack_top");
  // The index is a 32-bit word of all ones, which the address computation takes as signed: one
  // value back.
  llvm::Value* last = b.CreateConstInBoundsGEP1_32(types_.protean_, top, static_cast<unsigned>(-1));
  storeField(d, FieldId::capture_stack_top, frame, last);
  return loadValue(d, last, "popped");
}

// Since the top is the first free slot, k is negative for a pushed value: -1 reads the last one
// pushed, -2 the one below it. The stack is left as it was.
llvm::Value* vessa9_emitter::emitStackPeek(fbd& d, int32_t k) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* top = loadField(d, FieldId::capture_stack_top, loadFrame(d), "stack_top");
  return loadValue(d, b.CreateGEP(types_.protean_, top, b.getInt64(k)), "peeked");
}

// Answers the address of the slot, not its value, so that callers can load or store through it.
// The address comes from the locals array that the frame holds at this point.
llvm::Value* vessa9_emitter::emitLocalAccess(fbd& d, int32_t slot, llvm::Value* frame) {
  llvm::IRBuilder<>& b = *d.builder;
  if (!frame) frame = loadFrame(d);
  llvm::Value* locals = loadField(d, FieldId::capture_locals, frame);
  llvm::Value* begin = loadField(d, FieldId::staticarray_begin, locals, "locals");
  return b.CreateConstInBoundsGEP1_32(types_.protean_, begin, static_cast<unsigned>(slot), "local_access");
}

// The difference is counted in values, not bytes, and cut to 32 bits; no count is kept in the
// array itself.
llvm::Value* vessa9_emitter::emitStaticArraySize(fbd& d, llvm::Value* array) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* begin = loadField(d, FieldId::staticarray_begin, array);
  llvm::Value* end = loadField(d, FieldId::staticarray_end, array);
  return b.CreateTrunc(b.CreatePtrDiff(types_.protean_, end, begin), b.getInt32Ty(), "size");
}

// Gives an element's address with no bounds test; the index must be below the size for a read.
llvm::Value* vessa9_emitter::emitStaticArrayAccess(fbd& d, llvm::Value* array, llvm::Value* index) {
  llvm::Value* begin = loadField(d, FieldId::staticarray_begin, array);
  return d.builder->CreateGEP(types_.protean_, begin, index);
}

void vessa9_emitter::emitStaticArrayAppend(fbd& d, llvm::Value* array, llvm::Value* v) {
  // prim_staticarray_append's store, made in place.
  llvm::IRBuilder<>& b = *d.builder;
  // The end is both the slot to fill and, moved by one, the new end. Room must have been allocated
  // beforehand, because the array never grows here.
  llvm::Value* end = loadField(d, FieldId::staticarray_end, array);
  llvm::Value* next = b.CreateConstInBoundsGEP1_32(types_.protean_, end, 1);
  emitCapacityCheck(d, next, loadField(d, FieldId::staticarray_limit, array), "a staticarray");
  storeValue(d, v, end);
  storeField(d, FieldId::staticarray_end, array, next);
}

llvm::Value* vessa9_emitter::emitAllocStaticArray(fbd& d, llvm::Value* count) {
  return d.builder->CreateCall(types_.prim_alloc_staticarray_, {getPool(d), count});
}

void vessa9_emitter::emitCopyStaticArray(fbd& d, llvm::Value* source, llvm::Value* destination) {
  // An empty source still leaves the destination empty.
  storeField(d, FieldId::staticarray_end, destination, loadField(d, FieldId::staticarray_begin, destination));
  // The destination has just been emptied, so it must not be the same array as the source: the
  // size read from here on would be 0.
  emitAppendEach(d, source, destination);
}

void vessa9_emitter::emitAppendEach(fbd& d, llvm::Value* source, llvm::Value* destination) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Function* f = b.GetInsertBlock()->getParent();
  llvm::Value* n = emitStaticArraySize(d, source);
  llvm::BasicBlock* before = b.GetInsertBlock();
  llvm::BasicBlock* body = llvm::BasicBlock::Create(c, "copyBody", f);
  llvm::BasicBlock* done = llvm::BasicBlock::Create(c, "copyDone", f);
  // The loop tests at its bottom, so an empty source must be kept out of it here. With n = 2 the
  // body runs for index 0, goes round because 1 < 2, and leaves when next is 2.
  b.CreateCondBr(b.CreateICmpUGT(n, b.getInt32(0)), body, done);
  b.SetInsertPoint(body);
  llvm::PHINode* index = b.CreatePHI(b.getInt32Ty(), 2, "index");
  index->addIncoming(b.getInt32(0), before);
  emitStaticArrayAppend(d, destination, loadValue(d, emitStaticArrayAccess(d, source, index)));
  llvm::Value* next = b.CreateAdd(index, b.getInt32(1));
  // The append may have split the body in a checked build, so the edge back comes from the
  // builder's present block, not from copyBody.
  index->addIncoming(next, b.GetInsertBlock());
  b.CreateCondBr(b.CreateICmpULT(next, n), body, done);
  b.SetInsertPoint(done);
}

// Allocates for exactly the source's size and appends without first resetting the end, so it
// relies on the new array coming back empty.
llvm::Value* vessa9_emitter::emitCopyStaticArray(fbd& d, llvm::Value* source) {
  llvm::Value* destination = emitAllocStaticArray(d, emitStaticArraySize(d, source));
  emitAppendEach(d, source, destination);
  return destination;
}

llvm::Value* vessa9_emitter::emitAsCopy(fbd& d, tag* t) {
  return d.builder->CreateCall(types_.prim_ascopy_name_, {getPool(d), loadTag(d, t)});
}

llvm::Value* vessa9_emitter::emitAsCopy(fbd& d, llvm::Value* v) {
  return d.builder->CreateCall(types_.prim_ascopy_, {getPool(d), v});
}
