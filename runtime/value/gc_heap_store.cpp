// The heaps' memory, mapped and unmapped directly.
//
// Heaps are mapped rather than taken from malloc: a heap freed to malloc
// stays in the arena of the worker that freed it, where the next thread's
// heap, made on another worker, does not find it, and malloc gives it back
// to the system only when nothing above it in the arena is in use. A server
// whose connections each ran a thread kept every heap it ever freed that way.
#include "runtime/value/gc_heap_store.h"

#include <sys/mman.h>

#include <cstdint>
#include <ctime>
#include <new>

#include "runtime/value/gc_pool.h"

// The leak checker scans malloc's blocks and the roots it knows, not
// mappings: a heap in use is a root, so that what its objects hold (texts,
// descriptor records, nonpool blocks) is not reported lost.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VESSA_HEAP_IN_USE(p, n) __lsan_register_root_region((p), (n))
#define VESSA_HEAP_LET_GO(p, n) __lsan_unregister_root_region((p), (n))
#else
#define VESSA_HEAP_IN_USE(p, n) ((void)(p), (void)(n))
#define VESSA_HEAP_LET_GO(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kStorePage = 4096;

// Faults the pages of a range in for writing in one call, as first writes
// would; older systems refuse it, and the pages then come with those writes.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

int64_t nanoseconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// A mapping of `bytes` whose start is a multiple of `align` (a power of two
// no smaller than a page): one `align` more is mapped and the ends trimmed.
void* mapAligned(size_t bytes, size_t align) {
  const size_t extra = align > kStorePage ? align : 0;
  void* mapped = mmap(nullptr, bytes + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  if (!extra) return mapped;
  auto first = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t start = (first + align - 1) & ~(align - 1);
  if (start != first) munmap(mapped, start - first);
  if (size_t tail = extra - (start - first)) munmap(reinterpret_cast<void*>(start + bytes), tail);
  return reinterpret_cast<void*>(start);
}

// The shadow of what a pool poisoned would otherwise outlive the mapping
// and meet whatever the system maps at these addresses next.
void unmapHeap(void* heap, size_t bytes) {
  VESSA_POOL_UNPOISON(heap, bytes);
  munmap(heap, bytes);
}

}  // namespace

gc_heap_store::gc_heap_store(size_t keptBytes, int64_t slowFaultNs)
    : kept_bound_(keptBytes), slow_fault_ns_(slowFaultNs) {}

gc_heap_store::~gc_heap_store() {
  while (kept_) {
    kept_heap* next = kept_->next;
    unmapHeap(kept_, kept_->bytes);
    kept_ = next;
  }
}

gc_heap_store& gc_heap_store::shared() {
  static auto* store = new gc_heap_store(kKeptBytes);
  return *store;
}

size_t gc_heap_store::rounded(size_t bytes) {
  const size_t unit = bytes >= 2 * kHugePage ? kHugePage : kStorePage;
  return (bytes + unit - 1) & ~(unit - 1);
}

void* gc_heap_store::take(size_t bytes) {
  bytes = rounded(bytes);
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (kept_heap** link = &kept_; *link; link = &(*link)->next) {
      kept_heap* heap = *link;
      if (heap->bytes != bytes) continue;
      *link = heap->next;
      counts_.kept_bytes -= bytes;
      --counts_.kept_heaps;
      ++counts_.reused;
      VESSA_POOL_UNPOISON(heap, bytes);
      VESSA_HEAP_IN_USE(heap, bytes);
      return heap;
    }
  }
  // A heap of a few huge pages or more lies on them where the system has
  // them (the advice may go unheeded): a new heap costs a fault per page
  // first touched, a deep recursion touches little but new heap, and a
  // large tree's descents miss fewer address translations. On a machine
  // with huge pages at hand the advice made a 10^6-key map 1.19 times and a
  // 10^6-level recursion twice as fast. Where free memory lies in small
  // pieces, or the host of a virtual machine took back the free huge pages
  // (they come last, once those at hand are spent), each huge page costs
  // five times its pages' faults: fault_in finds that out, and heaps mapped
  // soon after are left to pages of the standard size.
  const bool huge = bytes >= 2 * kHugePage &&
                    nanoseconds(CLOCK_MONOTONIC) >= huge_slow_until_.load(std::memory_order_relaxed);
  void* heap = mapAligned(bytes, huge ? kHugePage : kStorePage);
  if (huge) madvise(heap, bytes, MADV_HUGEPAGE);
  VESSA_HEAP_IN_USE(heap, bytes);
  std::lock_guard<std::mutex> hold(lock_);
  counts_.mapped_bytes += bytes;
  return heap;
}

void gc_heap_store::give(void* heap, size_t bytes) {
  bytes = rounded(bytes);
  VESSA_HEAP_LET_GO(heap, bytes);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (counts_.kept_bytes + bytes <= kept_bound_) {
      auto* kept = static_cast<kept_heap*>(heap);
      VESSA_POOL_UNPOISON(kept, sizeof *kept);
      *kept = {kept_, bytes};
      // A stale reference into a heap a pool let go is reported like one to
      // a freed block.
      VESSA_POOL_POISON(kept + 1, bytes - sizeof *kept);
      kept_ = kept;
      counts_.kept_bytes += bytes;
      ++counts_.kept_heaps;
      return;
    }
    counts_.mapped_bytes -= bytes;
    ++counts_.unmapped;
  }
  unmapHeap(heap, bytes);
}

void gc_heap_store::fault_in(char* page, char* end) {
  const int64_t start = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  if (madvise(page, kHugePage, MADV_POPULATE_WRITE) != 0) return;
  if (nanoseconds(CLOCK_THREAD_CPUTIME_ID) - start <= slow_fault_ns_) {
    slow_in_a_row_.store(0, std::memory_order_relaxed);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++counts_.slow_huge_pages;
  }
  if (slow_in_a_row_.fetch_add(1, std::memory_order_relaxed) + 1 < kSlowHugePagesInARow) return;
  huge_slow_until_.store(nanoseconds(CLOCK_MONOTONIC) + kSlowHugePagesFor, std::memory_order_relaxed);
  if (char* rest = page + kHugePage; rest < end) madvise(rest, static_cast<size_t>(end - rest), MADV_NOHUGEPAGE);
}

gc_heap_store::counters gc_heap_store::statistics() const {
  std::lock_guard<std::mutex> hold(lock_);
  return counts_;
}
