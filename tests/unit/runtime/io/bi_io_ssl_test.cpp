// SSL on sockets: connections to and from the openssl tool's s_server and
// s_client, clients that verify their server once authorities are loaded,
// waits that end on their timeouts, failures without an errno, the error
// queue another script thread left on a worker, the refusals made before
// OpenSSL runs, and, in child programs, many connections echoing at once
// and handshakes answered with random bytes.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <random>
#include <thread>

#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/io/openssl_peer.h"

namespace {

using namespace std::chrono_literals;
using SslTest = IoNativesTest;

// ---- script threads that make one call after another

// An argument made on the script thread: the result of an earlier call of
// a table, an integer, a string, a bytes, the script's own record of the
// socket it was given, or a value the script holds.
struct Arg {
  enum Kind { kResult, kInteger, kString, kBytes, kGiven, kValue } kind;
  int64_t n = 0;
  std::string text;
  protean value = 0;
};
Arg at(int call) { return {Arg::kResult, call}; }
Arg n(int64_t v) { return {Arg::kInteger, v}; }
Arg text(std::string t) { return {Arg::kString, 0, std::move(t)}; }
Arg data(std::string t) { return {Arg::kBytes, 0, std::move(t)}; }
Arg given() { return {Arg::kGiven}; }
Arg value(protean v) { return {Arg::kValue, 0, {}, v}; }

// A native by name, unbound, or a method of the first argument.
struct Call {
  const char16_t* name = nullptr;
  std::vector<Arg> args;
  bool method = false;
};

// A script thread that runs a table of calls, keeping every result, or
// asks `next` for each call (false ends it). A failure ends the thread; the
// failure and the OpenSSL error queue of the worker it failed on are kept.
struct Script : Probe, ScriptFailure {
  std::vector<Call> calls;
  std::function<bool(Script& s, vessa_thread** slot, protean last, Call& call)> next;
  int givenFd = -1;  // a socket the script gets a record of its own for
  int32_t givenFamily = fd_family_inet;

  std::vector<protean> results;
  std::vector<std::string> seen;  // describeValue of each result of a table
  std::vector<SteadyClock::time_point> at;
  std::vector<std::string> queue;
  int step = 0;
  protean own = 0;
  int pinned = 0;  // pins made for the call under way

  // The seconds the k-th call took.
  double secondsOf(size_t k) const { return k + 1 < at.size() ? secondsBetween(at[k], at[k + 1]) : -1; }
  // Keeps the value for the thread's life; only from next, before pin.
  void keep(vessa_thread** slot, protean v) {
    if (vessa_is_object(v)) (*slot)->pool.push_pinned(vessa_unbox_object(v));
  }
  // Keeps the value until the next call starts.
  void pin(vessa_thread** slot, protean v) {
    if (!vessa_is_object(v)) return;
    (*slot)->pool.push_pinned(vessa_unbox_object(v));
    ++pinned;
  }
};

std::vector<std::string> drainErrorQueue() {
  std::vector<std::string> texts;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    texts.emplace_back(text);
  }
  return texts;
}

void* runScript(vessa_thread** slot);

void* startScript(vessa_thread** slot) {
  auto& s = *static_cast<Script*>(probeOf(slot));
  if (s.givenFd != -1) s.own = threadFiledesc(slot, fcntl(s.givenFd, F_DUPFD_CLOEXEC, 0), s.givenFamily);
  return runScript(slot);
}

protean argValue(Script& s, vessa_thread** slot, const Arg& a) {
  switch (a.kind) {
    case Arg::kResult:
      return s.results.at(static_cast<size_t>(a.n));
    case Arg::kInteger:
      return vessa_box_int(a.n);
    case Arg::kString: {
      protean v = threadString(slot, a.text);
      ++s.pinned;
      return v;
    }
    case Arg::kBytes: {
      protean v = threadBytes(slot, a.text);
      ++s.pinned;
      return v;
    }
    case Arg::kGiven:
      return s.own;
    case Arg::kValue:
      return a.value;
  }
  return 0;
}

void* runScript(vessa_thread** slot) {
  auto& s = *static_cast<Script*>(probeOf(slot));
  vessa_thread* t = *slot;
  s.at.push_back(SteadyClock::now());
  if (s.noteFailure(t)) {
    s.queue = drainErrorQueue();
    return finishProbe(slot, &s);
  }
  for (; s.pinned > 0; --s.pinned) t->pool.pop_pinned();
  protean last = s.step == 0 ? object_word(global_void_proto) : t->current->returned;
  Call call;
  bool more;
  if (s.next) {
    more = s.next(s, slot, last, call);
  } else {
    if (s.step > 0) {
      s.keep(slot, last);
      s.results.push_back(last);
      s.seen.push_back(describeValue(last));
    }
    more = s.step < static_cast<int>(s.calls.size());
    if (more) call = s.calls[static_cast<size_t>(s.step)];
  }
  if (!more) return finishProbe(slot, &s);
  ++s.step;
  std::vector<protean> args;
  for (const Arg& a : call.args) args.push_back(argValue(s, slot, a));
  protean self = object_word(global_void_proto);
  if (call.method) {
    self = args.front();
    args.erase(args.begin());
  }
  return dispatchCall(slot, T(call.name), !call.method, self, args, &runScript);
}

