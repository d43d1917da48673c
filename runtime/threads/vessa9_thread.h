// The record of one script thread. Compiled code reads and writes its
// leading fields directly, so their order and widths are fixed.
#pragma once

#include <atomic>
#include <vector>

#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_object.h"

struct fdData;
class threadvar_table;
struct UConverter;

enum : uint32_t {
  thread_flag_abort = 2,
  thread_flag_failing = 4,
  thread_flag_keep_failure = 8,
  thread_flag_main_only = 0x10,
  thread_flag_on_main = 0x20,
  thread_flag_handling = 0x40,
};

// Keeps a value handed to a C module alive: a nonpool block linked into its
// thread's list; object values are roots of the thread's pool.
struct external_pool_root {
  external_pool_root* next;
  external_pool_root* previous;
  protean value;
};
static_assert(sizeof(external_pool_root) == 24, "C modules hold these records through vessa_type_t");

struct thread_end_request;
struct active_held_calls;
struct failure_frames_cache;

struct vessa_thread {
  uint32_t flags = 0;
  capture* current = nullptr;
  threadvar_table* threadvars = nullptr;
  // The pending call.
  tag* call_tag = nullptr;
  staticarray* dispatch_params = nullptr;
  protean self = 0;
  struct type* dispatch_type = nullptr;
  protean given_block = 0;
  struct type* caller_dispatch_type = nullptr;

  vessa_thread* queue_next = nullptr;
  // Counts the moments a frame of this thread became reachable from
  // somewhere other than the call chain: a capture made by anything but a
  // method's entry, a block invoked, the current capture taken as a value.
  // A method frame made at count c that ends at count c was never seen
  // outside the chain, so its block can be reused at once. Each thread
  // starts at its own high base, so a frame never matches another thread's
  // count.
  uint64_t frame_escapes;
  // Dead method frames kept whole, record, stack and inner locals laid out,
  // for the next call that needs a frame of the same shape: the recursion
  // and the loops of calls that dominate programs end one frame and make
  // the next alike. Dropped at every collection, which then frees them.
  struct spare_frame {
    capture* frame;
    uint32_t size;  // the block's size
  };
  static constexpr uint32_t kSpareFrames = 32;
  uint32_t spare_count = 0;
  // How many it may keep: none in the checked and sanitizer builds, which
  // hand every frame back to the pool, where their nets see stale
  // references.
#if defined(VESSA_CHECKED) || defined(__SANITIZE_ADDRESS__)
  uint32_t spare_capacity = 0;
#else
  uint32_t spare_capacity = kSpareFrames;
#endif
  spare_frame spare_frames[kSpareFrames];
  // Non-zero when the thread must give up its worker or end at its next loop
  // round or method head, where generated code tests it; other OS threads set
  // it (vessa9_slices.h), so it is read and written atomically. A whole word,
  // so that a loop's round folds it into the test of its restart entry.
  uint64_t interrupts = 0;

  fdData* pending_io = nullptr;
  fdData* reply = nullptr;
  fdData* pipe_read = nullptr;
  fdData* pipe_write = nullptr;
  fdData* message_pipe = nullptr;
  external_pool_root* external_roots = nullptr;
  capture* debugger = nullptr;
  // The entry the frame a stop point interrupted had, which the code that
  // resumes there puts back: a piece running in its caller's frame returns
  // through that entry.
  vessa9_func debug_entry = nullptr;
  any* failure_params = nullptr;
  // The call a miss of which the library loader last answered, as it was
  // dispatched again: the same miss from the same frame (an _unknowntag
  // native that declines the name) is that call's second miss, not a new
  // one to search for. Compared only, never followed.
  struct retried_call {
    const tag* name;
    protean self;
    const capture* caller;
  } retried{};
  vessa_thread* requester = nullptr;
  // The read ends of the pipes that count the thread among their writers:
  // that of the thread that split it and those of the threads it split
  // (vessa9_pipe_writers.h), each held until the record goes or until the
  // list alone holds it.
  std::vector<fdData*> counted_in;
  // An active object's calls held back until it has served its oncreate;
  // null once none are held.
  active_held_calls* held_calls = nullptr;
  gc_pool pool;
  vessa9_func resume = nullptr;
  std::atomic<int32_t> refcount{1};
  // The thread's own ICU converter for "UTF-8" (threadUtf8Converter in
  // bi_bytes.h), opened on first use and closed with the record.
  UConverter* utf8_converter = nullptr;
  // The failure an end asked from outside raises (vessa9_slices.h); dropped
  // with the record when the thread never met a check.
  std::atomic<thread_end_request*> end_request{nullptr};
  // Counts the moments control moved between captures, or a capture was
  // relinked, otherwise than by calls, returns and unwinding: a capture
  // entered, resumed, suspended or detached, a loop's body, a debugger stop,
  // a return out of a block. While it stands, every frame of the chain but
  // the innermost waits where it waited.
  uint64_t chain_moves = 0;
  // What the last failures' stacks copied of the chain, for the next one to
  // share (vessa9_failure_frames.h); null until the thread first fails.
  failure_frames_cache* failure_frames = nullptr;
  // The waits an asked end cuts short (vessa9_wait_ends.h): the record the
  // event thread armed for the thread's wait there, from its arming until
  // the thread is queued again; the name of the thread's latest wait on the
  // workers' readiness set (vessa9_ready_waits.h); and the completion of a
  // wait that ended with an end asked, which runs before the end is met.
  std::atomic<fdData*> armed{nullptr};
  std::atomic<uint64_t> ready_wait{~uint64_t{0}};
  vessa9_func end_after = nullptr;

  explicit vessa_thread(uint32_t heapCapacity);
  ~vessa_thread();

  void retain() { refcount.fetch_add(1, std::memory_order_relaxed); }
  // The holder that drops the last reference destroys the record.
  void release();
};

// Notes that a frame of the thread may now be referred to from outside the
// call chain (see frame_escapes).
inline void noteFrameEscape(vessa_thread* t) {
  if (t) ++t->frame_escapes;
}

// Notes a move of control or a relink that chain_moves counts; the frames
// involved may be seen from outside the chain too.
inline void noteChainMove(vessa_thread* t) {
  if (!t) return;
  ++t->frame_escapes;
  ++t->chain_moves;
}

// Called with a new script thread's record on the OS thread that made it,
// before the thread can run.
using worker_callback = void (*)(vessa_thread* thread, void* data);

static_assert(offsetof(vessa_thread, call_tag) == 24, "generated code writes the call fields directly");

extern "C" {
// A detached heap: a thread record outside the pools with reference count 1,
// whose pool's first heap holds n times the thread heap size.
vessa_thread* prim_alloc_object_pool(uint32_t n);
}
