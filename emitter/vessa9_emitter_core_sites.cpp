// Core methods made at their call site: pair(a, b) while pair's creators are
// the runtime's, and receiver->insert(element) and receiver->get(key) while
// the receiver is a map whose methods of the name start with the core's
// native, receiver->insert(pair(a, b)) without making the pair while both
// hold. Each asks the runtime, which answers 0 when the call must be
// dispatched as written.
#include "emitter/vessa9_emitter.h"
#include "runtime/public/vessa9_value.h"

namespace {

bool isPlainCall(expr::invoke_t* call, size_t count) {
  if (call->givenBlock || !call->params || call->params->params.size() != count) return false;
  if (call->params->flags & expr::paramlist_t::kStaticArrayParams) return false;
  // A -name=value argument is made by keyword(name, value), which the
  // dispatch binds by name.
  for (expr::expression_t* p : call->params->params) {
    auto* made = dynamic_cast<expr::invoke_t*>(p);
    if (made && !made->target && expr::sameName(made->name->name, "keyword")) return false;
  }
  return true;
}

}  // namespace

bool vessa9_emitter::isPairMaking(expr::invoke_t* call) {
  return !call->target && isPlainCall(call, 2) && expr::sameName(call->name->name, "pair");
}

llvm::Function* vessa9_emitter::mapSiteEntry(expr::invoke_t* call) const {
  if (!isPlainCall(call, 1)) return nullptr;
  if (expr::sameName(call->name->name, "insert")) return types_.prim_map_insert_;
  if (expr::sameName(call->name->name, "get")) return types_.prim_map_get_;
  return nullptr;
}

expr::invoke_t* vessa9_emitter::insertedPair(expr::invoke_t* call) {
  if (!expr::sameName(call->name->name, "insert") || !isPlainCall(call, 1)) return nullptr;
  auto* made = dynamic_cast<expr::invoke_t*>(call->params->params[0]);
  return made && isPairMaking(made) ? made : nullptr;
}

llvm::BasicBlock* vessa9_emitter::emitPairInsertSite(fbd& d, llvm::Value* target, expr::invoke_t* made) {
  emitStackPush(d, target);
  emitCallParameters(d, made);
  if (!d.current) return nullptr;
  llvm::Value* answer =
      d.builder->CreateCall(types_.prim_map_insert_pair_, {getPool(d), emitStackPeek(d, -1)}, "pairInserted");
  llvm::BasicBlock* inserted = emitCoreSiteTest(d, answer);
  d.pairGiven = made;
  return inserted;
}

llvm::BasicBlock* vessa9_emitter::emitCoreSiteTest(fbd& d, llvm::Value* answer) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::BasicBlock* answered = llvm::BasicBlock::Create(module_->getContext(), "siteAnswered", d.current);
  llvm::BasicBlock* dispatch = llvm::BasicBlock::Create(module_->getContext(), "siteDispatch", d.current);
  b.CreateCondBr(b.CreateICmpNE(answer, b.getInt64(0)), answered, dispatch);
  b.SetInsertPoint(dispatch);
  return answered;
}

llvm::Value* vessa9_emitter::emitMapSite(fbd& d, llvm::Function* site, llvm::Value* target, llvm::Value* argument,
                                         llvm::BasicBlock*& answered) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  // Only a receiver whose type is named map is worth asking about: any
  // other goes to the dispatch without a call.
  llvm::BasicBlock* object = llvm::BasicBlock::Create(c, "siteObject", d.current);
  llvm::BasicBlock* named = llvm::BasicBlock::Create(c, "siteNamed", d.current);
  llvm::BasicBlock* dispatch = llvm::BasicBlock::Create(c, "siteDispatch", d.current);
  llvm::Value* kind = b.CreateAnd(target, b.getInt64(VESSA_KIND_MASK));
  b.CreateCondBr(b.CreateICmpEQ(kind, b.getInt64(VESSA_OBJECT_TAG)), object, dispatch);
  b.SetInsertPoint(object);
  llvm::Value* name = loadField(d, FieldId::type_name, emitObjectType(d, target), "typeName");
  b.CreateCondBr(b.CreateICmpEQ(name, loadTag(d, tagOf("map"))), named, dispatch);
  b.SetInsertPoint(named);
  llvm::Value* answer = b.CreateCall(site, {getPool(d), target, argument}, "siteAnswer");
  answered = llvm::BasicBlock::Create(c, "siteAnswered", d.current);
  b.CreateCondBr(b.CreateICmpNE(answer, b.getInt64(0)), answered, dispatch);
  b.SetInsertPoint(dispatch);
  return answer;
}
