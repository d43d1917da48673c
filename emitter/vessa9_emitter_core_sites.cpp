// Core methods made at their call site: pair(a, b) while pair's creators are
// the runtime's, and receiver->insert(element) and receiver->get(key) while
// the receiver is a map whose methods of the name start with the core's
// native. Each asks the runtime, which answers 0 when the call must be
// dispatched as written.
#include "emitter/vessa9_emitter.h"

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

llvm::BasicBlock* vessa9_emitter::emitCoreSiteTest(fbd& d, llvm::Value* answer) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::BasicBlock* answered = llvm::BasicBlock::Create(module_->getContext(), "siteAnswered", d.current);
  llvm::BasicBlock* dispatch = llvm::BasicBlock::Create(module_->getContext(), "siteDispatch", d.current);
  b.CreateCondBr(b.CreateICmpNE(answer, b.getInt64(0)), answered, dispatch);
  b.SetInsertPoint(dispatch);
  return answered;
}
