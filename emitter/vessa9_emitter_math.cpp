// Inline arithmetic and comparison: two inline integers or decimals are
// computed without dispatch, as are the arithmetic operators of integers of
// 64 bits (compact heap integers read in place) while integer's are the
// runtime's and a string joined by + while string's + is the core's; any
// other object operand takes the dispatched call.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>

#include <cmath>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_literals.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/types/bi_decimal.h"
#include "runtime/value/vessa9_tag.h"

namespace {

enum class MathOp { add, subtract, multiply, divide, modulo, compare };

MathOp opOf(std::u16string_view name) {
  if (name == u"+") return MathOp::add;
  if (name == u"-") return MathOp::subtract;
  if (name == u"*") return MathOp::multiply;
  if (name == u"/") return MathOp::divide;
  if (name == u"%") return MathOp::modulo;
  return MathOp::compare;
}

// prim_safe_math_op's kinds; a comparison asks for the difference.
uint8_t safeKind(MathOp op) {
  switch (op) {
    case MathOp::add:
      return 0;
    case MathOp::subtract:
    case MathOp::compare:
      return 1;
    case MathOp::multiply:
      return 2;
    case MathOp::divide:
      return 3;
    case MathOp::modulo:
      return 4;
  }
  return 0;
}

}  // namespace

void vessa9_emitter::emitShortcutMath(fbd& d, llvm::BasicBlock* destination, tag* opTag, llvm::Value* lhs,
                                      llvm::Value* rhs, expr::invoke_t* call, incoming_list& incoming, bool signOnly,
                                      bool numeric) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  MathOp op = opOf(opTag->name);
  auto block = [&](const char* name) { return llvm::BasicBlock::Create(c, name, d.current); };
  llvm::BasicBlock* continueOn = nullptr;
  if (numeric) {
    continueOn = emitInlineNumberMath(d, destination, opTag, lhs, rhs, call, incoming, signOnly);
  } else {
    continueOn = block("continueOn");
    b.CreateBr(continueOn);
  }
  b.SetInsertPoint(continueOn);
  // Not for a difference with a constant on the right, a counter's step
  // whose left side is nearly always inline: the calls of the heap
  // integers' road would keep the operands in saved registers, which every
  // inline step's function then saves too.
  const bool integers = numeric && op != MathOp::compare && !(op == MathOp::subtract && llvm::isa<llvm::Constant>(rhs));
  // An answer, unless it is 0 (nothing was made, so no collection ran): the
  // call is then dispatched after all.
  llvm::Value* answer = nullptr;
  if (integers)
    answer = b.CreateCall(heapOperandRoads(safeKind(op)), {getPool(d), lhs, rhs}, "heapOperands");
  else if (op == MathOp::add)
    answer = b.CreateCall(types_.prim_string_plus_, {getPool(d), lhs, rhs}, "joined");
  if (!answer) return;
  llvm::BasicBlock* made = block("heapAnswered");
  llvm::BasicBlock* declined = block("declined");
  b.CreateCondBr(b.CreateICmpNE(answer, b.getInt64(0)), made, declined);
  b.SetInsertPoint(made);
  incoming.emplace_back(answer, made);
  b.CreateBr(destination);
  b.SetInsertPoint(declined);
}

