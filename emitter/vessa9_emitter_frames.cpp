// A method's frame at its entry and its end: one of the last two frames its
// thread kept, when it has this method's shape, is taken back inline, and an
// ended frame is kept inline while the thread has room; everything else asks
// the runtime.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include "emitter/vessa9_emitter.h"
#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_frame_layout.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

llvm::Value* vessa9_emitter::emitMethodFrame(fbd& d, uint32_t slots, uint32_t localCount) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  // The locals stay in the frame's own block even when code blocks of the
  // method share them: making a block marks every frame alive then as seen
  // (as any capture but a method's frame does), so a frame whose blocks were
  // made is never taken back, and one whose blocks never ran (they sit on a
  // road the call did not take) is recycled like any other.
  auto allocate = [&] {
    return b.CreateCall(
        types_.prim_alloc_capture_,
        {getPool(d), b.getInt32(slots), b.getInt32(localCount), b.getInt32(0), b.getInt32(capture_kind_method)},
        "new_continuation");
  };
  // Blocks too large to recycle are the runtime's to make.
  uint32_t size = frame_layout::frameBytes(slots, localCount);
  if (!frame_layout::recyclable(size)) return allocate();
  d.ownFrame = {size, localCount};

  // The spare on top of the thread's list, or the one below it, as the
  // runtime's own revival takes them when they have this shape: same block
  // size, locals where this shape puts them. Looking two deep lets a method
  // that calls another of a different shape, once a round, take its own
  // inline too; the top then moves into the place of the one taken.
  llvm::Value* thread = getPoolLoad(d);
  llvm::BasicBlock* check = llvm::BasicBlock::Create(c, "spareCheck", d.current);
  llvm::BasicBlock* below = llvm::BasicBlock::Create(c, "spareBelow", d.current);
  llvm::BasicBlock* checkBelow = llvm::BasicBlock::Create(c, "spareCheckBelow", d.current);
  llvm::BasicBlock* moveTop = llvm::BasicBlock::Create(c, "spareMoveTop", d.current);
  llvm::BasicBlock* take = llvm::BasicBlock::Create(c, "spareTake", d.current);
  llvm::BasicBlock* fresh = llvm::BasicBlock::Create(c, "frameFresh", d.current);
  llvm::BasicBlock* ready = llvm::BasicBlock::Create(c, "frameReady", d.current);
  llvm::Value* count = loadField(d, FieldId::vessa_thread_spare_count, thread, "spares");
  b.CreateCondBr(b.CreateICmpEQ(count, b.getInt32(0)), fresh, check);

  auto innerLocalsOf = [&](llvm::Value* frame) -> llvm::Value* {
    return localCount ? b.CreateConstInBoundsGEP1_32(b.getInt8Ty(), frame,
                                                     frame_layout::innerLocalsOffset(size, localCount), "innerLocals")
                      : llvm::ConstantPointerNull::get(b.getPtrTy());
  };
  auto fitsShape = [&](llvm::Value* entry, llvm::Value* frame) {
    llvm::Value* fits = b.CreateICmpEQ(loadField(d, FieldId::spare_frame_size, entry), b.getInt32(size));
    return b.CreateAnd(fits, b.CreateICmpEQ(loadField(d, FieldId::capture_locals, frame), innerLocalsOf(frame)));
  };
  b.SetInsertPoint(check);
  llvm::Value* topIndex = b.CreateSub(count, b.getInt32(1));
  llvm::Value* top =
      b.CreateInBoundsGEP(types_.record(RecordId::spare_frame),
                          fieldAddress(d, FieldId::vessa_thread_spare_frames, thread), b.CreateZExt(topIndex, b.getInt64Ty()));
  llvm::Value* topSpare = loadField(d, FieldId::spare_frame_frame, top, "spare");
  b.CreateCondBr(fitsShape(top, topSpare), take, below);

  b.SetInsertPoint(below);
  b.CreateCondBr(b.CreateICmpEQ(topIndex, b.getInt32(0)), fresh, checkBelow);
  b.SetInsertPoint(checkBelow);
  llvm::Value* under = b.CreateConstInBoundsGEP1_32(types_.record(RecordId::spare_frame), top, static_cast<unsigned>(-1));
  llvm::Value* underSpare = loadField(d, FieldId::spare_frame_frame, under, "spareBelow");
  b.CreateCondBr(fitsShape(under, underSpare), moveTop, fresh);
  b.SetInsertPoint(moveTop);
  llvm::Type* entry = types_.record(RecordId::spare_frame);
  const llvm::DataLayout& layout = module_->getDataLayout();
  b.CreateMemCpy(under, layout.getABITypeAlign(entry), top, layout.getABITypeAlign(entry),
                 layout.getTypeAllocSize(entry));
  b.CreateBr(take);

  b.SetInsertPoint(take);
  llvm::PHINode* spare = b.CreatePHI(b.getPtrTy(), 2, "spareTaken");
  spare->addIncoming(topSpare, check);
  spare->addIncoming(underSpare, moveTop);
  llvm::Value* locals = innerLocalsOf(spare);

  // The record as a fresh frame has it (see prim_alloc_capture), writing
  // only what the frame's last method may have changed: the block's layout
  // (stack base, the inner locals' array and its end) is this shape's, and
  // the fields that every entry sets follow below. The method, its ending
  // unseen, never gave it a home nor a restart point; they are cleared all
  // the same, being cheap beside a wrong one.
  storeField(d, FieldId::vessa_thread_spare_count, thread, topIndex);
  llvm::Constant* none = llvm::ConstantPointerNull::get(b.getPtrTy());
  storeField(d, FieldId::capture_entry, spare, none);
  storeField(d, FieldId::capture_restart, spare, none);
  storeField(d, FieldId::capture_home, spare, none);
  storeField(d, FieldId::capture_returned, spare, b.getInt64(0));
  if (localCount) {
    llvm::Value* voidWord = loadPrototype(d, void_tag);
    llvm::Value* first = fieldAddress(d, FieldId::staticarray_slots, locals);
    for (uint32_t k = 0; k < localCount; ++k)
      storeValue(d, voidWord, b.CreateConstInBoundsGEP1_32(types_.protean_, first, k));
  }
  if (slots)
    storeField(d, FieldId::capture_stack_top, spare,
               b.CreateConstInBoundsGEP1_32(b.getInt8Ty(), spare, sizeof(capture), "stack"));
  storeField(d, FieldId::capture_flags, spare, b.getInt8(capture_flag_recyclable));
  storeField(d, FieldId::capture_autocollect_local, spare, b.getInt8(0));
  storeField(d, FieldId::capture_escape_mark, spare, loadField(d, FieldId::vessa_thread_frame_escapes, thread));
  // The caller's position, for failures raised before the first statement;
  // none without a caller.
  llvm::Value* caller = loadField(d, FieldId::vessa_thread_current, thread, "caller");
  llvm::BasicBlock* position = llvm::BasicBlock::Create(c, "callerPosition", d.current);
  llvm::BasicBlock* noPosition = llvm::BasicBlock::Create(c, "noCallerPosition", d.current);
  b.CreateCondBr(b.CreateIsNull(caller), noPosition, position);
  b.SetInsertPoint(position);
  storeField(d, FieldId::capture_source_file, spare, loadField(d, FieldId::capture_source_file, caller));
  // The line and the column sit side by side, so one word copies both.
  static_assert(offsetof(capture, column) == offsetof(capture, line) + sizeof(capture::line));
  b.CreateStore(b.CreateLoad(b.getInt32Ty(), fieldAddress(d, FieldId::capture_line, caller), "callerLine"),
                fieldAddress(d, FieldId::capture_line, spare));
  b.CreateBr(ready);
  b.SetInsertPoint(noPosition);
  storeField(d, FieldId::capture_source_file, spare, none);
  storeField(d, FieldId::capture_line, spare, b.getInt16(0));
  storeField(d, FieldId::capture_column, spare, b.getInt16(0));
  b.CreateBr(ready);

  b.SetInsertPoint(fresh);
  llvm::Value* made = allocate();
  b.CreateBr(ready);

  b.SetInsertPoint(ready);
  llvm::PHINode* frame = b.CreatePHI(b.getPtrTy(), 3, "new_continuation");
  frame->addIncoming(spare, noPosition);
  frame->addIncoming(spare, position);
  frame->addIncoming(made, fresh);
  return frame;
}

