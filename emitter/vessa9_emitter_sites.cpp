// Call-site caches in generated code: a call whose site's entry still holds
// (same dispatch generation, same receiver type, the same classes of the
// arguments the selection tested) enters the head the entry holds (a
// method's head, or its bound head, which binds keyword arguments first);
// any other call goes through prim_call_site_dispatch, which may fill the
// entry.
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "emitter/vessa9_emitter.h"
#include "runtime/calls/vessa9_call_sites.h"

void vessa9_emitter::noteCallSite(fbd& d, const expr::invoke_t* call, int32_t args, bool member) {
  auto last = std::exchange(d.lastArgument, {});
  // The word serves only where it was made in the function the site goes
  // into; nothing between the argument and the site writes the parameters.
  auto* made = last.call == call ? llvm::dyn_cast_or_null<llvm::Instruction>(last.value) : nullptr;
  d.site = {args <= static_cast<int32_t>(kCallSiteGuards) ? args : -1, member,
            made && made->getFunction() == d.current ? made : nullptr, std::exchange(d.accessorCache, nullptr)};
}

llvm::GlobalVariable* vessa9_emitter::makeCallSiteCache() {
  llvm::StructType* siteType = types_.record(RecordId::call_site);
  // A site starts on the module's unfilled entry, whose generation (0) is
  // never current, so that a site always holds an entry to test.
  llvm::StructType* entryType = types_.record(RecordId::call_site_entry);
  llvm::GlobalVariable* unfilled = module_->getNamedGlobal("callsite.unfilled");
  if (!unfilled)
    unfilled = new llvm::GlobalVariable(*module_, entryType, true, llvm::GlobalValue::InternalLinkage,
                                        llvm::ConstantAggregateZero::get(entryType), "callsite.unfilled");
  static_assert(offsetof(call_site, cached) == 0);
  std::vector<llvm::Constant*> start{unfilled};
  for (unsigned i = 1; i < siteType->getNumElements(); ++i)
    start.push_back(llvm::Constant::getNullValue(siteType->getElementType(i)));
  return new llvm::GlobalVariable(*module_, siteType, false, llvm::GlobalValue::InternalLinkage,
                                  llvm::ConstantStruct::get(siteType, start), "callsite");
}

llvm::Value* vessa9_emitter::emitAccessorSite(fbd& d, llvm::Value* self, llvm::Value* argument,
                                              llvm::BasicBlock*& answered) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::GlobalVariable* cache = makeCallSiteCache();
  d.accessorCache = cache;
  llvm::BasicBlock* object = llvm::BasicBlock::Create(c, "accessorObject", d.current);
  llvm::BasicBlock* dispatch = llvm::BasicBlock::Create(c, "accessorDispatch", d.current);
  answered = llvm::BasicBlock::Create(c, "accessorAnswered", d.current);
  b.CreateCondBr(b.CreateICmpEQ(b.CreateAnd(self, b.getInt64(VESSA_KIND_MASK)), b.getInt64(VESSA_OBJECT_TAG)), object,
                 dispatch);
  b.SetInsertPoint(object);
  // The entry is the one the call's own test below reads: it holds for self
  // as it would hold for the call, and its member says the head is the
  // accessor, which would do no more than this.
  llvm::Value* entry = acquire(b.CreateLoad(b.getPtrTy(), fieldAddress(d, FieldId::call_site_cached, cache), "cached"));
  llvm::Value* current = acquire(b.CreateLoad(
      b.getInt64Ty(), module_->getOrInsertGlobal("vessa9_dispatch_generation", b.getInt64Ty()), "generation"));
  llvm::Value* member = loadField(d, FieldId::call_site_entry_member, entry, "member");
  llvm::Value* holds = b.CreateAnd(
      b.CreateAnd(b.CreateICmpEQ(loadField(d, FieldId::call_site_entry_generation, entry), current),
                  b.CreateICmpEQ(loadField(d, FieldId::call_site_entry_key, entry), emitObjectType(d, self))),
      b.CreateICmpNE(member, b.getInt64(0)));
  b.CreateCondBr(holds, answered, dispatch);
  b.SetInsertPoint(answered);
  // Left without an alias class: an instance's members are no described
  // field, and no class's memory.
  llvm::Value* slot = b.CreateInBoundsGEP(b.getInt8Ty(), getProteanPtr(d, self), member, "memberSlot");
  llvm::Value* value = argument;
  if (argument)
    b.CreateStore(argument, slot);
  else
    value = b.CreateLoad(types_.protean_, slot, "memberValue");
  b.SetInsertPoint(dispatch);
  return value;
}