// Made once in a module for each operator, which every site of the operator
// calls: a copy of these roads at each site made a long body's code and its
// compile time several times what its statements needed, for roads that
// only heap operands take.
llvm::Function* vessa9_emitter::heapOperandRoads(uint8_t kind) {
  std::string name = "vessa9.heap_operands." + std::to_string(kind);
  if (llvm::Function* made = module_->getFunction(name)) return made;
  llvm::LLVMContext& c = module_->getContext();
  auto* type = llvm::FunctionType::get(types_.protean_,
                                       {llvm::PointerType::getUnqual(c), types_.protean_, types_.protean_}, false);
  llvm::Function* f = llvm::Function::Create(type, llvm::GlobalValue::InternalLinkage, name, module_);
  // Cold, so that the inline roads before a call of it are laid out first.
  f->addFnAttr(llvm::Attribute::Cold);
  fbd h(runtime_, c);
  setBuilderFunction(h, f, Position());
  llvm::IRBuilder<>& b = *h.builder;
  llvm::Value* lhs = f->getArg(1);
  llvm::Value* rhs = f->getArg(2);
  llvm::BasicBlock* answered = llvm::BasicBlock::Create(c, "answered", f);
  incoming_list incoming;
  emitCompactIntegerMath(h, answered, kind, lhs, rhs, incoming);
  // A string on the left is joined in place while string's + is the core's.
  if (kind == safeKind(MathOp::add)) {
    llvm::Value* joined = b.CreateCall(types_.prim_string_plus_, {getPool(h), lhs, rhs}, "joined");
    llvm::BasicBlock* declined = llvm::BasicBlock::Create(c, "declined", f);
    incoming.emplace_back(joined, b.GetInsertBlock());
    b.CreateCondBr(b.CreateICmpNE(joined, b.getInt64(0)), answered, declined);
    b.SetInsertPoint(declined);
  }
  // A heap integer on either side, the other an integer too: values of 64
  // bits that the compact form held are computed above, other values in
  // the runtime while integer's operator is the native.
  llvm::Value* computed = b.CreateCall(types_.prim_integer_math_op_, {getPool(h), b.getInt8(kind), lhs, rhs});
  incoming.emplace_back(computed, b.GetInsertBlock());
  b.CreateBr(answered);
  b.SetInsertPoint(answered);
  llvm::PHINode* result = b.CreatePHI(types_.protean_, static_cast<unsigned>(incoming.size()), "answer");
  for (auto& [v, block] : incoming) result->addIncoming(v, block);
  b.CreateRet(result);
  completeFunction(f, optimisationLevel);
  return f;
}

