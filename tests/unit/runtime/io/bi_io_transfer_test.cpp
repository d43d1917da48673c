// The plain transfers: filedesc read and write with their timeouts, end of
// file and ranges, and the socket receives and sends, parked on script
// threads where the descriptor is not ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <thread>

#include "runtime/text/bi_bytes.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

using namespace std::chrono_literals;
using TransferTest = IoNativesTest;

// A pipe whose read end is non-blocking: the ends' descriptors.
struct Pipe {
  // Both stay -1 when pipe2 fails, which the destructor reads as nothing to close.
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    if (read != -1) ::close(read);
    if (write != -1) ::close(write);
  }
  void closeWriter() {
    ::close(write);
    // Marks the end as gone so that the destructor doesn't close the same number again, when it
    // may already belong to another descriptor of the process.
    write = -1;
  }
};

// A read of size with the timeout on a script thread, over a record that
// leaves the descriptor to the test.
void startRead(ScriptCall& c, int fd, int64_t size, int64_t timeout) {
  c.name = T(u"read");
  // The lambda copies fd, size and timeout because it runs on the script thread, possibly after
  // startRead has returned. The ScriptCall itself is passed by address, so it has to outlive the
  // thread; callers wait on finished before it goes out of scope.
  c.build = [fd, size, timeout](vessa_thread** slot, protean& self, std::vector<protean>& args) {
    self = threadFiledesc(slot, fd, fd_family_unowned);
    args = {vessa_box_int(size), vessa_box_int(timeout)};
  };
  loadCoreLibrary();
  startScriptThread(&scriptCallStart, &c);
}

TEST_F(TransferTest, ClosedFiledescRefusesReadsAndWrites) {
  call(filedesc(), u"read", {i(10), i(0)});
  expectFailure(-1, "The file must be opened before reading");
  call(filedesc(), u"write", {bytes("abc"), i(0), i(3)});
  expectFailure(-1, "The file must be opened before writing");
}

TEST_F(TransferTest, TimeoutsAreMillisecondsTruncatedToWholeSeconds) {
  // Whole seconds count: 500 ms becomes 0 s and ends at once, 1500 ms becomes 1 s. An empty pipe
  // whose writer stays open makes the timeout the only way for the read to end.
  for (auto [milliseconds, seconds] : {std::pair{500, 0.0}, std::pair{1500, 1.0}}) {
    SCOPED_TRACE(milliseconds);
    Pipe p;
    ScriptCall c;
    startRead(c, p.read, 10, milliseconds);
    ASSERT_TRUE(waitFor(c.finished, 6s));
    expectWaited(c, seconds);
    EXPECT_TRUE(c.isVoid);
    EXPECT_FALSE(c.failed) << c.message;
  }
}

// The descriptor lacks O_NONBLOCK, so a plain read on the empty pipe would hang with no regard to
// the timeout. The first read finds nothing and answers void after one second.
TEST_F(TransferTest, TimedReadOfABlockingPipeEndsOnItsTimeout) {
  protean ends = h.keep(unbound(u"io_file_pipe"));
  int readEnd = fdOf(as_object<pair>(ends)->first);
  ASSERT_EQ(fcntl(readEnd, F_GETFL) & O_NONBLOCK, 0) << "the pipe's ends are blocking";
  ScriptCall c;
  startRead(c, readEnd, 1, 1500);
  ASSERT_TRUE(waitFor(c.finished, 6s));
  expectWaited(c, 1.0);
  EXPECT_TRUE(c.isVoid) << c.shape;
  int writeEnd = fdOf(as_object<pair>(ends)->second);
  ASSERT_EQ(::write(writeEnd, "ab", 2), 2);
  ScriptCall more;
  // Five bytes are asked for and two are there, so the read goes on until its timeout and then
  // answers the two instead of dropping them.
  startRead(more, readEnd, 5, 1000);
  ASSERT_TRUE(waitFor(more.finished, 6s));
  EXPECT_EQ(more.bytes, "ab") << "what came before the timeout";
}