llvm::Value* vessa9_emitter::emitCallTail(fbd& d, llvm::Value* dispatcher) {
  return d.site.args < 0 ? dispatcher : emitCallContinuation(d, dispatcher);
}

llvm::Value* vessa9_emitter::emitCallContinuation(fbd& d, llvm::Value* dispatcher) {
  llvm::IRBuilder<>& b = *d.builder;
  auto site = std::exchange(d.site, {});
  if (site.args < 0) return b.CreateCall(types_.vessa9_func_, dispatcher, {getPool(d)});
  llvm::GlobalVariable* cache = site.cache ? site.cache : makeCallSiteCache();
  if (site.outOfLine)
    return b.CreateCall(sharedSiteTest(site.args, site.member), {getPool(d), cache, dispatcher}, "next");
  return emitSiteTest(d, site.args, site.member, site.last, cache, dispatcher);
}

// Made once in a module for each count of arguments and kind of call.
llvm::Function* vessa9_emitter::sharedSiteTest(int32_t args, bool member) {
  std::string name = "vessa9.site_test." + std::to_string(args) + (member ? ".member" : "");
  if (llvm::Function* made = module_->getFunction(name)) return made;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Type* pointer = llvm::PointerType::getUnqual(c);
  auto* type = llvm::FunctionType::get(pointer, {pointer, pointer, pointer}, false);
  llvm::Function* f = llvm::Function::Create(type, llvm::GlobalValue::InternalLinkage, name, module_);
  f->addFnAttr(llvm::Attribute::Cold);
  fbd h(runtime_, c);
  setBuilderFunction(h, f, Position());
  h.builder->CreateRet(emitSiteTest(h, args, member, nullptr, f->getArg(1), f->getArg(2)));
  completeFunction(f, optimisationLevel);
  return f;
}