llvm::BasicBlock* vessa9_emitter::emitInlineNumberMath(fbd& d, llvm::BasicBlock* destination, tag* opTag,
                                                       llvm::Value* lhs, llvm::Value* rhs, expr::invoke_t* call,
                                                       incoming_list& incoming, bool signOnly) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Function* f = d.current;
  MathOp op = opOf(opTag->name);
  bool division = op == MathOp::divide || op == MathOp::modulo;
  auto block = [&](const char* name) { return llvm::BasicBlock::Create(c, name, f); };
  llvm::BasicBlock* decTarget = block("decTarget");
  llvm::BasicBlock* intTarget = block("intTarget");
  llvm::BasicBlock* continueOn = block("continueOn");
  llvm::BasicBlock* decDec = block("decLhsdecRhs");
  llvm::BasicBlock* decInt = block("decLhsintRhs");
  llvm::BasicBlock* intDec = block("intLhsdecRhs");
  llvm::BasicBlock* intInt = block("intLhsintRhs");
  llvm::BasicBlock* decimalOp = block("decimalOp");
  llvm::BasicBlock* failDivZero = division ? block("failDivZero") : nullptr;

  emitProtTypeSelect(b, lhs, decTarget, intTarget, continueOn);
  b.SetInsertPoint(decTarget);
  emitProtTypeSelect(b, rhs, decDec, decInt, continueOn);
  b.SetInsertPoint(intTarget);
  emitProtTypeSelect(b, rhs, intDec, intInt, continueOn);

  // The three mixed and decimal pairs meet as two doubles.
  std::pair<llvm::Value*, llvm::Value*> pairs[3];
  b.SetInsertPoint(decDec);
  pairs[0] = {emitGetDouble(d, lhs), emitGetDouble(d, rhs)};
  b.CreateBr(decimalOp);
  b.SetInsertPoint(decInt);
  pairs[1] = {emitGetDouble(d, lhs), b.CreateSIToFP(emitGetInt64(d, rhs), b.getDoubleTy())};
  b.CreateBr(decimalOp);
  b.SetInsertPoint(intDec);
  pairs[2] = {b.CreateSIToFP(emitGetInt64(d, lhs), b.getDoubleTy()), emitGetDouble(d, rhs)};
  b.CreateBr(decimalOp);
  b.SetInsertPoint(decimalOp);
  llvm::PHINode* x = b.CreatePHI(b.getDoubleTy(), 3, "lhsDouble");
  llvm::PHINode* y = b.CreatePHI(b.getDoubleTy(), 3, "rhsDouble");
  llvm::BasicBlock* sources[3] = {decDec, decInt, intDec};
  for (int i = 0; i < 3; ++i) {
    x->addIncoming(pairs[i].first, sources[i]);
    y->addIncoming(pairs[i].second, sources[i]);
  }
  llvm::Value* epsilon = llvm::ConstantFP::get(b.getDoubleTy(), std::ldexp(1.0, -52));
  auto sign = [&](llvm::Value* less, llvm::Value* greater) {
    llvm::Value* v = b.CreateSelect(less, constantWord(vessa_box_int(-1)),
                                    b.CreateSelect(greater, constantWord(vessa_box_int(1)), constantWord(vessa_box_int(0))));
    return v;
  };
  llvm::Value* decimalResult = nullptr;
  switch (op) {
    case MathOp::add:
      decimalResult = makeProteanFP(d, b.CreateFAdd(x, y)).value;
      break;
    case MathOp::subtract:
      decimalResult = makeProteanFP(d, b.CreateFSub(x, y)).value;
      break;
    case MathOp::multiply:
      decimalResult = makeProteanFP(d, b.CreateFMul(x, y)).value;
      break;
    case MathOp::divide:
    case MathOp::modulo: {
      llvm::Value* zero = b.CreateCall(types_.fcmp_, {y, llvm::ConstantFP::get(b.getDoubleTy(), 0.0), epsilon});
      llvm::BasicBlock* goOn = block("goOn");
      b.CreateCondBr(b.CreateICmpEQ(zero, b.getInt32(0)), failDivZero, goOn);
      b.SetInsertPoint(goOn);
      decimalResult = makeProteanFP(d, op == MathOp::divide ? b.CreateFDiv(x, y) : b.CreateFRem(x, y)).value;
      break;
    }
    case MathOp::compare: {
      // fcmp keeps its tolerance: decimals that differ by rounding compare
      // equal. A script's own onCompare of decimal or integer takes the call.
      llvm::Value* r = b.CreateCall(types_.prim_decimal_oncompare_, {x, y});
      llvm::BasicBlock* compared = block("compared");
      b.CreateCondBr(b.CreateICmpEQ(r, b.getInt32(kDecimalCompareDispatched)), continueOn, compared);
      b.SetInsertPoint(compared);
      decimalResult = sign(b.CreateICmpSLT(r, b.getInt32(0)), b.CreateICmpSGT(r, b.getInt32(0)));
      break;
    }
  }
  incoming.emplace_back(decimalResult, b.GetInsertBlock());
  b.CreateBr(destination);

  b.SetInsertPoint(intInt);
  if (op == MathOp::add || op == MathOp::subtract) {
    // A value >= 0 is the tag plus the value: two such words add or
    // subtract as words, while the result stays >= 0 and within range.
    // Either word below 0 takes the reading path.
    llvm::Value* positive = b.CreateICmpSGE(b.CreateOr(lhs, rhs), b.getInt64(0));
    llvm::Value* word = nullptr;
    llvm::Value* fits = nullptr;
    if (op == MathOp::add) {
      word = b.CreateAdd(lhs, b.CreateSub(rhs, b.getInt64(VESSA_INTEGER_TAG)));
      fits = b.CreateICmpULE(word, b.getInt64(VESSA_INTEGER_TAG + VESSA_INLINE_INT_MAX));
    } else {
      word = b.CreateAdd(b.CreateSub(lhs, rhs), b.getInt64(VESSA_INTEGER_TAG));
      fits = b.CreateICmpUGE(lhs, rhs);
    }
    llvm::BasicBlock* onWords = block("intWords");
    llvm::BasicBlock* read = block("intRead");
    b.CreateCondBr(b.CreateAnd(positive, fits), onWords, read, llvm::MDBuilder(c).createBranchWeights(2000, 1));
    b.SetInsertPoint(onWords);
    incoming.emplace_back(word, onWords);
    b.CreateBr(destination);
    b.SetInsertPoint(read);
  }
  llvm::Value* m = emitGetInt64(d, lhs);
  llvm::Value* n = emitGetInt64(d, rhs);
  auto boxInline = [&](llvm::Value* v) {
    return b.CreateOr(b.CreateAnd(v, b.getInt64(VESSA_INT_ENCODE_MASK)), b.getInt64(VESSA_INTEGER_TAG));
  };
  if (op == MathOp::compare && signOnly) {
    // The comparison operators read only the sign: no difference is formed,
    // so operands far apart never leave the inline range. Inline words order
    // as their values do (a value >= 0 is the tag plus the value, one below 0
    // a negative word), so the words are compared unread.
    incoming.emplace_back(sign(b.CreateICmpSLT(lhs, rhs), b.CreateICmpSGT(lhs, rhs)), b.GetInsertBlock());
    b.CreateBr(destination);
  } else if (division) {
    llvm::BasicBlock* goOn = block("goOn");
    b.CreateCondBr(b.CreateICmpEQ(n, b.getInt64(0)), failDivZero, goOn);
    b.SetInsertPoint(goOn);
    // Truncating, as prim_safe_math_op divides; inline operands give an
    // inline quotient and remainder.
    incoming.emplace_back(boxInline(op == MathOp::divide ? b.CreateSDiv(m, n) : b.CreateSRem(m, n)), goOn);
    b.CreateBr(destination);
  } else {
    // Inline operands hold 50 bits: their sum or difference never leaves
    // 64 bits, so the range test alone decides; only a product can overflow.
    llvm::Value* r = nullptr;
    llvm::Value* in64 = nullptr;
    if (op == MathOp::multiply) {
      llvm::Value* both = b.CreateBinaryIntrinsic(llvm::Intrinsic::smul_with_overflow, m, n);
      r = b.CreateExtractValue(both, 0);
      in64 = b.CreateNot(b.CreateExtractValue(both, 1));
    } else {
      r = op == MathOp::add ? b.CreateNSWAdd(m, n) : b.CreateNSWSub(m, n);
      in64 = b.getTrue();
    }
    llvm::Value* offset = b.CreateSub(r, b.getInt64(static_cast<uint64_t>(VESSA_INLINE_INT_MIN)));
    llvm::Value* fits = b.CreateAnd(in64, b.CreateICmpULE(offset, b.getInt64(VESSA_INLINE_INT_SPAN)));
    llvm::BasicBlock* inlined = block("intFits");
    llvm::BasicBlock* wide = block("intWide");
    b.CreateCondBr(fits, inlined, wide, llvm::MDBuilder(c).createBranchWeights(2000, 1));
    b.SetInsertPoint(inlined);
    incoming.emplace_back(boxInline(r), inlined);
    b.CreateBr(destination);
    // A result of 64 bits is made as a compact integer straight away; only a
    // product past 64 bits asks the runtime to compute it again in 128.
    b.SetInsertPoint(wide);
    llvm::BasicBlock* compact = block("intCompact");
    llvm::BasicBlock* wider = block("intWider");
    b.CreateCondBr(in64, compact, wider);
    b.SetInsertPoint(compact);
    incoming.emplace_back(b.CreateCall(types_.prim_alloc_reified_integer64_, {getPool(d), r}), compact);
    b.CreateBr(destination);
    b.SetInsertPoint(wider);
    llvm::Value* heap = b.CreateCall(types_.prim_safe_math_op_, {getPool(d), b.getInt8(safeKind(op)), m, n});
    incoming.emplace_back(heap, wider);
    b.CreateBr(destination);
  }

  if (failDivZero) {
    b.SetInsertPoint(failDivZero);
    addCallDebugInfo(d, call ? call->position : Position());
    emitFailure(d, -9950, u"Divide by zero");
  }
  return continueOn;
}

