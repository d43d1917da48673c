// Descriptor records, the opaque values that hold them, and the transfers
// that park a script thread on the event thread: issuing them, and finishing
// them in the event callbacks.
#include "runtime/threads/vessa9_fddata.h"

#include <event2/event.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/base_unistring.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_pipe_writers.h"
#include "runtime/threads/vessa9_ready_waits.h"
#include "runtime/threads/vessa9_wait_ends.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"

int ref_counted::release() {
  if (refcount.fetch_sub(1, std::memory_order_acq_rel) != 1) return 1;
  destroy();
  return 0;
}

void ref_counted::retain() { refcount.fetch_add(1, std::memory_order_relaxed); }

fdData* fdData::make() { return new (gc_pool::alloc_nonpool(sizeof(fdData))) fdData(); }

void fdData::close() {
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ssl = nullptr;
  }
  if (sslContext && !(flags & fd_flag_ssl_context_unowned)) SSL_CTX_free(sslContext);
  sslContext = nullptr;
  std::free(host);
  host = nullptr;
  if (fd != -1 && family != fd_family_unowned) ::close(fd);
  fd = -1;
  flags &= static_cast<uint8_t>(~(fd_flag_nonblocking | fd_flag_in_ready_set));
  std::free(ahead.bytes);
  ahead = {nullptr, 0, 0, 0};
}

void fdData::destroy() {
  close();
  t_forgetReadySlot(this);
  this->~fdData();
  gc_pool::free_nonpool(this);
}

namespace {

void* copyRecord(void* data) {
  auto* r = static_cast<fdData*>(data);
  if (r->family == fd_family_unix || r->family == fd_family_inet || r->family == fd_family_pipe) {
    r->retain();
    return r;
  }
  fdData* copy = fdData::make();
  copy->family = r->family;
  // A descriptor the record never closes is shared, not duplicated: nothing
  // would close the duplicate.
  if (r->fd != -1) copy->fd = r->family == fd_family_unowned ? r->fd : fcntl(r->fd, F_DUPFD_CLOEXEC, 0);
  return copy;
}

}  // namespace

void fdData::finalizer(void* data) { static_cast<fdData*>(data)->release(); }

opaque_lt* fdData::attach(opaque_lt* opaque) {
  opaque->data = this;
  opaque->copy = &copyRecord;
  opaque->finalizer = &fdData::finalizer;
  opaque->mark = nullptr;
  return opaque;
}

