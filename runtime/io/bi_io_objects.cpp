// Objects over descriptors: writeobject deep-copies a value into a detached
// pool and writes one active message carrying it; readobject and
// tryreadobject take one message, copy its value into the reader's pool and
// release the sender's. The message carries native addresses, so a reader
// takes only what a writer of this process handed out and has not been
// taken: every pool in flight is registered with its value.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/bi_io_objects.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/threads/vessa9_active_message.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_copy.h"

namespace {

// The detached pools written and not yet read, each with the value its
// message carries. A pool leaves the table exactly once: taken by the one
// reader of its message, or dropped when its message was never written
// whole.
class PoolsInFlight {
 public:
  void add(vessa_thread* pool, protean value) {
    std::lock_guard<std::mutex> lock(mutex_);
    pools_[pool] = value;
  }
  // True when the message is one this process wrote and nobody took yet;
  // it is then the caller's.
  bool take(const active_message& m) {
    if (m.flags != 0 || m.reserved != 0 || m.method || m.caller_type || m.reply) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pools_.find(m.sender);
    if (found == pools_.end() || found->second != m.value) return false;
    pools_.erase(found);
    return true;
  }
  void drop(vessa_thread* pool) {
    std::lock_guard<std::mutex> lock(mutex_);
    pools_.erase(pool);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<vessa_thread*, protean> pools_;
};

PoolsInFlight& poolsInFlight() {
  static PoolsInFlight* pools = new PoolsInFlight;  // never destroyed: threads may outlive exit
  return *pools;
}

// The whole message or nothing: a short write goes on from where it ended.
bool writeWhole(int fd, const active_message& m) {
  const auto* at = reinterpret_cast<const char*>(&m);
  size_t left = kMessageSize;
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" void* io_filedesc_readactive_completion(vessa_thread** slot);

bool writeObjectMessage(int fd, protean value) {
  vessa_thread* pool = prim_alloc_object_pool(1);
  vessa_thread* poolSlot = pool;
  active_message m{};
  m.value = prim_ascopydeep(&poolSlot, value);
  m.sender = pool;
  // Registered before the write: a reader may take the message as soon as
  // it is in the pipe.
  poolsInFlight().add(pool, m.value);
  if (writeWhole(fd, m)) return true;
  const int error = errno;
  // No reader can take a message that is not registered, whole or not.
  poolsInFlight().drop(pool);
  pool->release();
  errno = error;
  return false;
}

ObjectMessage takeObjectMessage(vessa_thread** slot, fdData* r, protean& value) {
  uint32_t done = r->done;
  active_message m{};
  if (done == kMessageSize) std::memcpy(&m, r->buffer, kMessageSize);
  t_freeIOData(r);
  if (done == 0) return ObjectMessage::none;
  if (done != kMessageSize || !poolsInFlight().take(m)) return ObjectMessage::foreign;
  value = prim_ascopydeep(slot, m.value);
  m.sender->release();
  return ObjectMessage::taken;
}

void* io_filedesc_writeactive(vessa_thread** slot) {
  if (!writeObjectMessage(selfRecord(slot)->fd, nativeArg(slot, 0)))
    return prim_dispatch_failure(slot, -1, kObjectWriteViolation);
  return returnVoid(slot);
}

void* io_filedesc_readactive(vessa_thread** slot) {
  fdData* r = selfRecord(slot);
  int32_t seconds = readTimeoutSeconds(osIntArg(slot, 0));
  return t_issueRead(slot, r, kMessageSize, seconds, &io_filedesc_readactive_completion);
}

void* io_filedesc_tryreadactive(vessa_thread** slot) {
  return t_issueRead(slot, selfRecord(slot), kMessageSize, 0, &io_filedesc_readactive_completion);
}

// Nothing read answers void (timed out, or end of file); any bytes read
// are a message, whole and handed out by this process, or a violation.
extern "C" void* io_filedesc_readactive_completion(vessa_thread** slot) {
  fdData* r = t_takePendingIO(*slot);
  if (!r) return returnVoid(slot);
  protean value = 0;
  switch (takeObjectMessage(slot, r, value)) {
    case ObjectMessage::none:
      return returnVoid(slot);
    case ObjectMessage::foreign:
      return prim_dispatch_failure(slot, -1, kObjectReadViolation);
    case ObjectMessage::taken:
      break;
  }
  return nativeReturn(slot, value);
}
