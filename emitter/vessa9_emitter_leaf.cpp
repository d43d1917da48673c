// A code block's lean entry (capture->leaf): a query's criterion, projection
// or key such as #x % 3 == 0 as plain code that a native walk calls directly
// with one argument, without entering the block, making a continuation or
// saving registers the code does not use. The entry stores the locals the
// body declares and answers its value while every operand is an inline
// integer and every result stays inline. On anything else it answers 0 and
// the walk enters the block, whose general body makes the same stores again
// and goes every other way (dispatch, heap integers, failures).
#include <llvm/IR/Intrinsics.h>

#include <algorithm>
#include <vector>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_literals.h"
#include "emitter/vessa9_emitter_text.h"
#include "runtime/value/vessa9_globals.h"

namespace {

const char* const kLeafOperators[] = {"+", "-", "*", "/", "%"};

bool isLeafOperatorCall(const expr::invoke_t* call) {
  if (!call->target || !call->name || call->givenBlock || !call->params || call->params->params.size() != 1 ||
      (call->params->flags & expr::paramlist_t::kStaticArrayParams))
    return false;
  for (const char* name : kLeafOperators)
    if (expr::sameName(call->name->name, name)) return true;
  return false;
}

}  // namespace

int32_t vessa9_emitter::leafSlot(const fbd& block, const expr::gcstring& name) {
  int32_t slot = block.slotOf(tagOf(textOf(name)));
  return slot >= 0 && block.slots[slot].second == any_tag ? slot : -1;
}

vessa9_emitter::leaf_shape vessa9_emitter::leafShapeOf(const fbd& block, expr::expression_t* e,
                                                       const std::vector<int32_t>& barred) {
  auto words = [&](expr::expression_t* a, expr::expression_t* b) {
    return leafShapeOf(block, a, barred) == leaf_shape::word && leafShapeOf(block, b, barred) == leaf_shape::word;
  };
  if (auto* n = dynamic_cast<expr::integer_t*>(e))
    return readIntegerLiteral(textOf(n->text)).form == IntegerLiteral::kInline ? leaf_shape::word : leaf_shape::none;
  if (auto* n = dynamic_cast<expr::local_t*>(e)) {
    int32_t slot = leafSlot(block, n->name);
    return slot >= 0 && std::find(barred.begin(), barred.end(), slot) == barred.end() ? leaf_shape::word
                                                                                      : leaf_shape::none;
  }
  if (auto* call = dynamic_cast<expr::invoke_t*>(e)) {
    // The entry has one argument: a read of a later one fails in the body.
    if (int32_t position = paramSlotPositionOf(call); position >= 0)
      return position <= 1 ? leaf_shape::word : leaf_shape::none;
    return isLeafOperatorCall(call) && words(call->target, call->params->params[0]) ? leaf_shape::word
                                                                                    : leaf_shape::none;
  }
  if (auto* op = dynamic_cast<expr::op_t*>(e))
    return op->left && op->right && comparisonPredicate(op->opToken) && words(op->left, op->right) ? leaf_shape::truth
                                                                                                   : leaf_shape::none;
  return leaf_shape::none;
}

// Local declarations without a type, then a return. No value reads a local
// that its own or a later declaration stores: the general body, run after
// a declined entry, must read what the entry read.
bool vessa9_emitter::leafBodyFits(const fbd& block, expr::expressionlist_t* list) {
  const auto& statements = list->expressions;
  if (statements.empty()) return false;
  std::vector<int32_t> barred;
  for (size_t i = 0; i + 1 < statements.size(); ++i) {
    auto* decl = dynamic_cast<expr::local_decl_t*>(statements[i]);
    if (!decl) return false;
    for (expr::varDeclData_t* entry : decl->decls) {
      if (!entry->name || entry->target || entry->type || !entry->value) return false;
      int32_t slot = leafSlot(block, entry->name->name);
      if (slot < 0) return false;
      barred.push_back(slot);
    }
  }
  for (size_t i = 0; i + 1 < statements.size(); ++i) {
    for (expr::varDeclData_t* entry : static_cast<expr::local_decl_t*>(statements[i])->decls)
      if (leafShapeOf(block, entry->value, barred) == leaf_shape::none) return false;
    // What this statement declares may be read from the next one on.
    for (size_t k = 0; k < static_cast<expr::local_decl_t*>(statements[i])->decls.size(); ++k)
      barred.erase(barred.begin());
  }
  auto* ret = dynamic_cast<expr::return_t*>(statements.back());
  return ret && ret->flags == expr::return_t::kReturn && ret->value &&
         leafShapeOf(block, ret->value, barred) != leaf_shape::none;
}

llvm::Value* vessa9_emitter::emitLeafInteger(fbd& d, llvm::Value* word, llvm::BasicBlock* decline) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::BasicBlock* isInteger = llvm::BasicBlock::Create(module_->getContext(), "leafInteger", d.current);
  b.CreateCondBr(b.CreateICmpEQ(b.CreateAnd(word, b.getInt64(VESSA_KIND_MASK)), b.getInt64(VESSA_INTEGER_TAG)),
                 isInteger, decline);
  b.SetInsertPoint(isInteger);
  return emitGetInt64(d, word);
}

