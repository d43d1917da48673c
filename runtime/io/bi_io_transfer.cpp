// The plain transfers: filedesc read and write and the socket receives and
// sends. Each tries at once and, when the descriptor would block, parks its
// script thread through the t_issue* hand-over; the completions turn the
// record's transfer state into the script's result.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

constexpr uint32_t kFixedReceiveBuffer = 2048;

// A size to receive into: never negative, never past what a bytes holds.
bool validReadSize(int64_t size) { return size >= 0 && static_cast<uint64_t>(size) <= kMaxBytesLength; }

void* badReadSize(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"Length was out of range"); }

// The bytes from 0-based offset for length, which must lie inside the data.
void* badRange(vessa_thread** slot, const vessa_bytes* data, int64_t offset, int64_t length) {
  auto size = static_cast<int64_t>(data->buffer.size());
  if (offset < 0 || offset > size) return prim_dispatch_failure(slot, -1, u"Offset was out of range");
  if (length < 0 || length > size - offset) return prim_dispatch_failure(slot, -1, u"Length was out of range");
  return nullptr;
}

const uint8_t* dataAt(const vessa_bytes* data, int64_t offset) {
  return reinterpret_cast<const uint8_t*>(data->buffer.data()) + offset;
}

// A new bytes holding the first n bytes of the buffer.
protean bytesOf(vessa_thread** slot, const uint8_t* buffer, size_t n) {
  return object_word(newBytesOf(slot, {reinterpret_cast<const char*>(buffer), n}));
}

// Reads and sends: the bytes that came, or void. The record can be missing
// only when its last holder went while the thread was parked.
void* readCompletion(vessa_thread** slot) {
  fdData* r = t_takePendingIO(*slot);
  if (!r) return returnVoid(slot);
  protean result = voidWord();
  if (r->done > 0 && r->buffer) {
    // The buffer is native: the allocation of the result cannot move it.
    result = bytesOf(slot, r->buffer, r->done);
  }
  t_freeIOData(r);
  return nativeReturn(slot, result);
}

// Writes and sends: the count written. The buffer is the caller's bytes.
void* writeCompletion(vessa_thread** slot) {
  fdData* r = t_takePendingIO(*slot);
  uint32_t done = r ? r->done : 0;
  if (r) {
    r->buffer = nullptr;
    r->wanted = r->done = 0;
  }
  return returnInteger(slot, done);
}

// A closed record would reach the event thread with descriptor -1: the call
// it stands for fails as the system fails it.
void* closedSocket(vessa_thread** slot) { return raiseSystemText(slot, EBADF); }

}  // namespace

extern "C" void* io_file_read_timedout(vessa_thread** slot) { return readCompletion(slot); }
extern "C" void* io_file_write_completion(vessa_thread** slot) { return writeCompletion(slot); }
extern "C" void* io_net_recv_completion(vessa_thread** slot) { return readCompletion(slot); }
extern "C" void* io_net_send_completion(vessa_thread** slot) { return writeCompletion(slot); }
extern "C" void* io_net_sendto_completion(vessa_thread** slot) { return writeCompletion(slot); }

void* filedesc_read(vessa_thread** slot) {
  fdData* r = selfRecord(slot);
  if (r->fd == -1) return prim_dispatch_failure(slot, -1, u"The file must be opened before reading");
  int64_t size = osInt64Arg(slot, 0);
  if (!validReadSize(size)) return badReadSize(slot);
  int32_t seconds = readTimeoutSeconds(osIntArg(slot, 1));
  return t_issueRead(slot, r, static_cast<uint32_t>(size), seconds, &io_file_read_timedout);
}

void* filedesc_write(vessa_thread** slot) {
  fdData* r = selfRecord(slot);
  if (r->fd == -1) return prim_dispatch_failure(slot, -1, u"The file must be opened before writing");
  const vessa_bytes* data = bytesArg(slot, 0);
  int64_t offset = osInt64Arg(slot, 1);
  int64_t length = osInt64Arg(slot, 2);
  if (void* failure = badRange(slot, data, offset, length)) return failure;
  return t_issueWrite(slot, r, dataAt(data, offset), static_cast<uint32_t>(length), -1, &io_file_write_completion);
}

namespace {

// The arguments both receives take: socket, size, flags, timeout in seconds.
struct Receive {
  fdData* record;
  int64_t size;
  int flags;
  int32_t seconds;
};

Receive receiveArgs(vessa_thread** slot) {
  return {fdDataSlf(slot, nativeArg(slot, 0)), osInt64Arg(slot, 1), osIntArg(slot, 2), osIntArg(slot, 3)};
}

}  // namespace

