// Readiness waits served by the workers: the epoll set, the slots that name
// each wait to the worker that hears it end, and the timeout tick on the
// event thread.
#include "runtime/threads/vessa9_ready_waits.h"

#include <event2/event.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <vector>

#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_clock.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/value/vessa9_globals.h"

namespace {

// A wait is named in the set by its slot and the slot's generation, so that
// a report that comes for a wait already ended (by its timeout) finds
// another generation and is dropped. A record keeps the slot its first wait
// took until the record goes, so waits take no lock; slots live in chunks
// that are never freed, so a stale name never reads freed memory.
constexpr uint32_t kChunkSlots = 1024;
constexpr uint32_t kMaxChunks = 4096;
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();
constexpr uint64_t kWakeName = std::numeric_limits<uint64_t>::max();
// A thread's ready_wait before its first wait here: no wait is so named.
constexpr uint64_t kNoWait = kWakeName;
// How often the event thread looks for waits past their deadline, while one
// has a deadline: a timed wait ends at most this much after its time.
constexpr int32_t kTickMilliseconds = 250;

struct WaitSlot {
  // The generation shifted left by one; bit 0 is set while a wait holds it.
  std::atomic<uint64_t> state{0};
  // Steady-clock nanoseconds; kNoDeadline for a wait without limit.
  std::atomic<int64_t> deadline{kNoDeadline};
  fdData* record = nullptr;
};

struct SlotChunk {
  WaitSlot slots[kChunkSlots];
};

std::atomic<SlotChunk*> chunks[kMaxChunks];
std::atomic<uint32_t> chunkCount{0};

// Guards the free slots and the chunks' growth.
std::mutex slotsLock;
std::vector<uint32_t>& freeSlots = *new std::vector<uint32_t>;
// Waits with a deadline, and whether the tick runs (it stops when it finds
// none).
std::atomic<int32_t> timedWaits{0};
std::atomic<bool> ticking{false};

int readySet = -1;
int wakeDescriptor = -1;

WaitSlot& slotAt(uint32_t index) {
  return chunks[index / kChunkSlots].load(std::memory_order_acquire)->slots[index % kChunkSlots];
}

uint64_t freedState(uint64_t held) { return (((held >> 1) + 1) & 0xFFFFFFFFu) << 1; }

// The record's slot, taken on its first wait. False when every slot is
// taken and no chunk can be added.
bool slotOf(fdData* r, uint32_t& index) {
  if (r->readySlot) {
    index = r->readySlot - 1;
    return true;
  }
  std::lock_guard<std::mutex> lock(slotsLock);
  if (freeSlots.empty()) {
    const uint32_t n = chunkCount.load(std::memory_order_relaxed);
    if (n == kMaxChunks) return false;
    chunks[n].store(new SlotChunk, std::memory_order_release);
    chunkCount.store(n + 1, std::memory_order_release);
    for (uint32_t i = kChunkSlots; i-- > 0;) freeSlots.push_back(n * kChunkSlots + i);
  }
  index = freeSlots.back();
  freeSlots.pop_back();
  r->readySlot = index + 1;
  return true;
}

// Takes the named wait out of its slot, when it is still the one named:
// answers its record, or null when the wait had already ended.
fdData* claim(uint32_t index, uint64_t held) {
  WaitSlot& s = slotAt(index);
  uint64_t expected = held;
  if (!s.state.compare_exchange_strong(expected, freedState(held), std::memory_order_acq_rel)) return nullptr;
  if (s.deadline.load(std::memory_order_relaxed) != kNoDeadline) timedWaits.fetch_sub(1);
  return s.record;
}

// The wait the set reported under the name, taken out of its slot and
// marked readable; null when it had already ended.
fdData* claimReported(uint64_t name) {
  fdData* record = claim(static_cast<uint32_t>(name >> 32), ((name & 0xFFFFFFFFu) << 1) | 1);
  if (record) record->status = io_status_read;
  return record;
}

void tick(evutil_socket_t, short, void*);

void startTick() { t_runOnEventThreadAfter(kTickMilliseconds, &tick, nullptr); }

// Starts the tick unless it runs.
void keepTicking() {
  if (!ticking.exchange(true)) startTick();
}

// On the event thread: ends the waits past their deadline as timed out.
void tick(evutil_socket_t, short, void*) {
  const int64_t now = t_steadyNanos();
  std::vector<fdData*> ended;
  const uint32_t n = chunkCount.load(std::memory_order_acquire) * kChunkSlots;
  for (uint32_t i = 0; i < n; ++i) {
    WaitSlot& s = slotAt(i);
    const uint64_t held = s.state.load(std::memory_order_acquire);
    if (!(held & 1) || s.deadline.load(std::memory_order_relaxed) > now) continue;
    if (fdData* record = claim(i, held)) ended.push_back(record);
  }
  if (timedWaits.load() > 0) {
    startTick();
  } else {
    ticking.store(false);
    // A timed wait that came meanwhile may have seen the tick still running.
    if (timedWaits.load() > 0) keepTicking();
  }
  for (fdData* record : ended) {
    record->status = io_status_timed_out;
    t_pushWorkerTask(record->waiting);
  }
}

// Registers the descriptor for one readiness report under the name, whether
// or not an earlier wait left it in the set.
bool watch(fdData* r, uint64_t name) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLONESHOT;
  ev.data.u64 = name;
  const bool inSet = r->flags & fd_flag_in_ready_set;
  int done = epoll_ctl(readySet, inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, r->fd, &ev);
  if (done != 0 && errno == (inSet ? ENOENT : EEXIST))
    done = epoll_ctl(readySet, inSet ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, r->fd, &ev);
  return done == 0;
}

