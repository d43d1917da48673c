// The per-thread object pool: a single-owner mark-and-sweep collector over
// bump-allocated heaps, exact-size free lists and separately held large
// objects. Also the nonpool blocks that long-lived native records use.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// Under AddressSanitizer a block on a free list is poisoned, so that a read
// through a stale reference to a freed or recycled object is reported.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VESSA_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define VESSA_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#define VESSA_POOL_IS_POISONED(p) __asan_address_is_poisoned(p)
#else
#define VESSA_POOL_POISON(p, n) ((void)(p), (void)(n))
#define VESSA_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#define VESSA_POOL_IS_POISONED(p) ((void)(p), false)
#endif

struct gc_pool;
class gc_heap_store;

// The system's huge page, to which large heaps and long texts are rounded.
constexpr size_t kHugePage = size_t{2} << 20;

using gc_mark_func = void (*)(gc_pool* pool, uint16_t config, void* object);
// A count, kept outside the pools, of the live objects counted into it: a
// pool takes off its objects' ones when a collection finds them dead or the
// pool ends (see gc_pool::count_live).
using gc_live_count = std::atomic<uint64_t>;
// How many times a pool took a count to zero, since the process began: an
// owner waiting for its counts to empty looks again when this moves.
std::atomic<uint64_t>& gc_live_counts_emptied();
// Moved by an owner that starts waiting for a count to empty: a pool that
// holds counted objects collects before its next wait (collect_before_waiting)
// when this moved since its last collection.
std::atomic<uint64_t>& gc_live_counts_awaited();
using gc_dtor_func = void (*)(void* object);

enum : uint8_t {
  gc_flag_marked = 1,
  gc_flag_free = 2,
  gc_flag_nonpool = 4,
  gc_flag_large = 8,
  // Internal: the block is on the pool's list of objects with destructors,
  // and a mark on that list's walk (on a survivor, or on an object it
  // destroyed).
  gc_flag_finalisable = 0x10,
  gc_flag_seen = 0x20,
  // The header of an object that lives inside another pool object's block
  // (its next field is the owner): marking it marks the owner, whose mark
  // function traces the inner object.
  gc_flag_interior = 0x40,
  // Internal: free bytes of a span, on no free list (see gc_pool::spans_).
  gc_flag_span = 0x80,
};

// 16 bytes in front of every pool object, large object and nonpool block.
struct gc_pool_obj_header {
  // A free block's successor on its list, a large object's on the pool's
  // list of them, an interior object's owner; a live heap object's pool.
  gc_pool_obj_header* next;
  uint32_t size;
  uint16_t config;
  uint8_t flags;
};
static_assert(sizeof(gc_pool_obj_header) == 16);

// Every byte of a heap lies in a block, carved, free or part of a span, so
// that a heap can be walked block by block from first to end.
struct gc_pool_heap {
  gc_pool_heap* next;
  char* first;
  char* end;
  uint32_t live;  // blocks the mark in progress found alive
  size_t mapped;  // the bytes the heap store gave, this record included
};

struct gc_pool_obj_config {
  uint16_t id = kUnconfigured;
  gc_mark_func mark = nullptr;
  gc_dtor_func dtor = nullptr;
  // Where the object holds a text, and where that text keeps its characters
  // while they are inline (offsets into the object; -1 when there is no such
  // text): while the text's first word points at that room it owns no
  // storage, and the destructor has nothing to do.
  int32_t inline_text_at = -1;
  int32_t inline_room_at = -1;
  // Objects are listed for finalising only once their text owns storage,
  // by list_late, instead of when they are made.
  bool listed_late = false;
  static constexpr uint16_t kUnconfigured = 0xffff;

  // Whether the object's text, which the configuration places, is inline.
  bool text_is_inline(const void* object) const {
    const char* at = static_cast<const char*>(object);
    uintptr_t first;
    std::memcpy(&first, at + inline_text_at, sizeof first);
    return first == reinterpret_cast<uintptr_t>(at + inline_room_at);
  }
};

struct gc_pool {
  static constexpr uint32_t kLargeObjectSize = 2048;
  static constexpr uint32_t kSizeClasses = kLargeObjectSize / 8 + 1;
  // The smallest heap that still fits the largest heap block and its header.
  static constexpr uint32_t kMinHeapCapacity = kLargeObjectSize + sizeof(gc_pool_obj_header);
  static constexpr uint32_t kConfigIds = 65536;
  // The largest heap a pool grows by at once.
  static constexpr uint32_t kMaxHeapCapacity = 1u << 30;

  // Pools take their heaps from the shared heap store unless given one.
  gc_pool();
  explicit gc_pool(uint32_t capacity);
  gc_pool(uint32_t capacity, gc_heap_store& store);
  ~gc_pool();
  gc_pool(const gc_pool&) = delete;
  gc_pool& operator=(const gc_pool&) = delete;

  void init(uint32_t capacity);
  void make_heap(uint32_t capacity);
  // The capacity the pool was made with: a heap added for want of room has it.
  uint32_t standard_heap_size() const;