TEST_F(TransferTest, ParkedReadAnswersWhatCameBeforeTheWriterClosedThenVoid) {
  Pipe p;
  ScriptCall first;
  // With timeout -1 the read is still waiting after 100 ms. Four of the ten bytes don't complete
  // it either; closing the writer does, and the four bytes are the answer.
  startRead(first, p.read, 10, -1);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(first.finished.load()) << "nothing to read yet: the read parks";
  ASSERT_EQ(::write(p.write, "abcd", 4), 4);
  p.closeWriter();
  ASSERT_TRUE(waitFor(first.finished, 5s));
  EXPECT_TRUE(first.isBytes);
  EXPECT_EQ(first.bytes, "abcd");
  ScriptCall second;
  // The writer is closed and the pipe drained, so this read meets end of file with nothing
  // collected and answers void rather than empty bytes.
  startRead(second, p.read, 10, -1);
  ASSERT_TRUE(waitFor(second.finished, 5s));
  EXPECT_TRUE(second.isVoid);
}

// Of eight bytes the first read takes three and leaves five for the second. A size of 0 answers
// void, and a negative size fails before anything is read.
TEST_F(TransferTest, ReadTakesExactlyTheSizeWhenMoreIsThere) {
  Pipe p;
  ASSERT_EQ(::write(p.write, "abcdefgh", 8), 8);
  protean f = filedescOn(p.read, fd_family_unowned);
  EXPECT_EQ(bytesText(call(f, u"read", {i(3), i(0)})), "abc");
  EXPECT_EQ(bytesText(call(f, u"read", {i(10), i(0)})), "defgh") << "timeout 0: what could be read at once";
  EXPECT_TRUE(isVoid(call(f, u"read", {i(0), i(0)})));
  call(f, u"read", {i(-1), i(0)});
  expectFailure(-1, "Length was out of range");
}

TEST_F(TransferTest, WriteSendsTheRangeAndRefusesOneOutsideTheBytes) {
  Pipe p;
  protean w = filedescOn(p.write, fd_family_unowned);
  protean data = bytes("hello");
  // Offset 1 and length 3 of "hello" select "ell". The zeroed buffer supplies the terminator that
  // the string comparison needs.
  EXPECT_EQ(integer(call(w, u"write", {data, i(1), i(3)})), 3);
  char got[8] = {};
  ASSERT_EQ(::read(p.read, got, sizeof got), 3);
  EXPECT_STREQ(got, "ell");
  // The data has 5 bytes. Offset 6 is refused even with length 0, and offset 2 with length 4 would
  // end at 6, one past the end. The offset is named in the message when it is itself out of range,
  // otherwise the length.
  struct Case {
    int64_t offset, length;
    const char* message;
  } cases[] = {{6, 0, "Offset was out of range"},
               {-1, 1, "Offset was out of range"},
               {2, 4, "Length was out of range"},
               {0, -1, "Length was out of range"}};
  for (const Case& k : cases) {
    call(w, u"write", {data, i(k.offset), i(k.length)});
    expectFailure(-1, k.message);
  }
  // The writer is still open and the read end is non-blocking, so an empty pipe gives -1 here; any
  // bytes let through by a refused write would give a positive count.
  EXPECT_EQ(::read(p.read, got, sizeof got), -1) << "nothing was written";
}

TEST_F(TransferTest, WriteOfNothingWaitsForWritabilityAndAnswersZero) {
  Pipe p;
  ScriptCall c;
  c.name = T(u"write");
  int fd = p.write;
  c.build = [fd](vessa_thread** slot, protean& self, std::vector<protean>& args) {
    self = threadFiledesc(slot, fd, fd_family_unowned);
    // The new bytes object is known only to this local until args is filled, so the next line pins
    // it to keep it alive on the thread.
    protean empty = object_word(newBytes(slot));
    (*slot)->pool.push_pinned(vessa_unbox_object(empty));
    args = {empty, vessa_box_int(0), vessa_box_int(0)};
  };
  ASSERT_TRUE(runScriptCall(c));
  EXPECT_TRUE(c.isInteger);
  EXPECT_EQ(c.integer, 0);
}

