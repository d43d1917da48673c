// The memory of the pools' heaps: mapped from the system, kept when a pool
// lets a heap go (its thread ended, or a collection left the heap empty) for
// the next pool that asks for as many bytes, and past a bound given back to
// the system. Every pool of the process shares one store.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class gc_heap_store {
 public:
  // The most bytes of heaps the shared store keeps for reuse. Every script
  // thread's pool starts with a heap of the standard size, so a server that
  // ends and starts threads by the thousand takes back the heaps of those
  // that ended; what a burst of threads leaves beyond the bound goes back
  // to the system at once.
  static constexpr size_t kKeptBytes = size_t{64} << 20;

  // The processor time past which a huge page's first fault counts as slow:
  // a huge page the system has at hand is faulted in within a few tenths
  // of a millisecond, and 512 pages' faults take about a millisecond; one
  // that the machine's host has to back first took 4 to 8 ms.
  static constexpr int64_t kSlowHugeFaultNs = 2'500'000;
  // How many slow huge pages in a row tell that the system has no more at
  // hand: a slow one now and then comes among fast ones too.
  static constexpr int kSlowHugePagesInARow = 3;
  // How long slow huge pages keep new heaps off huge pages.
  static constexpr int64_t kSlowHugePagesFor = 1'000'000'000;

  // A store that keeps at most keptBytes of heaps, and counts a huge page's
  // fault that takes more than slowFaultNs of processor time as slow.
  explicit gc_heap_store(size_t keptBytes, int64_t slowFaultNs = kSlowHugeFaultNs);
  // Unmaps the heaps it keeps; those in use must have been given back.
  ~gc_heap_store();
  gc_heap_store(const gc_heap_store&) = delete;
  gc_heap_store& operator=(const gc_heap_store&) = delete;

  // The store of every pool the runtime makes, never destroyed.
  static gc_heap_store& shared();

  // Whole mapped bytes that hold `bytes`: pages, or huge pages for a heap
  // of a few huge pages or more.
  static size_t rounded(size_t bytes);

  // A heap of rounded(bytes) bytes, kept or newly mapped; its contents are
  // unspecified. Throws std::bad_alloc when the system has no room. Any
  // thread may call it, as give.
  void* take(size_t bytes);
  // Gives back a heap that take answered for the same bytes; nothing may
  // refer into it any more.
  void give(void* heap, size_t bytes);

  // Faults in the huge page at `page` (aligned, within a heap that take
  // answered, ending no later than `end`, the end of the free room it begins)
  // before blocks are carved from it. When the last few faults were slow,
  // the system is out of huge pages it has at hand, and the rest of them
  // are slow too: the room after the page, to `end`, and the heaps mapped
  // for a while after lie on pages of the standard size.
  void fault_in(char* page, char* end);

  // Around fork, on the forking thread: held across it, so that the child
  // never starts with the store's lock taken by a thread it does not have.
  void hold_for_fork() { lock_.lock(); }
  void release_after_fork() { lock_.unlock(); }

  struct counters {
    uint64_t mapped_bytes = 0;  // bytes of heaps mapped now, in use or kept
    uint64_t kept_bytes = 0;    // of which kept for reuse
    uint64_t kept_heaps = 0;
    uint64_t reused = 0;    // heaps take answered from those kept
    uint64_t unmapped = 0;  // heaps given back to the system
    uint64_t slow_huge_pages = 0;  // pages fault_in found slow
  };
  counters statistics() const;

 private:
  // A kept heap's first bytes, linking it to the next one kept.
  struct kept_heap {
    kept_heap* next;
    size_t bytes;
  };

  const size_t kept_bound_;
  const int64_t slow_fault_ns_;
  // Until when, on the monotonic clock, new heaps are not advised onto huge
  // pages: a huge page's fault was slow a moment before.
  std::atomic<int64_t> huge_slow_until_{0};
  // The slow faults fault_in made last, in a row.
  std::atomic<int> slow_in_a_row_{0};
  mutable std::mutex lock_;
  kept_heap* kept_ = nullptr;
  counters counts_;
};