  void set_root_obj(gc_mark_func mark, void* object);
  void* alloc_root_obj(uint16_t config, uint32_t size);

  // Under stress every pool collects before every allocation of every kind,
  // so that an object left unrooted across one is freed at once and found by
  // the tests. It also keeps freed blocks out of use for as long as it can
  // and scribbles over them; marking then reports references to them. Only
  // checked builds have the switch, which the runtime sets once at start-up
  // (VESSA9_GC_STRESS); other builds compile it out of every allocation.
#if defined(VESSA_CHECKED)
  static inline bool stress = false;
#else
  static constexpr bool stress = false;
#endif

  // Zero-filled object; may collect this pool first, so every object the
  // caller still needs must be reachable from the root or pinned.
  void* alloc(uint16_t config, uint32_t size) { return alloc(config, size, size); }
  // The same, with only the first `zeroed` bytes zero-filled: for objects
  // whose remaining words are written before they are read or traced.
  void* alloc(uint16_t config, uint32_t size, uint32_t zeroed);
  // alloc's inline fast path alone, which never calls out: null when only
  // the general path can make the object (and then nothing has changed),
  // for makers that keep their own general path out of line.
  void* alloc_fast(uint16_t config, uint32_t size, uint32_t zeroed);
  // The same for a configuration whose objects are not listed for
  // finalising when made, without asking it.
  void* alloc_fast_unlisted(uint16_t config, uint32_t size, uint32_t zeroed);
  // The block alone, nothing zero-filled: inline, for callers that write
  // every word themselves. Large sizes come back zeroed.
  void* alloc_block(uint16_t config, uint32_t size);
  // The same for a configuration that has no destructor.
  void* alloc_plain(uint16_t config, uint32_t size);
  // Two blocks, nothing zero-filled, carved from a span in one step, the
  // second's header right after the first block: the first object, the
  // second at block_after of it. Inline; it calls out only to take the next
  // span when the current one lacks room for both, as bump does. Null when
  // no span has room, under stress, for a large size or a finalising list
  // without room for them, and then no block was made (the current span's
  // rest may have gone to the free lists, as bump leaves it): the caller
  // makes them apart. Never collects. Each block is what alloc_block would
  // leave, header, flags and listing alike.
  void* alloc_adjacent(uint16_t first_config, uint32_t first_size, uint16_t second_config, uint32_t second_size);
  // The object whose block follows the object's block in its heap.
  static void* block_after(void* object) {
    return static_cast<char*>(object) + header_of(object)->size + sizeof(gc_pool_obj_header);
  }
  // Cells: records of kCellSize bytes of the untraced kind whose type is
  // cell_type (the built-in compact heap integers), carved from chunks of
  // their own without a block header, so that such a record takes 24 bytes
  // instead of 40. A cell's first word is its own size with, in the 4 bytes
  // an object's header leaves as padding, the cells' tag and its mark; its
  // second word is its type. The mark takes a cell by those two words and
  // sets its mark in place; the sweep walks the chunks cell by cell, and
  // gives a chunk left empty back to the heap store like an emptied heap.
  static constexpr uint32_t kCellSize = 24;
  static constexpr uint64_t kCellWord = uint64_t{0xCE11C0DE} << 32 | kCellSize;
  static constexpr uint64_t kCellMarked = uint64_t{1} << 32;
  // A free cell's first word; its second links the next free cell.
  static constexpr uint64_t kFreeCellWord = uint64_t{0xCE11F4EE} << 32;
  static inline const void* cell_type = nullptr;
  // A cell, its first word written, its type and value still to be written
  // by the caller; cell_type must be set. Inline on its fast path (a free
  // cell or one carved from the current chunk); may collect the pool.
  void* alloc_cell();
  // alloc_cell's inline fast path alone, which never calls out: null when
  // only the general path can make the cell.
  void* alloc_cell_fast();
  // Whether the object is a cell, by its first two words.
  static bool is_cell(const void* object) {
    uint64_t word;
    std::memcpy(&word, object, sizeof word);
    return (word & ~kCellMarked) == kCellWord && static_cast<const void* const*>(object)[1] == cell_type;
  }
  // Puts a dead object's block back at once; nothing may refer to it.
  void free(void* object);
  // Makes an object of `size` bytes at `at`, inside the block of `owner`;
  // the owner's block must have room for the header in front of it.
  static void* make_interior(void* owner, void* at, uint16_t config, uint32_t size) {
    auto* h = static_cast<gc_pool_obj_header*>(at);
    h->next = header_of(owner);
    h->size = size;
    h->config = config;
    h->flags = gc_flag_interior;
    return h + 1;
  }

  // Adds one to the count for the object, a block of this pool, and lists
  // it: the one is taken off again once a collection finds the object dead,
  // or when the pool ends. An object counted twice adds two.
  void count_live(void* object, gc_live_count* count);
  size_t counted_objects() const { return counted_.size(); }

