// Sockets and descriptor passing: the sockets the natives make and name,
// accepts and connects that park or end on their timeout, listeners shut
// down, the addresses they refuse, descriptors passed over a UNIX-domain
// socket, and many script threads echoing over loopback against one
// acceptor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <thread>

#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

using namespace std::chrono_literals;
using NetTest = IoNativesTest;

// Needs an open descriptor: fcntl fails with -1, which has the O_NONBLOCK bit set like every
// other.
bool isNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A loopback port that nothing listens on: bound once, then released.
uint16_t closedLoopbackPort() {
  uint16_t port;
  ::close(loopbackSocket(SOCK_STREAM, &port));
  return port;
}

// Asks the system directly, so the natives' answers can be checked against it. It serves IPv6
// sockets too: sin_port and sin6_port lie at the same offset, and getsockname cuts a longer
// address to the buffer. The record starts zeroed, so a failed call gives port 0.
uint16_t localPort(int fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  return ntohs(at.sin_port);
}

TEST_F(NetTest, SocketIsNonBlockingAndCloseOnExecWithTheFamilyGiven) {
  protean s = h.keep(unbound(u"io_net_socket", {constant(u"io_net_af_inet"), constant(u"io_net_sock_stream"), i(0)}));
  expectNoFailure();
  // The literal 2 is AF_INET on Linux, so this also checks what the io_net_af_inet constant
  // answered.
  EXPECT_EQ(integer(call(s, u"family")), 2);
  int fd = fdOf(s);
  ASSERT_NE(fd, -1);
  EXPECT_TRUE(isNonBlocking(fd));
  EXPECT_TRUE(isCloseOnExec(fd));
  unbound(u"io_net_socket", {i(12345), i(1), i(0)});
  expectOSError(EAFNOSUPPORT);
}

TEST_F(NetTest, BindingAnyAddressToPortZeroNamesThePortChosen) {
  protean s = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  EXPECT_EQ(integer(unbound(u"io_net_bind", {s, str("0.0.0.0"), i(0)})), 0);
  protean name = h.keep(unbound(u"io_net_getsockname", {s}));
  expectNoFailure();
  uint16_t port = localPort(fdOf(s));
  // localPort gives 0 on failure, and the comparison below would then accept a socket that has no
  // port at all.
  EXPECT_NE(port, 0);
  EXPECT_EQ(describeValue(name), "(0.0.0.0, " + std::to_string(port) + ")");
}

TEST_F(NetTest, AcceptWithoutClientsAnswersVoidOnItsTimeout) {
  protean s = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  ASSERT_EQ(integer(unbound(u"io_net_bind", {s, str("127.0.0.1"), i(0)})), 0);
  ASSERT_EQ(integer(unbound(u"io_net_listen", {s, i(8)})), 0);
  auto before = SteadyClock::now();
  EXPECT_TRUE(isVoid(unbound(u"io_net_accept", {s, i(0)})));
  EXPECT_LT(secondsBetween(before, SteadyClock::now()), 0.5) << "timeout 0 does not wait";
  int fd = fdOf(s);
  // The call above ran straight from the test with a time-out of 0. This one has to park, so it
  // runs on a script thread.
  ScriptCall c;
  c.name = T(u"io_net_accept");
  c.unboundCall = true;
  c.build = [fd](vessa_thread** slot, protean&, std::vector<protean>& args) {
    // A second filedesc over the same socket, made on the script thread. It is marked unowned,
    // because s still holds the descriptor.
    args = {threadFiledesc(slot, fd, fd_family_unowned), vessa_box_int(1)};
  };
  ASSERT_TRUE(runScriptCall(c));
  // Running out of time is an answer, void, and not a failure.
  EXPECT_TRUE(c.isVoid) << c.shape << c.message;
  expectWaited(c, 1.0);
}

