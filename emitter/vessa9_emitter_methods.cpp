// Method functions and their records: the head that makes the frame and binds
// the parameters, the exported method record and its registration.
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>
#include <unicode/unistr.h>

#include <cctype>
#include <string>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_lasting.h"
#include "emitter/vessa9_emitter_text.h"
#include "runtime/calls/vessa9_calls.h"
#include "runtime/codegen/vessa9_compiled_records.h"
#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/codegen/vessa9_special_names.h"

using namespace emitter_text;

namespace {

// Generates the native function for a method body and the constant record through which the method
// is registered. createFunction names the function, collects its locals and frame needs, then has
// emitFunctionHead lay out the frame and bind arguments before the body is emitted. The head also
// writes kKeywordValues into the signature, and buildCompiledMethodRep reads it there, so the
// function must be created before its record. The two buildDefineMethod overloads keep that order
// and register nothing when creation answered null.
bool isUnboundOwner(expr::tagname_t* owner) { return !owner || expr::sameName(owner->name, "$$unbound$$"); }

}  // namespace

// Returns null once an error has been reported for this body; otherwise returns the head function.
// Parameter names enter the requirements first, then the body's needs are added, since
// emitFunctionHead sizes the frame from the complete totals.
llvm::Function* vessa9_emitter::createFunction(expr::expressionlist_t* list, const vessa9_compile_unit* unit,
                                               uint32_t flags) {
  expr::signature_t* sig = list->signature;
  if (!sig || !sig->name) {
    error("A method body has no signature", list->position);
    return nullptr;
  }
  // Errors pile up across bodies, so failure is judged by growth: with 2 errors before and 2
  // after, this body succeeded even though the list isn't empty.
  size_t errorsBefore = errors.size();
  std::string name(textOf(sig->name->name));
  if (isUnboundOwner(sig->owner)) {
    // A missing owner is filled in on the signature itself, so later readers of this signature
    // find an owner with a name. The function's name then stays bare, where an owned one reads
    // owner->name.
    sig->owner = expr::makeNode<expr::tagname_t>(sig->position);
    sig->owner->name = "$$unbound$$";
  } else {
    name = std::string(textOf(sig->owner->name)) + "->" + name;
  }

  // d.debugScope is a bare pointer. When the caller passes no unit, ownUnit must live until this
  // method returns, because emission uses the scope right to the end.
  std::unique_ptr<vessa9_compile_unit> ownUnit =
      unit ? nullptr : getCompilationUnit(std::string(textOf(list->sourceName)));
  fbd d(runtime_, module_->getContext());
  d.debugScope = unit ? unit : ownUnit.get();
  d.flags = flags;
  // The method's name alone turns on the creation prelude that emitFunctionHead emits.
  if (expr::sameName(sig->name->name, sTagOnCreate)) d.flags |= kOnCreate;
  const std::u16string sourcePath = utf16Of(textOf(list->sourceName));
  // The length counts the terminating zero unit: a path of 2 characters is passed as 3 units of
  // char16_t.
  d.sourceFile = countBlocks ? lastingTextPointer(module_->getContext(), sourcePath.c_str(),
                                                  (sourcePath.size() + 1) * sizeof(char16_t))
                             : globals_.textPointer(sourcePath);
  d.sourceName = list->sourceName;
  // Internal linkage is enough, since the exported record carries the pointer to this function.
  llvm::Function* head = llvm::Function::Create(types_.vessa9_func_, llvm::GlobalValue::InternalLinkage, name, module_);
  d.head = head;
  setBuilderFunction(d, head, list->position);

  functionRequirements r(this);
  for (expr::param_desc_t& p : sig->params) {
    std::string_view pname = p.name ? textOf(p.name->name) : std::string_view();
    // A clash is found before any body code is emitted. The half-built head is erased so that no
    // unfinished function stays in the module.
    if (r.hasName(pname)) {
      error("Duplicate local variable name \"" + std::string(pname) + "\"", p.name ? p.name->position : p.position);
      head->eraseFromParent();
      return nullptr;
    }
    std::string type = typeText(p.type);
    r.addName(pname, type);
    if (p.defaultValue) {
      p.defaultValue->visitAll(&local_hunter, &r);
      // Only a parameter with a declared type has its default checked against it. The error
      // position falls back to the parameter's own when it has no name.
      if (!type.empty()) checkLocalValueSanity(pname, type, p.defaultValue, p.name ? p.name->position : p.position);
    }
  }
  if (sig->restName) {
    if (r.hasName(textOf(sig->restName->name))) {
      error("Duplicate local variable name \"" + std::string(textOf(sig->restName->name)) + "\"",
            sig->restName->position);
      head->eraseFromParent();
      return nullptr;
    }
    // The empty type makes the rest local an any_tag slot in the head.
    r.addName(textOf(sig->restName->name), "");
  }
  // This must come before the head, which fixes the frame's stack size and local count from r.
  getFunctionStorageRequirements(list, r);
  emitFunctionHead(d, list, r);

  if (list->flags & expr::expressionlist_t::kAutoCollect) {
    emitExpressionListBodyAutoCollect(d, list);
  } else {
    emitExpressionListBody(d, list);
  }
  if (d.current) {
    // Bodies end in their return; a path still open here is a generator fault.
    if (!d.builder->GetInsertBlock()->getTerminator()) writeCallContinuation(d, list->position, voidValue(d));
    // Completion takes d.current rather than head, so it applies to the function being emitted at
    // this point, and is skipped when there is none.
    completeFunction(d.current, optimisationLevel);
  }
  if (errors.size() != errorsBefore) return nullptr;
  return head;
}