void vessa9_emitter::emitCompactIntegerMath(fbd& d, llvm::BasicBlock* destination, uint8_t kind, llvm::Value* lhs,
                                            llvm::Value* rhs, incoming_list& incoming) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  auto block = [&](const char* name) { return llvm::BasicBlock::Create(c, name, d.current); };
  llvm::BasicBlock* other = block("notCompact");
  auto unlikely = llvm::MDBuilder(c).createBranchWeights(1, 2000);
  auto [leftRead, m] = emitInteger64Read(d, lhs, "lhs64");
  auto [rightRead, n] = emitInteger64Read(d, rhs, "rhs64");
  llvm::BasicBlock* bothRead = block("compactRead");
  b.CreateCondBr(b.CreateAnd(leftRead, rightRead), bothRead, other);
  b.SetInsertPoint(bothRead);
  llvm::Value* holds = emitIntegerOperatorIsNative(d, kind);
  llvm::BasicBlock* compute = block("compactCompute");
  b.CreateCondBr(holds, compute, other);
  b.SetInsertPoint(compute);
  llvm::Value* r = nullptr;
  if (kind < safeKind(MathOp::divide)) {
    // A sum, difference or product past 64 bits goes on the runtime's road.
    llvm::Intrinsic::ID id = kind == safeKind(MathOp::add)        ? llvm::Intrinsic::sadd_with_overflow
                             : kind == safeKind(MathOp::subtract) ? llvm::Intrinsic::ssub_with_overflow
                                                                  : llvm::Intrinsic::smul_with_overflow;
    llvm::Value* both = b.CreateBinaryIntrinsic(id, m, n);
    r = b.CreateExtractValue(both, 0);
    llvm::BasicBlock* inRange = block("compactInRange");
    b.CreateCondBr(b.CreateExtractValue(both, 1), other, inRange, unlikely);
    b.SetInsertPoint(inRange);
  } else {
    // A divisor of 0 fails and one of -1 may leave 64 bits: both go on the
    // runtime's road. A remainder by a heap divisor is the modulus, never
    // negative, as the runtime's is.
    llvm::Value* unusual = b.CreateICmpULE(b.CreateAdd(n, b.getInt64(1)), b.getInt64(1));
    llvm::BasicBlock* divide = block("compactDivide");
    b.CreateCondBr(unusual, other, divide, unlikely);
    b.SetInsertPoint(divide);
    if (kind == safeKind(MathOp::divide)) {
      r = b.CreateSDiv(m, n);
    } else {
      r = b.CreateSRem(m, n);
      llvm::Value* heapDivisor =
          b.CreateICmpNE(b.CreateAnd(rhs, b.getInt64(VESSA_KIND_MASK)), b.getInt64(VESSA_INTEGER_TAG));
      llvm::Value* magnitude = b.CreateBinaryIntrinsic(llvm::Intrinsic::abs, n, b.getFalse());
      r = b.CreateSelect(b.CreateAnd(heapDivisor, b.CreateICmpSLT(r, b.getInt64(0))), b.CreateAdd(r, magnitude), r);
    }
  }
  llvm::Value* offset = b.CreateSub(r, b.getInt64(static_cast<uint64_t>(VESSA_INLINE_INT_MIN)));
  llvm::BasicBlock* inlined = block("compactToInline");
  llvm::BasicBlock* made = block("compactToHeap");
  b.CreateCondBr(b.CreateICmpULE(offset, b.getInt64(VESSA_INLINE_INT_SPAN)), inlined, made);
  b.SetInsertPoint(inlined);
  incoming.emplace_back(b.CreateOr(b.CreateAnd(r, b.getInt64(VESSA_INT_ENCODE_MASK)), b.getInt64(VESSA_INTEGER_TAG)),
                        inlined);
  b.CreateBr(destination);
  b.SetInsertPoint(made);
  // Both values are read: a collection the allocation starts needs neither
  // operand.
  incoming.emplace_back(b.CreateCall(types_.prim_alloc_reified_integer64_, {getPool(d), r}), made);
  b.CreateBr(destination);
  b.SetInsertPoint(other);
}