void makeSet() {
  readySet = epoll_create1(EPOLL_CLOEXEC);
  wakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeName;
  if (readySet != -1 && wakeDescriptor != -1 && epoll_ctl(readySet, EPOLL_CTL_ADD, wakeDescriptor, &ev) == 0) return;
  if (readySet != -1) close(readySet);
  if (wakeDescriptor != -1) close(wakeDescriptor);
  readySet = wakeDescriptor = -1;
}

}  // namespace

void t_readyWaitsInit() {
  if (vessa9_workers_count > 0) makeSet();
}

bool t_readyWaitsOpen() { return readySet != -1; }

void* t_parkUntilReadable(vessa_thread** slot, fdData* r, int32_t timeoutSeconds, vessa9_func continuation) {
  uint32_t index;
  if (readySet == -1 || r->fd == -1 || evInitted.load(std::memory_order_acquire) != 1 || !slotOf(r, index))
    return nullptr;
  const bool timed = timeoutSeconds >= 0;
  WaitSlot& s = slotAt(index);
  const uint64_t free = s.state.load(std::memory_order_relaxed);
  const uint64_t name = (uint64_t{index} << 32) | (free >> 1);
  // Named before the end is looked for, as an asker looks for the name
  // after it set the end (t_cutReadyWait): one of them sees the other.
  (*slot)->ready_wait.store(name, std::memory_order_seq_cst);
  if (t_endAsked(*slot)) return nullptr;
  s.record = r;
  s.deadline.store(timed ? t_steadyNanos() + int64_t{timeoutSeconds} * 1000000000 : kNoDeadline,
                   std::memory_order_relaxed);
  if (timed) timedWaits.fetch_add(1);
  r->retain();
  r->completion = continuation;
  r->status = EV_READ;
  r->waiting = *slot;
  s.state.store(free | 1, std::memory_order_release);
  const uint8_t flags = r->flags;
  r->flags |= fd_flag_in_ready_set;
  if (!watch(r, name)) {
    // Not in the set: nothing else can end this wait.
    r->flags = static_cast<uint8_t>(flags & ~fd_flag_in_ready_set);
    s.state.store(freedState(free | 1), std::memory_order_release);
    if (timed) timedWaits.fetch_sub(1);
    r->waiting = nullptr;
    r->release();
    return nullptr;
  }
  if (timed) keepTicking();
  return t_popWorkerTask(slot, t_onMainThread());
}

ReadyCut t_cutReadyWait(vessa_thread* t) {
  const uint64_t name = t->ready_wait.load(std::memory_order_seq_cst);
  if (name == kNoWait) return ReadyCut::kNone;
  const uint32_t index = static_cast<uint32_t>(name >> 32);
  const uint64_t held = ((name & 0xFFFFFFFFu) << 1) | 1;
  const uint64_t state = slotAt(index).state.load(std::memory_order_acquire);
  if (state == (held & ~uint64_t{1})) return ReadyCut::kNotYet;
  if (state != held) return ReadyCut::kNone;
  fdData* record = claim(index, held);
  if (!record) return ReadyCut::kNone;
  record->status = io_status_timed_out;
  t_pushWorkerTask(record->waiting);
  return ReadyCut::kCut;
}

void t_forgetReadySlot(fdData* r) {
  if (!r->readySlot) return;
  std::lock_guard<std::mutex> lock(slotsLock);
  freeSlots.push_back(r->readySlot - 1);
  r->readySlot = 0;
}

ReadyWake t_waitOnReadySet() {
  epoll_event ev;
  if (epoll_wait(readySet, &ev, 1, -1) != 1) return {nullptr, false};
  if (ev.data.u64 == kWakeName) {
    uint64_t count;
    return {nullptr, read(wakeDescriptor, &count, sizeof count) == sizeof count};
  }
  fdData* record = claimReported(ev.data.u64);
  return {record ? record->waiting : nullptr, false};
}

void t_hearReadyWaitsNow() {
  if (readySet == -1) return;
  epoll_event events[16];
  const int n = epoll_wait(readySet, events, 16, 0);
  for (int i = 0; i < n; ++i) {
    const uint64_t name = events[i].data.u64;
    if (name == kWakeName) continue;
    if (fdData* record = claimReported(name)) t_pushWorkerTask(record->waiting);
  }
}

void t_wakeIdleWorker() {
  const uint64_t one = 1;
  ssize_t written = write(wakeDescriptor, &one, sizeof one);
  (void)written;
}

void t_readyWaitsForkPrepare() { slotsLock.lock(); }

void t_readyWaitsForkParent() { slotsLock.unlock(); }

void t_readyWaitsForkChild() {
  // The slots stay with their records; the waits in them stay the parent's.
  const uint32_t n = chunkCount.load(std::memory_order_relaxed) * kChunkSlots;
  for (uint32_t i = 0; i < n; ++i) {
    WaitSlot& s = slotAt(i);
    const uint64_t state = s.state.load(std::memory_order_relaxed);
    if (state & 1) s.state.store(freedState(state), std::memory_order_relaxed);
  }
  timedWaits.store(0);
  ticking.store(false);
  if (readySet != -1) {
    close(readySet);
    close(wakeDescriptor);
    makeSet();
  }
  slotsLock.unlock();
}
