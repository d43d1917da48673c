// The lasting copies of texts that frames of releasable units point at.
#include "emitter/vessa9_emitter_lasting.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

llvm::Constant* lastingTextPointer(llvm::LLVMContext& context, const void* bytes, size_t size) {
  static std::mutex lock;
  // Never freed: frames anywhere may point into the entries, whose bytes a
  // set's node keeps in place.
  static auto* texts = new std::unordered_set<std::string>();
  const char* at;
  {
    std::lock_guard<std::mutex> hold(lock);
    at = texts->emplace(static_cast<const char*>(bytes), size).first->data();
  }
  llvm::Constant* address = llvm::ConstantInt::get(llvm::Type::getInt64Ty(context), reinterpret_cast<uintptr_t>(at));
  return llvm::ConstantExpr::getIntToPtr(address, llvm::PointerType::getUnqual(context));
}
