// Resume points: a block in the middle of a generated function that a call
// made from the function returns to, so that the function goes on with the
// call's value where an inline path goes on with its own, in one piece; a
// stop point's debugger resumes the same way.
//
// The call's continuation is a small entry of the point's own, which marks
// the frame's entry with the point's mark (the entry's address plus one,
// which no continuation has) and enters the function again; the function's
// first instructions find the mark in the current frame, put the entry back
// and go to the point. A mark lives only from that entry to that test, so a
// function entered any other way (a method head whose current frame is its
// caller's, a loop's body going round again, a restart) never finds one.
#include <llvm/IR/Constants.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>

#include "emitter/vessa9_emitter.h"

namespace {

llvm::Constant* markOf(llvm::Function* entry) {
  return llvm::ConstantExpr::getInBoundsGetElementPtr(
      llvm::Type::getInt8Ty(entry->getContext()), entry,
      llvm::ConstantInt::get(llvm::Type::getInt64Ty(entry->getContext()), 1));
}

}  // namespace

llvm::BasicBlock* vessa9_emitter::functionBody(fbd& d) {
  resume_points& points = resumes_[d.current];
  if (!points.body) {
    auto* thread = llvm::cast<llvm::Instruction>(d.cachedPool);
    points.body = thread->getParent()->splitBasicBlock(thread->getNextNode(), "body");
  }
  return points.body;
}

llvm::BasicBlock* vessa9_emitter::makeResumePoint(fbd& d, llvm::Function*& entry, bool putsEntryBack) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Function* f = d.current;
  llvm::BasicBlock* at = b.GetInsertBlock();
  llvm::MDBuilder weights(c);
  // The thread load that opens every function (setBuilderFunction) is the
  // one value every block may use; the test for a mark follows it, so that
  // it still dominates the resumed blocks.
  auto* thread = llvm::cast<llvm::Instruction>(d.cachedPool);
  resume_points& points = resumes_[f];
  if (!points.tests) {
    llvm::BasicBlock* first = thread->getParent();
    llvm::BasicBlock* body = functionBody(d);
    if (at == first) at = body;
    first->getTerminator()->eraseFromParent();
    b.SetInsertPoint(first);
    llvm::Value* frame = loadField(d, FieldId::vessa_thread_current, thread, "frame");
    // Only a method head, or a piece of a method without a frame, may run
    // with no current frame (a program's first entry); every other piece
    // runs in its own frame.
    if (f == d.head || (d.flags & kFrameless)) {
      llvm::BasicBlock* framed = llvm::BasicBlock::Create(c, "resumeFrame", f);
      b.CreateCondBr(b.CreateIsNull(frame), points.body, framed, weights.createBranchWeights(1, 2000));
      b.SetInsertPoint(framed);
    }
    points.entry = loadField(d, FieldId::capture_entry, frame, "entry");
    // Continuations are aligned functions: only a mark has its low bit set.
    llvm::Value* marked = b.CreateTrunc(b.CreatePtrToInt(points.entry, b.getInt64Ty()), b.getInt1Ty());
    points.tests = llvm::BasicBlock::Create(c, "resumeTest", f);
    b.CreateCondBr(marked, points.tests, points.body, weights.createBranchWeights(1, 2000));
    b.SetInsertPoint(points.tests);
    b.CreateBr(points.body);
  }

  entry = makeSubFunction(d, ".resume");
  entry->setAlignment(llvm::Align(16));
  markSourceBodyPiece(d, entry);
  llvm::Constant* mark = markOf(entry);
  llvm::BasicBlock* resumed = llvm::BasicBlock::Create(c, "resumed", f);
  llvm::BasicBlock* next = llvm::BasicBlock::Create(c, "resumeTest", f);
  points.tests->getTerminator()->eraseFromParent();
  b.SetInsertPoint(points.tests);
  b.CreateCondBr(b.CreateICmpEQ(points.entry, mark), resumed, next);
  b.SetInsertPoint(next);
  b.CreateBr(points.body);
  points.tests = next;
  // The frame's entry is the point's entry again, as it was for the call;
  // a caller that did not set it puts back the one it had.
  b.SetInsertPoint(resumed);
  if (putsEntryBack) storeField(d, FieldId::capture_entry, loadFrame(d), entry);

  b.SetInsertPoint(llvm::BasicBlock::Create(c, "entry", entry));
  llvm::LoadInst* own = b.CreateLoad(b.getPtrTy(), entry->getArg(0), "pool");
  own->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.threadSlot());
  storeField(d, FieldId::capture_entry, loadField(d, FieldId::vessa_thread_current, own, "frame"), mark);
  llvm::CallInst* again = b.CreateCall(types_.vessa9_func_, f, {entry->getArg(0)});
  again->setTailCallKind(llvm::CallInst::TCK_MustTail);
  b.CreateRet(again);

  b.SetInsertPoint(at);
  return resumed;
}