// Starts the script on a thread of its own; answers whether it ended within
// the limit.
bool run(Script& s, std::chrono::milliseconds limit = 20s) {
  loadCoreLibrary();
  startScriptThread(&startScript, &s);
  return waitFor(s.finished, limit);
}

// ---- calls the tests share

std::string cert(const std::string& name) { return testCertificates() + "/" + name; }

// A socket connected to the port by the host name or address, with SSL
// begun on it: calls 0 to 2.
std::vector<Call> sslClient(const std::string& host, uint16_t port) {
  return {{u"io_net_socket", {n(2), n(1), n(0)}},
          {u"io_net_connect", {at(0), text(host), n(port), n(5)}},
          {u"io_net_ssl_begin", {at(0)}}};
}

std::vector<Call> operator+(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The given listener with the self-signed certificate, and the connection
// it accepts with SSL taken up on it: calls 0 to 5, the connection call 3.
std::vector<Call> sslAccepting() {
  return {{u"io_net_ssl_begin", {given()}},
          {u"io_net_ssl_usecertificatechainfile", {given(), text(cert("selfsigned.pem"))}},
          {u"io_net_ssl_useprivatekeyfile", {given(), text(cert("selfsigned.key"))}},
          {u"io_net_accept", {given(), n(10)}},
          {u"io_net_ssl_begin", {at(3), given()}},
          {u"io_net_ssl_accept", {at(3), n(10)}}};
}

// s_server on a port the system chose, with the certificate and key NAME.
struct SslServer {
  explicit SslServer(const std::string& name, std::vector<std::string> more = {})
      : peer([&] {
          std::vector<std::string> args{"s_server",          "-accept", "127.0.0.1:0",      "-cert",
                                        cert(name + ".pem"), "-key",    cert(name + ".key")};
          args.insert(args.end(), more.begin(), more.end());
          return args;
        }()),
        port(peer.acceptPort()) {}
  OpensslPeer peer;
  uint16_t port;
};

// A loopback listener that never accepts: the system completes the TCP
// handshake, and nothing more ever comes.
struct SilentListener {
  SilentListener() {
    fd = loopbackSocket(SOCK_STREAM, &port);
    listen(fd, 8);
  }
  ~SilentListener() { ::close(fd); }
  int fd;
  uint16_t port;
};

std::string reversedLine(const std::string& line) { return std::string(line.rbegin(), line.rend()) + "\n"; }

// ---- calls that end at once, on the harness

TEST_F(SslTest, BeginTwiceMakesOneContextAndOneConnection) {
  protean s = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  EXPECT_TRUE(isVoid(unbound(u"io_net_ssl_begin", {s})));
  expectNoFailure();
  fdData* r = recordOf(s);
  ssl_ctx_st* context = r->sslContext;
  ssl_st* connection = r->ssl;
  ASSERT_TRUE(context && connection);
  EXPECT_TRUE(isVoid(unbound(u"io_net_ssl_begin", {s})));
  expectNoFailure();
  EXPECT_EQ(r->sslContext, context);
  EXPECT_EQ(r->ssl, connection);
  EXPECT_EQ(call(s, u"isssl"), yes());
  EXPECT_TRUE(isVoid(unbound(u"io_net_ssl_end", {s})));
  EXPECT_EQ(call(s, u"isssl"), no());
  EXPECT_NE(fcntl(fdOf(s), F_GETFD), -1) << "the descriptor stays open";
}

TEST_F(SslTest, BorrowingAContextIsRefusedWhereThereIsNoneToBorrowOrOneAlready) {
  protean configured = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  protean bare = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  unbound(u"io_net_ssl_begin", {configured});
  protean fresh = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  unbound(u"io_net_ssl_begin", {configured, bare});
  expectFailure(-1, "filedesc was already SSL");
  unbound(u"io_net_ssl_begin", {fresh, bare});
  expectFailure(-1, "filedesc was not ready for SSL");
  EXPECT_TRUE(isVoid(unbound(u"io_net_ssl_begin", {fresh, configured})));
  EXPECT_EQ(recordOf(fresh)->sslContext, recordOf(configured)->sslContext);
  EXPECT_TRUE(recordOf(fresh)->flags & fd_flag_ssl_context_unowned);
  // The borrower's end leaves the lender's context in place.
  unbound(u"io_net_ssl_end", {fresh});
  protean again = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  EXPECT_TRUE(isVoid(unbound(u"io_net_ssl_begin", {again, configured})));
  EXPECT_EQ(integer(unbound(u"io_net_ssl_usecertificatechainfile", {configured, str(cert("localhost.pem"))})), 1);
}

TEST_F(SslTest, CallsOnASocketWithoutSslFailBeforeOpenSslRuns) {
  protean s = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  protean b = h.keep(bytes("data"));
  const std::vector<std::pair<const char16_t*, std::vector<protean>>> calls = {
      {u"io_net_ssl_setverifylocations", {s, str(""), str("")}},
      {u"io_net_ssl_usecertificatechainfile", {s, str("x")}},
      {u"io_net_ssl_useprivatekeyfile", {s, str("x")}},
      {u"io_net_ssl_setConnectState", {s}},
      {u"io_net_ssl_setAcceptState", {s}},
      {u"io_net_ssl_connect", {s, i(0)}},
      {u"io_net_ssl_accept", {s, i(0)}},
      {u"io_net_ssl_read", {s, i(1), i(0)}},
      {u"io_net_ssl_write", {s, b, i(0), i(4), i(0)}},
      {u"io_net_ssl_shutdown", {s}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)).c_str());
    unbound(name, args);
    expectFailure(-1, "filedesc was not ready for SSL");
  }
  EXPECT_TRUE(isVoid(unbound(u"io_net_ssl_end", {s})));
}

