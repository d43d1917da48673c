// Foreign calls: `_ffi` compiled into one direct native call, its arguments
// converted from value words by their type indicators and the result (and
// any by-pointer temporaries) converted back.
#include <llvm/IR/Constants.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_text.h"
#include "runtime/value/vessa9_globals.h"

using namespace emitter_text;

namespace {

// What one indicator names. Only the characters the table names are read;
// a position past the end never counts as "*".
struct Indicator {
  // Holds the first character of the indicator text, apart from "ip", which becomes 'p' so that
  // the conversions can tell an address from an integer width.
  char kind = 0;                 // 'C' 'O' 'P' 'S' 'U' 'V' 'd' 'f' 'i' (integers) 'p' (pointer integer)
  llvm::Type* type = nullptr;    // the native type; a pointer to it when byPointer
  // Set by a "*" after a d, f or i indicator. The other kinds return before one is looked for, so
  // "C*" reads as plain C.
  bool byPointer = false;
};

// The bound is tested first because indexing a string_view past its end is undefined.
bool starAt(std::string_view text, size_t k) { return k < text.size() && text[k] == '*'; }

// Works on the text alone and emits nothing. "i32*" gives kind 'i', a 32-bit type and byPointer
// from position 3. After false, out may be half filled and must be dropped. 'V' passes here, so a
// caller reading a parameter has to refuse it itself.
bool getTypeForIndicator(std::string_view text, llvm::LLVMContext& c, Indicator& out) {
  if (text.empty()) return false;
  llvm::PointerType* ptr = llvm::PointerType::getUnqual(c);
  out.kind = text[0];
  switch (text[0]) {
    case 'C':
    case 'O':
    case 'S':
    case 'U':
      out.type = ptr;
      return true;
    // The value word itself travels as a 64-bit integer, unconverted in either direction.
    case 'P':
      out.type = llvm::Type::getInt64Ty(c);
      return true;
    case 'V':
      out.type = llvm::Type::getVoidTy(c);
      return true;
    case 'd':
      out.type = llvm::Type::getDoubleTy(c);
      out.byPointer = starAt(text, 1);
      return true;
    case 'f':
      out.type = llvm::Type::getFloatTy(c);
      out.byPointer = starAt(text, 1);
      return true;
    case 'i':
      if (text.size() < 2) return false;
      switch (text[1]) {
        // "i8" has one digit, so its star is at position 2; the two-digit widths share the check
        // at position 3 after the switch.
        case '8':
          out.type = llvm::Type::getInt8Ty(c);
          out.byPointer = starAt(text, 2);
          return true;
        case '1':
          out.type = llvm::Type::getInt16Ty(c);
          break;
        case '3':
          out.type = llvm::Type::getInt32Ty(c);
          break;
        case '6':
          out.type = llvm::Type::getInt64Ty(c);
          break;
        case 'p':
          // Renamed so that the conversion switches do not take it for an integer and truncate a
          // pointer.
          out.kind = 'p';
          out.type = ptr;
          out.byPointer = starAt(text, 2);
          return true;
        default:
          return false;
      }
      out.byPointer = starAt(text, 3);
      return true;
    default:
      return false;
  }
}

// Null for anything but a string constant, which is how buildFFI tells a symbol name from a
// computed address.
const expr::string_t* literal(expr::expression_t* node) { return dynamic_cast<const expr::string_t*>(node); }

}  // namespace

