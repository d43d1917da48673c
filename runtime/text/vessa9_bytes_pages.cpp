// The store of pages long bytes buffers gave up, and their moves in and out
// of the buffers' blocks.
#include "runtime/text/vessa9_bytes_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "runtime/threads/vessa9_arena_trim.h"

// Names local to this source stay apart from the other sources of its
// unity batch.
namespace {
namespace keptpages {

// At most this many bytes in at most this many runs of pages: a result as
// large as the bound is still covered whole, while an idle process holds no
// more than it.
constexpr size_t kKeptBytes = size_t{64} << 20;
constexpr int kKeptRuns = 16;
// A piece of a block smaller than this is not worth a run of its own.
constexpr size_t kLeastRun = size_t{1} << 20;

struct Run {
  char* start;
  size_t size;
};

struct KeptPages {
  std::mutex lock;
  Run runs[kKeptRuns];
  int count = 0;
  size_t bytes = 0;
};

KeptPages& kept() {
  static KeptPages* pages = new KeptPages;
  return *pages;
}

uintptr_t pageSize() {
  static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The whole pages within [start, start + size).
Run wholePages(char* start, size_t size) {
  const uintptr_t mask = pageSize() - 1;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + mask) & ~mask;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + size) & ~mask;
  if (end <= first) return {nullptr, 0};
  return {reinterpret_cast<char*>(first), end - first};
}

// Drops the smallest runs until size more bytes fit the bound; the lock is held.
void makeRoom(KeptPages& k, size_t size) {
  while (k.count > 0 && (k.count == kKeptRuns || k.bytes + size > kKeptBytes)) {
    int smallest = 0;
    for (int i = 1; i < k.count; ++i)
      if (k.runs[i].size < k.runs[smallest].size) smallest = i;
    munmap(k.runs[smallest].start, k.runs[smallest].size);
    k.bytes -= k.runs[smallest].size;
    k.runs[smallest] = k.runs[--k.count];
  }
}

// Moves the pages of run out of the block into a mapping of their own and
// maps fresh zero pages in their place, for the block may lie within
// malloc's heap: its answer, or MAP_FAILED with errno as the move left it.
void* moveOut(Run run) {
  void* to = mmap(nullptr, run.size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (to == MAP_FAILED) return MAP_FAILED;
  if (mremap(run.start, run.size, run.size, MREMAP_MAYMOVE | MREMAP_FIXED, to) == MAP_FAILED) {
    const int error = errno;
    munmap(to, run.size);
    errno = error;
    return MAP_FAILED;
  }
  if (mmap(run.start, run.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
    return to;
  // No room for the fresh pages: the block takes its own back.
  mremap(to, run.size, run.size, MREMAP_MAYMOVE | MREMAP_FIXED, run.start);
  errno = ENOMEM;
  return MAP_FAILED;
}

// Keeps the pages of run, within the bound. A block whose pages came from
// several runs spans as many mappings, which a system that moves only one
// at a time refuses whole: its halves are tried in turn. The lock is held.
void keepRun(KeptPages& k, Run run) {
  if (run.size < kLeastRun) return;
  void* moved = moveOut(run);
  if (moved != MAP_FAILED) {
    makeRoom(k, run.size);
    k.runs[k.count++] = {static_cast<char*>(moved), run.size};
    k.bytes += run.size;
    return;
  }
  if (errno != EFAULT) return;
  const size_t half = (run.size / 2) & ~(pageSize() - 1);
  keepRun(k, {run.start, half});
  keepRun(k, {run.start + half, run.size - half});
}

}  // namespace keptpages
}  // namespace

void keepBytesPages(std::string& buffer) noexcept {
  if (buffer.capacity() < kBytesPagesLeast) return;
  // Of a block past the bound, the front is kept as far as the bound goes.
  keptpages::Run block = keptpages::wholePages(buffer.data(), buffer.capacity() + 1);
  block.size = std::min(block.size, keptpages::kKeptBytes);
  keptpages::KeptPages& k = keptpages::kept();
  {
    std::lock_guard<std::mutex> hold(k.lock);
    keptpages::keepRun(k, block);
  }
  t_wantArenaTrim();
}

void warmBytesSpare(std::string& buffer) noexcept {
  if (buffer.capacity() < kBytesPagesLeast) return;
  keptpages::Run spare = keptpages::wholePages(buffer.data() + buffer.size() + 1, buffer.capacity() - buffer.size());
  keptpages::KeptPages& k = keptpages::kept();
  std::lock_guard<std::mutex> hold(k.lock);
  while (spare.size > 0 && k.count > 0) {
    int largest = 0;
    for (int i = 1; i < k.count; ++i)
      if (k.runs[i].size > k.runs[largest].size) largest = i;
    keptpages::Run& run = k.runs[largest];
    const size_t size = run.size < spare.size ? run.size : spare.size;
    if (mremap(run.start, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, spare.start) == MAP_FAILED) return;
    run.start += size;
    run.size -= size;
    k.bytes -= size;
    if (run.size == 0) k.runs[largest] = k.runs[--k.count];
    spare.start += size;
    spare.size -= size;
  }
}

void growBytesBuffer(std::string& buffer, size_t more) {
  const size_t need = buffer.size() + more;
  if (need <= buffer.capacity()) return;
  if (need < kBytesPagesLeast) {
    buffer.reserve(std::max(need, 2 * buffer.capacity()));
    return;
  }
  std::string larger;
  larger.reserve(std::max(need, 2 * buffer.capacity()));
  warmBytesSpare(larger);
  larger.append(buffer);
  keepBytesPages(buffer);
  buffer.swap(larger);
}

void releaseKeptBytesPages() noexcept {
  keptpages::KeptPages& k = keptpages::kept();
  std::lock_guard<std::mutex> hold(k.lock);
  for (int i = 0; i < k.count; ++i) munmap(k.runs[i].start, k.runs[i].size);
  k.count = 0;
  k.bytes = 0;
}