void* io_net_recv(vessa_thread** slot) {
  Receive a = receiveArgs(slot);
  if (!validReadSize(a.size)) return badReadSize(slot);
  if (a.record->fd == -1) return closedSocket(slot);
  return t_issueRecv(slot, a.record, static_cast<uint32_t>(a.size), a.seconds, &io_net_recv_completion, a.flags);
}

void* io_net_send(vessa_thread** slot) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  const vessa_bytes* data = bytesArg(slot, 1);
  int64_t offset = osInt64Arg(slot, 2);
  int64_t length = osInt64Arg(slot, 3);
  int flags = osIntArg(slot, 4);
  if (void* failure = badRange(slot, data, offset, length)) return failure;
  if (r->fd == -1) return closedSocket(slot);
  return t_issueSend(slot, r, dataAt(data, offset), static_cast<uint32_t>(length), -1, &io_net_send_completion, flags);
}

namespace {

// The sender of a received datagram as text and a port.
struct Sender {
  std::string address;
  int64_t port = 0;
};

bool describeSender(int32_t family, const sockaddr_storage& from, socklen_t length, Sender& out) {
  if (family == fd_family_unix) {
    const auto& un = reinterpret_cast<const sockaddr_un&>(from);
    size_t room = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    out.address.assign(un.sun_path, strnlen(un.sun_path, std::min(room, sizeof un.sun_path)));
    return true;
  }
  // The lookup may ask the resolver and hold the worker meanwhile.
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&from), length, host, sizeof host, nullptr, 0, 0) != 0)
    return false;
  out.address = host;
  out.port = ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port);
  return true;
}

}  // namespace

extern "C" void* io_net_recvfrom_completion(vessa_thread** slot);

void* io_net_recvfrom(vessa_thread** slot) {
  auto [r, size, flags, seconds] = receiveArgs(slot);
  if (!validReadSize(size)) return badReadSize(slot);
  // Refused before receiving, so that no datagram is taken and then dropped.
  if (r->family != fd_family_unix && r->family != fd_family_inet) return unknownAddressFamily(slot);
  uint8_t fixed[kFixedReceiveBuffer];
  std::vector<uint8_t> large;
  uint8_t* buffer = fixed;
  if (size >= static_cast<int64_t>(kFixedReceiveBuffer)) {
    large.resize(static_cast<size_t>(size));
    buffer = large.data();
  }
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  ssize_t n;
  do n = recvfrom(r->fd, buffer, static_cast<size_t>(size), flags, reinterpret_cast<sockaddr*>(&from), &fromLength);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) return t_issueRead(slot, r, 0, seconds, &io_net_recvfrom_completion);
    return raiseOSError(slot, error);
  }
  Sender sender;
  if (!describeSender(r->family, from, fromLength, sender)) sender.address.clear();
  vessa_thread* th = *slot;
  staticarray* result = prim_alloc_staticarray(slot, 3);
  th->pool.push_pinned(result);
  *result->end++ = bytesOf(slot, buffer, static_cast<size_t>(n));
  *result->end++ = newUtf8String(slot, sender.address);
  *result->end++ = MakeIntProtean(slot, sender.port);
  th->pool.pop_pinned();
  return nativeReturn(slot, object_word(result));
}

// Ready to read: receive again with the same arguments, which the pending
// call still holds. Timed out: void.
extern "C" void* io_net_recvfrom_completion(vessa_thread** slot) {
  fdData* r = t_takePendingIO(*slot);
  uint16_t status = r ? r->status : static_cast<uint16_t>(io_status_timed_out);
  if (r) t_freeIOData(r);
  if (status == io_status_read) return io_net_recvfrom(slot);
  return returnVoid(slot);
}

void* io_net_sendto(vessa_thread** slot) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  const vessa_bytes* data = bytesArg(slot, 1);
  std::string address = utf8Arg(slot, 2);
  auto port = static_cast<uint16_t>(osIntArg(slot, 3));
  int flags = osIntArg(slot, 4);
  SocketAddress to;
  if (void* failure = socketAddressOf(slot, r->family, address, port, to)) return failure;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data->buffer.data());
  const auto length = static_cast<uint32_t>(data->buffer.size());
  ssize_t n;
  do n = sendto(r->fd, bytes, length, flags, to.address(), to.length);
  while (n < 0 && errno == EINTR);
  if (n >= 0) return returnInteger(slot, n);
  int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK)
    return t_issueSend(slot, r, bytes, length, -1, &io_net_sendto_completion, flags);
  return raiseOSError(slot, error);
}
