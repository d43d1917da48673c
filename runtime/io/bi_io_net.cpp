// Sockets: making, naming, connecting, listening on, accepting and shutting
// down UNIX-domain and IPv4 sockets, their local and peer addresses, and
// descriptors passed over a UNIX-domain socket. Accepting, connecting and
// receiving a descriptor park their script thread while the socket is not
// ready; every descriptor made here is non-blocking and close-on-exec.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/text/bi_string.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

void* invalidAddress(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"Address was not valid"); }

// The IPv4 address of a host name, else of a dotted address.
bool resolveIPv4(const std::string& host, in_addr& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
    out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
  }
  return inet_aton(host.c_str(), &out) != 0;
}

// The i-th argument, a string, one byte per character: each code point's low
// eight bits, as bind and connect take their addresses.
std::string byteArg(vessa_thread** slot, uint32_t i) {
  const auto& text = as_object<vessa_string>(nativeArg(slot, i))->text;
  std::string out(text.size(), '\0');
  std::transform(text.data(), text.data() + text.size(), out.begin(), [](int c) { return static_cast<char>(c); });
  return out;
}

// Keeps the host name or dotted address a socket is connected by, for SSL
// to check the server's certificate against.
void rememberHost(fdData* r, const std::string& text) {
  std::free(r->host);
  r->host = r->family == fd_family_inet ? strdup(text.c_str()) : nullptr;
}

}  // namespace

void* unknownAddressFamily(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"Unknown address family"); }

void* socketAddressOf(vessa_thread** slot, int32_t family, const std::string& text, uint16_t port, SocketAddress& out) {
  if (family != fd_family_unix && family != fd_family_inet) return unknownAddressFamily(slot);
  if (text.find('\0') != std::string::npos) return invalidAddress(slot);
  out = SocketAddress{};
  if (family == fd_family_unix) {
    auto& un = reinterpret_cast<sockaddr_un&>(out.storage);
    if (text.size() >= sizeof un.sun_path) return invalidAddress(slot);
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, text.data(), text.size());
    out.length = sizeof(sockaddr_un);
    return nullptr;
  }
  auto& in = reinterpret_cast<sockaddr_in&>(out.storage);
  if (!resolveIPv4(text, in.sin_addr)) return invalidAddress(slot);
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  out.length = sizeof(sockaddr_in);
  return nullptr;
}

extern "C" {
void* io_net_accept_completion(vessa_thread** slot);
void* io_net_connect_completion(vessa_thread** slot);
void* io_file_receivefd_completion(vessa_thread** slot);
}

namespace {

void* returnFiledesc(vessa_thread** slot, int fd, int32_t family) {
  return nativeReturn(slot, newFiledesc(slot, recordOf(fd, family)));
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A listening socket that was shut down reports a hang-up and accepts no
// more: a UNIX-domain one still answers EAGAIN while it polls readable.
bool hungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// The status a parked readiness wait ended with; a record gone while the
// thread was parked counts as timed out.
uint16_t readinessStatus(vessa_thread** slot) {
  fdData* r = t_takePendingIO(*slot);
  if (!r) return io_status_timed_out;
  uint16_t status = r->status;
  r->buffer = nullptr;
  r->wanted = r->done = 0;
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Making, naming and connecting

void* io_net_socket(vessa_thread** slot) {
  int32_t family = osIntArg(slot, 0);
  int type = osIntArg(slot, 1);
  int protocol = osIntArg(slot, 2);
  int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd == -1) return raiseOSError(slot, errno);
  int one = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  fdData* r = recordOf(fd, family);
  t_prepNewFD(r);
  return nativeReturn(slot, newFiledesc(slot, r));
}

void* io_net_bind(vessa_thread** slot) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  SocketAddress a;
  auto port = static_cast<uint16_t>(osIntArg(slot, 2));
  if (void* failure = socketAddressOf(slot, r->family, byteArg(slot, 1), port, a)) return failure;
  return returnZeroOrOSError(slot, bind(r->fd, a.address(), a.length));
}

void* io_net_listen(vessa_thread** slot) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  return returnZeroOrOSError(slot, listen(r->fd, osIntArg(slot, 1)));
}

void* io_net_accept(vessa_thread** slot) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  int fd;
  do fd = accept4(r->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  while (fd == -1 && errno == EINTR);
  if (fd != -1) return returnFiledesc(slot, fd, r->family == fd_family_unowned ? 0 : r->family);
  // A shut-down socket fails as TCP's does, rather than park on readiness
  // that would never end in a connection.
  if (wouldBlock(errno) && hungUp(r->fd)) return raiseOSError(slot, EINVAL);
  if (wouldBlock(errno)) return t_issueRead(slot, r, 0, osIntArg(slot, 1), &io_net_accept_completion);
  return raiseOSError(slot, errno);
}

// Readable: another acceptor may have taken the connection meanwhile, so
// the accept may park again with the same arguments.
extern "C" void* io_net_accept_completion(vessa_thread** slot) {
  if (readinessStatus(slot) == io_status_timed_out) return returnVoid(slot);
  return io_net_accept(slot);
}

void* io_net_connect(vessa_thread** slot) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  SocketAddress a;
  auto port = static_cast<uint16_t>(osIntArg(slot, 2));
  const std::string host = byteArg(slot, 1);
  if (void* failure = socketAddressOf(slot, r->family, host, port, a)) return failure;
  rememberHost(r, host);
  if (connect(r->fd, a.address(), a.length) == 0) return returnInteger(slot, 0);
  // An interrupted connect goes on in the background, as one in progress.
  if (errno != EINPROGRESS && errno != EINTR) return raiseOSError(slot, errno);
  return t_issueWrite(slot, r, nullptr, 0, osIntArg(slot, 3), &io_net_connect_completion);
}

