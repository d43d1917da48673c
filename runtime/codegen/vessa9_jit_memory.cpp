// JIT memory per link graph: one mapping whose standard segments stay until
// deallocation and whose finalize segments go once finalization has run.
#include "runtime/codegen/vessa9_jit_memory.h"

#include <llvm/ExecutionEngine/JITLink/JITLink.h>
#include <llvm/ExecutionEngine/Orc/Shared/AllocationActions.h>
#include <llvm/Support/Memory.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using llvm::jitlink::BasicLayout;
using llvm::jitlink::JITLinkMemoryManager;
using llvm::jitlink::LinkGraph;

// What a finalized allocation keeps: its standard pages and the actions that
// undo its finalization.
struct Finalized {
  llvm::sys::MemoryBlock standard;
  std::vector<llvm::orc::shared::WrapperFunctionCall> deallocActions;
};

llvm::Error release(llvm::sys::MemoryBlock& block) {
  if (!block.allocatedSize()) return llvm::Error::success();
  return llvm::errorCodeToError(llvm::sys::Memory::releaseMappedMemory(block));
}

class InFlight : public JITLinkMemoryManager::InFlightAlloc {
 public:
  InFlight(LinkGraph& graph, BasicLayout layout, llvm::sys::MemoryBlock standard, llvm::sys::MemoryBlock finalize)
      : graph_(graph), layout_(std::move(layout)), standard_(standard), finalize_(finalize) {}

  void finalize(OnFinalizedFunction onFinalized) override {
    if (llvm::Error e = protect()) return onFinalized(abandonWith(std::move(e)));
    auto deallocActions = llvm::orc::shared::runFinalizeActions(graph_.allocActions());
    if (!deallocActions) return onFinalized(abandonWith(deallocActions.takeError()));
    if (llvm::Error e = release(finalize_)) {
      llvm::consumeError(llvm::orc::shared::runDeallocActions(*deallocActions));
      return onFinalized(abandonWith(std::move(e)));
    }
    auto* kept = new Finalized{standard_, std::move(*deallocActions)};
    standard_ = {};
    onFinalized(JITLinkMemoryManager::FinalizedAlloc(llvm::orc::ExecutorAddr::fromPtr(kept)));
  }

  void abandon(OnAbandonedFunction onAbandoned) override { onAbandoned(releaseAll()); }

 private:
  // Each segment gets its protection; executable ones drop stale
  // instructions from the cache. The layout moved each segment's address to
  // its end as it placed the blocks; its working memory, the same pages in
  // this process, still names its start.
  llvm::Error protect() {
    for (auto& [group, segment] : layout_.segments()) {
      const uint64_t size = segment.ContentSize + segment.ZeroFillSize;
      if (!size) continue;
      llvm::sys::MemoryBlock block(segment.WorkingMem, size);
      const auto flags = llvm::orc::toSysMemoryProtectionFlags(group.getMemProt());
      if (std::error_code e = llvm::sys::Memory::protectMappedMemory(block, flags)) return llvm::errorCodeToError(e);
      if (flags & llvm::sys::Memory::MF_EXEC) llvm::sys::Memory::InvalidateInstructionCache(block.base(), size);
    }
    return llvm::Error::success();
  }

  llvm::Error releaseAll() { return llvm::joinErrors(release(standard_), release(finalize_)); }

  llvm::Error abandonWith(llvm::Error cause) { return llvm::joinErrors(std::move(cause), releaseAll()); }

  LinkGraph& graph_;
  BasicLayout layout_;
  llvm::sys::MemoryBlock standard_, finalize_;
};

}  // namespace

void Vessa9JITMemory::allocate(const llvm::jitlink::JITLinkDylib*, LinkGraph& graph,
                               OnAllocatedFunction onAllocated) {
  BasicLayout layout(graph);
  auto sizes = layout.getContiguousPageBasedLayoutSizes(pageSize_);
  if (!sizes) return onAllocated(sizes.takeError());
  std::error_code error;
  llvm::sys::MemoryBlock slab = llvm::sys::Memory::allocateMappedMemory(
      sizes->total(), nullptr, llvm::sys::Memory::MF_READ | llvm::sys::Memory::MF_WRITE, error);
  if (error) return onAllocated(llvm::errorCodeToError(error));
  // Standard segments first, then the finalize segments, each page-aligned;
  // a fresh mapping is zero-filled already.
  char* base = static_cast<char*>(slab.base());
  llvm::sys::MemoryBlock standard(base, sizes->StandardSegs);
  llvm::sys::MemoryBlock finalize(base + sizes->StandardSegs, sizes->FinalizeSegs);
  char* nextStandard = base;
  char* nextFinalize = base + sizes->StandardSegs;
  for (auto& [group, segment] : layout.segments()) {
    char*& next = group.getMemDeallocPolicy() == llvm::orc::MemDeallocPolicy::Standard ? nextStandard : nextFinalize;
    segment.WorkingMem = next;
    segment.Addr = llvm::orc::ExecutorAddr::fromPtr(next);
    next += llvm::alignTo(segment.ContentSize + segment.ZeroFillSize, pageSize_);
  }
  if (llvm::Error e = layout.apply()) {
    llvm::consumeError(release(slab));
    return onAllocated(std::move(e));
  }
  onAllocated(std::make_unique<InFlight>(graph, std::move(layout), standard, finalize));
}

void Vessa9JITMemory::deallocate(std::vector<FinalizedAlloc> allocations, OnDeallocatedFunction onDeallocated) {
  llvm::Error failure = llvm::Error::success();
  for (FinalizedAlloc& allocation : allocations) {
    std::unique_ptr<Finalized> kept(allocation.release().toPtr<Finalized*>());
    failure = llvm::joinErrors(std::move(failure), llvm::orc::shared::runDeallocActions(kept->deallocActions));
    failure = llvm::joinErrors(std::move(failure), release(kept->standard));
  }
  onDeallocated(std::move(failure));
}
