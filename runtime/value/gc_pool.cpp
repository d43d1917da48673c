// The per-thread object pool and nonpool blocks.
//
// Heaps come from the heap store, which every pool shares: a pool gives its
// heaps back when it ends, and a collection that leaves most of a pool's
// heaps empty gives back the emptied ones it does not need.
//
// A collection visits only what it must: the mark counts the survivors of
// each heap, objects with destructors are kept on a list of their own, and a
// heap in which nothing survived goes back to bump allocation whole without
// being walked. Only heaps with survivors are walked: long runs of dead
// blocks become spans to carve again, short ones go to the free lists.
#include "runtime/value/gc_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>

#include "runtime/threads/vessa9_arena_trim.h"
#include "runtime/value/gc_heap_store.h"
#include "runtime/value/vessa9_link_epoch.h"

namespace {

void* systemAlloc(size_t bytes) {
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

uint32_t blockSize(uint32_t size) { return (size + 7) & ~7u; }

constexpr size_t kBlockHeader = sizeof(gc_pool_obj_header);
// The most bytes one header covers: its size field has 32 bits. A span of a
// heap is one block, so that a fresh heap's pages are first touched when
// blocks are carved from them, not when the heap is made.
constexpr size_t kMostPerHeader = kBlockHeader + (UINT32_MAX & ~size_t{7});
// The most bytes of a block on a free list.
constexpr size_t kMostPerFreeBlock = kBlockHeader + gc_pool::kLargeObjectSize;
// Shorter runs of dead blocks are left to the free lists: carving a span
// costs a take and leaves a rest, which pays only for runs of a few blocks.
constexpr size_t kShortestSpan = 256;
// The system's page, and the shortest free span whose pages a wait hands
// back: a shorter one's pages would soon be needed again.
constexpr size_t kPoolPage = 4096;
constexpr size_t kReleasedSpan = size_t{64} << 10;
// The entries the list of objects to finalise first has room for.
constexpr size_t kFinalisableRoom = 1024;

// Cuts whole words from `from` to `to` into blocks of at most `most` bytes,
// none of them a single word, too small for a header, and passes each to
// `piece` with its size set.
template <class Piece>
void cutPoolRange(char* from, char* to, size_t most, Piece piece) {
  VESSA_POOL_UNPOISON(from, static_cast<size_t>(to - from));
  while (from < to) {
    size_t rest = static_cast<size_t>(to - from);
    size_t n = rest <= most ? rest : (rest - most < kBlockHeader ? most - kBlockHeader : most);
    auto* h = reinterpret_cast<gc_pool_obj_header*>(from);
    h->next = nullptr;
    h->size = static_cast<uint32_t>(n - kBlockHeader);
    h->config = 0;
    h->flags = 0;
    from += n;
    piece(h);
  }
}

// Covers the bytes from `from` to `to` with the headers of a span.
void fillPoolSpan(char* from, char* to) {
  cutPoolRange(from, to, kMostPerHeader, [](gc_pool_obj_header* h) {
    h->flags = gc_flag_span;
    VESSA_POOL_POISON(h + 1, h->size);
  });
}

}  // namespace

bool (*gc_pool::not_gc_obj)(gc_pool*, void*) = &gc_pool::fake_not_gc_obj_func;
uint16_t gc_pool::untraced_config = gc_pool::kNoConfig;

// Entries are immutable once published: a replacement publishes a new entry,
// so a reader in another thread never sees half of one, and replaced entries
// are kept since a reader may still hold them.
std::atomic<const gc_pool_obj_config*> gc_pool::configs_[gc_pool::kConfigIds];
const gc_pool_obj_config gc_pool::kUnconfiguredEntry{};
std::atomic<bool> gc_pool::listed_[gc_pool::kConfigIds];

// ---------------------------------------------------------------------------
// Configurations

void gc_pool::add_obj_config(const gc_pool_obj_config& config) {
  // The flag first: an object made meanwhile is at worst listed for a
  // destructor its configuration does not have yet, which finalising skips,
  // or listed early.
  listed_[config.id].store(config.dtor != nullptr && !config.listed_late, std::memory_order_relaxed);
  const gc_pool_obj_config* replaced = configs_[config.id].exchange(new gc_pool_obj_config(config));
  if (!replaced) return;
  static auto* retired = new std::vector<const gc_pool_obj_config*>;
  static auto* lock = new std::mutex;
  std::lock_guard<std::mutex> hold(*lock);
  retired->push_back(replaced);
}

void gc_pool::add_obj_config(uint16_t id, gc_mark_func mark, gc_dtor_func dtor) {
  add_obj_config(gc_pool_obj_config{id, mark, dtor});
}

void gc_pool::dtor_obj_as(void* object, uint16_t config) {
  if (gc_dtor_func d = obj_config(config)->dtor) d(object);
}

// ---------------------------------------------------------------------------
// Nonpool blocks

void* gc_pool::alloc_nonpool(size_t size) {
  if (size > UINT32_MAX - 7) throw std::bad_alloc();
  uint32_t block = blockSize(static_cast<uint32_t>(size));
  size_t bytes = sizeof(gc_pool_obj_header) + block;
  auto* h = static_cast<gc_pool_obj_header*>(systemAlloc(bytes));
  std::memset(h, 0, bytes);
  h->size = static_cast<uint32_t>(size);
  h->flags = gc_flag_nonpool;
  return h + 1;
}

void gc_pool::free_nonpool(void* object) {
  if (object) std::free(header_of(object));
}

// ---------------------------------------------------------------------------
// Construction

gc_pool::gc_pool() : store_(&gc_heap_store::shared()) {}

gc_pool::gc_pool(uint32_t capacity) : gc_pool(capacity, gc_heap_store::shared()) {}

gc_pool::gc_pool(uint32_t capacity, gc_heap_store& store) : store_(&store) { init(capacity); }

void gc_pool::init(uint32_t capacity) {
  heap_capacity_ = std::max(capacity, kMinHeapCapacity);
  make_heap(heap_capacity_);
}

void gc_pool::make_heap(uint32_t capacity) {
  if (capacity < kMinHeapCapacity) capacity = kMinHeapCapacity;
  size_t bytes = sizeof(gc_pool_heap) + capacity;
  const size_t mapped = gc_heap_store::rounded(bytes);
  // A heap on huge pages gets their rounding as room; a smaller one keeps
  // the capacity asked for.
  if (mapped >= 2 * kHugePage) bytes = mapped;
  auto* heap = static_cast<gc_pool_heap*>(store_->take(mapped));
  // Blocks are whole words.
  capacity = static_cast<uint32_t>(bytes - sizeof(gc_pool_heap)) & ~7u;
  heap->first = reinterpret_cast<char*>(heap + 1);
  heap->end = heap->first + capacity;
  heap->live = 0;
  heap->mapped = mapped;
  add_span(heap->first, heap->end);
  heap->next = heaps_;
  heaps_ = heap;
  heap_index_.insert(std::upper_bound(heap_index_.begin(), heap_index_.end(), heap), heap);
  ++stats_.heaps;
  stats_.heap_bytes += capacity;
}

uint32_t gc_pool::standard_heap_size() const { return heap_capacity_ ? heap_capacity_ : kMinHeapCapacity; }

void gc_pool::set_root_obj(gc_mark_func mark, void* object) {
  root_mark_ = mark;
  root_ = object;
}

void* gc_pool::alloc_root_obj(uint16_t config, uint32_t size) {
  void* object = alloc(config, size);
  set_root_obj(nullptr, object);
  return object;
}

// ---------------------------------------------------------------------------
// Allocation

// A mark costs as much as what survives it, large objects and buffers
// outside the pool included: the next collection waits until as many bytes
// of large objects have been made, at least a standard heap's worth, so a
// live set that keeps growing, as a deep recursion's arrays do, is not
// marked again after every few large objects.
void gc_pool::count_outside_bytes(uint64_t bytes) {
  if (stress || large_bytes_since_collect_ + bytes > outside_allowance()) collect();
  large_bytes_since_collect_ += bytes;
}

void gc_pool::count_outside_later(uint64_t bytes) {
  outside_since_collect_ += bytes;
  if (signalled_ || !signal_word_ || outside_since_collect_ <= 2 * outside_allowance()) return;
  signalled_ = true;
  std::atomic_ref<uint64_t>(*signal_word_).fetch_or(signal_bit_, std::memory_order_release);
}

void gc_pool::collect_if_outgrown() {
  if (outside_since_collect_ > 2 * outside_allowance()) collect();
  signalled_ = false;
}

void* gc_pool::alloc_large(uint16_t config, uint32_t size) {
  count_outside_bytes(size);
  void* object = alloc_nonpool(size);
  gc_pool_obj_header* h = header_of(object);
  h->flags = gc_flag_large;
  h->config = config;
  h->next = large_;
  large_ = h;
  ++stats_.large_objects;
  return object;
}

void gc_pool::finalisable_list::grow() {
  size_t more = capacity ? capacity * 2 : kFinalisableRoom;
  auto* bigger = static_cast<void**>(std::realloc(items, more * sizeof(void*)));
  if (!bigger) throw std::bad_alloc();
  items = bigger;
  capacity = more;
}

// A list that once held millions of entries (a page's strings) would keep
// their room for as long as its thread lives.
void gc_pool::finalisable_list::shrink() {
  if (capacity <= kFinalisableRoom || count * 4 >= capacity) return;
  const size_t fewer = std::max(kFinalisableRoom, count * 2);
  if (auto* smaller = static_cast<void**>(std::realloc(items, fewer * sizeof(void*)))) {
    items = smaller;
    capacity = fewer;
  }
}

void gc_pool::register_finalisable(void* object) {
  if (finalisable_.full()) finalisable_.grow();
  header_of(object)->flags |= gc_flag_finalisable;
  finalisable_.append(object);
}

void gc_pool::list_late(void* object, uint64_t outside_bytes) {
  gc_pool_obj_header* h = header_of(object);
  if (h->flags & (gc_flag_finalisable | gc_flag_nonpool | gc_flag_large | gc_flag_interior)) return;
  auto* pool = reinterpret_cast<gc_pool*>(h->next);
  pool->register_finalisable(object);
  pool->count_outside_later(outside_bytes);
}

void gc_pool::count_outside_later_of(void* object, uint64_t bytes) {
  gc_pool_obj_header* h = header_of(object);
  if (h->flags & (gc_flag_nonpool | gc_flag_large | gc_flag_interior)) return;
  reinterpret_cast<gc_pool*>(h->next)->count_outside_later(bytes);
}

void* gc_pool::alloc_block_slow(uint16_t config, uint32_t size) {
  void* object = alloc_plain_slow(config, size);
  if (size < kLargeObjectSize && listed_[config].load(std::memory_order_relaxed)) register_finalisable(object);
  return object;
}

void* gc_pool::alloc_slow_zeroed(uint16_t config, uint32_t size, uint32_t zeroed) {
  if (size >= kLargeObjectSize) return alloc_large(config, size);
  void* object = alloc_block_slow(config, size);
  uint32_t block = blockSize(size);
  zero_words(static_cast<uint64_t*>(object), std::min(blockSize(zeroed), block) / 8);
  return object;
}

void* gc_pool::alloc_plain_slow(uint16_t config, uint32_t size) {
  if (size >= kLargeObjectSize) return alloc_large(config, size);
  if (stress) collect();
  uint32_t block = blockSize(size);
  // Under stress fresh memory comes first, so that a freed block stays on its
  // free list, where marking reports a stale reference to it, until the heaps fill.
  void* object = stress ? bump(config, block) : pop_free(block / 8, config);
  if (!object) object = stress ? pop_free(block / 8, config) : bump(config, block);
  if (!object) object = alloc_slow(config, block);
  allocated_since_collect_ += block;
  return object;
}

// A span is carved a huge page at a time, each faulted in whole by the heap
// store first: one call instead of a fault per page where the pages are of
// the standard size, and where they are huge, the store learns how much
// their faults cost and gives up on them when the system has none at hand.
// The part before the span's first whole huge page is carved as it is.
bool gc_pool::take_span(size_t need) {
  auto fits = [need](char* from, char* to) {
    const size_t room = static_cast<size_t>(to - from);
    return room == need || room >= need + kBlockHeader;
  };
  // The carving stops at a huge page's end unless the span ends less than a
  // header after it: what is left of a span is made a block, and one word
  // cannot be.
  auto carvedTo = [this](char* end) {
    return end < span_last_ && static_cast<size_t>(span_last_ - end) < kBlockHeader ? span_last_ : end;
  };
  for (;;) {
    while (span_end_ != span_last_) {
      char* page = span_end_;
      if (static_cast<size_t>(span_last_ - page) >= kHugePage) {
        store_->fault_in(page, span_last_);
        span_end_ = carvedTo(page + kHugePage);
      } else {
        span_end_ = span_last_;
      }
      if (fits(span_top_, span_end_)) return true;
    }
    free_range(span_top_, span_last_);
    span_top_ = span_end_ = span_last_ = nullptr;
    for (;;) {
      if (next_span_ == spans_.size()) return false;
      auto [from, to] = spans_[next_span_++];
      if (fits(from, to)) {
        span_top_ = from;
        span_last_ = to;
        const auto firstPage = (reinterpret_cast<uintptr_t>(from) + kHugePage - 1) & ~(kHugePage - 1);
        span_end_ = carvedTo(std::min(to, reinterpret_cast<char*>(firstPage)));
        break;
      }
      free_range(from, to);
    }
    if (fits(span_top_, span_end_)) return true;
  }
}

void gc_pool::free_range(char* from, char* to) {
  cutPoolRange(from, to, kMostPerFreeBlock, [this](gc_pool_obj_header* h) { push_free(h); });
}

void gc_pool::add_span(char* from, char* to) {
  fillPoolSpan(from, to);
  spans_.emplace_back(from, to);
}

void gc_pool::reclaim_run(char* from, char* to) {
  if (static_cast<size_t>(to - from) >= kShortestSpan) return add_span(from, to);
  while (from < to) {
    auto* h = reinterpret_cast<gc_pool_obj_header*>(from);
    from += kBlockHeader + h->size;
    push_free(h);
  }
}

// No exact-class block and no room in any span.
void* gc_pool::alloc_slow(uint16_t config, uint32_t block) {
  uint32_t cls = block / 8;
  if (void* object = pop_free(cls + 1, config)) return object;
  // A mark costs as much as what survives it: until the allowance, as much
  // as the last mark found alive (large objects and buffers outside the pool
  // included) or twice that while a live set is built, has been made since,
  // room free in other classes is no reason to mark the survivors again,
  // and a heap is added instead. A live set among garbage of other classes,
  // as a map's nodes are among its lookups' strings, or one held outside
  // the heaps, as a sort's arrays are, would otherwise be marked after
  // every few blocks. The heap holds what is left of that
  // allowance, not another copy of the survivors: the next collection comes
  // when the allowance is spent, and a larger heap would only be fresh
  // memory touched before it.
  if (!stress && allocated_since_collect_ < allowance()) {
    make_heap(heap_size_for(allowance() - allocated_since_collect_));
    return bump(config, block);
  }
  // A heap the collection emptied is back to bump allocation.
  collect();
  if (void* object = pop_free(cls, config)) return object;
  if (void* object = bump(config, block)) return object;
  if (void* object = pop_free(cls + 1, config)) return object;
  // What the collection freed fits other classes: the room added grows with
  // the survivors, so that the next collection, which marks them again,
  // waits for as much allocation as they hold.
  make_heap(heap_size_for(live_bytes_));
  return bump(config, block);
}

void gc_pool::free(void* object) {
  gc_pool_obj_header* h = header_of(object);
  if (h->flags & gc_flag_large) {
    for (gc_pool_obj_header** link = &large_; *link; link = &(*link)->next) {
      if (*link != h) continue;
      *link = h->next;
      dtor_obj_as(object, h->config);
      std::free(h);
      return;
    }
    return;
  }
  if (h->flags & gc_flag_finalisable) dtor_obj_as(object, h->config);
  // The free flag alone: the entry left on the finalisable list goes stale.
  push_free(h);
}

// ---------------------------------------------------------------------------
// Cells

namespace {

// A chunk of cells holds at least this many bytes, and at most the larger
// size, which a live set of cells reaches through several chunks.
constexpr uint64_t kLeastCellChunk = uint64_t{64} << 10;
constexpr uint64_t kMostCellChunk = uint64_t{16} << 20;

char*& nextFreeCell(char* cell) { return reinterpret_cast<char**>(cell)[1]; }

}  // namespace

void* gc_pool::take_cell() {
  char* cell = nullptr;
  // Under stress fresh cells come first, so that a freed one stays free,
  // where marking reports a stale reference to it, while the chunk lasts.
  if (stress && cell_top_ != cell_end_) {
    cell = cell_top_;
    cell_top_ += kCellSize;
  } else if (free_cells_) {
    cell = free_cells_;
    VESSA_POOL_UNPOISON(cell + 16, 8);
    free_cells_ = nextFreeCell(cell);
  } else if (cell_top_ != cell_end_) {
    cell = cell_top_;
    cell_top_ += kCellSize;
  }
  return cell;
}

// As for blocks, the allocation the last mark allows comes first: until it
// is spent, a full chunk is followed by a new one holding what is left of
// it, and then the pool collects and takes the cells that freed.
void* gc_pool::alloc_cell_slow() {
  if (stress) collect();
  bool collected = stress;
  for (;;) {
    if (void* cell = take_cell()) return stamp_cell(static_cast<char*>(cell));
    if (extend_cells()) continue;
    if (!collected && cell_chunks_ && allocated_since_collect_ >= allowance()) {
      collect();
      collected = true;
      continue;
    }
    add_cell_chunk(allowance() > allocated_since_collect_ ? allowance() - allocated_since_collect_ : 0);
  }
}

// The current chunk is carved a huge page at a time, as a span is, each
// faulted in by the heap store first; no cell is carved across the end of
// the part faulted in.
bool gc_pool::extend_cells() {
  cell_chunk* chunk = cell_chunks_;
  if (!chunk) return false;
  while (chunk->top != chunk->end) {
    char* page = chunk->top;
    if (static_cast<size_t>(chunk->end - page) >= kHugePage &&
        (reinterpret_cast<uintptr_t>(page) & (kHugePage - 1)) == 0) {
      store_->fault_in(page, chunk->end);
      chunk->top = page + kHugePage;
    } else {
      const auto nextPage = (reinterpret_cast<uintptr_t>(page) + kHugePage) & ~(kHugePage - 1);
      chunk->top = std::min(chunk->end, reinterpret_cast<char*>(nextPage));
    }
    const size_t cells = static_cast<size_t>(chunk->top - cell_top_) / kCellSize;
    cell_end_ = cell_top_ + cells * kCellSize;
    if (cells) return true;
  }
  return false;
}

void gc_pool::add_cell_chunk(uint64_t bytes) {
  bytes = std::clamp(bytes, kLeastCellChunk, kMostCellChunk);
  const size_t mapped = gc_heap_store::rounded(bytes);
  auto* chunk = static_cast<cell_chunk*>(store_->take(mapped));
  chunk->first = reinterpret_cast<char*>(chunk + 1);
  chunk->end = chunk->first + (mapped - sizeof(cell_chunk)) / kCellSize * kCellSize;
  // Reached so far: top, which extend_cells moves on; the previous current
  // chunk keeps what it carved.
  chunk->top = chunk->first;
  chunk->mapped = mapped;
  if (cell_chunks_) cell_chunks_->top = cell_top_;
  chunk->next = cell_chunks_;
  cell_chunks_ = chunk;
  cell_top_ = cell_end_ = chunk->first;
  ++stats_.cell_chunks;
  stats_.cell_bytes += static_cast<uint64_t>(chunk->end - chunk->first);
}

// Every cell carved is live, marked, or dead or free, and joins the free
// list then, in address order chunk by chunk. A chunk other than the current
// one in which nothing lives goes back to the heap store once the chunks
// kept hold twice the cells alive and a least chunk more.
void gc_pool::sweep_cells() {
  if (!cell_chunks_) return;
  // The current chunk's cells end where carving stands; its room after
  // them stays to be carved.
  char* const carved = cell_top_;
  free_cells_ = nullptr;
  char** tail = &free_cells_;
  const uint64_t wanted = 2 * cell_live_bytes_ + kLeastCellChunk;
  uint64_t kept = 0;
  for (cell_chunk** link = &cell_chunks_; cell_chunk* chunk = *link;) {
    char* const end = chunk == cell_chunks_ ? carved : chunk->top;
    char** const before = tail;
    bool live = false;
    for (char* cell = chunk->first; cell < end; cell += kCellSize) {
      uint64_t word;
      std::memcpy(&word, cell, sizeof word);
      if (word == (kCellWord | kCellMarked)) {
        word = kCellWord;
        std::memcpy(cell, &word, sizeof word);
        live = true;
        continue;
      }
      if (word != kFreeCellWord) {
        std::memcpy(cell, &kFreeCellWord, sizeof kFreeCellWord);
        if (stress) scribble(cell + 16, 8);
        VESSA_POOL_POISON(cell + 16, 8);
      }
      *tail = cell;
      tail = &nextFreeCell(cell);
    }
    const auto room = static_cast<uint64_t>(chunk->end - chunk->first);
    if (!live && chunk != cell_chunks_ && kept >= wanted) {
      tail = before;
      *link = chunk->next;
      --stats_.cell_chunks;
      stats_.cell_bytes -= room;
      store_->give(chunk, chunk->mapped);
      continue;
    }
    kept += room;
    link = &chunk->next;
  }
  *tail = nullptr;
}

// ---------------------------------------------------------------------------
// Collection

void gc_pool::collect() {
  vessa9_objectsFreed();
  awaited_seen_ = gc_live_counts_awaited().load(std::memory_order_relaxed);
  const uint64_t made = allocated_since_collect_ + large_bytes_since_collect_;
  const uint64_t before = marked_bytes();
  mark();
  sweep();
  const uint64_t after = marked_bytes();
  building_ = after > before && (after - before) * 4 >= made * 3;
  large_bytes_since_collect_ = 0;
  allocated_since_collect_ = 0;
  outside_since_collect_ = 0;
  signalled_ = false;
  ++stats_.collections;
  grow_for_survivors();
}

bool gc_pool::collect_before_waiting() {
  const uint64_t standard = standard_heap_size();
  // Counted objects may be what an owner has waited for since the last
  // collection: a pool that holds some finds out now rather than whenever
  // it next collects, which an idle pool may not do for long.
  const bool awaited =
      !counted_.empty() && gc_live_counts_awaited().load(std::memory_order_relaxed) != awaited_seen_;
  const uint64_t room = stats_.heap_bytes + stats_.cell_bytes;
  if (!awaited && descriptors_since_wait_ == 0 &&
      (room <= standard || allocated_since_collect_ + large_bytes_since_collect_ < standard))
    return false;
  collect();
  descriptors_since_wait_ = 0;
  if (!mostly_empty()) return true;
  // Most of what the pool held died: the heaps left with survivors give the
  // pages of their long free runs back too, the list of objects to finalise
  // the room it no longer needs, and malloc's arenas, where the dead
  // objects' texts and other blocks were, and which malloc hands back to the
  // system only from an arena's top, their free pages, trimmed by the next
  // idle worker at most once a second. All of it is made again when next
  // needed, a cost worth paying only before a wait.
  release_span_pages();
  finalisable_.shrink();
  t_wantArenaTrim();
  return true;
}

void gc_pool::release_span_pages() {
  for (auto [from, to] : spans_) {
    // The span's header stays, for the walks.
    auto start = (reinterpret_cast<uintptr_t>(from) + kBlockHeader + kPoolPage - 1) & ~(kPoolPage - 1);
    auto end = reinterpret_cast<uintptr_t>(to) & ~(kPoolPage - 1);
    if (end < start + kReleasedSpan) continue;
    if (madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0) stats_.pages_released += end - start;
  }
}

// When most of the heaps survive a collection, the next one comes after
// little allocation and marks the same survivors again: a live set that
// keeps growing, as the frames of a deep recursion do, would cost a whole
// mark per heap filled. A heap as large as the survivors makes the
// allocation between two collections grow with what each one marks.
void gc_pool::grow_for_survivors() {
  if (live_bytes_ * 2 <= stats_.heap_bytes) return;
  make_heap(heap_size_for(live_bytes_));
}

uint32_t gc_pool::heap_size_for(uint64_t bytes) const {
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(bytes, standard_heap_size()), kMaxHeapCapacity));
}