// Emits the entry sequence in order: slice check, creation prelude, frame, saved dispatch state,
// locals, arguments, local names. A method that needs no frame stops after the prelude.
void vessa9_emitter::emitFunctionHead(fbd& d, expr::expressionlist_t* list, functionRequirements& r) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  expr::signature_t* sig = list->signature;

  // Before anything of the call is taken from the thread: a yield enters
  // the head again with the call still pending.
  emitSliceCheck(d, d.head);
  // A non-null answer from the prelude is continued with in place of the body. Raising frameNeeds
  // forces the test below to make a frame, even for a method with no locals and no stack.
  if (d.flags & kOnCreate) {
    llvm::Value* next = b.CreateCall(types_.prim_oncreate_prelude_, {getPool(d), d.head});
    emitContinueUnlessNull(d, next, "onCreateBreakOut", "goOn");
    r.frameNeeds += 1;
  }

  // Named parameters and the rest name are among r.names, so a method that has any of them gets a
  // frame, and the early return skips no binding of theirs.
  bool needsFrame = r.maxStack > 0 || !r.names.empty() || r.nestedBlocks > 0 || r.frameNeeds != 0;
  if (!needsFrame) {
    d.flags |= kFrameless;
    return;
  }
  emitEarlyReturn(d, list);
  llvm::Value* thread = getPoolLoad(d);
  llvm::Value* frame = emitMethodFrame(d, static_cast<uint32_t>(r.maxStack), static_cast<uint32_t>(r.names.size()));
  storeField(d, FieldId::capture_called_name, frame, loadField(d, FieldId::vessa_thread_call_tag, thread));
  // The thread's current continuation must be read before the next store replaces it with this
  // frame; otherwise the frame would name itself as its own continuation.
  storeField(d, FieldId::capture_continuation, frame, loadField(d, FieldId::vessa_thread_current, thread, "cont_cont"));
  storeField(d, FieldId::vessa_thread_current, thread, frame);
  storeField(d, FieldId::capture_self, frame, loadField(d, FieldId::vessa_thread_self, thread, "dispatch_self"));
  storeField(d, FieldId::capture_dispatch_type, frame,
             loadField(d, FieldId::vessa_thread_dispatch_type, thread, "dispatch_inherited"));
  storeField(d, FieldId::capture_given_block, frame,
             loadField(d, FieldId::vessa_thread_given_block, thread, "dispatch_givenblock"));
  bool autoCollect = list->flags & expr::expressionlist_t::kAutoCollect;
  if (autoCollect) d.flags |= kAutoCollectBody;

  std::string localNames;
  for (size_t k = 0; k < r.names.size(); ++k) {
    const auto& [lname, ltype] = r.names[k];
    tag* nameTag = tagOf(lname);
    tag* typeTag = ltype.empty() ? any_tag : tagOf(ltype);
    // The index is taken before the slot is pushed, so it equals the slot's place in d.slots. An
    // untyped local gets any_tag.
    d.slotIndex.emplace(nameTag, static_cast<int32_t>(d.slots.size()));
    d.slots.emplace_back(nameTag, typeTag);
    // The slot is stored counted from one: a local at k = 2 is written as 3.
    if (autoCollect && lname == "__autocollect")
      storeField(d, FieldId::capture_autocollect_local, frame, b.getInt8(static_cast<uint8_t>(k + 1)));
    // Names are joined in slot order, so locals x, y and z give "x,y,z".
    if (k) localNames += ',';
    localNames += utf8Of(nameTag->name);
  }

  int32_t paramsSlot = d.slotOf(tagOf(sTagLParams));
  bool usesParams = paramsSlot >= 0 && r.paramsUses > 0;
  // A defined method whose body never reads params cannot see the keyword
  // objects of its arguments, so binding hands it their values. A method
  // value's signature is made at run time, without the flag.
  bool keywordValues = !sig->creatorCall && !usesParams;
  // The flag is set on the signature, not on d, so that buildCompiledMethodRep can copy it into
  // the record and decide whether a bound head is needed.
  if (keywordValues) sig->flags |= expr::signature_t::kKeywordValues;
  if (!sig->params.empty() || sig->restName || usesParams) {
    llvm::Value* params = loadField(d, FieldId::vessa_thread_dispatch_params, thread, "dispatchParams");
    if (usesParams) {
      // The params local gets a copy, while the binding below goes on reading the thread's own
      // array.
      llvm::Value* copy = emitCopyStaticArray(d, params);
      storeValue(d, makeProteanPtr(d, copy).value, emitLocalAccess(d, paramsSlot, frame));
    }
    llvm::Value* size = emitStaticArraySize(d, params);
    for (size_t i = 0; i < sig->params.size(); ++i) {
      expr::param_desc_t& p = sig->params[i];
      int32_t slot = p.name ? d.slotOf(tagOf(textOf(p.name->name))) : -1;
      // An unnamed parameter has no slot but still takes up its position: when the second of three
      // is unnamed, the third still reads index 2.
      if (slot < 0) continue;
      // A position the call did not fill leaves the local void.
      llvm::BasicBlock* bind = llvm::BasicBlock::Create(c, "bindParam", d.current);
      llvm::BasicBlock* next = llvm::BasicBlock::Create(c, "nextParam", d.current);
      // The comparison guards the read: with one argument passed, index 0 is bound and index 1
      // jumps to nextParam without touching the array.
      b.CreateCondBr(b.CreateICmpULT(b.getInt32(static_cast<uint32_t>(i)), size), bind, next);
      b.SetInsertPoint(bind);
      llvm::Value* v = loadValue(d, emitStaticArrayAccess(d, params, b.getInt32(static_cast<uint32_t>(i))));
      // Without kKeywordValues the array holds keyword objects, so the value is taken out of the
      // object here. With the flag the element is already the value, and unwrapping it would read
      // a field of the wrong object.
      if ((p.flags & expr::param_desc_t::kKeyword) && !keywordValues)
        v = loadField(d, FieldId::keyword_value, getProteanPtr(d, v), "keywordValue");
      storeValue(d, v, emitLocalAccess(d, slot, frame));
      b.CreateBr(next);
      b.SetInsertPoint(next);
    }
    if (sig->restName) {
      int32_t restSlot = d.slotOf(tagOf(textOf(sig->restName->name)));
      if (restSlot >= 0) bindRestParameter(d, params, static_cast<int32_t>(sig->params.size()), restSlot);
    }
  }

  if (!localNames.empty()) {
    llvm::Constant* text = countBlocks ? lastingTextPointer(module_->getContext(), localNames.c_str(), localNames.size() + 1)
                                       : b.CreateGlobalStringPtr(localNames, "", 0, module_);
    storeField(d, FieldId::capture_local_names, frame, text);
  } else if (d.ownFrame.size) {
    // A revived frame may hold another method's names.
    storeField(d, FieldId::capture_local_names, frame, llvm::ConstantPointerNull::get(b.getPtrTy()));
  }
}