// ---- sockets

struct SocketPair {
  int ends[2] = {-1, -1};
  SocketPair() {
    // After a failure both ends are set to -1, so the destructor has nothing to close.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) ends[0] = ends[1] = -1;
  }
  ~SocketPair() {
    for (int e : ends)
      if (e != -1) ::close(e);
  }
};

TEST_F(TransferTest, ReceiveAnswersWhatIsWaitingAndSendAnswersTheCount) {
  SocketPair s;
  protean a = filedescOn(s.ends[0], fd_family_unowned);
  protean b = filedescOn(s.ends[1], fd_family_unowned);
  // The range starts at 1 and covers 3 bytes, so the outer x characters stay behind. The bytes are
  // already waiting when the receive runs, and once they are taken the next receive with timeout 0
  // answers void.
  EXPECT_EQ(integer(unbound(u"io_net_send", {a, bytes("xabcx"), i(1), i(3), i(0)})), 3);
  EXPECT_EQ(bytesText(unbound(u"io_net_recv", {b, i(100), i(0), i(5)})), "abc");
  EXPECT_TRUE(isVoid(unbound(u"io_net_recv", {b, i(100), i(0), i(0)})));
  // Without an open descriptor the socket calls fail with the system's error number and text,
  // unlike the filedesc read and write, which use -1 and a message of their own.
  unbound(u"io_net_recv", {filedesc(), i(10), i(0), i(0)});
  expectFailure(EBADF, std::strerror(EBADF));
  unbound(u"io_net_send", {filedesc(), bytes("a"), i(0), i(1), i(0)});
  expectFailure(EBADF, std::strerror(EBADF));
}

// Up to 100 bytes are asked for and three arrive, yet the call ends. A receive answers the first
// data it gets, where a filedesc read goes on collecting towards its size.
TEST_F(TransferTest, ParkedReceiveEndsWithTheFirstBytesThatCome) {
  SocketPair s;
  ScriptCall c;
  c.name = T(u"io_net_recv");
  c.unboundCall = true;
  int fd = s.ends[0];
  c.build = [fd](vessa_thread** slot, protean&, std::vector<protean>& args) {
    args = {threadFiledesc(slot, fd, fd_family_unowned), vessa_box_int(100), vessa_box_int(0), vessa_box_int(-1)};
  };
  loadCoreLibrary();
  startScriptThread(&scriptCallStart, &c);
  // Gives the receive time to park, so that the bytes have to wake it instead of being found on
  // its first try.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::write(s.ends[1], "xyz", 3), 3);
  ASSERT_TRUE(waitFor(c.finished, 5s));
  EXPECT_EQ(c.bytes, "xyz");
}

// A bound, non-blocking UDP socket on the loopback address.
struct UdpSocket {
  uint16_t port = 0;  // before fd, whose making sets it
  int fd = -1;
  UdpSocket() : fd(loopbackSocket(SOCK_DGRAM, &port)) {}
  ~UdpSocket() { ::close(fd); }
};