TEST_F(NetTest, AcceptedLoopbackPeerIsNamedByAddressAndPort) {
  protean s = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  ASSERT_EQ(integer(unbound(u"io_net_bind", {s, str("127.0.0.1"), i(0)})), 0);
  ASSERT_EQ(integer(unbound(u"io_net_listen", {s, i(8)})), 0);
  protean client = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  protean connected = h.keep(unbound(u"io_net_connect", {client, str("localhost"), i(localPort(fdOf(s))), i(0)}));
  expectNoFailure();
  // The socket does not block and the time-out is 0, so the connection may be complete (0) or
  // still under way (-1) when the call answers.
  EXPECT_TRUE(integer(connected) == 0 || integer(connected) == -1) << describeValue(connected);
  // The accept below does not wait either, so the connection gets a moment to reach the listener's
  // queue.
  std::this_thread::sleep_for(20ms);
  protean accepted = h.keep(unbound(u"io_net_accept", {s, i(0)}));
  ASSERT_EQ(describeValue(accepted), "filedesc");
  EXPECT_EQ(integer(call(accepted, u"family")), 2);
  EXPECT_TRUE(isNonBlocking(fdOf(accepted)));
  // On Linux an accepted socket does not inherit these two flags from its listener; accept has to
  // set them on the new descriptor.
  EXPECT_TRUE(isCloseOnExec(fdOf(accepted)));
  protean peer = h.keep(unbound(u"io_net_getpeername", {accepted}));
  // The server's view of its peer must match the client's own end, so the port is taken from the
  // client's descriptor. The name "localhost" comes back as a numeric address.
  EXPECT_EQ(describeValue(peer), "(127.0.0.1, " + std::to_string(localPort(fdOf(client))) + ")");
}

TEST_F(NetTest, ConnectToAClosedLoopbackPortIsRefused) {
  uint16_t port = closedLoopbackPort();
  ScriptCall c;
  c.name = T(u"io_net_connect");
  c.unboundCall = true;
  c.build = [port](vessa_thread** slot, protean&, std::vector<protean>& args) {
    protean s = threadFiledesc(slot, socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), fd_family_inet);
    args = {s, threadString(slot, "127.0.0.1"), vessa_box_int(port), vessa_box_int(5)};
  };
  ASSERT_TRUE(runScriptCall(c));
  // The refusal may be reported as a failure or as the call's integer answer. Both are accepted,
  // as long as the code is ECONNREFUSED.
  if (c.failed)
    EXPECT_EQ(c.code, ECONNREFUSED) << c.message;
  else
    EXPECT_EQ(c.integer, ECONNREFUSED) << c.shape;
}

TEST_F(NetTest, AddressesOfFamiliesOtherThanLocalAndIPv4AreRefused) {
  protean s = h.keep(unbound(u"io_net_socket", {constant(u"io_net_af_inet6"), i(1), i(0)}));
  expectNoFailure();
  // 10 is AF_INET6 on Linux: the socket can be made, though its addresses can't be used by the
  // natives below.
  EXPECT_EQ(integer(call(s, u"family")), 10);
  unbound(u"io_net_connect", {s, str("::1"), i(80), i(0)});
  expectFailure(-1, "Unknown address family");
  unbound(u"io_net_bind", {s, str("::1"), i(0)});
  expectFailure(-1, "Unknown address family");
  // The record is big enough for the family's own address: no text of
  // another family's record, but the port.
  ASSERT_EQ(bind(
                fdOf(s),
                [] {
                  // Static because the lambda returns a pointer to it, which bind reads after the
                  // lambda has ended. The port stays 0, so the system chooses one.
                  static sockaddr_in6 any{};
                  any.sin6_family = AF_INET6;
                  any.sin6_addr = in6addr_loopback;
                  return reinterpret_cast<sockaddr*>(&any);
                }(),
                sizeof(sockaddr_in6)),
            0);
  protean name = h.keep(unbound(u"io_net_getsockname", {s}));
  EXPECT_EQ(describeValue(name), "(, " + std::to_string(localPort(fdOf(s))) + ")");
}

TEST_F(NetTest, AddressesThatCannotBeUsedAreNotValid) {
  protean local = h.keep(unbound(u"io_net_socket", {constant(u"io_net_af_unix"), i(1), i(0)}));
  // sun_path holds 108 bytes on Linux and the text needs a closing zero, so 107 is the longest
  // path that fits and 108 the first that must be refused. In the bind, the folder's own path
  // comes on top.
  for (size_t length : {108, 200}) {
    unbound(u"io_net_bind", {local, str(dir / std::string(length, 'p')), i(0)});
    expectFailure(-1, "Address was not valid");
    unbound(u"io_net_connect", {local, str(std::string(length, 'p')), i(0), i(0)});
    expectFailure(-1, "Address was not valid");
  }
  protean inet = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  // Names under .invalid are reserved never to exist, so the lookup fails on any network.
  unbound(u"io_net_bind", {inet, str("no-such-host.invalid"), i(0)});
  expectFailure(-1, "Address was not valid");
}