TEST_F(SslTest, SizesAndRangesOutsideTheDataAreRefused) {
  protean s = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  unbound(u"io_net_ssl_begin", {s});
  protean b = h.keep(bytes("four"));
  unbound(u"io_net_ssl_read", {s, i(-1), i(0)});
  expectFailure(-1, "Parameters were out of range");
  const int64_t ranges[][2] = {{-1, 1}, {5, 0}, {0, 5}, {2, 3}, {1, -1}};
  for (const auto& [offset, length] : ranges) {
    SCOPED_TRACE(std::to_string(offset) + "," + std::to_string(length));
    unbound(u"io_net_ssl_write", {s, b, i(offset), i(length), i(0)});
    expectFailure(-1, "Parameters were out of range");
  }
}

TEST_F(SslTest, ErrorQueueAnswersZeroWhenEmptyAndTheCodesOfAFailedKeyLoad) {
  ERR_clear_error();
  EXPECT_EQ(integer(unbound(u"io_net_ssl_error")), 0);
  protean s = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  unbound(u"io_net_ssl_begin", {s});
  EXPECT_EQ(integer(unbound(u"io_net_ssl_useprivatekeyfile", {s, str(dir / "missing.key")})), 0);
  int64_t code = integer(unbound(u"io_net_ssl_error"));
  ASSERT_GT(code, 0);
  EXPECT_LE(code, int64_t{UINT32_MAX});
  std::string text = utf8(unbound(u"io_net_ssl_errorString", {i(code)}));
  EXPECT_EQ(text.rfind("error:", 0), 0u) << text;
  char rendered[256];
  ERR_error_string_n(static_cast<unsigned long>(code), rendered, sizeof rendered);
  EXPECT_EQ(text, rendered);
  // Only the low 32 bits count.
  EXPECT_EQ(utf8(unbound(u"io_net_ssl_errorString", {i(code + (int64_t{1} << 32))})), text);
  const char* lib = ERR_lib_error_string(static_cast<unsigned long>(code));
  EXPECT_EQ(utf8(unbound(u"io_net_ssl_libErrorString", {i(code)})), lib ? lib : "");
  EXPECT_EQ(utf8(unbound(u"io_net_ssl_funcErrorString", {i(code)})), "");
  const char* reason = ERR_reason_error_string(static_cast<unsigned long>(code));
  EXPECT_EQ(utf8(unbound(u"io_net_ssl_reasonErrorString", {i(code)})), reason ? reason : "");
  ERR_clear_error();
}

// OpenSSL's own way to a key's passphrase asks on the terminal or reads the
// program's standard input, on a worker; a key under one fails to load and
// the input is left to the script.
TEST_F(SslTest, AnEncryptedKeyFailsToLoadAndLeavesStandardInputAlone) {
  InputHolding input("secret\n");
  protean s = h.keep(unbound(u"io_net_socket", {i(2), i(1), i(0)}));
  unbound(u"io_net_ssl_begin", {s});
  EXPECT_EQ(integer(unbound(u"io_net_ssl_useprivatekeyfile", {s, str(cert("encrypted.key"))})), 0);
  EXPECT_NE(integer(unbound(u"io_net_ssl_error")), 0);
  EXPECT_EQ(input.left(), "secret\n");
  ERR_clear_error();
}

// ---- against the openssl tool

TEST_F(SslTest, ALineSentToAReversingServerComesBackReversed) {
  SslServer server("selfsigned", {"-rev"});
  ASSERT_NE(server.port, 0) << server.peer.output();
  Script s;
  s.calls = sslClient("127.0.0.1", server.port) + std::vector<Call>{
                                                      {u"io_net_ssl_connect", {at(0), n(5)}},
                                                      {u"io_net_ssl_write", {at(0), data("hello\n"), n(0), n(6), n(5)}},
                                                      {u"io_net_ssl_read", {at(0), n(100), n(5)}},
                                                      {u"io_net_ssl_shutdown", {at(0)}},
                                                  };
  ASSERT_TRUE(run(s));
  ASSERT_FALSE(s.failed) << s.code << " " << s.message << " " << ::testing::PrintToString(s.queue);
  const std::vector<std::string> expected = {"filedesc", "0", "void", "1", "6", reversedLine("hello")};
  EXPECT_EQ(std::vector<std::string>(s.seen.begin(), s.seen.end() - 1), expected);
}

