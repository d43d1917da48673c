// The memory the JIT links code into: pages mapped for one link graph, made
// read-only or executable per segment, and unmapped when the library that
// holds them is removed (LLVM 16's in-process manager keeps them mapped).
#pragma once

#include <llvm/ExecutionEngine/JITLink/JITLinkMemoryManager.h>

#include <cstdint>

class Vessa9JITMemory : public llvm::jitlink::JITLinkMemoryManager {
 public:
  explicit Vessa9JITMemory(uint64_t pageSize) : pageSize_(pageSize) {}

  void allocate(const llvm::jitlink::JITLinkDylib* dylib, llvm::jitlink::LinkGraph& graph,
                OnAllocatedFunction onAllocated) override;
  // Runs the allocations' deallocation actions (the unwind records'
  // deregistration among them), then unmaps their pages.
  void deallocate(std::vector<FinalizedAlloc> allocations, OnDeallocatedFunction onDeallocated) override;

 private:
  uint64_t pageSize_;
};
