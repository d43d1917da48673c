// Heap blocks for short texts, huge-page mappings for long ones.
#include "runtime/text/vessa9_text_allocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "runtime/value/gc_pool.h"

namespace {

size_t mappedSize(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Mapped blocks given back and kept for the next long block. A text that
// doubles frees each block once it has written all of it, so its pages are
// already backed; moved into the front of the next, larger block they spare
// the system zeroing that many fresh pages. At most kKeptBytes are kept, in
// at most kKeptBlocks blocks.
constexpr size_t kKeptBytes = size_t{64} << 20;
constexpr int kKeptBlocks = 8;

struct KeptBlock {
  void* start;
  size_t size;
};

struct KeptBlocks {
  std::mutex lock;
  KeptBlock blocks[kKeptBlocks];
  int count = 0;
  size_t bytes = 0;
};

KeptBlocks& kept() {
  static KeptBlocks* blocks = new KeptBlocks;
  return *blocks;
}

// Moves kept blocks, the largest that fit first, over the front of the fresh
// mapping [start, start + size); both are aligned to huge pages, so the pages
// move whole and nothing is copied.
void fillFromKept(char* start, size_t size) {
  KeptBlocks& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  size_t filled = 0;
  while (k.count > 0) {
    int best = -1;
    for (int i = 0; i < k.count; ++i)
      if (k.blocks[i].size <= size - filled && (best < 0 || k.blocks[i].size > k.blocks[best].size)) best = i;
    if (best < 0) return;
    KeptBlock block = k.blocks[best];
    k.blocks[best] = k.blocks[--k.count];
    k.bytes -= block.size;
    if (mremap(block.start, block.size, block.size, MREMAP_MAYMOVE | MREMAP_FIXED, start + filled) == MAP_FAILED) {
      munmap(block.start, block.size);
      continue;
    }
    filled += block.size;
  }
}

bool keep(void* start, size_t size) {
  KeptBlocks& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  if (k.count == kKeptBlocks || k.bytes + size > kKeptBytes) return false;
  k.blocks[k.count++] = {start, size};
  k.bytes += size;
  return true;
}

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
  fillFromKept(reinterpret_cast<char*>(start), size);
  // Only advice: without huge pages the block is an ordinary mapping.
  madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void textDeallocate(void* block, size_t bytes) noexcept {
  if (bytes < kTextMappedBytes) {
    ::operator delete(block);
    return;
  }
  if (!keep(block, mappedSize(bytes))) munmap(block, mappedSize(bytes));
}