llvm::Value* vessa9_emitter::emitSiteTest(fbd& d, int32_t count, bool member, llvm::Value* last, llvm::Value* cache,
                                          llvm::Value* dispatcher) {
  llvm::IRBuilder<>& b = *d.builder;
  llvm::LLVMContext& c = module_->getContext();
  llvm::Function* f = d.current;
  llvm::Constant* generation = module_->getOrInsertGlobal("vessa9_dispatch_generation", b.getInt64Ty());
  llvm::Constant* integerTypeWord = module_->getOrInsertGlobal("vessa9_integer_type", b.getInt64Ty());
  llvm::Value* thread = getPoolLoad(d);
  llvm::BasicBlock* miss = llvm::BasicBlock::Create(c, "siteMiss", f);
  llvm::BasicBlock* check = llvm::BasicBlock::Create(c, "siteCheck", f);
  llvm::BasicBlock* hit = llvm::BasicBlock::Create(c, "siteHit", f);
  llvm::BasicBlock* join = llvm::BasicBlock::Create(c, "siteJoin", f);

  llvm::Value* entry = acquire(b.CreateLoad(b.getPtrTy(), fieldAddress(d, FieldId::call_site_cached, cache), "cached"));
  b.CreateBr(check);
  b.SetInsertPoint(check);
  llvm::Value* current = acquire(b.CreateLoad(b.getInt64Ty(), generation, "generation"));
  llvm::Value* holds = b.CreateICmpEQ(loadField(d, FieldId::call_site_entry_generation, entry), current);
  if (member)
    holds = b.CreateAnd(holds, b.CreateICmpEQ(loadField(d, FieldId::call_site_entry_key, entry),
                                              loadField(d, FieldId::vessa_thread_dispatch_type, thread)));

  // Each argument the selection tested must be of the class it had then. An
  // inline integer's class is its kind bits, so that the commonest test is
  // one compare; an object's is its type record, and a heap integer of the
  // built-in type passes the integer class as well.
  llvm::Value* args = nullptr;
  llvm::Value* guards = fieldAddress(d, FieldId::call_site_entry_guards, entry);
  for (int32_t i = 0; i < count; ++i) {
    llvm::BasicBlock* guard = llvm::BasicBlock::Create(c, "siteGuard", f);
    llvm::BasicBlock* tested = llvm::BasicBlock::Create(c, "siteGuardTest", f);
    llvm::BasicBlock* object = llvm::BasicBlock::Create(c, "siteGuardObject", f);
    llvm::BasicBlock* passed = llvm::BasicBlock::Create(c, "siteGuardPassed", f);
    b.CreateCondBr(holds, guard, miss);
    b.SetInsertPoint(guard);
    llvm::Value* held = i == count - 1 ? last : nullptr;
    if (!args && !held)
      args = loadField(d, FieldId::staticarray_begin,
                       loadField(d, FieldId::vessa_thread_dispatch_params, thread, "dispatchParams"));
    llvm::Value* want = b.CreateLoad(b.getInt64Ty(), b.CreateConstInBoundsGEP1_32(b.getInt64Ty(), guards, i), "guard");
    b.CreateCondBr(b.CreateICmpEQ(want, b.getInt64(0)), passed, tested);
    b.SetInsertPoint(tested);
    llvm::Value* v = held ? held : loadValue(d, b.CreateConstInBoundsGEP1_32(types_.protean_, args, i), "argument");
    llvm::Value* kind = b.CreateAnd(v, b.getInt64(VESSA_KIND_MASK));
    llvm::BasicBlock* other = llvm::BasicBlock::Create(c, "siteGuardOther", f);
    llvm::BasicBlock* decimal = llvm::BasicBlock::Create(c, "siteGuardDecimal", f);
    b.CreateCondBr(b.CreateICmpEQ(kind, want), passed, other);
    b.SetInsertPoint(other);
    b.CreateCondBr(b.CreateICmpEQ(kind, b.getInt64(VESSA_OBJECT_TAG)), object, decimal);
    b.SetInsertPoint(decimal);
    b.CreateCondBr(b.CreateAnd(b.CreateICmpNE(kind, b.getInt64(VESSA_INTEGER_TAG)),
                               b.CreateICmpEQ(want, b.getInt64(call_site_class_decimal))),
                   passed, miss);
    b.SetInsertPoint(object);
    llvm::Value* type = b.CreatePtrToInt(emitObjectType(d, v), b.getInt64Ty());
    llvm::BasicBlock* heapInteger = llvm::BasicBlock::Create(c, "siteGuardHeapInteger", f);
    b.CreateCondBr(b.CreateICmpEQ(type, want), passed, heapInteger);
    b.SetInsertPoint(heapInteger);
    llvm::Value* integerType = b.CreateLoad(b.getInt64Ty(), integerTypeWord, "integerType");
    b.CreateCondBr(b.CreateAnd(b.CreateICmpEQ(want, b.getInt64(call_site_class_integer)),
                               b.CreateICmpEQ(type, integerType)),
                   passed, miss);
    b.SetInsertPoint(passed);
    holds = b.getTrue();
  }
  b.CreateCondBr(holds, hit, miss);

  b.SetInsertPoint(hit);
  if (member)
    storeField(d, FieldId::vessa_thread_dispatch_type, thread, loadField(d, FieldId::call_site_entry_run_type, entry));
  llvm::Value* head = loadField(d, FieldId::call_site_entry_entry, entry, "head");
  b.CreateBr(join);

  // A site that has given up on its cache calls its dispatcher itself. The
  // dispatcher is read only on a miss: a later read of it is as good as an
  // earlier one, since a dispatcher is only ever replaced whole.
  b.SetInsertPoint(miss);
  if (auto* read = llvm::dyn_cast<llvm::LoadInst>(dispatcher); read && read->use_empty() && read->getFunction() == f)
    read->moveBefore(*miss, miss->getFirstInsertionPt());
  llvm::BasicBlock* fill = llvm::BasicBlock::Create(c, "siteFill", f);
  llvm::BasicBlock* plain = llvm::BasicBlock::Create(c, "siteDispatch", f);
  auto* fills = llvm::cast<llvm::LoadInst>(loadField(d, FieldId::call_site_fills, cache, "fills"));
  fills->setAtomic(llvm::AtomicOrdering::Monotonic);
  fills->setAlignment(llvm::Align(4));
  b.CreateCondBr(b.CreateICmpULT(fills, b.getInt32(kCallSiteMaxFills)), fill, plain);
  b.SetInsertPoint(fill);
  llvm::Value* sent = b.CreateCall(types_.prim_call_site_dispatch_, {getPool(d), cache, dispatcher}, "sent");
  b.CreateBr(join);
  b.SetInsertPoint(plain);
  llvm::Value* answered = b.CreateCall(types_.vessa9_func_, dispatcher, {getPool(d)}, "answered");
  b.CreateBr(join);

  b.SetInsertPoint(join);
  llvm::PHINode* next = b.CreatePHI(b.getPtrTy(), 3, "next");
  next->addIncoming(head, hit);
  next->addIncoming(sent, fill);
  next->addIncoming(answered, plain);
  return next;
}