llvm::Value* vessa9_emitter::integerOperatorFacts() {
  return module_->getOrInsertGlobal("vessa9_integer_operator_facts",
                                    llvm::ArrayType::get(llvm::Type::getInt64Ty(module_->getContext()), 5));
}

vessa9_emitter::integer64_read vessa9_emitter::emitInteger64Read(fbd& d, llvm::Value* w, const char* name) {
  llvm::IRBuilder<>& b = *d.builder;
  // The facts' words are readable memory of at least a compact integer's
  // size: a side that is no object reads them instead of its header, and one
  // that is no compact integer instead of its value; what it reads there is
  // never used. Read without branches, so that the tests of inline operands
  // before keep their order.
  llvm::Value* facts = integerOperatorFacts();
  static_assert(sizeof(int64_t) * 5 >= kCompactIntegerSize);
  llvm::Value* integerType = b.CreateLoad(b.getPtrTy(), module_->getOrInsertGlobal("vessa9_integer_type", b.getPtrTy()));
  llvm::Value* kindBits = b.CreateAnd(w, b.getInt64(VESSA_KIND_MASK));
  llvm::Value* inlined = b.CreateICmpEQ(kindBits, b.getInt64(VESSA_INTEGER_TAG));
  llvm::Value* object = b.CreateICmpEQ(kindBits, b.getInt64(VESSA_OBJECT_TAG));
  llvm::Value* at = b.CreateSelect(object, getProteanPtr(d, w), facts);
  llvm::Value* size = b.CreateLoad(b.getInt32Ty(), fieldAddress(d, FieldId::any_size, at), "objectSize");
  llvm::Value* type = b.CreateLoad(b.getPtrTy(), fieldAddress(d, FieldId::any_type, at), "objectType");
  llvm::Value* compact = b.CreateAnd(object, b.CreateAnd(b.CreateICmpEQ(type, integerType),
                                                         b.CreateICmpEQ(size, b.getInt32(kCompactIntegerSize))));
  // An object smaller than a compact integer has no word there to read.
  llvm::Value* value = b.CreateSelect(compact, at, facts);
  llvm::Value* word = b.CreateLoad(
      b.getInt64Ty(), b.CreateConstGEP1_64(b.getInt8Ty(), value, offsetof(vessa_integer, small)), "compactValue");
  return {b.CreateOr(inlined, compact), b.CreateSelect(inlined, emitGetInt64(d, w), word, name)};
}

