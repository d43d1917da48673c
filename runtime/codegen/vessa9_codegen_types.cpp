// Building the record types from their description and declaring the entry
// points from their list, with LLVM types derived from the C++ ones.
#include "runtime/codegen/vessa9_codegen_types.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include <type_traits>
#include <vector>

#include "runtime/codegen/vessa9_entry_points.h"
// The headers that declare entry points already; with the list's own
// declarations in scope, a row that disagrees with one does not compile.
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

template <class T>
llvm::Type* llvmTypeOf(llvm::LLVMContext& c) {
  if constexpr (std::is_void_v<T>) {
    return llvm::Type::getVoidTy(c);
  } else if constexpr (std::is_pointer_v<T>) {
    return llvm::PointerType::getUnqual(c);
  } else if constexpr (std::is_same_v<T, double>) {
    return llvm::Type::getDoubleTy(c);
  } else {
    static_assert(std::is_integral_v<T>, "entry points pass integers, doubles and pointers");
    return llvm::IntegerType::get(c, 8 * sizeof(T));
  }
}

template <class Signature>
struct FunctionTypeOf;

template <class R, class... A>
struct FunctionTypeOf<R(A...)> {
  static llvm::FunctionType* get(llvm::LLVMContext& c) {
    return llvm::FunctionType::get(llvmTypeOf<R>(c), {llvmTypeOf<A>(c)...}, false);
  }
};

template <class R, class... A>
struct FunctionTypeOf<R(A..., ...)> {
  static llvm::FunctionType* get(llvm::LLVMContext& c) {
    return llvm::FunctionType::get(llvmTypeOf<R>(c), {llvmTypeOf<A>(c)...}, true);
  }
};

using RecordSlot = llvm::StructType* vessa9_codegen_types::*;

constexpr RecordSlot kRecordSlots[] = {
#define VESSA_RECORD(id, llvmName, cppRecord, extent) &vessa9_codegen_types::id##_,
#define VESSA_FIELD(record, member, kind)
#include "runtime/codegen/vessa9_records.def"
};
static_assert(std::size(kRecordSlots) == kRecordCount);

// Null when the name belongs to something other than a function.
llvm::Function* declare(llvm::Module& module, const char* name, llvm::FunctionType* type) {
  return llvm::dyn_cast<llvm::Function>(module.getOrInsertFunction(name, type).getCallee());
}

}  // namespace

llvm::StructType* vessa9_codegen_types::record(RecordId id) const {
  return this->*kRecordSlots[static_cast<size_t>(id)];
}

llvm::Type* vessa9_codegen_types::memberType(const FieldDesc& f) const {
  llvm::LLVMContext& c = protean_->getContext();
  switch (f.kind.shape) {
    case FieldShape::i8:
      return llvm::Type::getInt8Ty(c);
    case FieldShape::i16:
      return llvm::Type::getInt16Ty(c);
    case FieldShape::i32:
      return llvm::Type::getInt32Ty(c);
    case FieldShape::i64:
      return llvm::Type::getInt64Ty(c);
    case FieldShape::f64:
      return llvm::Type::getDoubleTy(c);
    case FieldShape::ptr:
      return llvm::PointerType::getUnqual(c);
    case FieldShape::bytes:
      return llvm::ArrayType::get(llvm::Type::getInt8Ty(c), f.cppSize);
    case FieldShape::record:
      return record(f.kind.element);
    case FieldShape::values:
      return llvm::ArrayType::get(protean_, f.kind.count);
    case FieldShape::records:
      return llvm::ArrayType::get(record(f.kind.element), f.kind.count);
  }
  return nullptr;
}

bool vessa9_codegen_types::build(llvm::Module& module) {
  llvm::LLVMContext& c = module.getContext();
  // Every type is named before any body is set, since bodies refer to types
  // named later in the list (the header of most records is struct.void).
  for (const RecordDesc& r : kRecordDescs) {
    llvm::StructType* t = llvm::StructType::getTypeByName(c, r.llvmName);
    this->*kRecordSlots[static_cast<size_t>(r.id)] = t ? t : llvm::StructType::create(c, r.llvmName);
  }

  bool ok = true;
  protean_ = llvm::IntegerType::get(c, 8 * sizeof(protean));
  for (const RecordDesc& r : kRecordDescs) {
    std::vector<llvm::Type*> members;
    for (const FieldDesc& f : recordFields(r.id)) members.push_back(memberType(f));
    llvm::StructType* t = record(r.id);
    if (t->isOpaque()) {
      t->setBody(members);
    } else if (t->elements() != llvm::ArrayRef<llvm::Type*>(members)) {
      ok = false;
    }
  }

  llvm::Type* i32 = llvm::Type::getInt32Ty(c);
  llvm::Type* ptr = llvm::PointerType::getUnqual(c);
  vessa9_func_ = FunctionTypeOf<std::remove_pointer_t<vessa9_func>>::get(c);
  module_init_func_ = FunctionTypeOf<void()>::get(c);
  // The C module interface has no C++ types for these yet: (request token,
  // action) and (request token, action, {text, length} by value).
  vessa_tag_func_ = llvm::FunctionType::get(i32, {ptr, i32}, false);
  vessa_ds_func_ = llvm::FunctionType::get(i32, {ptr, i32, llvm::StructType::get(c, {ptr, i32})}, false);

#define VESSA_ENTRY_POINT(name, signature, flags)                      \
  name##_ = declare(module, #name, FunctionTypeOf<signature>::get(c)); \
  ok = ok && name##_;
#include "runtime/codegen/vessa9_entry_points.def"
  return ok;
}
