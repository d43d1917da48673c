// Heap blocks for short texts, huge-page mappings for long ones, each at the
// front of a reservation it grows into while the address space has room.
#include "runtime/text/vessa9_text_allocator.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_set>

#include "runtime/text/vessa9_text_growth.h"
#include "runtime/value/gc_pool.h"

namespace {

size_t mappedSize(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// A long block is the front of a reservation this large, or of one just
// its own size when it is larger. A block grows in place up to it, so the
// reservation's size follows from the block's bytes before and after.
// Reserved pages are inaccessible and cost only address space.
constexpr size_t kReservedBytes = size_t{1} << 30;

size_t reservedSize(size_t bytes) { return std::max(kReservedBytes, mappedSize(bytes)); }

// The blocks that lie at the front of a reservation of kReservedBytes. Under
// a limit on the program's address space, reservations take at most a
// quarter of it: past that a block is mapped bare, just its own size, never
// grows in place, and the program's texts, heaps and stacks run out of
// memory, not of address space held by a few texts.
struct Reservations {
  std::mutex lock;
  std::unordered_set<const void*> blocks;
};

Reservations& reservations() {
  static Reservations* r = new Reservations;
  return *r;
}

bool holdsReservation(const void* block) {
  Reservations& r = reservations();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.blocks.count(block) != 0;
}

// Whether another reservation stays within the limit.
bool mayReserve() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  Reservations& r = reservations();
  std::lock_guard<std::mutex> hold(r.lock);
  return (r.blocks.size() + 1) * kReservedBytes <= limit.rlim_cur / 4;
}

// Maps size bytes of inaccessible address space, and one huge page more so
// that an aligned start lies within, and answers that start, the unaligned
// ends given back at once; null when there is no room.
char* mapAligned(size_t size) {
  void* mapped = mmap(nullptr, size + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto first = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t start = (first + kHugePage - 1) & ~(kHugePage - 1);
  if (start != first) munmap(mapped, start - first);
  if (size_t tail = kHugePage - (start - first)) munmap(reinterpret_cast<void*>(start + size), tail);
  return reinterpret_cast<char*>(start);
}

thread_local TextGrowth* growth = nullptr;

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

TextGrowth::TextGrowth(void* block, size_t bytes) noexcept : block_(block), bytes_(bytes), outer_(growth) {
  growth = this;
}

TextGrowth::~TextGrowth() { growth = outer_; }

void* textAllocate(size_t bytes) {
  if (bytes < kTextMappedBytes) return ::operator new(bytes);
  const size_t size = mappedSize(bytes);
  if (TextGrowth* g = growth;
      g && !g->grown_ && g->bytes_ >= kTextMappedBytes && size <= kReservedBytes && holdsReservation(g->block_)) {
    // The pages past the block's end are its own reservation's; a refusal
    // (no room to commit them) leaves the block as it was.
    char* end = static_cast<char*>(g->block_) + mappedSize(g->bytes_);
    if (mprotect(end, size - mappedSize(g->bytes_), PROT_READ | PROT_WRITE) == 0) {
      g->grown_ = true;
      return g->block_;
    }
  }
  size_t reserved = reservedSize(bytes);
  char* block = reserved > size && mayReserve() ? mapAligned(reserved) : nullptr;
  if (!block) {
    reserved = size;
    block = mapAligned(size);
  }
  if (!block) throw std::bad_alloc();
  if (mprotect(block, size, PROT_READ | PROT_WRITE) != 0) {
    munmap(block, reserved);
    throw std::bad_alloc();
  }
  if (reserved > size) {
    Reservations& r = reservations();
    std::lock_guard<std::mutex> hold(r.lock);
    try {
      r.blocks.insert(block);
    } catch (const std::bad_alloc&) {
      munmap(block, reserved);
      throw;
    }
  }
  // Only advice, given once for the whole reservation, whose pages keep it
  // as they become the block's: without huge pages the block is an
  // ordinary mapping.
  madvise(block, reserved, MADV_HUGEPAGE);
  fillFromKept(block, size);
  return block;
}

void textDeallocate(void* block, size_t bytes) noexcept {
  if (bytes < kTextMappedBytes) {
    ::operator delete(block);
    return;
  }
  if (TextGrowth* g = growth; g && g->grown_ && g->block_ == block) {
    // The block that was grown: the string gives back its old self.
    g->grown_ = false;
    g->block_ = nullptr;
    return;
  }
  const size_t size = mappedSize(bytes);
  auto* start = static_cast<char*>(block);
  bool reserved = false;
  {
    Reservations& r = reservations();
    std::lock_guard<std::mutex> hold(r.lock);
    reserved = r.blocks.erase(block) != 0;
  }
  if (size_t rest = reserved ? reservedSize(bytes) - size : 0; keep(block, size)) {
    if (rest) munmap(start + size, rest);
  } else {
    munmap(start, size + rest);
  }
}