TEST_F(NetTest, UnconnectedAndUnnamedSocketsAnswerTheirNames) {
  protean inet = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  unbound(u"io_net_getpeername", {inet});
  expectOSError(ENOTCONN);
  protean local = h.keep(unbound(u"io_net_socket", {i(1), i(1), i(0)}));
  // A UNIX-domain name is plain text without a port: empty until the socket is bound, then the
  // path.
  EXPECT_EQ(describeValue(unbound(u"io_net_getsockname", {local})), "");
  expectNoFailure();
  std::string path = dir / "named";
  EXPECT_EQ(integer(unbound(u"io_net_bind", {local, str(path), i(0)})), 0);
  EXPECT_EQ(describeValue(unbound(u"io_net_getsockname", {local})), path);
}

TEST_F(NetTest, ShutdownAnswersTheCallsResult) {
  protean inet = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  // The system refuses to shut down a socket that is not connected. The native passes its -1 on as
  // the answer and raises no failure, so callers have to look at the result.
  EXPECT_EQ(integer(unbound(u"io_net_shutdown", {inet, constant(u"io_net_shut_rdwr")})), -1);
  expectNoFailure();
}

// Whether each is listening, before and after a shutdown, which fails the
// accept of either family alike; a socket that never listened and a pipe do
// not listen.
TEST_F(NetTest, ShutDownSocketsNoLongerListenAndFailTheirAccept) {
  // The natives answer the shared true and false objects, so whole words can be compared. Within
  // this test these names hide the yes() and no() helpers.
  const protean yes = object_word(global_true_proto), no = object_word(global_false_proto);
  for (const bool unix : {false, true}) {
    SCOPED_TRACE(unix ? "UNIX-domain" : "IPv4");
    protean s = h.keep(unbound(u"io_net_socket", {constant(unix ? u"io_net_af_unix" : u"io_net_af_inet"),
                                                  constant(u"io_net_sock_stream"), i(0)}));
    ASSERT_EQ(integer(unbound(u"io_net_bind", {s, str(unix ? dir / "listening" : "127.0.0.1"), i(0)})), 0);
    EXPECT_EQ(unbound(u"io_net_islistening", {s}), no);
    ASSERT_EQ(integer(unbound(u"io_net_listen", {s, i(8)})), 0);
    EXPECT_EQ(unbound(u"io_net_islistening", {s}), yes);
    // Void here and EINVAL after the shutdown: a listener without clients can be told from one
    // that no longer listens.
    EXPECT_TRUE(isVoid(unbound(u"io_net_accept", {s, i(0)})));
    EXPECT_EQ(integer(unbound(u"io_net_shutdown", {s, constant(u"io_net_shut_rdwr")})), 0);
    EXPECT_EQ(unbound(u"io_net_islistening", {s}), no);
    unbound(u"io_net_accept", {s, i(0)});
    expectOSError(EINVAL);
  }
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  EXPECT_EQ(unbound(u"io_net_islistening", {h.keep(filedescOn(ends[0]))}), no);
  ::close(ends[1]);
}

// ---- descriptor passing

struct LocalPair {
  // Owns both ends, and a failed socketpair leaves -1 in each, which closeEnd passes over. Tests
  // wrap the ends in filedescs marked fd_family_unowned, because the closing is done here.
  int ends[2] = {-1, -1};
  LocalPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) ends[0] = ends[1] = -1;
  }
  ~LocalPair() { closeEnd(0), closeEnd(1); }
  void closeEnd(int i) {
    if (ends[i] != -1) ::close(ends[i]);
    // Marks the end as closed, so the destructor after an early closeEnd does not close the number
    // again when it may already belong to another descriptor.
    ends[i] = -1;
  }
};

