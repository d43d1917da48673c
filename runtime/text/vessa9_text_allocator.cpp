// Heap blocks for short texts, huge-page mappings for long ones.
#include "runtime/text/vessa9_text_allocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

constexpr size_t kHugePage = kTextMappedBytes;

size_t mappedSize(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* textAllocate(size_t bytes) {
  if (bytes < kTextMappedBytes) return ::operator new(bytes);
  const size_t size = mappedSize(bytes);
  // One huge page more than the block, so that an aligned start lies within;
  // the unaligned ends go back at once.
  void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto first = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t start = (first + kHugePage - 1) & ~(kHugePage - 1);
  if (start != first) munmap(mapped, start - first);
  if (size_t tail = kHugePage - (start - first)) munmap(reinterpret_cast<void*>(start + size), tail);
  // Only advice: without huge pages the block is an ordinary mapping.
  madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void textDeallocate(void* block, size_t bytes) noexcept {
  if (bytes < kTextMappedBytes) {
    ::operator delete(block);
    return;
  }
  munmap(block, mappedSize(bytes));
}