void gc_pool::mark_found(void* object) {
  gc_pool_obj_header* h = header_of(object);
  if (h->flags & gc_flag_interior) {
    h = h->next;
    object = h + 1;
  }
#if defined(VESSA_CHECKED)
  // Only a stale reference reaches a block on a free list: to a block freed
  // while something still referred to it.
  if (h->flags & gc_flag_free) refer_to_free(object);
#endif
  const uint8_t flags = h->flags;
  if (flags == gc_flag_nonpool || (flags & (gc_flag_marked | gc_flag_free))) return;
  if (not_gc_obj(this, object)) return;
  // Marked as it leaves the queue, so that the other references to it stop
  // here, those still in the queue included.
  h->flags = flags | gc_flag_marked;
  if (flags & gc_flag_large)
    traced_bytes_ += sizeof(gc_pool_obj_header) + h->size;
  else if (gc_pool_heap* heap = marked_heap(object)) {
    ++heap->live;
    live_bytes_ += sizeof(gc_pool_obj_header) + h->size;
  }
  if (gc_mark_func m = obj_config(h->config)->mark) {
    if (mark_top_ == mark_limit_) grow_mark_stack();
    *mark_top_++ = {object, m};
  }
}

void gc_pool::refer_to_free(void* object) {
  std::fprintf(stderr, "gc_pool: a live object refers to the freed block %p\n", object);
  std::abort();
}

