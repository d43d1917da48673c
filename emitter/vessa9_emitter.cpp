// The code generator object: function skeletons, continuation pieces, the
// thread and frame accesses every piece shares, and per-function passes.
#include "emitter/vessa9_emitter.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>

#include "emitter/vessa9_emitter_analyses.h"
#include "emitter/vessa9_emitter_text.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

// The per-function passes, built once per code generator.
struct vessa9_emitter::PassPipeline {
  llvm::PassBuilder builder;
  vessa9_emitter_analyses analyses{builder};
  llvm::FunctionAnalysisManager& fam = analyses.fam;
  llvm::FunctionPassManager passes;

  PassPipeline() {
    passes.addPass(llvm::SimplifyCFGPass());
    passes.addPass(llvm::SROAPass(llvm::SROAOptions::ModifyCFG));
    // Only the memory-SSA form asks the alias analyses, so only it keeps
    // the frame and stack top in registers across value-word stores.
    passes.addPass(llvm::EarlyCSEPass(/*UseMemorySSA=*/true));
  }
};

vessa9_emitter::functionBuilderData::functionBuilderData(const functionBuilderData& other)
    : runtime(other.runtime),
      head(other.head),
      current(other.current),
      builder(std::make_unique<llvm::IRBuilder<>>(other.builder->getContext())),
      sourceFile(other.sourceFile),
      sourceName(other.sourceName),
      slots(other.slots),
      slotIndex(other.slotIndex),
      flags(other.flags),
      cachedPool(other.cachedPool),
      debugScope(other.debugScope),
      paramSlots(other.paramSlots),
      paramsLocal(other.paramsLocal) {
  if (other.builder->GetInsertBlock()) builder->SetInsertPoint(other.builder->GetInsertBlock());
}

vessa9_emitter::vessa9_emitter(vessa9_runtime* runtime, llvm::Module* module)
    : runtime_(runtime),
      module_(module),
      tbaa_(module->getContext()),
      ownGlobals_(std::make_unique<vessa9_emitter_globals>(runtime, module)),
      globals_(*ownGlobals_),
      passes_(std::make_unique<PassPipeline>()) {
  types_.build(*module);
  debugFlag = runtime->debug();
}

vessa9_emitter::vessa9_emitter(vessa9_emitter& including)
    : runtime_(including.runtime_),
      module_(including.module_),
      tbaa_(module_->getContext()),
      globals_(including.globals_),
      including_(&including),
      passes_(std::make_unique<PassPipeline>()) {
  types_.build(*module_);
  debugFlag = runtime_->debug();
  includeFailureEndsProcess = including.includeFailureEndsProcess;
  traceIncludes = including.traceIncludes;
}

vessa9_emitter::~vessa9_emitter() = default;

void vessa9_emitter::completeFunction(llvm::Function* f, int32_t level) {
  if (!f || f->isDeclaration() || held_.count(f)) return;
  resumes_.erase(f);
  if (level == 0) return;
  passes_->passes.run(*f, passes_->fam);
  // Pieces deleted later may leave their address to a new function.
  passes_->fam.clear(*f, f->getName());
}

void vessa9_emitter::markSourceBodyPiece(const fbd& d, llvm::Function* f) {
  if (!(d.flags & kSourceBody) || !leaveSourceBodyUnoptimised) return;
  f->addFnAttr(llvm::Attribute::NoInline);
  f->addFnAttr(llvm::Attribute::OptimizeNone);
}

void vessa9_emitter::setBuilderFunction(fbd& d, llvm::Function* f, const Position&) {
  llvm::LLVMContext& c = module_->getContext();
  f->setCallingConv(llvm::CallingConv::C);
  markSourceBodyPiece(d, f);
  d.current = f;
  d.cachedPool = nullptr;
  llvm::BasicBlock* entry = llvm::BasicBlock::Create(c, "entry", f);
  d.builder->SetInsertPoint(entry);
  getPoolLoad(d, true);
}

// Named after the piece before it, which shows in the module the road that
// leads to it, up to a length past which the head's name starts again (the
// module numbers names that repeat): grown by a suffix at every piece of a
// long body, the names of a body of n statements took n^2 characters, every
// one of them hashed and stored.
llvm::Function* vessa9_emitter::makeSubFunction(fbd& d, const char* suffix) {
  constexpr size_t kLongestRoad = 160;
  llvm::StringRef before = d.current ? d.current->getName() : d.head->getName();
  std::string name = (before.size() < kLongestRoad ? before : d.head->getName()).str() + suffix;
  return llvm::Function::Create(types_.vessa9_func_, llvm::GlobalValue::InternalLinkage, name, module_);
}

llvm::Value* vessa9_emitter::getPool(fbd& d) { return d.current->getArg(0); }