extern "C" void* io_net_connect_completion(vessa_thread** slot) {
  if (readinessStatus(slot) == io_status_timed_out) return returnInteger(slot, -1);
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  int pending = 0;
  socklen_t length = sizeof pending;
  if (getsockopt(r->fd, SOL_SOCKET, SO_ERROR, &pending, &length) == -1) return raiseOSError(slot, errno);
  return returnInteger(slot, pending);
}

// Whether the descriptor is a socket that listens and was not shut down:
// what a program handed a listening socket (on standard input, say) checks
// before it serves it, and an accepting loop after a failed accept.
void* io_net_islistening(vessa_thread** slot) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  int listening = 0;
  socklen_t length = sizeof listening;
  const bool socket = getsockopt(r->fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0;
  return returnBoolean(slot, socket && listening != 0 && !hungUp(r->fd));
}

void* io_net_shutdown(vessa_thread** slot) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  return returnInteger(slot, shutdown(r->fd, osIntArg(slot, 1)));
}

// ---------------------------------------------------------------------------
// Addresses

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

// A UNIX-domain socket's path, else a pair of the IPv4 address text and the
// port. The record is big enough for any family the socket may have.
void* socketName(vessa_thread** slot, NameCall call) {
  fdData* r = fdDataSlf(slot, nativeArg(slot, 0));
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  if (call(r->fd, reinterpret_cast<sockaddr*>(&name), &length) == -1) return raiseOSError(slot, errno);
  length = std::min<socklen_t>(length, sizeof name);
  if (r->family == fd_family_unix) {
    const auto& un = reinterpret_cast<const sockaddr_un&>(name);
    constexpr size_t kPathAt = offsetof(sockaddr_un, sun_path);
    size_t room = length > kPathAt ? length - kPathAt : 0;
    return returnUtf8(slot, un.sun_path, strnlen(un.sun_path, std::min(room, sizeof un.sun_path)));
  }
  char text[INET_ADDRSTRLEN] = {};
  int64_t port = 0;
  if (name.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(name);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (name.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6&>(name).sin6_port);
  }
  vessa_thread* th = *slot;
  protean address = newUtf8String(slot, text, std::strlen(text));
  th->pool.push_pinned(vessa_unbox_object(address));
  protean made = pairOf(slot, address, MakeIntProtean(slot, port));
  th->pool.pop_pinned();
  return nativeReturn(slot, made);
}

}  // namespace

void* io_net_getsockname(vessa_thread** slot) { return socketName(slot, &getsockname); }

void* io_net_getpeername(vessa_thread** slot) { return socketName(slot, &getpeername); }

// ---------------------------------------------------------------------------
// Descriptor passing: one data byte and one SOL_SOCKET/SCM_RIGHTS control
// message of one descriptor, sized by the host's control-message macros.

namespace {

constexpr char kPassByte = '!';

union DescriptorControl {
  cmsghdr header;
  char bytes[CMSG_SPACE(sizeof(int))];
};

msghdr descriptorMessage(char* byte, iovec& data, DescriptorControl& control) {
  data = {byte, 1};
  msghdr m{};
  m.msg_iov = &data;
  m.msg_iovlen = 1;
  m.msg_control = control.bytes;
  m.msg_controllen = sizeof control.bytes;
  return m;
}

// The one descriptor of the message, or -1 when it carried none. Only a
// whole SCM_RIGHTS message counts; any further descriptor in it is closed.
int receivedDescriptor(msghdr& m) {
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int each;
      std::memcpy(&each, CMSG_DATA(c) + i * sizeof(int), sizeof each);
      if (fd == -1)
        fd = each;
      else
        ::close(each);
    }
  }
  return fd;
}

}  // namespace

void* filedesc_sendfd(vessa_thread** slot) {
  fdData* self = selfRecord(slot);
  fdData* passed = fdDataSlf(slot, nativeArg(slot, 0));
  char byte = kPassByte;
  iovec data;
  DescriptorControl control{};
  msghdr m = descriptorMessage(&byte, data, control);
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &passed->fd, sizeof(int));
  ssize_t n;
  do n = sendmsg(self->fd, &m, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) return raiseOSError(slot, errno);
  return returnInteger(slot, n);
}

// A peer that closed answers void, as read does at end of file.
void* filedesc_receivefd(vessa_thread** slot) {
  fdData* self = selfRecord(slot);
  char byte;
  iovec data;
  DescriptorControl control{};
  msghdr m = descriptorMessage(&byte, data, control);
  ssize_t n;
  do n = recvmsg(self->fd, &m, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (wouldBlock(errno)) return t_issueRead(slot, self, 0, osIntArg(slot, 0), &io_file_receivefd_completion);
    return raiseOSError(slot, errno);
  }
  int fd = receivedDescriptor(m);
  if (n == 0 && fd == -1) return returnVoid(slot);
  if (fd == -1) return prim_dispatch_failure(slot, -1, u"No descriptor came with the message");
  switchToNBIO(fd);
  return returnFiledesc(slot, fd, 0);
}

extern "C" void* io_file_receivefd_completion(vessa_thread** slot) {
  if (readinessStatus(slot) == io_status_timed_out) return returnVoid(slot);
  return filedesc_receivefd(slot);
}