// Emits a loop that gathers the arguments after the declared ones into a new staticarray. With 2
// declared and 5 passed, indexes 2, 3 and 4 are appended. The builder is left in the block "body",
// where the caller goes on emitting.
void vessa9_emitter::bindRestParameter(fbd& d, llvm::Value* params, int32_t declared, int32_t restSlot) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Function* f = d.current;
  llvm::BasicBlock* body = llvm::BasicBlock::Create(c, "body", f);
  llvm::BasicBlock* makeRest = llvm::BasicBlock::Create(c, "makerest", f);
  llvm::BasicBlock* append = llvm::BasicBlock::Create(c, "appendarest", f);
  llvm::BasicBlock* finish = llvm::BasicBlock::Create(c, "finishrest", f);
  llvm::BasicBlock* voidOut = llvm::BasicBlock::Create(c, "voidout", f);
  llvm::Value* size = emitStaticArraySize(d, params);
  llvm::Value* n = b.getInt32(static_cast<uint32_t>(declared));
  // The loop tests its condition at the bottom, so it may be entered only when at least one extra
  // argument exists. With 2 declared and 2 passed, control goes to voidout.
  b.CreateCondBr(b.CreateICmpUGT(size, n), makeRest, voidOut);
  b.SetInsertPoint(makeRest);
  llvm::Value* rest = emitAllocStaticArray(d, size);
  b.CreateBr(append);
  b.SetInsertPoint(append);
  llvm::PHINode* index = b.CreatePHI(b.getInt32Ty(), 2, "index");
  index->addIncoming(n, makeRest);
  // The allocation may have collected; the parameter array is the thread's
  // and stays put, so reading it again is only for clarity of ownership.
  emitStaticArrayAppend(d, rest, loadValue(d, emitStaticArrayAccess(d, params, index)));
  llvm::Value* nextIndex = b.CreateAdd(index, b.getInt32(1));
  // The append may have moved the builder to another block, and the phi must name the block that
  // really branches back, so the insert block is asked for instead of using append.
  index->addIncoming(nextIndex, b.GetInsertBlock());
  b.CreateCondBr(b.CreateICmpULT(nextIndex, size), append, finish);
  b.SetInsertPoint(finish);
  storeValue(d, makeProteanPtr(d, rest).value, emitLocalAccess(d, restSlot));
  b.CreateBr(body);
  b.SetInsertPoint(voidOut);
  // Without extra arguments the rest local holds void, not an empty staticarray.
  storeValue(d, loadPrototype(d, void_tag), emitLocalAccess(d, restSlot));
  b.CreateBr(body);
  b.SetInsertPoint(body);
}

