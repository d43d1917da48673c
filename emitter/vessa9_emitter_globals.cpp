// The tag, prototype and text globals of one module.
#include "emitter/vessa9_emitter_globals.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include <string>

#include "emitter/vessa9_emitter_text.h"
#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The value a prototype global holds in this process.
protean prototypeWord(vessa9_runtime& rt, tag* t) {
  // The four singletons are matched by tag before the type index is looked at.
  if (t == true_tag) return object_word(global_true_proto);
  if (t == false_tag) return object_word(global_false_proto);
  if (t == void_tag) return object_word(global_void_proto);
  if (t == null_tag) return object_word(global_null_proto);
  // A type index of 0 means no registered prototype; that case, and a lookup that finds none, both
  // answer the null prototype.
  any* proto = t->type_index ? rt.prototype(t->type_index) : nullptr;
  return proto ? object_word(proto) : object_word(global_null_proto);
}

}  // namespace

// Whether an engine exists is asked once, here, so all globals of the module are made in the same
// mode.
vessa9_emitter_globals::vessa9_emitter_globals(vessa9_runtime* runtime, llvm::Module* module)
    : runtime_(runtime), module_(module), bound_(runtime->hasEngine()) {}

llvm::GlobalVariable* vessa9_emitter_globals::textGlobal(const std::u16string& text) {
  auto found = texts_.find(text);
  if (found != texts_.end()) return found->second;
  std::vector<uint16_t> units(text.begin(), text.end());
  // "ab" becomes three elements and an empty text one, so the array is never empty.
  units.push_back(0);
  llvm::Constant* init = llvm::ConstantDataArray::get(module_->getContext(), units);
  auto* g = new llvm::GlobalVariable(*module_, init->getType(), true, llvm::GlobalValue::InternalLinkage, init, ".uc");
  // Marks the address as meaningless, which lets LLVM merge equal constants; generated code must
  // not compare texts by it.
  g->setUnnamedAddr(llvm::GlobalValue::UnnamedAddr::Global);
  texts_.emplace(text, g);
  return g;
}

llvm::Constant* vessa9_emitter_globals::textPointer(const std::u16string& text) {
  llvm::GlobalVariable* g = textGlobal(text);
  llvm::Type* i32 = llvm::Type::getInt32Ty(module_->getContext());
  llvm::Constant* zero = llvm::ConstantInt::get(i32, 0);
  // The first zero steps through the pointer to the array, the second picks its first element.
  return llvm::ConstantExpr::getInBoundsGetElementPtr(g->getValueType(), g, llvm::ArrayRef<llvm::Constant*>{zero, zero});
}

llvm::Constant* vessa9_emitter_globals::codePointsPointer(const std::u16string& text, uint32_t& count) {
  auto found = codePoints_.find(text);
  if (found == codePoints_.end()) {
    // Decoded by the runtime's own rule, so the units read here are the
    // elements a string built from the same text holds.
    unistring_t decoded(text.data(), static_cast<int32_t>(text.size()));
    // No closing zero is added, unlike textGlobal, so a reader depends on count for the end.
    std::vector<uint32_t> elements(decoded.data(), decoded.data() + decoded.size());
    llvm::Constant* init = llvm::ConstantDataArray::get(module_->getContext(), elements);
    auto* g =
        new llvm::GlobalVariable(*module_, init->getType(), true, llvm::GlobalValue::InternalLinkage, init, ".ucp");
    g->setUnnamedAddr(llvm::GlobalValue::UnnamedAddr::Global);
    g->setAlignment(llvm::Align(4));
    found = codePoints_.emplace(text, std::make_pair(g, static_cast<uint32_t>(elements.size()))).first;
  }
  // Set for a cached text as well as for a new one.
  count = found->second.second;
  return found->second.first;
}

llvm::GlobalVariable* vessa9_emitter_globals::tagGlobal(tag* t) {
  auto found = tagGlobals_.find(t);
  if (found != tagGlobals_.end()) return found->second;
  llvm::LLVMContext& c = module_->getContext();
  llvm::PointerType* ptr = llvm::PointerType::getUnqual(c);
  llvm::Constant* init = llvm::ConstantPointerNull::get(ptr);
  if (bound_) {
    llvm::Type* i64 = llvm::Type::getInt64Ty(c);
    // The tag's address is written in as a number, which holds only within this process.
    init = llvm::ConstantExpr::getIntToPtr(llvm::ConstantInt::get(i64, reinterpret_cast<uintptr_t>(t)), ptr);
  }
  // Constant only when bound: an empty global has to stay writable for the initialiser to fill.
  // The list's size gives the number, so the first is ".tag_0".
  auto* g = new llvm::GlobalVariable(*module_, ptr, bound_, llvm::GlobalValue::InternalLinkage, init,
                                     ".tag_" + std::to_string(tagList_.size()));
  // The map finds a global by its tag, the list keeps the order of creation; both must gain the
  // entry together.
  tagGlobals_.emplace(t, g);
  tagList_.emplace_back(t, g);
  return g;
}

llvm::GlobalVariable* vessa9_emitter_globals::prototypeGlobal(tag* t) {
  // Comes before the lookup, so a prototype's tag is in tags() whichever was asked for first.
  tagGlobal(t);
  auto found = protoGlobals_.find(t);
  if (found != protoGlobals_.end()) return found->second;
  llvm::Type* i64 = llvm::Type::getInt64Ty(module_->getContext());
  // Without an engine the word is 0 until the module initialiser stores the real one.
  uint64_t word = bound_ ? prototypeWord(*runtime_, t) : 0;
  auto* g = new llvm::GlobalVariable(*module_, i64, bound_, llvm::GlobalValue::InternalLinkage,
                                     llvm::ConstantInt::get(i64, word),
                                     ".proto_" + utf8Of(t->name) + "_" + std::to_string(protoList_.size()));
  // The running number in the name keeps two tags with the same name apart.
  protoGlobals_.emplace(t, g);
  protoList_.emplace_back(t, g);
  return g;
}