// A script listener with its certificate and key answers s_client; each
// accepted socket borrows the listener's context, and after one is ended
// the next client is accepted. A client's clean shutdown reads as empty.
TEST_F(SslTest, AListenerWithCertificateAndKeyAnswersClientsOneAfterAnother) {
  uint16_t port;
  int fd = loopbackSocket(SOCK_STREAM, &port);
  listen(fd, 8);
  Script s;
  s.givenFd = fd;
  s.calls = {
      {u"io_net_ssl_begin", {given()}},
      {u"io_net_ssl_usecertificatechainfile", {given(), text(cert("localhost.pem"))}},
      {u"io_net_ssl_useprivatekeyfile", {given(), text(cert("localhost.key"))}},
  };
  for (int client = 0; client < 2; ++client) {
    const int first = static_cast<int>(s.calls.size());
    s.calls = s.calls + std::vector<Call>{
                            {u"io_net_accept", {given(), n(10)}},
                            {u"io_net_ssl_begin", {at(first), given()}},
                            {u"io_net_ssl_accept", {at(first), n(10)}},
                            {u"io_net_ssl_read", {at(first), n(100), n(10)}},
                            {u"io_net_ssl_write", {at(first), data("answer\n"), n(0), n(7), n(10)}},
                            {u"io_net_ssl_read", {at(first), n(100), n(10)}},
                            {u"io_net_ssl_end", {at(first)}},
                            {u"close", {at(first)}, true},
                        };
  }
  loadCoreLibrary();
  startScriptThread(&startScript, &s);
  std::vector<std::string> answered;
  for (const char* line : {"first\n", "second\n"}) {
    OpensslPeer client({"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile", cert("ca.pem"),
                        "-verify_return_error", "-verify_hostname", "localhost"});
    client.send(line);
    answered.push_back(client.awaitOutput("answer\n") ? "answer" : client.output());
    client.closeInput();  // s_client sends its close_notify and ends
    client.awaitEnd(5s);
  }
  ASSERT_TRUE(waitFor(s.finished, 20s));
  ::close(fd);
  ASSERT_FALSE(s.failed) << s.code << " " << s.message << " " << ::testing::PrintToString(s.queue);
  EXPECT_EQ(answered, (std::vector<std::string>{"answer", "answer"}));
  const std::vector<std::string> expected = {"void",     "1", "1",    "filedesc", "void",     "1",    "first\n",
                                             "7",        "",  "void", "void",     "filedesc", "void", "1",
                                             "second\n", "7", "",     "void",     "void"};
  EXPECT_EQ(s.seen, expected);
}

// With the authority named a client checks the server's certificate and
// the host name it connected by, also when only its file is named (OpenSSL
// then answers 0 for the empty folder) or is named after the connect state
// was set; without authorities it checks nothing.
TEST_F(SslTest, ClientsVerifyTheirServerOnceAuthoritiesAreNamed) {
  struct Case {
    const char* server;
    bool authorities;
    bool connectState;  // the handshake driven by a write after setConnectState
    bool verified;
    bool fileAlone;  // the authorities' folder named by an empty text
    const char* host = "localhost";  // what the socket is connected by
    bool stateFirst = false;         // setConnectState before the authorities
  } cases[] = {
      {"localhost", true, false, true, false},   {"selfsigned", true, false, false, false},
      {"other", true, false, false, false},      {"selfsigned", true, true, false, false},
      {"selfsigned", false, false, true, false}, {"other", false, false, true, false},
      {"localhost", true, false, true, true},    {"selfsigned", true, false, false, true},
      // By address, the certificate must name that address.
      {"address", true, false, true, false, "127.0.0.1"},
      {"localhost", true, false, false, false, "127.0.0.1"},
      {"localhost", false, false, true, false, "127.0.0.1"},
      {"selfsigned", true, true, false, false, "localhost", true},
      {"other", true, true, false, false, "localhost", true},
      {"localhost", true, true, true, false, "localhost", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " by " + c.host + (c.authorities ? " with authorities" : " without") +
                 (c.fileAlone ? " in a file alone" : "") + (c.connectState ? ", connect state" : "") +
                 (c.stateFirst ? " set first" : ""));
    SslServer server(c.server);
    ASSERT_NE(server.port, 0) << server.peer.output();
    Script s;
    s.calls = sslClient(c.host, server.port);
    if (c.stateFirst) s.calls.push_back({u"io_net_ssl_setConnectState", {at(0)}});
    if (c.authorities)
      s.calls.push_back({u"io_net_ssl_setverifylocations",
                         {at(0), text(cert("ca.pem")), text(c.fileAlone ? "" : testCertificates())}});
    if (c.connectState && !c.stateFirst) s.calls.push_back({u"io_net_ssl_setConnectState", {at(0)}});
    if (c.connectState)
      s.calls.push_back({u"io_net_ssl_write", {at(0), data("x"), n(0), n(1), n(5)}});
    else
      s.calls.push_back({u"io_net_ssl_connect", {at(0), n(5)}});
    ASSERT_TRUE(run(s));
    if (c.verified) {
      EXPECT_FALSE(s.failed) << s.message << ::testing::PrintToString(s.queue);
      continue;
    }
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, EPROTO);
    EXPECT_EQ(s.message, "OS error: 71 " + std::string(std::strerror(EPROTO)));
    bool verifyFailed = false;
    for (const std::string& e : s.queue) verifyFailed |= e.find("certificate verify failed") != std::string::npos;
    EXPECT_TRUE(verifyFailed) << ::testing::PrintToString(s.queue);
  }
}

