// Value boxing in generated code: inline integers, decimals and object words,
// the kind switch, truth values and the constants of the tree.
#include <gmp.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_literals.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"

value_info_t vessa9_emitter::makeProteanInt(fbd& d, llvm::Value* v, bool checkRange, bool isSigned) {
  llvm::IRBuilder<>& b = *d.builder;
  v = isSigned ? b.CreateSExtOrTrunc(v, b.getInt64Ty()) : b.CreateZExtOrTrunc(v, b.getInt64Ty());
  if (!checkRange) return {integer_tag, b.CreateCall(types_.prim_alloc_reified_integer64_, {getPool(d), v})};
  llvm::LLVMContext& c = module_->getContext();
  llvm::Function* f = b.GetInsertBlock()->getParent();
  llvm::BasicBlock* reified = llvm::BasicBlock::Create(c, "allocatereifiedint", f);
  llvm::BasicBlock* inlined = llvm::BasicBlock::Create(c, "makeint48", f);
  // One unsigned test covers both ends of the inline range.
  llvm::Value* offset = b.CreateSub(v, b.getInt64(static_cast<uint64_t>(VESSA_INLINE_INT_MIN)));
  b.CreateCondBr(b.CreateICmpULE(offset, b.getInt64(VESSA_INLINE_INT_SPAN)), inlined, reified);
  b.SetInsertPoint(inlined);
  llvm::Value* boxed = b.CreateOr(b.CreateAnd(v, b.getInt64(VESSA_INT_ENCODE_MASK)), b.getInt64(VESSA_INTEGER_TAG));
  b.SetInsertPoint(reified);
  llvm::Value* heap = b.CreateCall(types_.prim_alloc_reified_integer64_, {getPool(d), v});
  return {integer_tag, joinTwo(d, boxed, inlined, heap, reified, "makeproteanint")};
}

value_info_t vessa9_emitter::makeProteanFP(fbd& d, llvm::Value* x) {
  llvm::IRBuilder<>& b = *d.builder;
  if (x->getType()->isIntegerTy(64)) {
    x = b.CreateBitCast(x, b.getDoubleTy());
  } else if (!x->getType()->isDoubleTy()) {
    x = b.CreateFPCast(x, b.getDoubleTy());
  }
  // A select keeps the piece in one block; every NaN becomes the one quiet NaN.
  llvm::Value* isNan = b.CreateFCmpUNO(x, x, "truenan");
  llvm::Value* bits = b.CreateBitCast(x, types_.protean_);
  return {decimal_tag, b.CreateSelect(isNan, b.getInt64(VESSA_CANONICAL_NAN), bits, "makeproteanfp")};
}

value_info_t vessa9_emitter::makeProteanPtr(fbd& d, llvm::Value* p) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* word = b.CreateOr(b.CreatePtrToInt(p, types_.protean_, "ptr2int"), b.getInt64(VESSA_OBJECT_TAG),
                                 "ptrval_or");
  return {any_tag, word};
}

llvm::Value* vessa9_emitter::getProteanPtr(fbd& d, llvm::Value* w) {
  llvm::IRBuilder<>& b = *d.builder;
  return b.CreateIntToPtr(b.CreateAnd(w, b.getInt64(VESSA_POINTER_MASK), "ptrval_and"), b.getPtrTy());
}

llvm::Value* vessa9_emitter::emitGetInt64(fbd& d, llvm::Value* w) {
  // The word is the value plus a constant its sign bit chooses: the tag for
  // a value >= 0 (no bits shared), minus the sign's lowest fill bit for a
  // value < 0 (boxing clears it). One select of constants and one add, and
  // the constant folds into whatever the value meets next.
  llvm::IRBuilder<>& b = *d.builder;
  constexpr uint64_t lowestFill = VESSA_INT_POS_MASK & ~VESSA_INT_ENCODE_MASK;
  static_assert(lowestFill == (VESSA_INT_NEG_FILL & (0 - VESSA_INT_NEG_FILL)), "one fill bit is cleared when boxing");
  llvm::Value* negative = b.CreateICmpSLT(w, b.getInt64(0));
  llvm::Value* bias = b.CreateSelect(negative, b.getInt64(lowestFill), b.getInt64(0 - VESSA_INTEGER_TAG));
  return b.CreateAdd(w, bias, "int64");
}

llvm::Value* vessa9_emitter::emitOrderInt64(fbd& d, llvm::Value* w) {
  // A dispatched onCompare may answer any word: the sign bit picks the fill
  // or the mask, as the runtime reads an integer, whatever the kind.
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* negative = b.CreateICmpSLT(w, b.getInt64(0));
  return b.CreateSelect(negative, b.CreateOr(w, b.getInt64(VESSA_INT_NEG_FILL)),
                        b.CreateAnd(w, b.getInt64(VESSA_INT_POS_MASK)));
}