int switchToNBIO(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

namespace {

bool keepsAhead(const fdData* record) { return record->ahead.start != record->ahead.end; }

// Moves up to n of the bytes kept ahead, of which there are some, to into.
uint32_t takeAhead(fdData* record, uint8_t* into, uint32_t n) {
  auto& ahead = record->ahead;
  const uint32_t taken = std::min(n, ahead.end - ahead.start);
  std::memcpy(into, ahead.bytes + ahead.start, taken);
  ahead.start += taken;
  return taken;
}

}  // namespace

ssize_t readAhead(fdData* record, uint8_t* into, uint32_t n) {
  auto& ahead = record->ahead;
  if (!keepsAhead(record)) {
    if (n >= kReadAheadBytes) return ::read(record->fd, into, n);
    if (!ahead.bytes) {
      ahead.bytes = static_cast<uint8_t*>(std::malloc(kReadAheadBytes));
      if (!ahead.bytes) throw std::bad_alloc();
      ahead.capacity = kReadAheadBytes;
    }
    const ssize_t got = ::read(record->fd, ahead.bytes, kReadAheadBytes);
    if (got <= 0) return got;
    ahead.start = 0;
    ahead.end = static_cast<uint32_t>(got);
  }
  return takeAhead(record, into, n);
}

void t_keepAhead(fdData* record, const uint8_t* bytes, uint32_t n) {
  auto& ahead = record->ahead;
  const uint32_t kept = ahead.end - ahead.start;
  if (ahead.capacity - ahead.end < n) {
    // The kept bytes move to the front of a buffer that holds them with the
    // new ones, never smaller than readAhead's reads.
    if (ahead.capacity - kept < n) {
      const uint32_t capacity = std::max(kReadAheadBytes, 2 * (kept + n));
      auto* grown = static_cast<uint8_t*>(std::realloc(ahead.bytes, capacity));
      if (!grown) throw std::bad_alloc();
      ahead.bytes = grown;
      ahead.capacity = capacity;
    }
    if (kept > 0) std::memmove(ahead.bytes, ahead.bytes + ahead.start, kept);
    ahead.start = 0;
    ahead.end = kept;
  }
  std::memcpy(ahead.bytes + ahead.end, bytes, n);
  ahead.end += n;
}

void switchRecordToNBIO(fdData* record) {
  if (record->fd == -1 || (record->flags & fd_flag_nonblocking)) return;
  if (switchToNBIO(record->fd) != -1) record->flags |= fd_flag_nonblocking;
}

// The buffer is not cleared: every reader takes only the bytes done, and a
// sender fills the whole message before writing it.
uint8_t* t_allocIOData(fdData* record, uint32_t n) {
  record->buffer = nullptr;
  if (n) {
    record->buffer = static_cast<uint8_t*>(std::malloc(n));
    if (!record->buffer) throw std::bad_alloc();
  }
  record->status = io_status_read;
  record->done = 0;
  record->wanted = n;
  return record->buffer;
}

void t_freeIOData(fdData* record) {
  std::free(record->buffer);
  record->buffer = nullptr;
  record->wanted = 0;
  record->done = 0;
}

void t_prepNewFD(fdData*) {}

fdData* t_takePendingIO(vessa_thread* thread) {
  fdData* record = thread->pending_io;
  thread->pending_io = nullptr;
  return record;
}

namespace {

enum class Transfer { kRead, kRecv, kWrite, kSend };

bool reads(Transfer kind) { return kind == Transfer::kRead || kind == Transfer::kRecv; }

// Whether a read finding nothing has reached the end of a script thread's
// pipe whose counted writers have all ended (vessa9_pipe_writers.h). Asked
// before the read: what they wrote was in the pipe by then.
bool pipeWritersGone(const fdData* r, Transfer kind) { return kind == Transfer::kRead && t_pipeWritersGone(r); }

// One system call moving bytes between the descriptor and the record's
// buffer past what is done.
ssize_t transferOnce(fdData* r, Transfer kind, int flags) {
  uint8_t* at = r->buffer + r->done;
  size_t left = r->wanted - r->done;
  switch (kind) {
    case Transfer::kRead:
      if (keepsAhead(r)) return takeAhead(r, at, static_cast<uint32_t>(left));
      return ::read(r->fd, at, left);
    case Transfer::kRecv:
      return ::recv(r->fd, at, left, flags);
    case Transfer::kWrite:
      return ::write(r->fd, at, left);
    case Transfer::kSend:
      return ::send(r->fd, at, left, flags);
  }
  return -1;
}

void armTimeout(fdData* r, int32_t seconds, int32_t microseconds) {
  r->timeout.seconds = seconds;
  r->timeout.microseconds = microseconds;
}

// Parks the thread on the record: the event thread arms it, and the OS
// thread goes on with the next runnable script thread.
void* park(vessa_thread** slot, fdData* r, int32_t timeoutSeconds, uint16_t mask, fd_event_callback callback,
           vessa9_func continuation) {
  r->retain();
  r->completion = continuation;
  r->callback = callback;
  armTimeout(r, timeoutSeconds < 0 ? -1 : timeoutSeconds, 0);
  r->status = mask;
  t_pushEventTask(*slot);
  return t_popWorkerTask(slot, t_onMainThread());
}

// The transfer ends with a failure carrying errno and its text; the record
// leaves the thread so that no later requeue resumes through it.
void* raiseIOFailure(vessa_thread** slot, fdData* r, Transfer kind, int error) {
  if (reads(kind)) t_freeIOData(r);
  (*slot)->pending_io = nullptr;
  unistring_t message;
  message.appendC(std::strerror(error));
  return raiseFailure(slot, error, std::move(message));
}

bool inBlockingMode(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags != -1 && !(flags & O_NONBLOCK);
}

// Whether the descriptor became readable (or reached its end, or failed,
// which the read then reports) before the deadline.
bool readableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n != -1) return n > 0;
    if (errno != EINTR) return true;
  }
}