void gc_pool::grow_mark_stack() {
  size_t used = static_cast<size_t>(mark_top_ - work_.data());
  work_.resize(std::max<size_t>(work_.size() * 2, 1024));
  mark_top_ = work_.data() + used;
  mark_limit_ = work_.data() + work_.size();
}

gc_pool_heap* gc_pool::heap_of(void* object) const {
  auto it = std::upper_bound(heap_index_.begin(), heap_index_.end(), object,
                             [](void* p, gc_pool_heap* heap) { return p < static_cast<void*>(heap); });
  return it == heap_index_.begin() ? nullptr : *(it - 1);
}

gc_pool_heap* gc_pool::marked_heap(void* object) {
  // Objects found one after another mostly lie in the same heap.
  char* at = static_cast<char*>(object);
  if (mark_heap_ && at >= mark_heap_->first && at < mark_heap_->end) return mark_heap_;
  gc_pool_heap* heap = heap_of(object);
  if (heap) mark_heap_ = heap;
  return heap;
}

void gc_pool::mark() noexcept {
  if (work_.empty()) work_.resize(1024);
  mark_top_ = work_.data();
  mark_limit_ = work_.data() + work_.size();
  mark_heap_ = nullptr;
  mark_untraced_ = untraced_config;
  live_bytes_ = 0;
  cell_live_bytes_ = 0;
  traced_bytes_ = 0;
  mark_memo_ = {};
  // Left by a mark that threw, which must not reach this one.
  found_next_ = found_count_ = 0;
  if (root_mark_)
    root_mark_(this, 0, root_);
  else
    add_live_object(root_);
  for (void* p : pinned_) add_live_object(p);
  drain_mark();
  mark_top_ = mark_limit_ = nullptr;
  mark_memo_ = {};
}

