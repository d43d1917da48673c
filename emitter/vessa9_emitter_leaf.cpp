// A code block's lean entry (capture->leaf): a query's criterion, projection
// or key such as #x % 3 == 0, or a block a walk gives each element such as
// { #all += #1 / 2 }, as plain code that a native walk calls directly with
// one argument, without entering the block, making a continuation or saving
// registers the code does not use. The entry makes the stores of locals the
// body makes and answers its value while every operand is an integer of 64
// bits (inline, or a compact heap integer read in place) and every result
// stays inline, save the value of the body's last store, which may be made a
// compact integer: the one allocation, after which nothing declines. On
// anything else it answers 0 having stored nothing, and the walk enters the
// block, whose general body makes the same stores and goes every other way
// (dispatch, wider integers, failures).
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/MDBuilder.h>

#include <algorithm>
#include <cstdint>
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

vessa9_emitter::leaf_shape vessa9_emitter::leafShapeOf(const fbd& block, expr::expression_t* e) {
  auto words = [&](expr::expression_t* a, expr::expression_t* b) {
    return leafShapeOf(block, a) == leaf_shape::word && leafShapeOf(block, b) == leaf_shape::word;
  };
  if (auto* n = dynamic_cast<expr::integer_t*>(e))
    return readIntegerLiteral(textOf(n->text)).form == IntegerLiteral::kInline ? leaf_shape::word : leaf_shape::none;
  if (auto* n = dynamic_cast<expr::local_t*>(e)) return leafSlot(block, n->name) >= 0 ? leaf_shape::word : leaf_shape::none;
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

// A declaration of locals without a type, or an assignment of one (as a
// compound assignment is written out), each of a value an entry computes.
std::vector<std::pair<int32_t, expr::expression_t*>> vessa9_emitter::leafStoresOf(const fbd& block,
                                                                                  expr::expression_t* statement) {
  std::vector<std::pair<int32_t, expr::expression_t*>> stores;
  auto add = [&](const expr::gcstring& name, expr::expression_t* value) {
    int32_t slot = leafSlot(block, name);
    if (slot < 0 || !value || leafShapeOf(block, value) == leaf_shape::none) return false;
    stores.emplace_back(slot, value);
    return true;
  };
  if (auto* decl = dynamic_cast<expr::local_decl_t*>(statement)) {
    for (expr::varDeclData_t* entry : decl->decls)
      if (!entry->name || entry->target || entry->type || !add(entry->name->name, entry->value)) return {};
  } else if (auto* assign = dynamic_cast<expr::assign_t*>(statement); assign && !(assign->flags & expr::assign_t::kProduce)) {
    auto* local = dynamic_cast<expr::local_t*>(assign->lhs);
    if (!local || !add(local->name, assign->rhs)) return {};
  }
  return stores;
}

// Stores, then a return, or stores alone. A block with a home returns from
// its home, which no entry does.
bool vessa9_emitter::leafBodyFits(const fbd& block, expr::expressionlist_t* list) {
  const auto& statements = list->expressions;
  if (statements.empty()) return false;
  for (size_t i = 0; i + 1 < statements.size(); ++i)
    if (leafStoresOf(block, statements[i]).empty()) return false;
  if (!leafStoresOf(block, statements.back()).empty()) return true;
  auto* ret = dynamic_cast<expr::return_t*>(statements.back());
  return ret && (block.flags & kNoHome) && ret->flags == expr::return_t::kReturn && ret->value &&
         leafShapeOf(block, ret->value) != leaf_shape::none;
}

llvm::Value* vessa9_emitter::emitLeafInteger(fbd& d, llvm::Value* word, llvm::BasicBlock* decline) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::BasicBlock* isInteger = llvm::BasicBlock::Create(module_->getContext(), "leafInteger", d.current);
  b.CreateCondBr(b.CreateICmpEQ(b.CreateAnd(word, b.getInt64(VESSA_KIND_MASK)), b.getInt64(VESSA_INTEGER_TAG)),
                 isInteger, decline);
  b.SetInsertPoint(isInteger);
  return emitGetInt64(d, word);
}