// Whether the descriptor is ready for the event mask's direction now.
bool readyNow(int fd, uint16_t mask) {
  pollfd p{fd, static_cast<short>(mask == EV_READ ? POLLIN : POLLOUT), 0};
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n == -1 && errno == EINTR);
  return n == 1 && (p.revents & p.events);
}

// What the issue operations share once the record is pending and its counts
// set: try at once, end, park on EAGAIN, or fail.
void* issue(vessa_thread** slot, fdData* r, Transfer kind, int32_t timeoutSeconds, vessa9_func continuation,
            int flags) {
  const uint16_t mask = reads(kind) ? EV_READ : EV_WRITE;
  const fd_event_callback callbacks[] = {t_issueRead_cb, t_issueRecv_cb, t_issueWrite_cb, t_issueSend_cb};
  const fd_event_callback callback = callbacks[static_cast<int>(kind)];
  if (r->wanted == 0) {
    if (timeoutSeconds == 0) {
      r->status = io_status_timed_out;
      return reinterpret_cast<void*>(continuation);
    }
    if (reads(kind))
      if (void* next = t_parkUntilReadable(slot, r, timeoutSeconds, continuation)) return next;
    // A descriptor that no event can be armed on, such as a regular file or
    // /dev/null, is always ready: parked, it would wait for good.
    if (readyNow(r->fd, mask)) {
      r->status = reads(kind) ? io_status_read : io_status_written;
      return reinterpret_cast<void*>(continuation);
    }
    return park(slot, r, timeoutSeconds, mask, callback, continuation);
  }
  // A read in blocking mode holds the worker (such a descriptor never
  // parks), but a timed one no longer than its timeout: it waits for
  // readability before each read. The runtime's own pipe ends are read in
  // non-blocking mode, so the messages between threads skip the test.
  const bool waitOnWorker =
      kind == Transfer::kRead && timeoutSeconds >= 0 && r->family != fd_family_pipe &&
      !(r->flags & fd_flag_nonblocking) && inBlockingMode(r->fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (r->done < r->wanted) {
    if (waitOnWorker && !readableBefore(r->fd, deadline)) {
      r->status = r->done > 0 ? uint16_t{io_status_read} : uint16_t{io_status_timed_out};
      break;
    }
    const bool writersGone = pipeWritersGone(r, kind);
    ssize_t n = transferOnce(r, kind, flags);
    if (n > 0) {
      r->done += static_cast<uint32_t>(n);
      continue;
    }
    if (n == 0) break;  // end of file, or a write that took nothing
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return raiseIOFailure(slot, r, kind, errno);
    if (writersGone) break;
    // A receive hands over what already came instead of waiting for the rest.
    if (kind == Transfer::kRecv && r->done > 0) break;
    if (timeoutSeconds == 0) {
      r->status = io_status_timed_out;
      break;
    }
    return park(slot, r, timeoutSeconds, mask, callback, continuation);
  }
  return reinterpret_cast<void*>(continuation);
}

// Null for a wait without limit.
const timeval* timeoutOf(const fdData* r, timeval* tv) {
  if (r->timeout.seconds == -1) return nullptr;
  tv->tv_sec = r->timeout.seconds;
  tv->tv_usec = r->timeout.microseconds;
  return tv;
}

// On the event thread: the descriptor is ready or the wait timed out. Moves
// as much as the descriptor allows; re-arms only when it would block again
// and more may come, else requeues the thread with the transfer's status.
void finishTransfer(fdData* r, short events, Transfer kind) {
  const uint16_t ended = reads(kind) ? io_status_read : io_status_written;
  const uint16_t mask = reads(kind) ? EV_READ : EV_WRITE;
  if (events & EV_TIMEOUT) {
    // Nothing moved before the timeout: timed out, whatever the kind.
    r->status = r->done > 0 ? ended : uint16_t{io_status_timed_out};
  } else if (!(events & mask)) {
    r->status = io_status_other;
  } else {
    r->status = ended;
    while (r->done < r->wanted) {
      const bool writersGone = pipeWritersGone(r, kind);
      ssize_t n = transferOnce(r, kind, 0);
      if (n > 0) {
        r->done += static_cast<uint32_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        r->status = io_status_other;
        break;
      }
      if (writersGone) break;
      // A receive that already has bytes hands them over instead of waiting.
      if (kind == Transfer::kRecv && r->done > 0) break;
      timeval tv;
      event_add(&r->ev, timeoutOf(r, &tv));
      return;
    }
  }
  t_pushWorkerTask(r->waiting);
}

}  // namespace