TEST_F(NetTest, SentFileReadsTheSameThroughThePeer) {
  LocalPair s;
  std::string path = dir.file("passed", "the file's content");
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  protean sender = filedescOn(s.ends[0], fd_family_unowned);
  protean receiver = filedescOn(s.ends[1], fd_family_unowned);
  EXPECT_EQ(integer(call(sender, u"sendfd", {filedescOn(file), i(0)})), 1);
  expectNoFailure();
  EXPECT_TRUE(isOpenDescriptor(file)) << "the sender keeps its own";
  protean got = h.keep(call(receiver, u"receivefd", {i(0)}));
  ASSERT_EQ(describeValue(got), "filedesc") << lastCall().message;
  int fd = fdOf(got);
  // Sender and receiver are the same process here, so a passed descriptor arrives under a new
  // number beside the original.
  EXPECT_NE(fd, file);
  EXPECT_EQ(integer(call(got, u"family")), 0);
  EXPECT_TRUE(isCloseOnExec(fd));
  // The file was opened without O_NONBLOCK, so receivefd turned it on. That flag belongs to the
  // open file, which both descriptors share, so the sender's descriptor is affected as well.
  EXPECT_TRUE(isNonBlocking(fd));
  EXPECT_EQ(bytesText(call(got, u"read", {i(100), i(0)})), "the file's content");
}

TEST_F(NetTest, ReceiveWithNothingSentAnswersVoidOrFails) {
  LocalPair s;
  protean receiver = filedescOn(s.ends[1], fd_family_unowned);
  auto before = SteadyClock::now();
  EXPECT_TRUE(isVoid(call(receiver, u"receivefd", {i(0)})));
  EXPECT_LT(secondsBetween(before, SteadyClock::now()), 0.5);
  // A plain byte with no descriptor attached. The receive that fails on it must still consume it,
  // or the closed peer could not be seen as the end below.
  ASSERT_EQ(::write(s.ends[0], "!", 1), 1);
  call(receiver, u"receivefd", {i(0)});
  expectFailure(-1, "No descriptor came with the message");
  s.closeEnd(0);
  EXPECT_TRUE(isVoid(call(receiver, u"receivefd", {i(0)}))) << "a closed peer is the end, as for read";
  expectNoFailure();
}

TEST_F(NetTest, ParkedReceiveEndsOnItsTimeout) {
  LocalPair s;
  int fd = s.ends[1];
  ScriptCall c;
  c.name = T(u"receivefd");
  // receivefd is a method, so the filedesc is given as self; the accept test passes it as an
  // argument of an unbound call instead.
  c.build = [fd](vessa_thread** slot, protean& self, std::vector<protean>& args) {
    self = threadFiledesc(slot, fd, fd_family_unowned);
    args = {vessa_box_int(1)};
  };
  ASSERT_TRUE(runScriptCall(c));
  EXPECT_TRUE(c.isVoid) << c.shape << c.message;
  expectWaited(c, 1.0);
}

TEST_F(NetTest, OfTwoDescriptorsSentOneIsInstalledAndNoneLeaks) {
  LocalPair s;
  int first[2], second[2];
  ASSERT_EQ(pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(second, O_CLOEXEC), 0);
  // Counted with both pipes and the socket pair open, so from here on only what the receive
  // installs can change the number.
  int open = openDescriptors();
  {
    // A peer of another program: one SCM_RIGHTS message of two descriptors.
    char byte = 'x';
    iovec data{&byte, 1};
    // The union gives the byte buffer the alignment that a cmsghdr needs.
    union {
      cmsghdr header;
      char bytes[CMSG_SPACE(2 * sizeof(int))];
    } control{};
    msghdr m{};
    m.msg_iov = &data;
    m.msg_iovlen = 1;
    m.msg_control = control.bytes;
    m.msg_controllen = sizeof control.bytes;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // The length field takes CMSG_LEN, without the padding after the data, whereas the buffer is
    // sized by CMSG_SPACE, which includes it.
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    int both[2] = {first[0], second[0]};
    // Copied as bytes, since CMSG_DATA is not promised to be aligned for an int.
    std::memcpy(CMSG_DATA(c), both, sizeof both);
    ASSERT_EQ(sendmsg(s.ends[0], &m, 0), 1);
  }
  protean receiver = filedescOn(s.ends[1], fd_family_unowned);
  protean got = h.keep(call(receiver, u"receivefd", {i(0)}));
  ASSERT_EQ(describeValue(got), "filedesc") << lastCall().message;
  // The system delivers both descriptors to the process, so a second one left unclosed would make
  // this open + 2.
  EXPECT_EQ(openDescriptors(), open + 1) << "one installed";
  // Written into the first pipe only: reading it through got tells which of the two was kept.
  ASSERT_EQ(::write(first[1], "1", 1), 1);
  EXPECT_EQ(bytesText(call(got, u"read", {i(10), i(0)})), "1") << "the first one sent";
  call(got, u"close");
  EXPECT_EQ(openDescriptors(), open);
  for (int fd : {first[0], first[1], second[0], second[1]}) ::close(fd);
}