void vessa9_emitter::emitFrameEnd(fbd& d, llvm::Value* frame) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  auto handBack = [&] { b.CreateCall(types_.prim_cache_capture_, {getPool(d), frame}); };
  uint32_t size = d.ownFrame.size;
  if (!size) return handBack();

  // Dead when it is still recyclable and nothing has seen it since it was
  // made; kept when there is room and its locals are still its own.
  llvm::Value* thread = getPoolLoad(d);
  llvm::BasicBlock* room = llvm::BasicBlock::Create(c, "spareRoom", d.current);
  llvm::BasicBlock* keep = llvm::BasicBlock::Create(c, "spareKeep", d.current);
  llvm::BasicBlock* other = llvm::BasicBlock::Create(c, "frameHandBack", d.current);
  llvm::BasicBlock* done = llvm::BasicBlock::Create(c, "frameEnded", d.current);
  llvm::Value* recyclable =
      b.CreateICmpNE(b.CreateAnd(loadField(d, FieldId::capture_flags, frame), b.getInt8(capture_flag_recyclable)),
                     b.getInt8(0));
  llvm::Value* unseen = b.CreateICmpEQ(loadField(d, FieldId::capture_escape_mark, frame),
                                       loadField(d, FieldId::vessa_thread_frame_escapes, thread));
  b.CreateCondBr(b.CreateAnd(recyclable, unseen), room, done);

  b.SetInsertPoint(room);
  llvm::Value* count = loadField(d, FieldId::vessa_thread_spare_count, thread, "spares");
  llvm::Value* fits = b.CreateICmpULT(count, loadField(d, FieldId::vessa_thread_spare_capacity, thread));
  llvm::Value* locals =
      d.ownFrame.localCount
          ? b.CreateConstInBoundsGEP1_32(b.getInt8Ty(), frame,
                                         frame_layout::innerLocalsOffset(size, d.ownFrame.localCount))
          : llvm::ConstantPointerNull::get(b.getPtrTy());
  fits = b.CreateAnd(fits, b.CreateICmpEQ(loadField(d, FieldId::capture_locals, frame), locals));
  b.CreateCondBr(fits, keep, other);

  b.SetInsertPoint(keep);
  llvm::Value* entry =
      b.CreateInBoundsGEP(types_.record(RecordId::spare_frame),
                          fieldAddress(d, FieldId::vessa_thread_spare_frames, thread), b.CreateZExt(count, b.getInt64Ty()));
  storeField(d, FieldId::spare_frame_frame, entry, frame);
  storeField(d, FieldId::spare_frame_size, entry, b.getInt32(size));
  storeField(d, FieldId::vessa_thread_spare_count, thread, b.CreateAdd(count, b.getInt32(1)));
  b.CreateBr(done);

  b.SetInsertPoint(other);
  handBack();
  b.CreateBr(done);

  b.SetInsertPoint(done);
}