void t_armRecord(event_base* base, fdData* r) {
  event_assign(&r->ev, base, r->fd, static_cast<short>(r->status & (EV_READ | EV_WRITE)), r->callback, r);
  timeval tv;
  event_add(&r->ev, timeoutOf(r, &tv));
  // A read whose pipe's last counted writer ended while it was on its way
  // here missed that writer's wake-up: it ends now.
  if ((r->status & EV_READ) && t_pipeWritersGone(r)) event_active(&r->ev, EV_READ, 0);
  t_armedForEnd(r);
}

extern "C" void* t_issueRead(vessa_thread** slot, fdData* record, uint32_t size, int32_t timeoutSeconds,
                             vessa9_func continuation) {
  (*slot)->pending_io = record;
  t_allocIOData(record, size);
  return issue(slot, record, Transfer::kRead, timeoutSeconds, continuation, 0);
}

extern "C" void* t_issueRecv(vessa_thread** slot, fdData* record, uint32_t size, int32_t timeoutSeconds,
                             vessa9_func continuation, int recvFlags) {
  (*slot)->pending_io = record;
  t_allocIOData(record, size);
  return issue(slot, record, Transfer::kRecv, timeoutSeconds, continuation, recvFlags);
}

namespace {
void prepareWrite(vessa_thread** slot, fdData* record, const uint8_t* buffer, uint32_t length) {
  (*slot)->pending_io = record;
  record->done = 0;
  record->wanted = length;
  record->status = io_status_written;
  record->buffer = const_cast<uint8_t*>(buffer);
}
}  // namespace

extern "C" void* t_issueWrite(vessa_thread** slot, fdData* record, const uint8_t* buffer, uint32_t length,
                              int32_t timeoutSeconds, vessa9_func continuation) {
  prepareWrite(slot, record, buffer, length);
  return issue(slot, record, Transfer::kWrite, timeoutSeconds, continuation, 0);
}

extern "C" void* t_issueSend(vessa_thread** slot, fdData* record, const uint8_t* buffer, uint32_t length,
                             int32_t timeoutSeconds, vessa9_func continuation, int sendFlags) {
  prepareWrite(slot, record, buffer, length);
  return issue(slot, record, Transfer::kSend, timeoutSeconds, continuation, sendFlags);
}

extern "C" void* t_issueTimeout(vessa_thread** slot, int32_t milliseconds, vessa9_func continuation) {
  fdData* r = fdData::make();
  r->callback = t_issueTimeout_cb;
  r->status = EV_TIMEOUT;
  armTimeout(r, milliseconds / 1000, (milliseconds % 1000) * 1000);
  r->completion = continuation;
  (*slot)->pending_io = r;
  t_pushEventTask(*slot);
  return t_popWorkerTask(slot, t_onMainThread());
}

extern "C" void t_issueRead_cb(evutil_socket_t, short events, void* record) {
  finishTransfer(static_cast<fdData*>(record), events, Transfer::kRead);
}

extern "C" void t_issueRecv_cb(evutil_socket_t, short events, void* record) {
  finishTransfer(static_cast<fdData*>(record), events, Transfer::kRecv);
}

extern "C" void t_issueWrite_cb(evutil_socket_t, short events, void* record) {
  finishTransfer(static_cast<fdData*>(record), events, Transfer::kWrite);
}

extern "C" void t_issueSend_cb(evutil_socket_t, short events, void* record) {
  finishTransfer(static_cast<fdData*>(record), events, Transfer::kSend);
}

extern "C" void t_issueTimeout_cb(evutil_socket_t, short, void* record) {
  auto* r = static_cast<fdData*>(record);
  vessa_thread* thread = r->waiting;
  thread->resume = r->completion;
  thread->pending_io = nullptr;
  r->release();
  t_pushWorkerTask(thread);
}