bool vessa9_emitter::hasKeywordParams(const expr::signature_t* sig) {
  for (const expr::param_desc_t& p : sig->params)
    if (p.flags & expr::param_desc_t::kKeyword) return true;
  return false;
}

// The bound head: binds the pending call's keyword arguments by the
// signature its registration left in the cell, then goes on with the head
// (or the failure binding answered). A call-site entry enters it in place of
// the head, so that the hit path of every other call tests nothing.
llvm::Function* vessa9_emitter::buildBoundHead(llvm::Function* body, llvm::GlobalVariable* cell) {
  llvm::LLVMContext& c = module_->getContext();
  // The body lends only its name here. The call below passes just the argument of this function
  // and the signature, and returns whatever function the primitive answers as the next one to run.
  llvm::Function* f = llvm::Function::Create(types_.vessa9_func_, llvm::GlobalValue::InternalLinkage,
                                             body->getName() + ".keywords", module_);
  f->setCallingConv(llvm::CallingConv::C);
  llvm::IRBuilder<> b(llvm::BasicBlock::Create(c, "entry", f));
  llvm::Value* bound = acquire(b.CreateLoad(b.getPtrTy(), cell, "signature"));
  llvm::CallInst* next = b.CreateCall(types_.prim_keyword_enter_, {f->getArg(0), bound}, "next");
  next->setTailCall();
  b.CreateRet(next);
  return f;
}

