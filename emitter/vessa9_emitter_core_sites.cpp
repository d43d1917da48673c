// Core methods made at their call site: pair(a, b) while pair's creators are
// the runtime's, receiver->insert(element) and receiver->get(key) while
// the receiver is a map whose methods of the name start with the core's
// native, receiver->insert(element) while the receiver is an array whose
// insert is the runtime's native, receiver->insert(pair(a, b)) without making the pair while both
// hold, and receiver->get('text' + value) and
// receiver->insert(pair('text' + value, other)) without making the joined
// string (or the pair) while the join is the core's too. Each asks the
// runtime, which answers 0 when the call must be dispatched as written.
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

namespace {

// The join 'text' + value that e makes, its value a plain operand, or null.
expr::invoke_t* literalJoin(expr::expression_t* e) {
  auto* join = dynamic_cast<expr::invoke_t*>(e);
  if (!join || !dynamic_cast<expr::string_t*>(join->target) || !expr::sameName(join->name->name, "+") ||
      !isPlainCall(join, 1))
    return nullptr;
  return vessa9_emitter::isPlainOperand(join->params->params[0]) ? join : nullptr;
}

}  // namespace

expr::invoke_t* vessa9_emitter::joinedKey(expr::invoke_t* call) {
  if (!expr::sameName(call->name->name, "get") || !isPlainCall(call, 1)) return nullptr;
  return literalJoin(call->params->params[0]);
}

expr::invoke_t* vessa9_emitter::joinedPairKey(expr::invoke_t* made) {
  return isPlainOperand(made->params->params[1]) ? literalJoin(made->params->params[0]) : nullptr;
}

llvm::BasicBlock* vessa9_emitter::emitJoinedKeySite(fbd& d, llvm::Value* target, expr::invoke_t* join,
                                                    expr::expression_t* inserted, llvm::Value*& answer) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  // Plain operands call nothing, so reading them here and again when the
  // join is made is reading them once.
  llvm::Value* other = buildExpr(d, join->params->params[0]).value;
  llvm::Value* value = inserted ? buildExpr(d, inserted).value : nullptr;
  llvm::BasicBlock* asWritten = llvm::BasicBlock::Create(c, "joinToMake", d.current);
  emitMapReceiverTest(d, target, asWritten);
  uint32_t count = 0;
  llvm::Constant* text = literalCodePoints(b, static_cast<expr::string_t*>(join->target), count);
  if (value)
    answer = b.CreateCall(types_.prim_map_insert_joined_, {getPool(d), target, text, b.getInt32(count), other, value},
                          "joinedInserted");
  else
    answer = b.CreateCall(types_.prim_map_get_joined_, {target, text, b.getInt32(count), other}, "joinedFound");
  llvm::BasicBlock* answered = llvm::BasicBlock::Create(c, "joinedAnswered", d.current);
  b.CreateCondBr(b.CreateICmpNE(answer, b.getInt64(0)), answered, asWritten);
  b.SetInsertPoint(asWritten);
  return answered;
}

llvm::BasicBlock* vessa9_emitter::emitCoreSiteTest(fbd& d, llvm::Value* answer) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::BasicBlock* answered = llvm::BasicBlock::Create(module_->getContext(), "siteAnswered", d.current);
  llvm::BasicBlock* dispatch = llvm::BasicBlock::Create(module_->getContext(), "siteDispatch", d.current);
  b.CreateCondBr(b.CreateICmpNE(answer, b.getInt64(0)), answered, dispatch);
  b.SetInsertPoint(dispatch);
  return answered;
}

void vessa9_emitter::emitMapReceiverTest(fbd& d, llvm::Value* target, llvm::BasicBlock* other,
                                         const char* typeName) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::BasicBlock* object = llvm::BasicBlock::Create(c, "siteObject", d.current);
  llvm::BasicBlock* named = llvm::BasicBlock::Create(c, "siteNamed", d.current);
  llvm::Value* kind = b.CreateAnd(target, b.getInt64(VESSA_KIND_MASK));
  b.CreateCondBr(b.CreateICmpEQ(kind, b.getInt64(VESSA_OBJECT_TAG)), object, other);
  b.SetInsertPoint(object);
  llvm::Value* name = loadField(d, FieldId::type_name, emitObjectType(d, target), "typeName");
  b.CreateCondBr(b.CreateICmpEQ(name, loadTag(d, tagOf(typeName))), named, other);
  b.SetInsertPoint(named);
}

llvm::Value* vessa9_emitter::emitMapSite(fbd& d, llvm::Function* site, llvm::Value* target, llvm::Value* argument,
                                         llvm::BasicBlock*& answered) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  // Only a receiver whose type is named map (or array, for an insert) is
  // worth asking about: any other goes to the dispatch without a call.
  llvm::BasicBlock* dispatch = llvm::BasicBlock::Create(c, "siteDispatch", d.current);
  const bool insert = site == types_.prim_map_insert_;
  llvm::BasicBlock* notMap = insert ? llvm::BasicBlock::Create(c, "siteNotMap", d.current) : dispatch;
  emitMapReceiverTest(d, target, notMap);
  llvm::Value* answer = b.CreateCall(site, {getPool(d), target, argument}, "siteAnswer");
  answered = llvm::BasicBlock::Create(c, "siteAnswered", d.current);
  if (!insert) {
    b.CreateCondBr(b.CreateICmpNE(answer, b.getInt64(0)), answered, dispatch);
    b.SetInsertPoint(dispatch);
    return answer;
  }
  // An array's append answers void, as the map's insert does.
  llvm::BasicBlock* asked[2];
  llvm::Value* answers[2];
  asked[0] = b.GetInsertBlock();
  answers[0] = answer;
  llvm::BasicBlock* insertAnswered = llvm::BasicBlock::Create(c, "insertAnswered", d.current);
  b.CreateCondBr(b.CreateICmpNE(answer, b.getInt64(0)), insertAnswered, dispatch);
  b.SetInsertPoint(notMap);
  emitMapReceiverTest(d, target, dispatch, "array");
  answers[1] = b.CreateCall(types_.prim_array_insert_, {target, argument}, "appended");
  asked[1] = b.GetInsertBlock();
  b.CreateCondBr(b.CreateICmpNE(answers[1], b.getInt64(0)), insertAnswered, dispatch);
  b.SetInsertPoint(insertAnswered);
  llvm::PHINode* either = b.CreatePHI(types_.protean_, 2, "inserted");
  for (int i = 0; i < 2; ++i) either->addIncoming(answers[i], asked[i]);
  b.CreateBr(answered);
  b.SetInsertPoint(dispatch);
  return either;
}