void gc_pool::drain_mark() {
  for (;;) {
    while (mark_top_ != work_.data()) {
      mark_item item = *--mark_top_;
      item.mark(this, header_of(item.object)->config, item.object);
    }
    // The stack is empty: the queue's objects leave it oldest first, until
    // one of them is to be traced or the queue is empty.
    while (found_count_ && mark_top_ == work_.data()) {
      void* object = found_[found_next_];
      found_next_ = (found_next_ + 1) % kFoundQueue;
      --found_count_;
      take_queued(object);
    }
    if (mark_top_ == work_.data()) return;
  }
}

namespace {

// Visits every block of a heap in address order; the walk ends at the end
// or at the header of an object no configuration claims (nothing valid lies
// beyond it), and answers where it ended. A visit may change the blocks
// before the one it is given.
template <class Visit>
char* walkHeap(gc_pool_heap* heap, Visit visit) {
  char* p = heap->first;
  // Blocks come in runs of one or two configurations taking turns (a
  // structure's records and their keys): a configuration, once claimed,
  // stays claimed, so the last two found are not looked up again.
  int32_t claimed[2] = {-1, -1};
  while (p < heap->end) {
    auto* h = reinterpret_cast<gc_pool_obj_header*>(p);
    if (!(h->flags & (gc_flag_free | gc_flag_span)) && h->config != claimed[0] && h->config != claimed[1]) {
      if (gc_pool::obj_config(h->config)->id == gc_pool_obj_config::kUnconfigured) break;
      claimed[1] = claimed[0];
      claimed[0] = h->config;
    }
    p += kBlockHeader + h->size;
    visit(h);
  }
  return p;
}

}  // namespace

