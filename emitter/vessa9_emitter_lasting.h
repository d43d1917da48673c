// Texts that outlive the module referring to them. A unit whose code is
// given back while frames its code filled may live on (a page's counted
// blocks, and the frames they call, which take their caller's source path)
// points those frames at copies kept for the process's life instead of at
// its own constants: one copy per distinct text, so a page edited again and
// again shares its path and its locals' names with every earlier version.
#pragma once

#include <cstddef>

namespace llvm {
class Constant;
class LLVMContext;
}  // namespace llvm

// A constant pointer to the lasting copy of the bytes (a terminating zero
// included by the caller). Any thread may call it.
llvm::Constant* lastingTextPointer(llvm::LLVMContext& context, const void* bytes, size_t size);
