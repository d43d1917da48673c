// Appending a string literal to a value, and joining a value to one with +:
// while string's append (or +) is the core's and the other side fits, the
// literal's code points, made at compile time, are copied and no string is
// made for the literal; otherwise the call is dispatched with a fresh
// string, as any call is.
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

vessa9_emitter::literal_join vessa9_emitter::emitLiteralJoin(fbd& d, expr::string_t* literal,
                                                             expr::expression_t* right) {
  // The literal is made after the right side on the general road too: its
  // making runs nothing a script could see.
  value_info_t other = buildExpr(d, right);
  if (!d.current) return {};
  llvm::IRBuilder<>& b = *d.builder;
  uint32_t count = 0;
  llvm::Constant* text = literalCodePoints(b, literal, count);
  llvm::Value* joined =
      b.CreateCall(types_.prim_string_literal_plus_, {getPool(d), text, b.getInt32(count), other.value}, "joined");
  llvm::BasicBlock* made = llvm::BasicBlock::Create(module_->getContext(), "literalJoined", d.current);
  llvm::BasicBlock* general = llvm::BasicBlock::Create(module_->getContext(), "literalMade", d.current);
  b.CreateCondBr(b.CreateICmpNE(joined, b.getInt64(0)), made, general);
  b.SetInsertPoint(general);
  // The right side waits on the operand stack while the literal is made.
  emitStackPush(d, other.value);
  llvm::Value* left = buildExpr(d, literal).value;
  other.value = emitStackPop(d);
  return {made, joined, {left, other, false}};
}