void gc_pool::finalise_unmarked() {
  size_t kept = 0;
  // Entries come in runs of one configuration: its destructor is looked up
  // once per run, and a dead object whose text is inline costs no call.
  uint16_t config = gc_pool_obj_config::kUnconfigured;
  const gc_pool_obj_config* c = obj_config(config);
  for (void* object : finalisable_) {
    gc_pool_obj_header* h = header_of(object);
    const uint8_t flags = h->flags;
    // Stale entries: blocks freed since, or reused by an object that is
    // listed again further on.
    if ((flags & (gc_flag_finalisable | gc_flag_free | gc_flag_seen)) != gc_flag_finalisable) continue;
    if (flags & gc_flag_marked) {
      h->flags = flags | gc_flag_seen;
      finalisable_.items[kept++] = object;
      continue;
    }
    if (h->config != config) {
      config = h->config;
      c = obj_config(config);
    }
    // Unlisted, so that an entry for the same block further on (a stale one)
    // does not destroy it again, and seen, so that the sweep's checks know
    // it destroyed; an inline text needs neither.
    if (c->inline_text_at >= 0 && c->text_is_inline(object)) continue;
    h->flags = (flags & ~gc_flag_finalisable) | gc_flag_seen;
    if (c->dtor) {
      c->dtor(object);
      ++stats_.finalised;
    }
  }
  // The sweep's walk of the heaps, which meets every survivor, takes the
  // seen marks off with the marks.
  finalisable_.count = kept;
}

