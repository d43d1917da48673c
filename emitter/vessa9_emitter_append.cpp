// Appending a string literal to a value: while string's append is the native
// one and the receiver a string, the literal's code points, made at compile
// time, are copied into the receiver and no string is made for the literal;
// otherwise the call is dispatched with a fresh string, as any call is.
#include <llvm/IR/Module.h>

#include "emitter/vessa9_emitter.h"

expr::string_t* vessa9_emitter::appendedLiteral(expr::invoke_t* call) {
  if (call->givenBlock || !call->params || call->params->params.size() != 1) return nullptr;
  if (call->params->flags & expr::paramlist_t::kStaticArrayParams) return nullptr;
  if (!expr::sameName(call->name->name, "append")) return nullptr;
  return dynamic_cast<expr::string_t*>(call->params->params[0]);
}

void vessa9_emitter::emitLiteralAppend(fbd& d, expr::string_t* literal, llvm::Value* target,
                                       llvm::BasicBlock* appended) {
  llvm::IRBuilder<>& b = *d.builder;
  uint32_t count = 0;
  llvm::Constant* text = globals_.codePointsPointer(literalText(literal), count);
  llvm::Value* done = b.CreateCall(types_.prim_string_append_literal_, {target, text, b.getInt32(count)});
  llvm::BasicBlock* dispatch = llvm::BasicBlock::Create(module_->getContext(), "dispatchAppend", d.current);
  b.CreateCondBr(b.CreateICmpNE(done, b.getInt32(0)), appended, dispatch);
  b.SetInsertPoint(dispatch);
}