TEST_F(SslTest, HandshakeWithASilentPeerAnswersVoidOnItsTimeout) {
  SilentListener silent;
  Script s;
  s.calls = sslClient("127.0.0.1", silent.port) +
            std::vector<Call>{{u"io_net_ssl_connect", {at(0), n(0)}}, {u"io_net_ssl_connect", {at(0), n(1)}}};
  ASSERT_TRUE(run(s));
  ASSERT_FALSE(s.failed) << s.message;
  EXPECT_EQ(s.seen[3], "void");
  EXPECT_LT(s.secondsOf(3), 0.5) << "timeout 0 does not wait";
  EXPECT_EQ(s.seen[4], "void");
  EXPECT_GE(s.secondsOf(4), 1.0);
  EXPECT_LE(s.secondsOf(4), 3.0);
}

TEST_F(SslTest, ReadOnAQuietConnectionAnswersVoidOnItsTimeout) {
  SslServer server("selfsigned");
  ASSERT_NE(server.port, 0) << server.peer.output();
  Script s;
  s.calls = sslClient("127.0.0.1", server.port) + std::vector<Call>{{u"io_net_ssl_connect", {at(0), n(5)}},
                                                                    {u"io_net_ssl_read", {at(0), n(10), n(0)}},
                                                                    {u"io_net_ssl_read", {at(0), n(10), n(1)}}};
  ASSERT_TRUE(run(s, 10s)) << "the read never ended";
  ASSERT_FALSE(s.failed) << s.message;
  EXPECT_EQ(s.seen[4], "void");
  EXPECT_LT(s.secondsOf(4), 0.5);
  EXPECT_EQ(s.seen[5], "void");
  EXPECT_GE(s.secondsOf(5), 1.0);
  EXPECT_LE(s.secondsOf(5), 3.0);
}

// Writes to a script peer that handshakes and then reads nothing: once the
// socket's buffers are full, the next write answers void on its timeout.
struct FillingClient : Script {
  uint16_t port = 0;
  protean conn = 0;
  size_t writes = 0;
};

bool fillingClientStep(Script& script, vessa_thread** slot, protean last, Call& call) {
  auto& c = static_cast<FillingClient&>(script);
  switch (c.step) {
    case 0:
      call = {u"io_net_socket", {n(2), n(1), n(0)}};
      return true;
    case 1:
      c.conn = last;
      c.keep(slot, last);
      call = {u"io_net_connect", {value(c.conn), text("127.0.0.1"), n(c.port), n(5)}};
      return true;
    case 2:
      call = {u"io_net_ssl_begin", {value(c.conn)}};
      return true;
    case 3:
      call = {u"io_net_ssl_connect", {value(c.conn), n(5)}};
      return true;
    default:
      if (c.step > 4) c.seen.push_back(describeValue(last));
      if (c.step > 4 && !vessa_is_integer(last)) return false;
      if (++c.writes > 256) return false;
      call = {u"io_net_ssl_write", {value(c.conn), data(std::string(1 << 18, 'w')), n(0), n(1 << 18), n(1)}};
      return true;
  }
}

TEST_F(SslTest, WriteToAPeerThatReadsNothingAnswersVoidOnItsTimeout) {
  uint16_t port;
  int fd = loopbackSocket(SOCK_STREAM, &port);
  listen(fd, 1);
  Script server;
  server.givenFd = fd;
  server.calls = sslAccepting() + std::vector<Call>{{u"sleep", {n(5000)}}};
  FillingClient client;
  client.port = port;
  client.next = &fillingClientStep;
  loadCoreLibrary();
  startScriptThread(&startScript, &server);
  const bool ended = run(client, 10s);
  waitFor(server.finished, 10s);
  ::close(fd);
  ASSERT_TRUE(ended) << "the write never ended";
  ASSERT_FALSE(client.failed) << client.message;
  ASSERT_FALSE(server.failed) << server.message;
  ASSERT_FALSE(client.seen.empty());
  EXPECT_EQ(client.seen.back(), "void") << client.seen.size() << " writes";
  const double waited = client.secondsOf(client.at.size() - 2);
  EXPECT_GE(waited, 1.0);
  EXPECT_LE(waited, 3.0);
}

// A peer that is no SSL server, or that goes in the middle of the
// handshake, leaves no errno: the failure reports EPROTO.
TEST_F(SslTest, HandshakeFailuresWithoutAnErrnoReportAProtocolError) {
  for (const std::string answer : {"HTTP/1.0 400 Bad Request\r\n\r\nplain text\n", ""}) {
    SCOPED_TRACE(answer.empty() ? "closed after the hello" : "plain text");
    uint16_t port;
    int fd = loopbackSocket(SOCK_STREAM, &port);
    listen(fd, 1);
    std::thread peer([fd, answer] {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return;
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      char hello[4096];
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) == 1) (void)!::read(c, hello, sizeof hello);
      (void)!::write(c, answer.data(), answer.size());
      ::close(c);
    });
    Script s;
    s.calls = sslClient("127.0.0.1", port) + std::vector<Call>{{u"io_net_ssl_connect", {at(0), n(5)}}};
    bool ended = run(s);
    peer.join();
    ::close(fd);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.code, EPROTO);
    EXPECT_EQ(s.message, "OS error: 71 " + std::string(std::strerror(EPROTO)));
  }
}