  void push_pinned(void* object) { pinned_.push_back(object); }
  void pop_pinned() { pinned_.pop_back(); }
  // Drops every pin: a native pins only while it runs, and one that threw
  // never took its own off.
  void drop_pins() { pinned_.clear(); }

  void collect();
  // Where the pool asks its owner to collect at the owner's next safe point
  // (set_collect_signal's word and bit), and what the owner calls there:
  // collects when the storage made outside the pool since the last
  // collection still outweighs what that collection waits for.
  void set_collect_signal(uint64_t* word, uint64_t bit) {
    signal_word_ = word;
    signal_bit_ = bit;
  }
  void collect_if_outgrown();
  // Counts storage outside every pool that an object of this one has just
  // come to own (a string's text, a copied buffer) toward the next
  // collection, which cannot be made where it is taken: once it outweighs
  // twice what made outside the heaps waits for (the mark does not count it
  // among the survivors, and a live set of long strings being built would
  // otherwise be marked again after every few of its texts), the owner is
  // signalled, once.
  void count_outside_later(uint64_t bytes);
  // Counts a buffer about to be made outside every pool for an object of
  // this one (a long bytes content) toward the next collection, as a large
  // object's bytes count: a loop that makes such results then has the dead
  // ones finalised and their memory used again. May collect.
  void count_outside_bytes(uint64_t bytes);
  // The owner is about to wait for input that may be long in coming (a
  // connection's next request): when the pool has grown past its first heap
  // (its heaps and chunks of cells together) and made a heap's worth since
  // its last collection, it collects, so that what the work before the wait
  // left dead, and the heaps that leaves empty, go back now rather than at
  // whatever allocation comes next. May
  // collect, as alloc may; answers whether it did. A pool that holds
  // counted objects also collects when an owner started waiting for a
  // count to empty since its last collection (gc_live_counts_awaited), and
  // every pool whose objects came to hold descriptors since it last
  // collected before a wait (count_descriptor).
  bool collect_before_waiting();
  // Counts a descriptor that an object of this one has just come to hold
  // (an open file, socket or folder), closed when the object is finalised:
  // those the work before the owner's next wait left dead are closed before
  // it, which the rest of the process, out of descriptors, may not outlast.
  void count_descriptor() { ++descriptors_since_wait_; }
  // Takes an object found alive while a mark runs (nothing outside one, nor
  // for null): it joins a short queue and its header is fetched, and it is
  // checked, marked and listed for tracing only when it leaves the queue,
  // kFoundQueue objects later. A walk of objects that are not in the cache
  // (a large tree) then waits for several of them at once instead of for
  // each in turn. Inline, so that a mark function queues each reference
  // without a call; an object queued twice is marked and traced once.
  void add_live_object(void* object) {
    if (!mark_top_ || !object) return;
    // The header and the words after it, which the object's mark function
    // reads first.
    __builtin_prefetch(header_of(object));
    __builtin_prefetch(static_cast<char*>(object) + 48);
    if (found_count_ < kFoundQueue) {
      found_[(found_next_ + found_count_++) % kFoundQueue] = object;
      return;
    }
    void* oldest = found_[found_next_];
    found_[found_next_] = object;
    found_next_ = (found_next_ + 1) % kFoundQueue;
    take_queued(oldest);
  }
  // Counts, while a mark runs, the bytes of values a mark function traces
  // outside every pool object (an array's element buffer): part of what the
  // mark costs, and of the allowance of large objects until the next one.
  void add_traced_bytes(uint64_t bytes) { traced_bytes_ += bytes; }
  static void dtor_obj_as(void* object, uint16_t config);

  // Configurations are process-wide and indexed by a type's index. Written
  // at start-up and when types are registered; read by every pool.
  static void add_obj_config(const gc_pool_obj_config& config);
  static void add_obj_config(uint16_t id, gc_mark_func mark, gc_dtor_func dtor);
  // Lists an object of a configuration listed late for finalising, unless
  // it is listed already or never finalised that way (a nonpool block, a
  // large object); only the thread that owns the object's pool may call it.
  // outside_bytes, the storage outside every pool that the object has just
  // come to own (a string's text block), counts toward the pool's next
  // collection (count_outside_later).
  static void list_late(void* object, uint64_t outside_bytes);
  // Counts storage outside every pool that a pool object has just come to
  // own (its buffer grown) toward its pool's next collection, as
  // count_outside_later does; nothing for a nonpool block, a large or an
  // interior object. Only the thread that owns the pool may call it.
  static void count_outside_later_of(void* object, uint64_t bytes);
  static const gc_pool_obj_config* obj_config(uint16_t id) {
    const gc_pool_obj_config* c = configs_[id].load(std::memory_order_acquire);
    return c ? c : &kUnconfiguredEntry;
  }

  // Plain zero-filled blocks outside every pool, never collected. A size
  // whose block the header cannot hold throws std::bad_alloc.
  static void* alloc_nonpool(size_t size);
  static void free_nonpool(void* object);