// That integer's operator is the native, as last worked out in the
// registry's present generation; otherwise the runtime works it out again.
llvm::Value* vessa9_emitter::emitIntegerOperatorIsNative(fbd& d, uint8_t kind) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LoadInst* fact = b.CreateLoad(
      b.getInt64Ty(), b.CreateConstGEP2_64(llvm::ArrayType::get(b.getInt64Ty(), 5), integerOperatorFacts(), 0, kind),
      "operatorFact");
  fact->setAtomic(llvm::AtomicOrdering::Monotonic);
  fact->setAlignment(llvm::Align(8));
  llvm::Value* generation =
      acquire(b.CreateLoad(b.getInt64Ty(), module_->getOrInsertGlobal("vessa9_dispatch_generation", b.getInt64Ty())));
  return b.CreateICmpEQ(fact, b.CreateOr(b.CreateShl(generation, 1), b.getInt64(1)));
}

bool vessa9_emitter::isPlainOperand(expr::expression_t* e) {
  using namespace expr;
  if (auto* n = dynamic_cast<integer_t*>(e)) return readIntegerLiteral(n->text).form != IntegerLiteral::kHeap;
  return dynamic_cast<local_t*>(e) || dynamic_cast<decimal_t*>(e) || dynamic_cast<void_t*>(e) ||
         dynamic_cast<null_t*>(e) || dynamic_cast<boolean_t*>(e) || dynamic_cast<tagname_t*>(e);
}

vessa9_emitter::binary_operands vessa9_emitter::buildRightOperand(fbd& d, llvm::Value* left,
                                                                  expr::expression_t* right) {
  bool stacked = !isPlainOperand(right);
  if (stacked) emitStackPush(d, left);
  value_info_t value = buildExpr(d, right);
  if (stacked && d.current) left = emitStackPeek(d, -1);
  return {left, value, stacked};
}

llvm::Value* vessa9_emitter::takeLeftOperand(fbd& d, const binary_operands& operands) {
  return operands.stacked ? emitStackPop(d) : operands.left;
}