TEST_F(TransferTest, DatagramsCarryTheirSenderBothWays) {
  UdpSocket receiver;
  UdpSocket sender;
  protean from = filedescOn(sender.fd, fd_family_unowned);
  // The datagram calls choose the form of the address by the record's family, and
  // fd_family_unowned is none they can use. It is set by hand after the record has been made.
  recordOf(from)->family = fd_family_inet;
  protean to = filedescOn(receiver.fd, fd_family_unowned);
  recordOf(to)->family = fd_family_inet;
  EXPECT_EQ(integer(unbound(u"io_net_sendto", {from, bytes("ping"), str("127.0.0.1"), i(receiver.port), i(0)})), 4);
  protean got = unbound(u"io_net_recvfrom", {to, i(100), i(0), i(5)});
  expectNoFailure();
  // A received datagram comes as an array of three: its bytes, the sender's host and the sender's
  // port.
  ASSERT_EQ(object_type(got), global_staticarray_proto->type);
  auto* parts = as_object<staticarray>(got);
  ASSERT_EQ(parts->end - parts->begin, 3);
  EXPECT_EQ(bytesText(parts->begin[0]), "ping");
  std::string host = utf8(parts->begin[1]);
  // The host may come back as a name or as a number, depending on how the machine resolves the
  // loopback address.
  EXPECT_TRUE(host == "localhost" || host == "127.0.0.1") << host;
  EXPECT_EQ(integer(parts->begin[2]), sender.port);
  EXPECT_TRUE(isVoid(unbound(u"io_net_recvfrom", {to, i(100), i(0), i(0)}))) << "nothing more: timeout 0";
}

// The sender has to be bound as well, because an unbound local socket has no path for the receiver
// to report. The third element is 0, as a path has no port.
TEST_F(TransferTest, LocalDatagramsNameTheirSenderByPath) {
  std::string at = dir / "receiver";
  std::string from = dir / "sender";
  int receiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, from.c_str());
  ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::strcpy(address.sun_path, at.c_str());
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  protean out = filedescOn(sender, fd_family_unix);
  protean in = filedescOn(receiver, fd_family_unix);
  EXPECT_EQ(integer(unbound(u"io_net_sendto", {out, bytes("local"), str(at), i(0), i(0)})), 5);
  protean got = unbound(u"io_net_recvfrom", {in, i(3000), i(0), i(0)});
  expectNoFailure();
  auto* parts = as_object<staticarray>(got);
  ASSERT_EQ(parts->end - parts->begin, 3);
  EXPECT_EQ(bytesText(parts->begin[0]), "local");
  EXPECT_EQ(utf8(parts->begin[1]), from);
  EXPECT_EQ(integer(parts->begin[2]), 0);
}

TEST_F(TransferTest, DatagramOperationsNeedAFamilyTheyKnow) {
  UdpSocket receiver;
  UdpSocket sender;
  protean plain = filedescOn(receiver.fd, fd_family_unowned);
  recordOf(plain)->family = 0;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(receiver.port);
  // Sent with the system call, so that a datagram is waiting before the native is tried on a
  // record whose family is 0.
  ASSERT_EQ(sendto(sender.fd, "keep", 4, 0, reinterpret_cast<sockaddr*>(&at), sizeof at), 4);
  std::this_thread::sleep_for(20ms);
  unbound(u"io_net_recvfrom", {plain, i(100), i(0), i(0)});
  expectFailure(-1, "Unknown address family");
  char got[8] = {};
  // Had the native received first and checked the family afterwards, the queue would be empty and
  // this would answer -1.
  EXPECT_EQ(recv(receiver.fd, got, sizeof got, 0), 4) << "the datagram was not taken";
  unbound(u"io_net_sendto", {plain, bytes("x"), str("127.0.0.1"), i(1), i(0)});
  expectFailure(-1, "Unknown address family");
}

TEST_F(TransferTest, SendtoRefusesAddressesItCannotUse) {
  SocketPair s;
  protean local = filedescOn(s.ends[0], fd_family_unowned);
  recordOf(local)->family = fd_family_unix;
  // A local socket path has room for 108 bytes on Linux, so 108 characters leave none for the
  // terminating null.
  unbound(u"io_net_sendto", {local, bytes("x"), str(std::string(108, 'p')), i(0), i(0)});
  expectFailure(-1, "Address was not valid");
  UdpSocket u;
  protean inet = filedescOn(u.fd, fd_family_unowned);
  recordOf(inet)->family = fd_family_inet;
  unbound(u"io_net_sendto", {inet, bytes("x"), str(std::string("127.0.0.1\0x", 11)), i(9), i(0)});
  expectFailure(-1, "Address was not valid");
}

}  // namespace