// Builds the record and all it points to as module constants; body and next may be null and are
// then stored as null pointers. The record is exported under "method." and the lowered name, with
// the owner and a dot in front of the method's name when it has an owner.
llvm::GlobalVariable* vessa9_emitter::buildCompiledMethodRep(fbd&, expr::signature_t* sig, llvm::Function* body,
                                                             llvm::Constant* next) {
  llvm::LLVMContext& c = module_->getContext();
  llvm::PointerType* ptr = llvm::PointerType::getUnqual(c);
  llvm::Constant* none = llvm::ConstantPointerNull::get(ptr);
  auto text = [&](std::string_view s) -> llvm::Constant* { return globals_.textPointer(utf16Of(s)); };

  std::string base;
  llvm::Constant* owner = none;
  if (!isUnboundOwner(sig->owner)) {
    owner = text(textOf(sig->owner->name));
    base = std::string(textOf(sig->owner->name)) + ".";
  }
  base += encodeMethodName(textOf(sig->name->name));
  std::string returnType = typeText(sig->returnType);

  uint16_t flags = 0;
  // The two bits exclude each other in the record: when both are set, protected wins. The frozen
  // and keyword flags are added independently.
  if (sig->flags & 2) {
    flags = compiled_method_flag_protected;
  } else if (sig->flags & 4) {
    flags = compiled_method_flag_private;
  }
  if (sig->flags & expr::signature_t::kFrozen) flags |= compiled_method_flag_frozen;
  if (sig->flags & expr::signature_t::kKeywordValues) flags |= compiled_method_flag_keyword_values;

  llvm::Constant* params = none;
  if (!sig->params.empty()) {
    std::vector<llvm::Constant*> entries;
    for (expr::param_desc_t& p : sig->params) {
      std::string type = typeText(p.type);
      uint8_t pflags = 0;
      if (p.defaultValue) pflags |= compiled_param_flag_optional;
      if (p.flags & expr::param_desc_t::kKeyword) pflags |= compiled_param_flag_keyword;
      // A parameter without a type and one typed any are recorded alike, with a null type.
      entries.push_back(llvm::ConstantStruct::get(
          types_.compiled_param_rep_,
          {text(p.name ? textOf(p.name->name) : ""), type.empty() || expr::sameName(type, "any") ? none : text(type),
           llvm::ConstantInt::get(llvm::Type::getInt8Ty(c), pflags)}));
    }
    auto* arrayType = llvm::ArrayType::get(types_.compiled_param_rep_, entries.size());
    // The parameter array keeps the names as written.
    params = new llvm::GlobalVariable(*module_, arrayType, true, llvm::GlobalValue::InternalLinkage,
                                      llvm::ConstantArray::get(arrayType, entries), "method." + base + ".params");
  }

  llvm::Constant* boundHead = none;
  llvm::Constant* boundCell = none;
  // Binding ahead of the head is needed only if the body expects plain values and some parameter
  // is a keyword. Otherwise both pointers stay null. The cell is writable, unlike the record, and
  // starts null.
  if (body && (sig->flags & expr::signature_t::kKeywordValues) && hasKeywordParams(sig)) {
    auto* cell = new llvm::GlobalVariable(*module_, ptr, false, llvm::GlobalValue::InternalLinkage, none,
                                          "method." + base + ".bound");
    boundCell = cell;
    boundHead = buildBoundHead(body, cell);
  }

  // The values must follow the field order of compiled_method_rep_, and the parameter count is
  // kept in 16 bits.
  llvm::Constant* record = llvm::ConstantStruct::get(
      types_.compiled_method_rep_,
      {owner, text(textOf(sig->name->name)), sig->restName ? text(textOf(sig->restName->name)) : none,
       returnType.empty() ? none : text(returnType), body ? static_cast<llvm::Constant*>(body) : none,
       llvm::ConstantInt::get(llvm::Type::getInt16Ty(c), flags),
       llvm::ConstantInt::get(llvm::Type::getInt16Ty(c), sig->params.size()), params, next ? next : none, boundHead,
       boundCell});
  auto* g = new llvm::GlobalVariable(*module_, types_.compiled_method_rep_, true, llvm::GlobalValue::ExternalLinkage,
                                     record, "method." + lowered(base));
  g->setVisibility(llvm::GlobalValue::DefaultVisibility);
  return g;
}

void vessa9_emitter::buildDefineMethod(fbd& d, expr::signature_t* sig, llvm::Function* body) {
  llvm::GlobalVariable* record = buildCompiledMethodRep(d, sig, body, nullptr);
  emitRegistrationStep(d, types_.prim_register_compiled_method2_, record, sig->docComment, sig->position);
}

// The method's body shares the debug scope of the code that defines it. A null function means its
// errors are already reported, so no registration step is emitted.
void vessa9_emitter::buildDefineMethod(fbd& d, expr::expressionlist_t* list) {
  llvm::Function* f = createFunction(list, d.debugScope);
  if (f) buildDefineMethod(d, list->signature, f);
}

value_info_t vessa9_emitter::buildVarDecl(fbd& d, expr::var_decl_t*) { return voidValue(d); }