  static gc_pool_obj_header* header_of(void* object) { return static_cast<gc_pool_obj_header*>(object) - 1; }
  // False when marking the object can do nothing: it is marked already, or
  // a nonpool block. Inline, so that an object leaving the queue is skipped
  // without a call.
  static bool may_need_mark(const void* object) {
    uint8_t flags = (static_cast<const gc_pool_obj_header*>(object) - 1)->flags;
    return !(flags & gc_flag_marked) && flags != gc_flag_nonpool;
  }

  // Objects for which this answers true are never traced.
  static bool (*not_gc_obj)(gc_pool* pool, void* object);
  // The configuration of a kind whose objects hold no references and that
  // not_gc_obj would always trace (the built-in heap integers), or
  // kNoConfig: a mark takes such an object in a few steps, without asking
  // not_gc_obj or the configuration (take_found).
  static constexpr uint16_t kNoConfig = UINT16_MAX;
  static uint16_t untraced_config;
  static bool fake_not_gc_obj_func(gc_pool*, void*) { return false; }

  // What not_gc_obj and the mark function of user types learnt about the
  // types of the objects they met last, since the objects a structure holds
  // are mostly of two types (its own and its keys'): the answers for the
  // last two types not_gc_obj was asked about, and the last type whose
  // objects have no built-in part to trace. Kept only while a mark runs,
  // and forgotten when each mark starts and ends: an answer lasts one mark
  // at most, during which no type's record changes.
  const bool* known_not_gc(const void* type) const {
    for (const auto& known : mark_memo_.not_gc)
      if (known.type == type) return &known.answer;
    return nullptr;
  }
  void learn_not_gc(const void* type, bool answer) {
    if (!mark_top_) return;
    mark_memo_.not_gc[1] = mark_memo_.not_gc[0];
    mark_memo_.not_gc[0] = {type, answer};
  }
  bool known_without_builtin_part(const void* type) const { return mark_memo_.without_builtin_part == type; }
  void learn_without_builtin_part(const void* type) {
    if (mark_top_) mark_memo_.without_builtin_part = type;
  }

  struct stats {
    uint64_t collections = 0;
    uint64_t heaps = 0;       // the pool's heaps now
    uint64_t heap_bytes = 0;  // capacity of the heaps together
    uint64_t heaps_given = 0;  // heaps collections left empty and gave back
    uint64_t pages_released = 0;  // bytes of free spans handed back before waits
    uint64_t large_objects = 0;
    uint64_t finalised = 0;  // destructors the finalising pass ran
    uint64_t cell_chunks = 0;  // the pool's chunks of cells now
    uint64_t cell_bytes = 0;   // the room for cells in them together
  };
  const stats& statistics() const { return stats_; }
  // The entries of the list of objects to finalise, stale ones included.
  size_t finalisable_entries() const { return finalisable_.count; }

 private:
  static std::atomic<const gc_pool_obj_config*> configs_[];
  static const gc_pool_obj_config kUnconfiguredEntry;
  // Whether each configuration's objects are listed for finalising when
  // made (it has a destructor and is not listed late), beside configs_: what
  // every allocation asks, answered with one load.
  static std::atomic<bool> listed_[];

  struct mark_item {
    void* object;
    gc_mark_func mark;
  };