// The operator as the general body computes two integers of 64 bits:
// truncating division, and a remainder by a heap divisor that is the
// modulus, as the runtime's is. Two inline operands are read first, on the
// path of their own; a compact operand only while integer's operator is the
// native. A divisor of 0, a quotient past 64 bits and a result past the
// inline range (but for the one the entry may allocate) are declined.
llvm::Value* vessa9_emitter::emitLeafArithmetic(fbd& d, expr::invoke_t* call, leaf_emission& e, bool mayAllocate) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  auto block = [&](const char* name) { return llvm::BasicBlock::Create(c, name, d.current); };
  llvm::Value* left = emitLeafValue(d, call->target, e, false);
  llvm::Value* right = emitLeafValue(d, call->params->params[0], e, false);
  std::string_view name = textOf(call->name->name);
  // The kinds of prim_safe_math_op and the integer operator facts.
  const uint8_t kind = name == "+" ? 0 : name == "-" ? 1 : name == "*" ? 2 : name == "/" ? 3 : 4;
  auto isInline = [&](llvm::Value* w) {
    return b.CreateICmpEQ(b.CreateAnd(w, b.getInt64(VESSA_KIND_MASK)), b.getInt64(VESSA_INTEGER_TAG));
  };
  llvm::BasicBlock* inlined = block("leafInline");
  llvm::BasicBlock* heap = block("leafHeap");
  llvm::BasicBlock* read = block("leafHeapRead");
  llvm::BasicBlock* computed = block("leafComputed");
  llvm::Value* rightInline = isInline(right);
  b.CreateCondBr(b.CreateAnd(isInline(left), rightInline), inlined, heap,
                 llvm::MDBuilder(c).createBranchWeights(2000, 1));
  llvm::PHINode* r = llvm::PHINode::Create(b.getInt64Ty(), 2, "leafResult", computed);
  // The result of m and n, on to computed; one past 64 bits is declined.
  // Inline operands hold 50 bits: only their product can leave 64 bits.
  auto compute = [&](llvm::Value* m, llvm::Value* n, bool inlineOperands) {
    llvm::Value* v = nullptr;
    if (kind >= 3) {
      llvm::Value* zero = b.CreateICmpEQ(n, b.getInt64(0));
      if (!inlineOperands)
        zero = b.CreateOr(zero, b.CreateAnd(b.CreateICmpEQ(n, b.getInt64(-1)), b.CreateICmpEQ(m, b.getInt64(INT64_MIN))));
      llvm::BasicBlock* divide = block("leafDivide");
      b.CreateCondBr(zero, e.decline, divide);
      b.SetInsertPoint(divide);
      if (kind == 3) {
        v = b.CreateSDiv(m, n);
      } else {
        v = b.CreateSRem(m, n);
        if (!inlineOperands) {
          llvm::Value* magnitude = b.CreateBinaryIntrinsic(llvm::Intrinsic::abs, n, b.getFalse());
          llvm::Value* toModulus = b.CreateAnd(b.CreateNot(rightInline), b.CreateICmpSLT(v, b.getInt64(0)));
          v = b.CreateSelect(toModulus, b.CreateAdd(v, magnitude), v);
        }
      }
    } else if (inlineOperands && kind < 2) {
      v = kind == 0 ? b.CreateNSWAdd(m, n) : b.CreateNSWSub(m, n);
    } else {
      llvm::Intrinsic::ID id = kind == 0   ? llvm::Intrinsic::sadd_with_overflow
                               : kind == 1 ? llvm::Intrinsic::ssub_with_overflow
                                           : llvm::Intrinsic::smul_with_overflow;
      llvm::Value* both = b.CreateBinaryIntrinsic(id, m, n);
      v = b.CreateExtractValue(both, 0);
      llvm::BasicBlock* within = block("leafWithin");
      b.CreateCondBr(b.CreateExtractValue(both, 1), e.decline, within);
      b.SetInsertPoint(within);
    }
    r->addIncoming(v, b.GetInsertBlock());
    b.CreateBr(computed);
  };
  b.SetInsertPoint(inlined);
  compute(emitGetInt64(d, left), emitGetInt64(d, right), true);
  b.SetInsertPoint(heap);
  auto [leftRead, heapM] = emitInteger64Read(d, left, "leafLeft");
  auto [rightRead, heapN] = emitInteger64Read(d, right, "leafRight");
  b.CreateCondBr(b.CreateAnd(leftRead, rightRead), read, e.decline);
  b.SetInsertPoint(read);
  llvm::BasicBlock* native = block("leafNative");
  b.CreateCondBr(emitIntegerOperatorIsNative(d, kind), native, e.decline);
  b.SetInsertPoint(native);
  compute(heapM, heapN, false);
  b.SetInsertPoint(computed);
  llvm::Value* offset = b.CreateSub(r, b.getInt64(static_cast<uint64_t>(VESSA_INLINE_INT_MIN)));
  llvm::BasicBlock* boxed = block("leafFits");
  llvm::BasicBlock* made = mayAllocate ? block("leafMade") : e.decline;
  b.CreateCondBr(b.CreateICmpULE(offset, b.getInt64(VESSA_INLINE_INT_SPAN)), boxed, made);
  b.SetInsertPoint(boxed);
  llvm::Value* word = b.CreateOr(b.CreateAnd(r, b.getInt64(VESSA_INT_ENCODE_MASK)), b.getInt64(VESSA_INTEGER_TAG));
  if (!mayAllocate) return word;
  // Every operand is read: a collection the allocation starts needs none
  // of them, and the stores before hold no object it could free.
  llvm::BasicBlock* join = block("leafJoin");
  b.CreateBr(join);
  b.SetInsertPoint(made);
  llvm::Value* compact = b.CreateCall(types_.prim_alloc_reified_integer64_, {getPool(d), r});
  b.CreateBr(join);
  b.SetInsertPoint(join);
  llvm::PHINode* v = b.CreatePHI(b.getInt64Ty(), 2, "leafValue");
  v->addIncoming(word, boxed);
  v->addIncoming(compact, made);
  return v;
}

