// The trim of malloc's arenas on idle workers after threads ended.
#include "runtime/threads/vessa9_arena_trim.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>

namespace {

// Each ended connection thread leaves some tens of kilobytes of free chunks:
// a trim per this many keeps what they leave to a few megabytes.
constexpr uint32_t kEndedPerTrim = 256;

std::atomic<uint32_t> endedSinceTrim{0};

}  // namespace

void t_noteThreadEnded() { endedSinceTrim.fetch_add(1, std::memory_order_relaxed); }

void t_trimArenasWhenIdle() {
  uint32_t ended = endedSinceTrim.load(std::memory_order_relaxed);
  // One idle worker trims; the others go on waiting.
  if (ended < kEndedPerTrim || !endedSinceTrim.compare_exchange_strong(ended, 0, std::memory_order_relaxed)) return;
  malloc_trim(0);
}