// A peer that ends its connection without a close_notify may have cut the
// stream short: after what it sent, the read fails instead of answering the
// empty bytes of a clean end.
TEST_F(SslTest, ReadAfterAPeerClosedWithoutCloseNotifyFails) {
  uint16_t port;
  int fd = loopbackSocket(SOCK_STREAM, &port);
  listen(fd, 1);
  Script server;
  server.givenFd = fd;
  server.calls = sslAccepting() + std::vector<Call>{{u"io_net_ssl_write", {at(3), data("cut"), n(0), n(3), n(10)}},
                                                    {u"io_net_ssl_end", {at(3)}},
                                                    {u"close", {at(3)}, true}};
  Script client;
  client.calls = sslClient("127.0.0.1", port) + std::vector<Call>{{u"io_net_ssl_connect", {at(0), n(5)}},
                                                                  {u"io_net_ssl_read", {at(0), n(100), n(5)}},
                                                                  {u"io_net_ssl_read", {at(0), n(100), n(5)}}};
  loadCoreLibrary();
  startScriptThread(&startScript, &server);
  const bool ended = run(client, 10s);
  waitFor(server.finished, 10s);
  ::close(fd);
  ASSERT_TRUE(ended);
  ASSERT_FALSE(server.failed) << server.message;
  ASSERT_EQ(client.seen.size(), 5u) << client.message;
  EXPECT_EQ(client.seen[4], "cut");
  EXPECT_TRUE(client.failed);
  EXPECT_EQ(client.code, EPROTO);
  bool unexpectedEof = false;
  for (const std::string& e : client.queue) unexpectedEof |= e.find("unexpected eof") != std::string::npos;
  EXPECT_TRUE(unexpectedEof) << ::testing::PrintToString(client.queue);
}

// ---- in child programs, for the number of workers

// On one worker, the key load's failure stays in the worker's queue: the
// read after it must still park and answer its data.
TEST(SslChild, ReadThatWaitsAfterAFailedKeyLoad) {
  if (!inChildTest()) GTEST_SKIP() << "run by SslTest.AFailedKeyLoadOnTheWorkerLeavesLaterReadsAlone";
  testRuntime();
  SslServer server("selfsigned", {"-rev"});
  Script s;
  s.calls = sslClient("127.0.0.1", server.port) +
            std::vector<Call>{{u"io_net_ssl_connect", {at(0), n(5)}},
                              {u"io_net_ssl_useprivatekeyfile", {at(0), text("/nonexistent/key.pem")}},
                              {u"io_net_ssl_write", {at(0), data("ping\n"), n(0), n(5), n(5)}},
                              {u"io_net_ssl_read", {at(0), n(100), n(5)}}};
  bool ended = run(s);
  std::printf("[[ended=%d failed=%d seen=%s]]\n", ended, s.failed, ::testing::PrintToString(s.seen).c_str());
  std::fflush(stdout);
}