llvm::Value* vessa9_emitter::getPoolLoad(fbd& d, bool cached) {
  if (cached && d.cachedPool) return d.cachedPool;
  llvm::LoadInst* pool = d.builder->CreateLoad(d.builder->getPtrTy(), getPool(d), "pool");
  pool->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.threadSlot());
  if (cached) d.cachedPool = pool;
  return pool;
}

void vessa9_emitter::emitTailContinue(fbd& d, llvm::Value* next) {
  llvm::CallInst* call = d.builder->CreateCall(types_.vessa9_func_, next, {getPool(d)});
  call->setTailCallKind(llvm::CallInst::TCK_MustTail);
  d.builder->CreateRet(call);
}

void vessa9_emitter::emitContinueUnlessNull(fbd& d, llvm::Value* next, const char* out, const char* goOn) {
  llvm::LLVMContext& c = module_->getContext();
  llvm::BasicBlock* outBlock = llvm::BasicBlock::Create(c, out, d.current);
  llvm::BasicBlock* goOnBlock = llvm::BasicBlock::Create(c, goOn, d.current);
  d.builder->CreateCondBr(d.builder->CreateIsNull(next), goOnBlock, outBlock);
  d.builder->SetInsertPoint(outBlock);
  emitTailContinue(d, next);
  d.builder->SetInsertPoint(goOnBlock);
}

void vessa9_emitter::closeCurrent(fbd& d) {
  completeFunction(d.current, optimisationLevel);
  d.flags |= kClosed;
  d.current = nullptr;
  d.cachedPool = nullptr;
}

llvm::PHINode* vessa9_emitter::joinTwo(fbd& d, llvm::Value* first, llvm::BasicBlock* firstEnd, llvm::Value* second,
                                       llvm::BasicBlock* secondEnd, const char* name) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::BasicBlock* join = llvm::BasicBlock::Create(b.getContext(), name, firstEnd->getParent());
  b.SetInsertPoint(firstEnd);
  b.CreateBr(join);
  b.SetInsertPoint(secondEnd);
  b.CreateBr(join);
  b.SetInsertPoint(join);
  llvm::PHINode* phi = b.CreatePHI(first->getType(), 2, name);
  phi->addIncoming(first, firstEnd);
  phi->addIncoming(second, secondEnd);
  return phi;
}

llvm::Value* vessa9_emitter::fieldAddress(fbd& d, FieldId field, llvm::Value* record) {
  const FieldDesc& f = kFieldDescs[static_cast<size_t>(field)];
  return d.builder->CreateStructGEP(types_.record(f.record), record, fieldNumber(field));
}

llvm::Value* vessa9_emitter::loadField(fbd& d, FieldId field, llvm::Value* record, const char* name) {
  const FieldDesc& f = kFieldDescs[static_cast<size_t>(field)];
  llvm::StructType* st = types_.record(f.record);
  llvm::LoadInst* load =
      d.builder->CreateLoad(st->getElementType(fieldNumber(field)), fieldAddress(d, field, record), name);
  load->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.field(field));
  return load;
}

void vessa9_emitter::storeField(fbd& d, FieldId field, llvm::Value* record, llvm::Value* value) {
  d.builder->CreateStore(value, fieldAddress(d, field, record))
      ->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.field(field));
}

llvm::Value* vessa9_emitter::loadValue(fbd& d, llvm::Value* address, const char* name) {
  llvm::LoadInst* load = d.builder->CreateLoad(types_.protean_, address, name);
  load->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.valueWord());
  return load;
}

void vessa9_emitter::storeValue(fbd& d, llvm::Value* value, llvm::Value* address) {
  d.builder->CreateStore(value, address)->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.valueWord());
}

llvm::Value* vessa9_emitter::loadFrame(fbd& d) {
  return loadField(d, FieldId::vessa_thread_current, getPoolLoad(d), "frame");
}

void vessa9_emitter::addCallDebugInfo(fbd& d, const Position& at) {
  llvm::Value* frame = loadFrame(d);
  storeField(d, FieldId::capture_source_file, frame, d.sourceFile);
  storeField(d, FieldId::capture_line, frame, d.builder->getInt16(static_cast<uint16_t>(at.line)));
  storeField(d, FieldId::capture_column, frame, d.builder->getInt16(static_cast<uint16_t>(at.column)));
}