  // Neither may be left half done, its marks half set or its blocks half
  // swept: memory that runs short within either ends the process.
  void mark() noexcept;
  void sweep() noexcept;
  // Between marking and sweeping: takes its one off the count of each
  // counted object left unmarked, and unlists it.
  void drop_dead_counted();
  // The heap capacity a collection that found live_bytes_ alive keeps
  // while it gives heaps it emptied back to the heap store.
  uint64_t heap_bytes_kept() const;
  // What the last mark found alive, inside the heaps, in cells and outside.
  uint64_t marked_bytes() const { return live_bytes_ + cell_live_bytes_ + traced_bytes_; }
  // The allocation the next collection waits for, as a mark costs as much
  // as what survives it: what the last mark found alive, twice that while
  // the live set is being built (building_), when the next mark would find
  // alive most of what was made meanwhile as well.
  uint64_t allowance() const { return building_ ? 2 * marked_bytes() : marked_bytes(); }
  // What made outside the heaps waits for: the allowance, at least a
  // standard heap's worth.
  uint64_t outside_allowance() const { return std::max<uint64_t>(standard_heap_size(), allowance()); }
  // Whether the last collection found less than a quarter of the heaps alive.
  bool mostly_empty() const { return live_bytes_ * 4 < stats_.heap_bytes; }
  // Hands the pages inside long spans back to the system, which gives them
  // again zero-filled when blocks are next carved there.
  void release_span_pages();
  // Unlinks an emptied heap and gives it back; `link` points at it.
  void give_heap(gc_pool_heap** link);
  // Carves a block at the top of the current span. The span never keeps a
  // single word, too small for the header of what is left.
  void* bump(uint16_t config, uint32_t block) {
    size_t need = block + sizeof(gc_pool_obj_header);
    size_t room = static_cast<size_t>(span_end_ - span_top_);
    if (room != need && room < need + sizeof(gc_pool_obj_header) && !take_span(need)) return nullptr;
    auto* h = reinterpret_cast<gc_pool_obj_header*>(span_top_);
    span_top_ += need;
    VESSA_POOL_UNPOISON(h, need);
    h->next = owner_mark();
    h->size = block;
    h->config = config;
    h->flags = 0;
    return h + 1;
  }
  void* pop_free(uint32_t cls, uint16_t config) {
    if (cls >= kSizeClasses) return nullptr;
    gc_pool_obj_header* h = free_lists_[cls];
    if (!h) return nullptr;
    free_lists_[cls] = h->next;
    h->next = owner_mark();
    h->config = config;
    h->flags = 0;
    VESSA_POOL_UNPOISON(h + 1, h->size);
    return h + 1;
  }
  void push_free(gc_pool_obj_header* h) {
    if (stress && !(h->flags & gc_flag_free)) scribble(h + 1, h->size);
    h->flags = gc_flag_free;
    h->next = free_lists_[h->size / 8];
    free_lists_[h->size / 8] = h;
    VESSA_POOL_POISON(h + 1, h->size);
  }
  // Under stress a freed block is overwritten with a word that is neither a
  // valid address nor, as a value word, an object that exists, so that a read
  // through a stale reference fails where it happens instead of much later.
  static void scribble(void* object, uint32_t size) {
    auto* words = static_cast<uint64_t*>(object);
    for (uint32_t i = 0, n = size / 8; i < n; ++i) words[i] = kScribble;
  }
  static constexpr uint64_t kScribble = 0x7ff4deaddeaddeadULL;
  // What a live heap object's header holds as its next: this pool.
  gc_pool_obj_header* owner_mark() { return reinterpret_cast<gc_pool_obj_header*>(this); }
  // Carves on into the current span's next huge page, or makes the next
  // span that has room for `need` bytes the current one; the rest of the
  // current span and the spans passed over go to the free lists.
  bool take_span(size_t need);
  void free_range(char* from, char* to);
  void add_span(char* from, char* to);
  // Gives a run of dead blocks, from `from` to `to`, back as a span or, when
  // it is short, block by block to the free lists.
  void reclaim_run(char* from, char* to);
  void* take_fast(uint16_t config, uint32_t size, bool finalisable);
  // Writes the header of a block the fast paths took, listing the object
  // when it will need its destructor: the object.
  void* stamp(gc_pool_obj_header* h, uint16_t config, uint32_t block, bool finalisable);
  // take_fast with the first `zeroed` bytes zero-filled: alloc_fast's body.
  void* take_fast_zeroed(uint16_t config, uint32_t size, uint32_t zeroed, bool finalisable);
  // The general paths behind alloc_plain, alloc_block and alloc.
  void* alloc_plain_slow(uint16_t config, uint32_t size);
  void* alloc_block_slow(uint16_t config, uint32_t size);
  void* alloc_slow_zeroed(uint16_t config, uint32_t size, uint32_t zeroed);
  // Zero-fills n words: straight stores for the few words of small records,
  // kept apart from the loop that the compiler would make a memset call of.
  static void zero_words(uint64_t* words, uint32_t n);
  void* alloc_large(uint16_t config, uint32_t size);
  void* alloc_slow(uint16_t config, uint32_t block);
  void grow_for_survivors();
  // A heap of `bytes`, within the standard size and kMaxHeapCapacity.
  uint32_t heap_size_for(uint64_t bytes) const;
  void register_finalisable(void* object);
  gc_pool_heap* heap_of(void* object) const;
  // heap_of for the mark in progress, trying the heap of the last object
  // it found first.
  gc_pool_heap* marked_heap(void* object);
  void finalise_unmarked();

