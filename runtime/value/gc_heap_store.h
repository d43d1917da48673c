// The memory of the pools' heaps: mapped from the system, kept when a pool
// lets a heap go (its thread ended, or a collection left the heap empty) for
// the next pool that asks for as many bytes, and past a bound given back to
// the system. Every pool of the process shares one store.
#pragma once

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

  // A store that keeps at most keptBytes of heaps.
  explicit gc_heap_store(size_t keptBytes);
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
  };
  counters statistics() const;

 private:
  // A kept heap's first bytes, linking it to the next one kept.
  struct kept_heap {
    kept_heap* next;
    size_t bytes;
  };

  const size_t kept_bound_;
  mutable std::mutex lock_;
  kept_heap* kept_ = nullptr;
  counters counts_;
};