// The operator as the general body computes two inline integers: truncating
// division, a result that leaves the inline range or a divisor of 0 declined.
llvm::Value* vessa9_emitter::emitLeafArithmetic(fbd& d, expr::invoke_t* call, llvm::BasicBlock* decline) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Value* left = emitLeafValue(d, call->target, decline);
  llvm::Value* right = emitLeafValue(d, call->params->params[0], decline);
  llvm::Value* m = emitLeafInteger(d, left, decline);
  llvm::Value* n = emitLeafInteger(d, right, decline);
  std::string_view name = textOf(call->name->name);
  llvm::Value* r = nullptr;
  llvm::Value* fits = b.getTrue();
  if (name == "/" || name == "%") {
    llvm::BasicBlock* divide = llvm::BasicBlock::Create(c, "leafDivide", d.current);
    b.CreateCondBr(b.CreateICmpEQ(n, b.getInt64(0)), decline, divide);
    b.SetInsertPoint(divide);
    r = name == "/" ? b.CreateSDiv(m, n) : b.CreateSRem(m, n);
  } else if (name == "*") {
    llvm::Value* both = b.CreateBinaryIntrinsic(llvm::Intrinsic::smul_with_overflow, m, n);
    r = b.CreateExtractValue(both, 0);
    fits = b.CreateNot(b.CreateExtractValue(both, 1));
  } else {
    r = name == "+" ? b.CreateNSWAdd(m, n) : b.CreateNSWSub(m, n);
  }
  llvm::Value* offset = b.CreateSub(r, b.getInt64(static_cast<uint64_t>(VESSA_INLINE_INT_MIN)));
  fits = b.CreateAnd(fits, b.CreateICmpULE(offset, b.getInt64(VESSA_INLINE_INT_SPAN)));
  llvm::BasicBlock* inlined = llvm::BasicBlock::Create(c, "leafFits", d.current);
  b.CreateCondBr(fits, inlined, decline);
  b.SetInsertPoint(inlined);
  return b.CreateOr(b.CreateAnd(r, b.getInt64(VESSA_INT_ENCODE_MASK)), b.getInt64(VESSA_INTEGER_TAG));
}

llvm::Value* vessa9_emitter::emitLeafValue(fbd& d, expr::expression_t* e, llvm::BasicBlock* decline) {
  llvm::IRBuilder<>& b = *d.builder;
  if (auto* n = dynamic_cast<expr::integer_t*>(e))
    return constantWord(vessa_box_int(readIntegerLiteral(textOf(n->text)).value));
  if (auto* n = dynamic_cast<expr::local_t*>(e)) return loadValue(d, emitLocalAccess(d, leafSlot(d, n->name)));
  auto* call = dynamic_cast<expr::invoke_t*>(e);
  if (int32_t position = call ? paramSlotPositionOf(call) : -1; position >= 0)
    return position == 0 ? constantWord(vessa_box_int(1)) : d.current->getArg(1);
  if (call) return emitLeafArithmetic(d, call, decline);
  // A comparison: inline integer words order as their values do.
  auto* op = static_cast<expr::op_t*>(e);
  llvm::Value* left = emitLeafValue(d, op->left, decline);
  llvm::Value* right = emitLeafValue(d, op->right, decline);
  emitLeafInteger(d, left, decline);
  emitLeafInteger(d, right, decline);
  return b.CreateICmp(*comparisonPredicate(op->opToken), left, right);
}

llvm::Function* vessa9_emitter::emitLeafEntry(fbd& block, expr::expressionlist_t* list, llvm::Function* piece) {
  if (debugFlag || countBlocks || block.paramSlots < 0 || (block.flags & (kAutoCollectBody | kHandlerBody)) ||
      !(block.flags & kNoHome) || !leafBodyFits(block, list))
    return nullptr;
  llvm::LLVMContext& c = module_->getContext();
  auto* type = llvm::FunctionType::get(types_.protean_, {llvm::PointerType::getUnqual(c), types_.protean_}, false);
  auto* leaf = llvm::Function::Create(type, llvm::GlobalValue::InternalLinkage, piece->getName() + ".leaf", module_);
  fbd d(block);
  setBuilderFunction(d, leaf, list->position);
  llvm::IRBuilder<>& b = *d.builder;
  llvm::BasicBlock* decline = llvm::BasicBlock::Create(c, "leafDecline", leaf);
  // The argument slots are left as they are: only the body reads them,
  // after its prologue has filled them.
  auto word = [&](expr::expression_t* e) {
    llvm::Value* v = emitLeafValue(d, e, decline);
    return v->getType()->isIntegerTy(1) ? emitCondTrueOrFalse(d, v).value : v;
  };
  const auto& statements = list->expressions;
  for (size_t i = 0; i + 1 < statements.size(); ++i)
    for (expr::varDeclData_t* entry : static_cast<expr::local_decl_t*>(statements[i])->decls)
      storeValue(d, word(entry->value), emitLocalAccess(d, leafSlot(d, entry->name->name)));
  b.CreateRet(word(static_cast<expr::return_t*>(statements.back())->value));
  b.SetInsertPoint(decline);
  b.CreateRet(b.getInt64(0));
  completeFunction(leaf, optimisationLevel);
  return leaf;
}