llvm::Value* vessa9_emitter::emitGetDouble(fbd& d, llvm::Value* w) {
  return d.builder->CreateBitCast(w, d.builder->getDoubleTy());
}

llvm::Value* vessa9_emitter::emitObjectType(fbd& d, llvm::Value* w) {
  // Left without an alias class: the word may be a bound module's prototype,
  // whose header address folds into a constant that names no field.
  return d.builder->CreateLoad(d.builder->getPtrTy(), fieldAddress(d, FieldId::any_type, getProteanPtr(d, w)),
                               "objectType");
}

llvm::Value* vessa9_emitter::emitGetTypePtr(fbd& d, llvm::Value* w) {
  // An object's type is in its header; the inline kinds ask the runtime.
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = b.getContext();
  llvm::Function* f = b.GetInsertBlock()->getParent();
  llvm::BasicBlock* object = llvm::BasicBlock::Create(c, "typeOfObject", f);
  llvm::BasicBlock* other = llvm::BasicBlock::Create(c, "typeOfInline", f);
  b.CreateCondBr(b.CreateICmpEQ(b.CreateAnd(w, b.getInt64(VESSA_KIND_MASK)), b.getInt64(VESSA_OBJECT_TAG)), object, other);
  b.SetInsertPoint(object);
  llvm::Value* header = emitObjectType(d, w);
  llvm::BasicBlock* objectEnd = b.GetInsertBlock();
  b.SetInsertPoint(other);
  llvm::Value* asked = b.CreateCall(types_.prim_typeself_, {w});
  return joinTwo(d, header, objectEnd, asked, other, "type");
}

void vessa9_emitter::emitProtTypeSelect(llvm::IRBuilder<>& b, llvm::Value* w, llvm::BasicBlock* decimalBlock,
                                        llvm::BasicBlock* integerBlock, llvm::BasicBlock* objectBlock) {
  llvm::Value* kind = b.CreateAnd(w, b.getInt64(VESSA_KIND_MASK));
  // A literal operand's kind is known here: only its own path is reachable.
  if (auto* known = llvm::dyn_cast<llvm::ConstantInt>(kind)) {
    uint64_t k = known->getZExtValue();
    b.CreateBr(k == VESSA_INTEGER_TAG ? integerBlock : k == VESSA_OBJECT_TAG ? objectBlock : decimalBlock);
    return;
  }
  // Two compares rather than a switch: the fast instruction selector of
  // unoptimised builds gives a whole block up to the slow one for a switch.
  llvm::BasicBlock* notInteger = llvm::BasicBlock::Create(b.getContext(), "notInteger", b.GetInsertBlock()->getParent());
  b.CreateCondBr(b.CreateICmpEQ(kind, b.getInt64(VESSA_INTEGER_TAG)), integerBlock, notInteger);
  b.SetInsertPoint(notInteger);
  b.CreateCondBr(b.CreateICmpEQ(kind, b.getInt64(VESSA_OBJECT_TAG)), objectBlock, decimalBlock);
}

llvm::Value* vessa9_emitter::loadPrototype(fbd& d, tag* t) {
  llvm::LoadInst* load = d.builder->CreateLoad(types_.protean_, globals_.prototypeGlobal(t));
  load->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.moduleGlobal());
  return load;
}

llvm::Value* vessa9_emitter::loadTag(fbd& d, tag* t) {
  llvm::LoadInst* load = d.builder->CreateLoad(d.builder->getPtrTy(), globals_.tagGlobal(t));
  load->setMetadata(llvm::LLVMContext::MD_tbaa, tbaa_.moduleGlobal());
  return load;
}

llvm::Value* vessa9_emitter::textPointer(const std::u16string& text) { return globals_.textPointer(text); }

value_info_t vessa9_emitter::emitCondTrueOrFalse(fbd& d, llvm::Value* truth) {
  llvm::IRBuilder<>& b = *d.builder;
  return {boolean_tag, b.CreateSelect(truth, loadPrototype(d, true_tag), loadPrototype(d, false_tag))};
}