void vessa9_emitter::callDbgStopPoint(fbd& d, const Position& at, uint32_t kind) {
  if (!debugFlag || !d.current) return;
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  // A thread nobody debugs tests one word and goes straight on in the same
  // function, its values kept where they were. Only a debugged thread calls
  // the runtime, which writes the position into the frame itself and, when
  // it stops, resumes at a point of this function that rejoins the same path.
  llvm::BasicBlock* debugged = llvm::BasicBlock::Create(c, "dbg_debugged", d.current);
  llvm::BasicBlock* goOn = llvm::BasicBlock::Create(c, "dbg_go_on", d.current);
  b.CreateCondBr(b.CreateIsNull(loadField(d, FieldId::vessa_thread_debugger, getPoolLoad(d))), goOn, debugged,
                 llvm::MDBuilder(c).createBranchWeights(2000, 1));
  b.SetInsertPoint(debugged);
  llvm::Function* resume = nullptr;
  llvm::BasicBlock* resumed = makeResumePoint(d, resume, false);
  llvm::Value* next =
      b.CreateCall(types_.prim_debug_stop_, {getPool(d), resume, b.getInt32(kind), b.getInt32(at.line),
                                             b.getInt32(at.column), d.sourceFile});
  emitContinueUnlessNull(d, next, "dbg_stopped", "dbg_passed");
  b.CreateBr(goOn);
  // The frame's entry is what it was at the stop: a piece running in its
  // caller's frame returns through it.
  b.SetInsertPoint(resumed);
  storeField(d, FieldId::capture_entry, loadFrame(d), loadField(d, FieldId::vessa_thread_debug_entry, getPoolLoad(d)));
  b.CreateBr(goOn);
  b.SetInsertPoint(goOn);
}

llvm::Value* vessa9_emitter::loadInterrupts(fbd& d) {
  // Other OS threads set the word: the load is volatile, so that it is made
  // again at every round rather than once before a loop, yet still folds
  // into the test that reads it.
  llvm::LoadInst* word = d.builder->CreateLoad(
      d.builder->getInt64Ty(), fieldAddress(d, FieldId::vessa_thread_interrupts, getPoolLoad(d)), true, "interrupts");
  word->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.field(FieldId::vessa_thread_interrupts));
  return word;
}

void vessa9_emitter::emitSliceCheck(fbd& d, llvm::Function* resume) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::BasicBlock* over = llvm::BasicBlock::Create(c, "slice_over", d.current);
  llvm::BasicBlock* goOn = llvm::BasicBlock::Create(c, "slice_go_on", d.current);
  b.CreateCondBr(b.CreateICmpNE(loadInterrupts(d), b.getInt64(0)), over, goOn,
                 llvm::MDBuilder(c).createBranchWeights(1, 2000));
  b.SetInsertPoint(over);
  emitTailContinue(d, b.CreateCall(types_.prim_slice_over_, {getPool(d), resume}));
  b.SetInsertPoint(goOn);
}

void vessa9_emitter::emitFailure(fbd& d, int32_t code, const std::u16string& message) {
  llvm::Value* next = d.builder->CreateCall(types_.prim_dispatch_failure_,
                                            {getPool(d), d.builder->getInt32(code), textPointer(message)});
  emitTailContinue(d, next);
}

void vessa9_emitter::error(const char* message, const Position& at) { AddError(expr::kStageNoticeCode, message, at); }

tag* vessa9_emitter::tagOf(std::string_view name) { return prim_gettag(emitter_text::utf16Of(name).c_str()); }

llvm::Value* vessa9_emitter::constantWord(uint64_t word) { return llvm::ConstantInt::get(types_.protean_, word); }

value_info_t vessa9_emitter::voidValue(fbd& d) { return {void_tag, loadPrototype(d, void_tag)}; }

value_info_t vessa9_emitter::noValue() {
  return {nullptr, llvm::ConstantPointerNull::get(llvm::PointerType::getUnqual(module_->getContext()))};
}

std::unique_ptr<vessa9_compile_unit> vessa9_emitter::getCompilationUnit(const std::string& path) {
  return std::make_unique<vessa9_compile_unit>(path);
}

llvm::Function* vessa9_emitter::compileEntry(expr::expressionlist_t* root, const std::string& entryName,
                                             const vessa9_compile_unit* unit) {
  // What is known of an earlier source's blocks is of no more use, and keeps
  // its tree alive.
  blockParams_.clear();
  inPlaceBlocks_.clear();
  llvm::Function* head = createFunction(root, unit, kSourceBody);
  // Pieces made for paths that closed before reaching them stay bodiless;
  // an internal declaration would not verify.
  for (auto f = module_->begin(); f != module_->end();) {
    llvm::Function& piece = *f++;
    if (piece.isDeclaration() && piece.hasInternalLinkage() && piece.use_empty()) piece.eraseFromParent();
  }
  if (!head || !errors.empty()) return nullptr;
  head->setName(entryName);
  head->setLinkage(llvm::GlobalValue::ExternalLinkage);
  head->setVisibility(llvm::GlobalValue::DefaultVisibility);
  return head->getName() == entryName ? head : nullptr;
}