// Reads the target, the return indicator, then indicator and value pairs, as in _ffi("pow", "d",
// "d", x, "d", y). Values are pushed left to right, popped right to left into native form, and the
// call is made. With by-pointer arguments the answer is a static array: the result, then what each
// temporary holds after the call.
value_info_t vessa9_emitter::buildFFI(fbd& d, expr::invoke_t* call) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  d.flags &= ~kCallContextBits;
  size_t count = call->params ? call->params->params.size() : 0;
  if (count < 2) {
    error("_ffi requires at least 2 parameters", call->position);
    return noValue();
  }
  auto& ps = call->params->params;
  // Null here means that the target is an address worked out at run time.
  const expr::string_t* symbol = literal(ps[0]);
  Indicator result;
  const expr::string_t* returnText = literal(ps[1]);
  // The native signature is built during compilation, so the indicator has to be a literal; a
  // result by pointer is refused.
  if (!returnText || !getTypeForIndicator(textOf(returnText->value), c, result) || result.byPointer) {
    error("_ffi return type indicator was invalid", ps[1]->position);
    return noValue();
  }
  // Errors in the indicators come before any code, so that nothing stays
  // pushed on the operand stack after one.
  std::vector<Indicator> arguments;
  std::vector<expr::expression_t*> values;
  for (size_t k = 2; k < count; ++k) {
    const expr::string_t* text = literal(ps[k]);
    Indicator one;
    if (!text) {
      error("_ffi parameter type indicator must be a literal string", ps[k]->position);
      return noValue();
    }
    if (!getTypeForIndicator(textOf(text->value), c, one) || one.kind == 'V') {
      error("_ffi parameter type indicator was invalid", ps[k]->position);
      return noValue();
    }
    // 'O' stands alone, since its argument is the pool and not a value of the call. "O", "i32", x
    // therefore makes two arguments but one entry in values.
    if (one.kind != 'O') {
      if (k + 1 == count) {
        error("_ffi parameter type indicator must preceed a parameter value", ps[k]->position);
        return noValue();
      }
      // Steps onto the value, so the loop's own increment lands on the next indicator.
      values.push_back(ps[++k]);
    }
    arguments.push_back(one);
  }

  // A computed address is pushed before the arguments and so lies beneath them; it is popped once
  // they are all gone.
  if (!symbol) emitDispatchParams(d, &ps[0], &ps[0] + 1);
  if (!d.current) return noValue();
  for (expr::expression_t* value : values) {
    emitDispatchParams(d, &value, &value + 1);
    if (!d.current) return noValue();
  }

  std::vector<llvm::Value*> natives(arguments.size());
  std::vector<llvm::Type*> nativeTypes(arguments.size());
  std::vector<std::pair<llvm::AllocaInst*, const Indicator*>> temporaries;
  // A text argument is read through its record: any other value fails the
  // call instead of handing the native a wrong address.
  auto requireType = [&](llvm::Value* word, tag* expected, const char16_t* message) {
    // Types are compared by pointer: the word's own against that of the expected tag's prototype.
    llvm::Value* same = b.CreateICmpEQ(emitGetTypePtr(d, word), emitGetTypePtr(d, loadPrototype(d, expected)));
    llvm::BasicBlock* bad = llvm::BasicBlock::Create(c, "ffiBadArgument", d.current);
    llvm::BasicBlock* good = llvm::BasicBlock::Create(c, "ffiArgument", d.current);
    b.CreateCondBr(same, good, bad);
    b.SetInsertPoint(bad);
    emitFailure(d, -1, message);
    b.SetInsertPoint(good);
  };
  // The last value pushed is on top, so the walk runs backwards: of x and y, y is popped for the
  // second argument, then x for the first. An 'O' must not pop, or the values below it would
  // shift.
  for (size_t k = arguments.size(); k-- > 0;) {
    const Indicator& a = arguments[k];
    nativeTypes[k] = a.byPointer ? llvm::PointerType::getUnqual(c) : a.type;
    if (a.kind == 'O') {
      natives[k] = getPool(d);
      continue;
    }
    llvm::Value* word = emitStackPop(d);
    llvm::Value* v = nullptr;
    switch (a.kind) {
      case 'C':
        requireType(word, bytes_tag, u"_ffi parameter of type C must be a bytes object");
        v = b.CreateCall(types_.prim_bytes_getptr_, {getProteanPtr(d, word), llvm::ConstantPointerNull::get(b.getPtrTy())});
        break;
      case 'S':
        requireType(word, string_tag, u"_ffi parameter of type S must be a string object");
        v = getProteanPtr(d, word);
        break;
      case 'U':
        requireType(word, string_tag, u"_ffi parameter of type U must be a string object");
        v = b.CreateCall(types_.prim_string_getptr_, {getProteanPtr(d, word)});
        break;
      case 'P':
        v = word;
        break;
      case 'd':
        v = emitGetDouble(d, word);
        break;
      case 'f':
        v = b.CreateFPTrunc(emitGetDouble(d, word), b.getFloatTy());
        break;
      case 'p':
        v = b.CreateIntToPtr(emitGetInt64(d, word), b.getPtrTy());
        break;
      default:
        // Keeps the low bits only: 300 passed as "i8" arrives as 44. For "i64" the types already
        // match and nothing is cut.
        v = b.CreateTrunc(emitGetInt64(d, word), a.type);
        break;
    }
    if (a.byPointer) {
      // The native gets the slot's address and may write there; the slot is loaded again after the
      // call.
      llvm::AllocaInst* slot = b.CreateAlloca(a.type);
      b.CreateStore(v, slot);
      temporaries.emplace_back(slot, &a);
      v = slot;
    }
    natives[k] = v;
  }
  // They were gathered from the last argument to the first; the answer array lists them in
  // argument order.
  std::reverse(temporaries.begin(), temporaries.end());

  auto* type = llvm::FunctionType::get(result.type, nativeTypes, false);
  llvm::FunctionCallee callee;
  if (symbol) {
    // A function already declared under this name is reused, while the call keeps the type built
    // here.
    callee = module_->getOrInsertFunction(textOf(symbol->value), type);
  } else {
    callee = llvm::FunctionCallee(type, b.CreateIntToPtr(emitGetInt64(d, emitStackPop(d)), b.getPtrTy()));
  }
  // LLVM does not allow a name on a call that returns void.
  bool named = symbol && !result.type->isVoidTy();
  llvm::Value* returned = b.CreateCall(callee, natives, named ? textOf(symbol->value) : "");

  value_info_t out;
  switch (result.kind) {
    case 'P':
      out = {any_tag, returned};
      break;
    case 'V':
      out = voidValue(d);
      break;
    case 'C': {
      // A null text (getenv of an unset name) gives an empty bytes object
      // instead of a read through null.
      llvm::FunctionCallee strlenFn = module_->getOrInsertFunction("strlen", b.getInt64Ty(), b.getPtrTy());
      llvm::BasicBlock* measure = llvm::BasicBlock::Create(c, "measure", d.current);
      llvm::BasicBlock* measured = llvm::BasicBlock::Create(c, "measured", d.current);
      // The phi must name the block this branch really leaves, which the argument checks may have
      // changed since entry.
      llvm::BasicBlock* from = b.GetInsertBlock();
      b.CreateCondBr(b.CreateIsNull(returned), measured, measure);
      b.SetInsertPoint(measure);
      llvm::Value* counted = b.CreateCall(strlenFn, {returned});
      b.CreateBr(measured);
      b.SetInsertPoint(measured);
      llvm::PHINode* length = b.CreatePHI(b.getInt64Ty(), 2, "length");
      length->addIncoming(b.getInt64(0), from);
      length->addIncoming(counted, measure);
      llvm::Value* copy = emitAsCopy(d, bytes_tag);
      // strlen leaves out the closing zero, so "abc" makes a bytes object of length 3.
      b.CreateCall(types_.prim_bytes_setptr_, {getProteanPtr(d, copy), returned, b.CreateTrunc(length, b.getInt32Ty())});
      out = {bytes_tag, copy};
      break;
    }
    case 'd':
    case 'f':
      out = makeProteanFP(d, returned);
      break;
    case 'i':
      out = makeProteanInt(d, returned);
      break;
    default:  // a pointer: its full address, never negative
      // Results of kind O, S and U end here as well as p: they come back as integers, and no
      // string object is made from them.
      out = makeProteanInt(d, b.CreatePtrToInt(returned, b.getInt64Ty()), true, false);
      break;
  }
  if (temporaries.empty()) return out;

  // The result waits on the operand stack while the array is allocated, and is read back from
  // there.
  emitStackPush(d, out.value);
  // One place more than the temporaries, for the result in front. _ffi("frexp", "d", "d", 8.0,
  // "i32*", 0) gives two elements, 0.5 and 4.
  llvm::Value* array = emitAllocStaticArray(d, b.getInt32(static_cast<uint32_t>(temporaries.size() + 1)));
  emitStackPush(d, makeProteanPtr(d, array).value);
  // The array is on top, so the result lies at -2.
  emitStaticArrayAppend(d, getProteanPtr(d, emitStackTop(d)), emitStackPeek(d, -2));
  for (auto& [slot, a] : temporaries) {
    llvm::Value* content = b.CreateLoad(a->type, slot);
    llvm::Value* v = nullptr;
    if (a->kind == 'p') {
      v = makeProteanInt(d, b.CreatePtrToInt(content, b.getInt64Ty()), true, false).value;
    } else if (a->kind == 'd' || a->kind == 'f') {
      v = makeProteanFP(d, content).value;
    } else {
      v = makeProteanInt(d, content, true, false).value;
    }
    emitStaticArrayAppend(d, getProteanPtr(d, emitStackTop(d)), v);
  }
  // Two pops match the two pushes above: the array, then the result under it.
  llvm::Value* made = emitStackPop(d);
  emitStackPop(d);
  return {staticarray_tag, made};
}
