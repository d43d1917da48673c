// The trim of malloc's arenas on idle workers after threads ended.
#include "runtime/threads/vessa9_arena_trim.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "runtime/text/vessa9_bytes_pages.h"

namespace {

// Each ended connection thread leaves some tens of kilobytes of free chunks:
// a trim per this many keeps what they leave to a few megabytes.
constexpr uint32_t kEndedPerTrim = 256;
// A trim walks every arena under its lock, and the pages it gives back are
// faulted in again by the next threads: a server that ends threads by the
// ten thousand a second served a fifth fewer requests when it trimmed per
// 256 of them, so it trims at most this often.
constexpr std::chrono::steady_clock::duration kLeastBetweenTrims = std::chrono::seconds(1);

std::atomic<uint32_t> endedSinceTrim{0};
std::atomic<bool> trimWanted{false};
std::atomic<std::chrono::steady_clock::rep> lastTrim{0};

}  // namespace

void t_noteThreadEnded() { endedSinceTrim.fetch_add(1, std::memory_order_relaxed); }

void t_wantArenaTrim() { trimWanted.store(true, std::memory_order_relaxed); }

void t_trimArenasWhenIdle() {
  if (endedSinceTrim.load(std::memory_order_relaxed) < kEndedPerTrim && !trimWanted.load(std::memory_order_relaxed))
    return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto last = lastTrim.load(std::memory_order_relaxed);
  if (now - last < kLeastBetweenTrims.count()) return;
  // One idle worker trims; the others go on waiting.
  if (!lastTrim.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  endedSinceTrim.store(0, std::memory_order_relaxed);
  trimWanted.store(false, std::memory_order_relaxed);
  releaseKeptBytesPages();
  malloc_trim(0);
}