  void* root_ = nullptr;
  std::vector<void*> pinned_;
  // The objects marked and not yet traced: a stack over work_, from its
  // first item to mark_top_, null while no mark runs.
  mark_item* mark_top_ = nullptr;
  mark_item* mark_limit_ = nullptr;
  // Out of line, so that finding an object keeps to few registers.
  void grow_mark_stack();
  // The objects found and not yet checked: a ring of found_count_ objects
  // from found_next_, the oldest, which leaves when a full ring takes the
  // next one. A count rather than empty places, so that a walk along a chain
  // (a deep recursion's frames), which finds one object at a time, takes it
  // out at once instead of passing the ring's empty places. A tree's node
  // finds about five objects, of which two are new to the mark (its key and
  // a child): 32 places keep about a dozen fetches going, where 16 kept
  // half as many and a 10^6-node map's mark took a tenth longer.
  static constexpr uint32_t kFoundQueue = 32;
  void* found_[kFoundQueue] = {};
  uint32_t found_next_ = 0;
  uint32_t found_count_ = 0;
  // Marks an object that left the queue, or the owner of an interior one,
  // unless it is marked already, free, a nonpool block or never traced, and
  // pushes it when its kind has a mark function: any but an untraced one.
  void mark_found(void* object);
  // Whether the block holds an object of the untraced kind, in a small
  // block and not marked yet; marking one marks and counts it, with
  // nothing to trace, in the heap given (null: in none of this pool's).
  bool is_untraced(const gc_pool_obj_header* h) const {
    constexpr uint8_t kOther = gc_flag_marked | gc_flag_free | gc_flag_nonpool | gc_flag_large | gc_flag_interior;
    return h->config == mark_untraced_ && !(h->flags & kOther);
  }
  void mark_untraced(gc_pool_obj_header* h, gc_pool_heap* heap) {
    h->flags |= gc_flag_marked;
    if (!heap) return;
    ++heap->live;
    live_bytes_ += sizeof(gc_pool_obj_header) + h->size;
  }
  // An object leaving the queue: an untraced one marked in line, in the
  // heap the mark last found an object in or, out of line, in its own;
  // every other one by mark_found.
  void take_found(void* object) {
    gc_pool_obj_header* h = header_of(object);
    if (!is_untraced(h)) return mark_found(object);
    char* at = static_cast<char*>(object);
    mark_untraced(h, mark_heap_ && at >= mark_heap_->first && at < mark_heap_->end ? mark_heap_ : marked_heap(object));
  }
  // An object leaving the queue: a cell marked in place, any other object
  // taken by take_found unless marking it can do nothing. Few other objects
  // are of a cell's size, the one word read first, so that they pay a test.
  void take_queued(void* object) {
    // Only a stale reference, to a freed block, finds its first word
    // poisoned: its header tells.
    if (VESSA_POOL_IS_POISONED(object)) [[unlikely]] {
      if (may_need_mark(object)) take_found(object);
      return;
    }
    uint32_t size;
    std::memcpy(&size, object, sizeof size);
    if (size == kCellSize && mark_cell(object)) return;
#if defined(VESSA_CHECKED)
    uint64_t word;
    std::memcpy(&word, object, sizeof word);
    if (word == kFreeCellWord) refer_to_free(object);
#endif
    if (may_need_mark(object)) take_found(object);
  }
  // Whether the object is a cell, marked and counted when it was not yet.
  bool mark_cell(void* object) {
    uint64_t word;
    std::memcpy(&word, object, sizeof word);
    if ((word & ~kCellMarked) != kCellWord || static_cast<void**>(object)[1] != cell_type) return false;
    if (word & kCellMarked) return true;
    word |= kCellMarked;
    std::memcpy(object, &word, sizeof word);
    cell_live_bytes_ += kCellSize;
    return true;
  }
  [[noreturn]] static void refer_to_free(void* object);
  // Traces what the stack holds and empties the queue, until neither holds
  // anything.
  void drain_mark();
  gc_pool_heap* mark_heap_ = nullptr;  // the heap marked_heap last found
  uint16_t mark_untraced_ = kNoConfig;  // untraced_config, read as each mark starts
  struct mark_memo {
    struct {
      const void* type = nullptr;
      bool answer = false;
    } not_gc[2];
    const void* without_builtin_part = nullptr;
  } mark_memo_;
  // A chunk of cells, its record at its start and its cells after it.
  struct cell_chunk {
    cell_chunk* next;
    char* first;
    // The end of the cells carved; in the current chunk, whose cells end at
    // cell_top_, the end of the room faulted in for carving.
    char* top;
    char* end;  // the end of its room for whole cells
    size_t mapped;
  };
  // A free cell, or null: carved from the current chunk first under stress.
  void* take_cell();
  void* alloc_cell_slow();
  // Writes a cell's first word and counts it toward the next collection.
  void* stamp_cell(char* cell);
  // Carves on into the current chunk's next huge page, faulted in first:
  // false when the chunk is full.
  bool extend_cells();
  void add_cell_chunk(uint64_t bytes);
  void sweep_cells();
  char* free_cells_ = nullptr;  // linked through their second words
  char* cell_top_ = nullptr;  // carving in the current chunk, to cell_end_
  char* cell_end_ = nullptr;
  cell_chunk* cell_chunks_ = nullptr;  // the current chunk first
  uint64_t cell_live_bytes_ = 0;  // cells the last mark found alive
  gc_heap_store* store_;
  gc_pool_heap* heaps_ = nullptr;
  gc_mark_func root_mark_ = nullptr;
  gc_pool_obj_header* free_lists_[kSizeClasses] = {};
  // Spans are runs of free bytes that bump allocation carves in order: a
  // new heap is one, and a collection joins each run of dead blocks long
  // enough into one, so that a small live set scattered over a heap leaves
  // most of it to be carved again rather than to free lists of classes the
  // next allocations may not want. Blocks are carved from the current span,
  // from span_top_ to span_end_, which stops short of the span's end,
  // span_last_, at the next whole huge page, faulted in before it is carved;
  // spans_ from next_span_ on are still whole.
  char* span_top_ = nullptr;
  char* span_end_ = nullptr;
  char* span_last_ = nullptr;
  std::vector<std::pair<char*, char*>> spans_;
  size_t next_span_ = 0;
  gc_pool_obj_header* large_ = nullptr;
  // Bytes of large objects made since the last collection: they count toward
  // the next one, so a thread that only makes large objects is still collected.
  uint64_t large_bytes_since_collect_ = 0;
  // Bytes of heap blocks made since the last collection.
  uint64_t allocated_since_collect_ = 0;
  // Bytes of storage outside every pool that objects came to own since the
  // last collection (count_outside_later), and the owner's signal: the owner
  // collects at its next safe point. A loop that makes long strings and drops them would
  // otherwise make only a few small blocks in the heaps for each text of
  // many pages, and the dead texts would pile up by the gigabyte before the
  // heaps filled.
  uint64_t outside_since_collect_ = 0;
  // Descriptors that objects came to hold since the last collection before
  // a wait (count_descriptor): a collection made meanwhile, as when an open
  // found none left, may have found them alive.
  uint64_t descriptors_since_wait_ = 0;
  uint64_t* signal_word_ = nullptr;
  uint64_t signal_bit_ = 0;
  bool signalled_ = false;
  // Whether the last collection found at least three quarters of what was
  // made since the one before it alive, as while a large structure is
  // built: collections that wait only for the survivors' worth would then
  // mark the whole structure again and again, once every time it doubles.
  bool building_ = false;
  uint64_t live_bytes_ = 0;  // heap blocks, headers included, the last mark found alive
  // Large objects and buffers outside the pool the last mark found alive,
  // which live_bytes_ leaves out since no heap holds them.
  uint64_t traced_bytes_ = 0;
  uint32_t heap_capacity_ = 0;
  std::vector<mark_item> work_;            // reused by every mark
  // The objects whose configuration has a destructor, in the order they were
  // made: a plain array, so that the fast path appends with a store and an add.
  struct finalisable_list {
    void** items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    void** begin() const { return items; }
    void** end() const { return items + count; }
    bool full() const { return count == capacity; }
    void append(void* object) { items[count++] = object; }  // when not full
    void grow();
    // Gives back most of the room of a list far longer than its entries.
    void shrink();
  };
  finalisable_list finalisable_;
  // The objects counted into a live count, each with its count.
  std::vector<std::pair<void*, gc_live_count*>> counted_;
  // gc_live_counts_awaited at the last collection, or when the pool began.
  uint64_t awaited_seen_ = gc_live_counts_awaited().load(std::memory_order_relaxed);
  std::vector<gc_pool_heap*> heap_index_;  // the heaps by address
  stats stats_;
};