llvm::Value* vessa9_emitter::emitTruth(fbd& d, value_info_t v) {
  // A boolean made from a condition answers the condition itself: the two
  // prototypes are two objects, which their loads do not tell the optimiser.
  auto loads = [&](llvm::Value* word, tag* t) {
    auto* load = llvm::dyn_cast<llvm::LoadInst>(word);
    return load && load->getPointerOperand() == globals_.prototypeGlobal(t);
  };
  auto* made = llvm::dyn_cast<llvm::SelectInst>(v.value);
  if (v.type == boolean_tag && made && loads(made->getTrueValue(), true_tag) && loads(made->getFalseValue(), false_tag))
    return made->getCondition();
  llvm::IRBuilder<>& b = *d.builder;
  llvm::Value* trueWord = loadPrototype(d, true_tag);
  if (v.type == boolean_tag) return b.CreateICmpEQ(v.value, trueWord);
  // An inline integer, true unless 0, and the two booleans, which most calls
  // in a condition answer, are told in line; any other value asks the
  // runtime's rule.
  llvm::LLVMContext& c = module_->getContext();
  llvm::BasicBlock* known = b.GetInsertBlock();
  llvm::BasicBlock* ask = llvm::BasicBlock::Create(c, "truthAsked", d.current);
  llvm::BasicBlock* told = llvm::BasicBlock::Create(c, "truthTold", d.current);
  llvm::Value* integer = b.CreateICmpEQ(b.CreateAnd(v.value, b.getInt64(VESSA_KIND_MASK)), b.getInt64(VESSA_INTEGER_TAG));
  llvm::Value* isTrue = b.CreateICmpEQ(v.value, trueWord);
  llvm::Value* boolean = b.CreateOr(isTrue, b.CreateICmpEQ(v.value, loadPrototype(d, false_tag)));
  llvm::Value* inlineTruth = b.CreateSelect(integer, b.CreateICmpNE(v.value, b.getInt64(VESSA_INTEGER_TAG)), isTrue);
  b.CreateCondBr(b.CreateOr(integer, boolean), told, ask);
  b.SetInsertPoint(ask);
  llvm::Value* asked =
      b.CreateICmpEQ(makeProteanPtr(d, b.CreateCall(types_.prim_asboolean_, {v.value})).value, trueWord);
  b.CreateBr(told);
  b.SetInsertPoint(told);
  llvm::PHINode* truth = b.CreatePHI(b.getInt1Ty(), 2, "truth");
  truth->addIncoming(inlineTruth, known);
  truth->addIncoming(asked, ask);
  return truth;
}

value_info_t vessa9_emitter::buildStaticArray(fbd& d) {
  llvm::Value* array = d.builder->CreateCall(types_.prim_alloc_staticarray_, {getPool(d), d.builder->getInt32(0)});
  return {staticarray_tag, makeProteanPtr(d, array).value};
}

std::u16string vessa9_emitter::literalText(const expr::string_t* n) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(n->value.data(), static_cast<int32_t>(n->value.size())));
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = normal;
  }
  return std::u16string(text.getBuffer(), text.getBuffer() + text.length());
}

llvm::Constant* vessa9_emitter::literalCodePoints(llvm::IRBuilder<>& b, const expr::string_t* n, uint32_t& count) {
  // The count carries the length, so a NUL in the text is one more character.
  std::u16string text = literalText(n);
  count = 0;
  return text.empty() ? llvm::ConstantPointerNull::get(b.getPtrTy()) : globals_.codePointsPointer(text, count);
}

value_info_t vessa9_emitter::buildConst(fbd& d, expr::expression_t* node) {
  llvm::IRBuilder<>& b = *d.builder;
  if (auto* n = dynamic_cast<expr::integer_t*>(node)) {
    IntegerLiteral literal = readIntegerLiteral(n->text);
    switch (literal.form) {
      case IntegerLiteral::kInline:
        return {integer_tag, constantWord(vessa_box_int(literal.value))};
      case IntegerLiteral::kDecimal:
        return {decimal_tag, constantWord(vessa_box_decimal(literal.decimal))};
      case IntegerLiteral::kHeap: {
        llvm::Constant* text = b.CreateGlobalStringPtr(literal.digits, ".intlit", 0, module_);
        return {integer_tag, b.CreateCall(types_.prim_alloc_reified_integer64_chars_,
                                          {getPool(d), text, b.getInt32(literal.base)})};
      }
      case IntegerLiteral::kInvalid:
        error("Invalid integer literal " + std::string(n->text.data(), n->text.size()), n->position);
        return {integer_tag, constantWord(vessa_box_int(0))};
    }
  }
  if (auto* n = dynamic_cast<expr::decimal_t*>(node)) return {decimal_tag, constantWord(vessa_box_decimal(n->value))};
  if (auto* n = dynamic_cast<expr::string_t*>(node)) {
    // Each evaluation makes a string of its own.
    uint32_t count = 0;
    llvm::Constant* points = literalCodePoints(b, n, count);
    return {string_tag, b.CreateCall(types_.prim_string_literal_, {getPool(d), points, b.getInt32(count)})};
  }
  if (auto* n = dynamic_cast<expr::tagname_t*>(node)) return {tag_tag, makeProteanPtr(d, loadTag(d, tagOf(n->name))).value};
  if (dynamic_cast<expr::void_t*>(node)) return {void_tag, loadPrototype(d, void_tag)};
  if (dynamic_cast<expr::null_t*>(node)) return {null_tag, loadPrototype(d, null_tag)};
  if (auto* n = dynamic_cast<expr::boolean_t*>(node))
    return {boolean_tag, loadPrototype(d, n->value ? true_tag : false_tag)};
  return noValue();
}