llvm::Value* vessa9_emitter::emitLeafValue(fbd& d, expr::expression_t* value, leaf_emission& e, bool mayAllocate) {
  llvm::IRBuilder<>& b = *d.builder;
  if (auto* n = dynamic_cast<expr::integer_t*>(value))
    return constantWord(vessa_box_int(readIntegerLiteral(textOf(n->text)).value));
  if (auto* n = dynamic_cast<expr::local_t*>(value)) {
    int32_t slot = leafSlot(d, n->name);
    for (auto it = e.stores.rbegin(); it != e.stores.rend(); ++it)
      if (it->first == slot) return it->second;
    return loadValue(d, emitLocalAccess(d, slot));
  }
  auto* call = dynamic_cast<expr::invoke_t*>(value);
  if (int32_t position = call ? paramSlotPositionOf(call) : -1; position >= 0)
    return position == 0 ? constantWord(vessa_box_int(1)) : d.current->getArg(1);
  if (call) return emitLeafArithmetic(d, call, e, mayAllocate);
  // A comparison: inline integer words order as their values do.
  auto* op = static_cast<expr::op_t*>(value);
  llvm::Value* left = emitLeafValue(d, op->left, e, false);
  llvm::Value* right = emitLeafValue(d, op->right, e, false);
  emitLeafInteger(d, left, e.decline);
  emitLeafInteger(d, right, e.decline);
  return b.CreateICmp(*comparisonPredicate(op->opToken), left, right);
}

llvm::Function* vessa9_emitter::emitLeafEntry(fbd& block, expr::expressionlist_t* list, llvm::Function* piece) {
  if (debugFlag || countBlocks || block.paramSlots < 0 || (block.flags & (kAutoCollectBody | kHandlerBody)) ||
      !leafBodyFits(block, list))
    return nullptr;
  llvm::LLVMContext& c = module_->getContext();
  auto* type = llvm::FunctionType::get(types_.protean_, {llvm::PointerType::getUnqual(c), types_.protean_}, false);
  auto* leaf = llvm::Function::Create(type, llvm::GlobalValue::InternalLinkage, piece->getName() + ".leaf", module_);
  fbd d(block);
  setBuilderFunction(d, leaf, list->position);
  llvm::IRBuilder<>& b = *d.builder;
  leaf_emission e{llvm::BasicBlock::Create(c, "leafDecline", leaf), {}};
  // The argument slots are left as they are: only the body reads them,
  // after its prologue has filled them.
  auto word = [&](expr::expression_t* value, bool mayAllocate) {
    llvm::Value* v = emitLeafValue(d, value, e, mayAllocate);
    return v->getType()->isIntegerTy(1) ? emitCondTrueOrFalse(d, v).value : v;
  };
  const auto& statements = list->expressions;
  auto* ret = dynamic_cast<expr::return_t*>(statements.back());
  const size_t stored = statements.size() - (ret ? 1 : 0);
  for (size_t i = 0; i < stored; ++i) {
    auto stores = leafStoresOf(d, statements[i]);
    for (size_t k = 0; k < stores.size(); ++k) {
      llvm::Value* v = word(stores[k].second, i + 1 == stored && k + 1 == stores.size());
      // A later store of the same local replaces the earlier one.
      auto same = [&](const auto& s) { return s.first == stores[k].first; };
      e.stores.erase(std::remove_if(e.stores.begin(), e.stores.end(), same), e.stores.end());
      e.stores.emplace_back(stores[k].first, v);
    }
  }
  llvm::Value* answer = ret ? word(ret->value, false) : voidValue(d).value;
  for (const auto& [slot, v] : e.stores) storeValue(d, v, emitLocalAccess(d, slot));
  b.CreateRet(answer);
  b.SetInsertPoint(e.decline);
  b.CreateRet(b.getInt64(0));
  completeFunction(leaf, optimisationLevel);
  return leaf;
}