// ---- many script threads over loopback

// A script thread that makes one call after another: `next` names each call
// from the result of the one before (void first) and answers false when the
// thread is done. What it keeps across calls it keeps in `kept`, pinned.
struct Steps : Probe {
  std::function<bool(Steps& s, vessa_thread** slot, protean last, tag*& name, protean& self,
                     std::vector<protean>& args)>
      next;
  // The number of calls made so far. It goes up after next has answered, so at step n, last is the
  // result of the nth call.
  int step = 0;
  protean kept = 0;
  bool failed = false;
  std::string message;
};

void* runSteps(vessa_thread** slot);

// runSteps hands the thread's returned value to next, so it must be void before the first step,
// when no call has answered yet.
void* startSteps(vessa_thread** slot) {
  (*slot)->current->returned = object_word(global_void_proto);
  return runSteps(slot);
}

// The continuation of each call it makes: when a call returns, control comes back here with the
// result in returned, and next chooses the following call. The thread ends on a failure or when
// next answers false, both through finishProbe.
void* runSteps(vessa_thread** slot) {
  auto& s = *static_cast<Steps*>(probeOf(slot));
  vessa_thread* t = *slot;
  // Checked before next is asked, as a failed call leaves no result for it to use. The thread then
  // stops without making its remaining calls, close included.
  if (t->flags & thread_flag_failing) {
    s.failed = true;
    protean message = errorStateValue(t, u"_error_msg");
    if (message) s.message = as_object<vessa_string>(message)->text.toString();
    return finishProbe(slot, &s);
  }
  tag* name = nullptr;
  protean self = object_word(global_void_proto);
  std::vector<protean> args;
  if (!s.next(s, slot, t->current->returned, name, self, args)) return finishProbe(slot, &s);
  ++s.step;
  // A self that is still void means an unbound function; a step that calls a method sets self.
  return dispatchCall(slot, name, self == object_word(global_void_proto), self, args, &runSteps);
}

constexpr int kClients = 200;

// Each client: socket, connect, send its line, receive the echo, close.
struct Client : Steps {
  uint16_t port = 0;
  std::string line;
  std::string echoed;
};

bool clientStep(Steps& steps, vessa_thread** slot, protean last, tag*& name, protean& self,
                std::vector<protean>& args) {
  auto& c = static_cast<Client&>(steps);
  switch (c.step) {
    case 0:
      name = T(u"io_net_socket");
      args = {vessa_box_int(2), vessa_box_int(1), vessa_box_int(0)};
      return true;
    case 1:
      // connect, send, recv and close use this socket later, so it is pinned first; making the
      // address string below allocates, and that may start a collection.
      c.kept = last;
      (*slot)->pool.push_pinned(vessa_unbox_object(last));
      name = T(u"io_net_connect");
      args = {c.kept, threadString(slot, "127.0.0.1"), vessa_box_int(c.port), vessa_box_int(10)};
      return true;
    case 2:
      // A connect that did not succeed ends the client without a failure. Its echoed stays empty,
      // so it shows up as missing from matched and not in failed.
      if (GetIntParam(last) != 0) return false;
      name = T(u"io_net_send");
      args = {c.kept, threadBytes(slot, c.line), vessa_box_int(0), vessa_box_int(c.line.size()), vessa_box_int(0)};
      return true;
    case 3:
      name = T(u"io_net_recv");
      args = {c.kept, vessa_box_int(c.line.size()), vessa_box_int(0), vessa_box_int(10)};
      return true;
    case 4:
      // A receive that ran out of time gives no bytes. echoed then stays empty and the line counts
      // as unmatched, but the socket is still closed.
      if (vessa_is_object(last) && object_type(last)->name == bytes_tag)
        c.echoed = as_object<vessa_bytes>(last)->buffer;
      name = T(u"close");
      self = c.kept;
      return true;
    default:
      return false;
  }
}

// The acceptor: accept, receive a line, echo it, close, for every client.
// The connection it serves and the line it echoes stay pinned meanwhile.
struct Acceptor : Steps {
  int listener = -1;
  int served = 0;
  protean accepted = 0;
};