TEST_F(SslTest, AFailedKeyLoadOnTheWorkerLeavesLaterReadsAlone) {
  std::string out = runChildTest("SslChild.ReadThatWaitsAfterAFailedKeyLoad", {{"VESSA9_THREAD_WORKERS_COUNT", "1"}});
  std::string expected =
      "[[ended=1 failed=0 seen=" +
      ::testing::PrintToString(std::vector<std::string>{"filedesc", "0", "void", "1", "0", "5", reversedLine("ping")}) +
      "]]";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// ---- reliability

bool isBytesValue(protean v) { return vessa_is_object(v) && object_type(v)->name == bytes_tag; }
const std::string& bytesOf(protean v) { return as_object<vessa_bytes>(v)->buffer; }

constexpr int kEchoConnections = 100;
constexpr auto kEchoTime = 10s;
constexpr int64_t kLongWait = 30;

// Accepts one connection on its listener and echoes what it reads until the
// client shuts down.
struct EchoServer : Script {
  int phase = 0;
  protean conn = 0;
};

bool echoServerStep(Script& script, vessa_thread** slot, protean last, Call& call) {
  auto& e = static_cast<EchoServer&>(script);
  switch (e.phase++) {
    case 0:
      call = {u"io_net_ssl_begin", {given()}};
      return true;
    case 1:
      call = {u"io_net_ssl_usecertificatechainfile", {given(), text(cert("selfsigned.pem"))}};
      return true;
    case 2:
      call = {u"io_net_ssl_useprivatekeyfile", {given(), text(cert("selfsigned.key"))}};
      return true;
    case 3:
      call = {u"io_net_accept", {given(), n(kLongWait)}};
      return true;
    case 4:
      e.conn = last;
      e.keep(slot, last);
      call = {u"io_net_ssl_begin", {value(e.conn), given()}};
      return true;
    case 5:
      call = {u"io_net_ssl_accept", {value(e.conn), n(kLongWait)}};
      return true;
    case 6:
      call = {u"io_net_ssl_read", {value(e.conn), n(65536), n(kLongWait)}};
      return true;
    case 7:
      if (isBytesValue(last) && !bytesOf(last).empty()) {
        e.pin(slot, last);
        e.phase = 6;
        call = {u"io_net_ssl_write", {value(e.conn), value(last), n(0), n(bytesOf(last).size()), n(kLongWait)}};
        return true;
      }
      call = {u"io_net_ssl_end", {value(e.conn)}};
      return true;
    case 8:
      call = {u"close", {value(e.conn)}, true};
      return true;
    default:
      return false;
  }
}

// Connects, then until its time is up writes random bytes of random sizes
// up to 64 KiB and reads them back.
struct EchoClient : Script {
  int phase = 0;
  uint16_t port = 0;
  std::mt19937 random;
  SteadyClock::time_point until;
  protean conn = 0;
  std::string sent, echoed;
  int rounds = 0, mismatched = 0;
};

bool echoClientStep(Script& script, vessa_thread** slot, protean last, Call& call) {
  auto& c = static_cast<EchoClient&>(script);
  switch (c.phase) {
    case 0:
      c.phase = 1;
      call = {u"io_net_socket", {n(2), n(1), n(0)}};
      return true;
    case 1:
      c.conn = last;
      c.keep(slot, last);
      c.phase = 2;
      call = {u"io_net_connect", {value(c.conn), text("127.0.0.1"), n(c.port), n(kLongWait)}};
      return true;
    case 2:
      c.phase = 3;
      call = {u"io_net_ssl_begin", {value(c.conn)}};
      return true;
    case 3:
      c.phase = 4;
      call = {u"io_net_ssl_connect", {value(c.conn), n(kLongWait)}};
      return true;
    case 5:  // the echo read
      if (!isBytesValue(last) || bytesOf(last).empty()) {
        ++c.mismatched;
        c.phase = 6;
        call = {u"io_net_ssl_shutdown", {value(c.conn)}};
        return true;
      }
      c.echoed += bytesOf(last);
      if (c.echoed.size() < c.sent.size()) {
        call = {u"io_net_ssl_read", {value(c.conn), n(c.sent.size() - c.echoed.size()), n(kLongWait)}};
        return true;
      }
      ++c.rounds;
      if (c.echoed != c.sent) ++c.mismatched;
      c.phase = 4;
      [[fallthrough]];
    case 4:  // a round, or the end
      if (SteadyClock::now() >= c.until) {
        c.phase = 6;
        call = {u"io_net_ssl_shutdown", {value(c.conn)}};
        return true;
      }
      c.sent.resize(std::uniform_int_distribution<size_t>(1, 65536)(c.random));
      for (char& b : c.sent) b = static_cast<char>(c.random());
      c.echoed.clear();
      c.phase = 7;
      call = {u"io_net_ssl_write", {value(c.conn), data(c.sent), n(0), n(c.sent.size()), n(kLongWait)}};
      return true;
    case 7:  // written
      if (!vessa_is_integer(last) || GetIntParam(last) != static_cast<int64_t>(c.sent.size())) ++c.mismatched;
      c.phase = 5;
      call = {u"io_net_ssl_read", {value(c.conn), n(c.sent.size()), n(kLongWait)}};
      return true;
    case 6:
      c.phase = 8;
      call = {u"close", {value(c.conn)}, true};
      return true;
    default:
      return false;
  }
}

// Loads a key that is not there, again and again: each failure leaves its
// codes in the queue of the worker it ran on.
struct KeyLoadFailer : Script {
  SteadyClock::time_point until;
  protean sock = 0;
  int failures = 0;
};

bool keyLoadStep(Script& script, vessa_thread** slot, protean last, Call& call) {
  auto& k = static_cast<KeyLoadFailer&>(script);
  if (k.step == 0) {
    call = {u"io_net_socket", {n(2), n(1), n(0)}};
    return true;
  }
  if (k.step == 1) {
    k.sock = last;
    k.keep(slot, last);
    call = {u"io_net_ssl_begin", {value(k.sock)}};
    return true;
  }
  if (SteadyClock::now() >= k.until) return false;
  // A sleep of 1 ms between loads lets the other threads have the worker,
  // and its queue.
  if (k.step % 2 == 0) {
    call = {u"io_net_ssl_useprivatekeyfile", {value(k.sock), text("/nonexistent/key.pem")}};
    return true;
  }
  if (vessa_is_integer(last) && GetIntParam(last) == 0) ++k.failures;
  call = {u"sleep", {n(1)}};
  return true;
}

TEST(SslChild, ManyConnectionsEchoWhileOthersFailKeyLoads) {
  if (!inChildTest()) GTEST_SKIP() << "run by SslTest.ManyConnectionsEchoOnTwoWorkers";
  testRuntime();
  loadCoreLibrary();
  cert("");  // made before the descriptors are counted
  const int open = openDescriptors();
  static EchoServer servers[kEchoConnections];
  static EchoClient clients[kEchoConnections];
  static KeyLoadFailer failers[4];
  const auto until = SteadyClock::now() + kEchoTime;
  std::vector<int> listeners;
  for (int i = 0; i < kEchoConnections; ++i) {
    uint16_t port;
    int fd = loopbackSocket(SOCK_STREAM, &port);
    if (listen(fd, 1) != 0) std::printf("listener %d: %s\n", i, std::strerror(errno));
    listeners.push_back(fd);
    servers[i].givenFd = fd;
    servers[i].next = &echoServerStep;
    clients[i].port = port;
    clients[i].random.seed(static_cast<unsigned>(i + 1));
    clients[i].until = until;
    clients[i].next = &echoClientStep;
    startScriptThread(&startScript, &servers[i]);
    startScriptThread(&startScript, &clients[i]);
  }
  for (KeyLoadFailer& k : failers) {
    k.until = until;
    k.next = &keyLoadStep;
    startScriptThread(&startScript, &k);
  }
  int echoed = 0, mismatched = 0, failed = 0, ended = 0, keyFailures = 0;
  for (int i = 0; i < kEchoConnections; ++i) {
    bool done = waitFor(clients[i].finished, 60s) && waitFor(servers[i].finished, 10s);
    ended += done;
    failed += clients[i].failed + servers[i].failed;
    mismatched += clients[i].mismatched;
    echoed += clients[i].rounds > 0 && clients[i].mismatched == 0;
  }
  for (KeyLoadFailer& k : failers) {
    waitFor(k.finished, 10s);
    keyFailures += k.failures;
  }
  for (int fd : listeners) ::close(fd);
  const bool returned = descriptorsReturnTo(open);
  std::printf("[[ended=%d echoed=%d mismatched=%d failed=%d keyfailures=%d leaked=%d]]\n", ended, echoed, mismatched,
              failed, keyFailures > 0, returned ? 0 : openDescriptors() - open);
  for (int i = 0; i < kEchoConnections; ++i)
    if (servers[i].failed || clients[i].failed)
      std::printf("%d: server at call %d: %s / client at call %d: %s\n", i, servers[i].step, servers[i].message.c_str(),
                  clients[i].step, clients[i].message.c_str());
  std::fflush(stdout);
}

TEST_F(SslTest, ManyConnectionsEchoOnTwoWorkers) {
  std::string out =
      runChildTest("SslChild.ManyConnectionsEchoWhileOthersFailKeyLoads", {{"VESSA9_THREAD_WORKERS_COUNT", "2"}});
  std::string expected = "[[ended=" + std::to_string(kEchoConnections) + " echoed=" + std::to_string(kEchoConnections) +
                         " mismatched=0 failed=0 keyfailures=1 leaked=0]]";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// Handshakes whose peer answers random bytes, as client and as server, on
// a socket pair: each ends in a failure, in void on its timeout, or (an
// accept) in 0, never in a connection and never without end. The peer's
// end is closed at once after its bytes, or kept open until the handshake
// ended.
TEST_F(SslTest, HandshakesAnsweredWithRandomBytesEndWithoutHanging) {
  constexpr int kHandshakes = 1000, kAtOnce = 50;
  constexpr unsigned kSeed = 20261219;
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 random(kSeed);
  const int open = openDescriptors();
  std::map<std::string, int> outcomes;
  int hung = 0;
  for (int first = 0; first < kHandshakes; first += kAtOnce) {
    std::vector<std::unique_ptr<Script>> scripts;
    std::vector<int> peers;
    for (int k = first; k < first + kAtOnce; ++k) {
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
      std::string noise(std::uniform_int_distribution<size_t>(1, 2048)(random), '\0');
      for (char& b : noise) b = static_cast<char>(random());
      (void)!::write(pair[1], noise.data(), noise.size());
      if (random() % 2) {
        ::close(pair[1]);
        pair[1] = -1;
      }
      auto s = std::make_unique<Script>();
      s->givenFd = pair[0];
      s->givenFamily = fd_family_unix;
      if (k % 2)
        s->calls = {{u"io_net_ssl_begin", {given()}}, {u"io_net_ssl_connect", {given(), n(2)}}};
      else
        s->calls = {{u"io_net_ssl_begin", {given()}},
                    {u"io_net_ssl_usecertificatechainfile", {given(), text(cert("selfsigned.pem"))}},
                    {u"io_net_ssl_useprivatekeyfile", {given(), text(cert("selfsigned.key"))}},
                    {u"io_net_ssl_accept", {given(), n(2)}}};
      loadCoreLibrary();
      startScriptThread(&startScript, s.get());
      // The script holds a duplicate of its end.
      ::close(pair[0]);
      peers.push_back(pair[1]);
      scripts.push_back(std::move(s));
    }
    for (auto& s : scripts) {
      if (!waitFor(s->finished, 10s)) {
        ++hung;
        continue;
      }
      ++outcomes[s->failed ? "failed" : s->seen.back()];
    }
    for (int fd : peers)
      if (fd != -1) ::close(fd);
    ASSERT_EQ(hung, 0);
  }
  int ended = 0;
  for (const auto& [outcome, count] : outcomes) {
    EXPECT_TRUE(outcome == "failed" || outcome == "void" || outcome == "0") << outcome << " " << count;
    ended += count;
  }
  EXPECT_EQ(ended, kHandshakes) << ::testing::PrintToString(outcomes);
  EXPECT_TRUE(descriptorsReturnTo(open));
}

}  // namespace