namespace {

void takeOffOne(gc_live_count* count) {
  if (count->fetch_sub(1, std::memory_order_acq_rel) == 1) gc_live_counts_emptied().fetch_add(1);
}

}  // namespace

std::atomic<uint64_t>& gc_live_counts_emptied() {
  static std::atomic<uint64_t> emptied{0};
  return emptied;
}

std::atomic<uint64_t>& gc_live_counts_awaited() {
  static std::atomic<uint64_t> awaited{0};
  return awaited;
}

void gc_pool::count_live(void* object, gc_live_count* count) {
  count->fetch_add(1, std::memory_order_relaxed);
  counted_.emplace_back(object, count);
}

void gc_pool::drop_dead_counted() {
  size_t kept = 0;
  for (const auto& entry : counted_) {
    if (header_of(entry.first)->flags & gc_flag_marked)
      counted_[kept++] = entry;
    else
      takeOffOne(entry.second);
  }
  counted_.resize(kept);
}

void gc_pool::sweep() noexcept {
  // Before the large objects' marks go.
  if (!counted_.empty()) drop_dead_counted();
  for (gc_pool_obj_header** link = &large_; *link;) {
    gc_pool_obj_header* h = *link;
    if (h->flags & gc_flag_marked) {
      h->flags &= ~gc_flag_marked;
      link = &h->next;
      continue;
    }
    *link = h->next;
    dtor_obj_as(h + 1, h->config);
    std::free(h);
  }
  finalise_unmarked();
  std::fill(std::begin(free_lists_), std::end(free_lists_), nullptr);
  // The current span's rest is whole again for the walk, which joins it and
  // the spans not yet taken to the dead blocks around them.
  fillPoolSpan(span_top_, span_last_);
  span_top_ = span_end_ = span_last_ = nullptr;
  spans_.clear();
  next_span_ = 0;
  const uint64_t kept = heap_bytes_kept();
  for (gc_pool_heap** link = &heaps_; gc_pool_heap* heap = *link;) {
    // Under stress an emptied heap is walked like the others, and dead
    // blocks go to the free lists one by one, so that they stay out of use
    // for as long as fresh memory lasts rather than being carved anew at once.
    if (!heap->live && !stress) {
      if (stats_.heap_bytes - static_cast<uint64_t>(heap->end - heap->first) >= kept) {
        give_heap(link);
        continue;
      }
      add_span(heap->first, heap->end);
      link = &heap->next;
      continue;
    }
    link = &heap->next;
    heap->live = 0;
    char* run = nullptr;  // the first of the dead blocks since the last survivor
    auto endRun = [&](char* at) {
      if (run) reclaim_run(run, at);
      run = nullptr;
    };
    char* end = walkHeap(heap, [&](gc_pool_obj_header* h) {
      char* at = reinterpret_cast<char*>(h);
      if (h->flags & gc_flag_marked) {
        h->flags &= ~(gc_flag_marked | gc_flag_seen);
        return endRun(at);
      }
#if defined(VESSA_CHECKED)
      // A dead object listed late whose text owns storage but that was never
      // listed: its text was not held in it, and the storage is lost. An
      // object too short to hold the text (a compact heap integer, also in a
      // longer block) has none: its own size, its first word, says so.
      if (!(h->flags & (gc_flag_free | gc_flag_span | gc_flag_finalisable | gc_flag_seen))) {
        const gc_pool_obj_config* c = obj_config(h->config);
        uint32_t own;
        std::memcpy(&own, h + 1, sizeof own);
        const bool holdsText = std::min(own, h->size) >= static_cast<uint32_t>(c->inline_text_at) + sizeof(uintptr_t);
        if (c->listed_late && holdsText && !c->text_is_inline(h + 1)) {
          std::fprintf(stderr, "gc_pool: the dead object %p owns a text but was never listed\n", static_cast<void*>(h + 1));
          std::abort();
        }
      }
#endif
      if (stress && !(h->flags & gc_flag_span)) {
        endRun(at);
        return push_free(h);
      }
      // Marked free, so that checked builds still refuse a reference to it
      // until it is carved again.
      h->flags = gc_flag_free;
      if (!run) run = at;
    });
    endRun(end);
  }
  sweep_cells();
}