bool acceptorStep(Steps& steps, vessa_thread** slot, protean last, tag*& name, protean& self,
                  std::vector<protean>& args) {
  auto& a = static_cast<Acceptor&>(steps);
  gc_pool& pool = (*slot)->pool;
  // Tests for an object first, since object_type may only be asked of one; an integer answer is
  // then simply not of the type.
  auto isA = [](protean v, tag* type) { return vessa_is_object(v) && object_type(v)->name == type; };
  // Four calls make up one client's round, so step 4 is the accept for the second client. The
  // result of the close arrives there and is ignored.
  switch (a.step % 4) {
    case 0:
      if (a.served == kClients) return false;
      // Made once, on the acceptor's own thread, and used again for each accept. Marked unowned,
      // as the test closes the listener.
      if (!a.kept) a.kept = threadFiledesc(slot, a.listener, fd_family_unowned);
      name = T(u"io_net_accept");
      args = {a.kept, vessa_box_int(10)};
      return true;
    case 1:
      // Void from an accept that ran out of time ends the acceptor too, and served then stays
      // below kClients.
      if (!isA(last, filedesc_tag)) return false;
      a.accepted = last;
      pool.push_pinned(vessa_unbox_object(last));
      name = T(u"io_net_recv");
      args = {a.accepted, vessa_box_int(64), vessa_box_int(0), vessa_box_int(10)};
      return true;
    case 2:
      if (!isA(last, bytes_tag)) return false;
      // Second pin of the round, after the connection's: the line must outlast the send that uses
      // it.
      pool.push_pinned(vessa_unbox_object(last));
      name = T(u"io_net_send");
      args = {a.accepted, last, vessa_box_int(0), vessa_box_int(as_object<vessa_bytes>(last)->buffer.size()),
              vessa_box_int(0)};
      return true;
    default:
      // Takes off the line and then the connection, one pop for each push of the round, so the
      // pool does not grow from client to client. The connection is handed to close at once, with
      // nothing allocated in between.
      pool.pop_pinned();
      pool.pop_pinned();
      ++a.served;
      name = T(u"close");
      self = a.accepted;
      return true;
  }
}

TEST(NetChild, EchoesOfManyClientsAgainstOneAcceptor) {
  if (!inChildTest()) GTEST_SKIP() << "run by NetTest.ManyClientsEchoOverLoopbackOnTwoWorkers";
  testRuntime();
  // This is a plain TEST without the fixture, so the runtime and the core library are brought up
  // by hand before any script thread starts.
  loadCoreLibrary();
  uint16_t port;
  int listener = loopbackSocket(SOCK_STREAM, &port);
  // The queue has room for all the clients, so they can connect before the acceptor gets to them.
  listen(listener, kClients);
  // Counted after the listener is made, so leaked covers the clients' sockets and the accepted
  // ones.
  int open = openDescriptors();
  // Static, like the clients below, as a thread that outlives its wait still uses its record.
  static Acceptor acceptor;
  acceptor.listener = listener;
  acceptor.next = &acceptorStep;
  startScriptThread(&startSteps, &acceptor);
  static Client clients[kClients];
  for (int n = 0; n < kClients; ++n) {
    clients[n].port = port;
    clients[n].line = "line " + std::to_string(n);
    clients[n].next = &clientStep;
    startScriptThread(&startSteps, &clients[n]);
  }
  int matched = 0, failed = 0;
  for (Client& c : clients) {
    // A client that never finished is counted in neither number, so it lowers matched without
    // raising failed.
    if (!waitFor(c.finished, 20s)) continue;
    if (c.failed) ++failed;
    if (c.echoed == c.line) ++matched;
  }
  // A client has its echo before the acceptor has closed its side, so the acceptor has to end as
  // well before descriptors are counted.
  waitFor(acceptor.finished, 20s);
  std::this_thread::sleep_for(50ms);
  int leaked = openDescriptors() - open;
  ::close(listener);
  std::printf("[[matched=%d failed=%d served=%d leaked=%d]]\n", matched, failed, acceptor.served, leaked);
  std::fflush(stdout);
}

TEST_F(NetTest, ManyClientsEchoOverLoopbackOnTwoWorkers) {
  // The worker count is handed over in the child's environment, so the echo test needs a process
  // of its own; its one printed line carries the four numbers back.
  std::string out =
      runChildTest("NetChild.EchoesOfManyClientsAgainstOneAcceptor", {{"VESSA9_THREAD_WORKERS_COUNT", "2"}});
  std::string expected =
      "[[matched=" + std::to_string(kClients) + " failed=0 served=" + std::to_string(kClients) + " leaked=0]]";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

}  // namespace