// The fast path, inline in its callers and free of calls: a block of the
// exact class off its free list, or else one carved from the current span
// while a header's room stays after it, listed at once when it will need its
// destructor and the list has room. Null leaves everything to the general
// path (large sizes, stress, an exact fit, a span or a collection to take, a
// list to grow), which tries the same ways first.
__attribute__((always_inline)) inline void* gc_pool::take_fast(uint16_t config, uint32_t size, bool finalisable) {
  if (stress || size >= kLargeObjectSize) return nullptr;
  if (finalisable && finalisable_.full()) return nullptr;
  uint32_t block = (size + 7) & ~7u;
  gc_pool_obj_header* h = free_lists_[block / 8];
  if (h) {
    free_lists_[block / 8] = h->next;
    VESSA_POOL_UNPOISON(h + 1, h->size);
  } else {
    size_t need = block + sizeof(gc_pool_obj_header);
    if (static_cast<size_t>(span_end_ - span_top_) < need + sizeof(gc_pool_obj_header)) return nullptr;
    h = reinterpret_cast<gc_pool_obj_header*>(span_top_);
    span_top_ += need;
    VESSA_POOL_UNPOISON(h, need);
  }
  return stamp(h, config, block, finalisable);
}

__attribute__((always_inline)) inline void* gc_pool::stamp(gc_pool_obj_header* h, uint16_t config, uint32_t block,
                                                           bool finalisable) {
  h->next = owner_mark();
  // Size, configuration and flags are one word (the byte past the flags is
  // padding): one store writes them, whichever way the block came.
  static_assert(offsetof(gc_pool_obj_header, size) == 8 && offsetof(gc_pool_obj_header, config) == 12 &&
                offsetof(gc_pool_obj_header, flags) == 14);
  const uint64_t head =
      block | uint64_t{config} << 32 | uint64_t{finalisable ? uint8_t{gc_flag_finalisable} : uint8_t{0}} << 48;
  std::memcpy(&h->size, &head, sizeof head);
  allocated_since_collect_ += block;
  if (finalisable) finalisable_.append(h + 1);
  return h + 1;
}