// A pool whose survivors fill less than a quarter of its heaps gives the
// heaps it emptied back, down to room for twice the survivors and a heap of
// the standard size: the next collection still waits for as much allocation
// as they hold, and a live set that comes and goes between collections does
// not give heaps back and take them again each time.
uint64_t gc_pool::heap_bytes_kept() const {
  if (!mostly_empty()) return UINT64_MAX;
  return 2 * live_bytes_ + standard_heap_size();
}

void gc_pool::give_heap(gc_pool_heap** link) {
  gc_pool_heap* heap = *link;
  *link = heap->next;
  heap_index_.erase(std::lower_bound(heap_index_.begin(), heap_index_.end(), heap));
  --stats_.heaps;
  stats_.heap_bytes -= static_cast<uint64_t>(heap->end - heap->first);
  ++stats_.heaps_given;
  store_->give(heap, heap->mapped);
}

gc_pool::~gc_pool() {
  vessa9_objectsFreed();
  for (const auto& entry : counted_) takeOffOne(entry.second);
  while (large_) {
    gc_pool_obj_header* h = large_;
    large_ = h->next;
    dtor_obj_as(h + 1, h->config);
    std::free(h);
  }
  for (void* object : finalisable_) {
    gc_pool_obj_header* h = header_of(object);
    if (!(h->flags & gc_flag_finalisable) || (h->flags & gc_flag_free)) continue;
    h->flags &= ~gc_flag_finalisable;
    dtor_obj_as(object, h->config);
  }
  std::free(finalisable_.items);
  while (cell_chunks_) {
    cell_chunk* next = cell_chunks_->next;
    store_->give(cell_chunks_, cell_chunks_->mapped);
    cell_chunks_ = next;
  }
  while (heaps_) {
    gc_pool_heap* next = heaps_->next;
    store_->give(heaps_, heaps_->mapped);
    heaps_ = next;
  }
}