__attribute__((always_inline)) inline void* gc_pool::alloc_adjacent(uint16_t first_config, uint32_t first_size,
                                                                    uint16_t second_config, uint32_t second_size) {
  if (stress || first_size >= kLargeObjectSize || second_size >= kLargeObjectSize) return nullptr;
  const bool first_listed = listed_[first_config].load(std::memory_order_relaxed);
  const bool second_listed = listed_[second_config].load(std::memory_order_relaxed);
  if (finalisable_.capacity - finalisable_.count < size_t{first_listed} + size_t{second_listed}) return nullptr;
  const uint32_t first_block = (first_size + 7) & ~7u, second_block = (second_size + 7) & ~7u;
  const size_t need = first_block + second_block + 2 * sizeof(gc_pool_obj_header);
  const size_t room = static_cast<size_t>(span_end_ - span_top_);
  if (room != need && room < need + sizeof(gc_pool_obj_header) && !take_span(need)) return nullptr;
  auto* first = reinterpret_cast<gc_pool_obj_header*>(span_top_);
  span_top_ += need;
  VESSA_POOL_UNPOISON(first, need);
  auto* second = reinterpret_cast<gc_pool_obj_header*>(reinterpret_cast<char*>(first + 1) + first_block);
  void* object = stamp(first, first_config, first_block, first_listed);
  stamp(second, second_config, second_block, second_listed);
  return object;
}

__attribute__((always_inline)) inline void* gc_pool::alloc_cell_fast() {
  char* cell;
  if (stress) [[unlikely]] {
    return nullptr;
  } else if (free_cells_) {
    cell = free_cells_;
    VESSA_POOL_UNPOISON(cell + 16, 8);
    free_cells_ = reinterpret_cast<char**>(cell)[1];
  } else if (cell_top_ != cell_end_) {
    cell = cell_top_;
    cell_top_ += kCellSize;
  } else {
    return nullptr;
  }
  return stamp_cell(cell);
}

__attribute__((always_inline)) inline void* gc_pool::stamp_cell(char* cell) {
  std::memcpy(cell, &kCellWord, sizeof kCellWord);
  allocated_since_collect_ += kCellSize;
  return cell;
}

inline void* gc_pool::alloc_cell() {
  if (void* cell = alloc_cell_fast()) return cell;
  return alloc_cell_slow();
}

inline void* gc_pool::alloc_plain(uint16_t config, uint32_t size) {
  if (void* object = take_fast(config, size, false)) return object;
  return alloc_plain_slow(config, size);
}

inline void* gc_pool::alloc_block(uint16_t config, uint32_t size) {
  if (void* object = take_fast(config, size, listed_[config].load(std::memory_order_relaxed))) return object;
  return alloc_block_slow(config, size);
}

inline void gc_pool::zero_words(uint64_t* words, uint32_t n) {
  switch (n) {
    case 8: words[7] = 0; [[fallthrough]];
    case 7: words[6] = 0; [[fallthrough]];
    case 6: words[5] = 0; [[fallthrough]];
    case 5: words[4] = 0; [[fallthrough]];
    case 4: words[3] = 0; [[fallthrough]];
    case 3: words[2] = 0; [[fallthrough]];
    case 2: words[1] = 0; [[fallthrough]];
    case 1: words[0] = 0; [[fallthrough]];
    case 0: return;
    default: std::memset(words, 0, size_t{n} * 8);
  }
}

// Blocks are whole 8-byte words: plain word stores beat the string
// instruction a memset call becomes for the small sizes that dominate.
__attribute__((always_inline)) inline void* gc_pool::take_fast_zeroed(uint16_t config, uint32_t size, uint32_t zeroed,
                                                                    bool finalisable) {
  void* object = take_fast(config, size, finalisable);
  if (!object) return nullptr;
  uint32_t block = (size + 7) & ~7u;
  uint32_t clear = ((zeroed + 7) & ~7u) < block ? ((zeroed + 7) & ~7u) : block;
  zero_words(static_cast<uint64_t*>(object), clear / 8);
  return object;
}

__attribute__((always_inline)) inline void* gc_pool::alloc_fast(uint16_t config, uint32_t size, uint32_t zeroed) {
  return take_fast_zeroed(config, size, zeroed, listed_[config].load(std::memory_order_relaxed));
}

inline void* gc_pool::alloc_fast_unlisted(uint16_t config, uint32_t size, uint32_t zeroed) {
  return take_fast_zeroed(config, size, zeroed, false);
}

inline void* gc_pool::alloc(uint16_t config, uint32_t size, uint32_t zeroed) {
  if (void* object = alloc_fast(config, size, zeroed)) return object;
  return alloc_slow_zeroed(config, size, zeroed);
}

// Zero-fills the first Bytes of a block with straight-line word stores, for
// fixed-size records on hot paths.
template <size_t Bytes>
inline void gc_zero_fixed(void* object) {
  static_assert(Bytes % 8 == 0, "records are whole words");
  auto* words = static_cast<uint64_t*>(object);
  [&]<size_t... I>(std::index_sequence<I...>) { ((words[I] = 0), ...); }
  (std::make_index_sequence<Bytes / 8>());
}
