// The libcurl binding against an HTTP/1.1 stub server on loopback (and its
// TLS mode): options as the server receives them, failures of setopt,
// getinfo and closed tokens, transfers answered in pieces while other script
// threads run, uploads from bytes and descriptors, duplicates and copies
// that outlive their original, servers that fail mid-transfer, and the
// descriptors of collected tokens.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/io/openssl_peer.h"
#include "tests/unit/runtime/web/http_stub_server.h"
#include "tests/unit/runtime/web/web_test_support.h"

namespace {

// What one run of curl_multi_perform calls answered, call by call, until the
// first that said the transfer no longer runs, or a failure.
struct PerformRun : Probe, ScriptFailure {
  protean token = 0;
  struct Answer {
    bool running;
    std::optional<std::string> headers, body;
  };
  std::vector<Answer> answers;
  std::string headers() const { return joined(&Answer::headers); }
  std::string body() const { return joined(&Answer::body); }

 private:
  std::string joined(std::optional<std::string> Answer::*piece) const {
    std::string out;
    for (const Answer& a : answers) out += (a.*piece).value_or("");
    return out;
  }
};

void* curlPerformCall(vessa_thread** slot);

std::optional<std::string> curlPieceOf(protean v) {
  if (vessa_is_object(v) && object_type(v)->name == bytes_tag) return as_object<vessa_bytes>(v)->buffer;
  return std::nullopt;
}

void* curlPerformAnswered(vessa_thread** slot) {
  auto& run = *static_cast<PerformRun*>(probeOf(slot));
  if (run.noteFailure(*slot)) return finishProbe(slot, &run);
  const auto* a = as_object<staticarray>((*slot)->current->returned);
  run.answers.push_back(
      {a->begin[0] == object_word(global_true_proto), curlPieceOf(a->begin[1]), curlPieceOf(a->begin[2])});
  if (run.answers.back().running) return curlPerformCall(slot);
  return finishProbe(slot, &run);
}

void* curlPerformCall(vessa_thread** slot) {
  auto& run = *static_cast<PerformRun*>(probeOf(slot));
  return dispatchCall(slot, T(u"curl_multi_perform"), true, object_word(global_void_proto), {run.token},
                      &curlPerformAnswered);
}

std::string curlFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CurlTest : public IoNativesTest {
 protected:
  protean token() { return h.keep(unbound(u"curl_easy_init")); }
  int64_t option(const char16_t* name) { return integer(constant(name)); }
  int64_t setopt(protean t, const char16_t* name, protean value) { return setopt(t, option(name), value); }
  int64_t setopt(protean t, int64_t number, protean value) {
    return integer(unbound(u"curl_easy_setopt", {t, i(number), value}));
  }
  protean getinfo(protean t, const char16_t* name) { return unbound(u"curl_easy_getinfo", {t, constant(name)}); }

  // Starts curl_multi_perform on a script thread of its own, which runs it
  // until the transfer ends.
  std::unique_ptr<PerformRun> start(protean t) {
    auto run = std::make_unique<PerformRun>();
    run->token = t;
    loadCoreLibrary();
    startScriptThread(&curlPerformCall, run.get());
    return run;
  }
  std::unique_ptr<PerformRun> perform(protean t) {
    auto run = start(t);
    EXPECT_TRUE(waitFor(run->finished, std::chrono::seconds(20)));
    return run;
  }
  std::unique_ptr<PerformRun> get(const std::string& url, protean t = 0) {
    if (!t) t = token();
    EXPECT_EQ(setopt(t, u"CURLOPT_URL", str(url)), 0);
    return perform(t);
  }

  // A file of the scratch folder opened with the flags, as a filedesc.
  protean fileDesc(const std::string& name, int flags) {
    int fd = ::open((dir / name).c_str(), flags | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    return filedescOn(fd);
  }
};

HttpReply curlWhole(const std::string& response) { return {{response}}; }

// ---------------------------------------------------------------------------
// Options

// A boolean is 1 or 0: true follows the redirect as the integer 1 does.
TEST_F(CurlTest, FollowLocationFollowsForOneAndTrueOnly) {
  StubHttpServer server([](const HttpRequest& r) {
    if (r.path() == "/from") return curlWhole(httpResponse("302 Found", {"Location: /to"}, "moved"));
    return curlWhole(httpResponse("200 OK", {}, "arrived"));
  });
  const struct {
    protean value;
    bool follows;
  } cases[] = {{i(1), true}, {yes(), true}, {i(0), false}, {no(), false}};
  for (const auto& c : cases) {
    protean t = token();
    EXPECT_EQ(setopt(t, u"CURLOPT_FOLLOWLOCATION", c.value), 0);
    auto run = get(server.url("/from"), t);
    EXPECT_FALSE(run->failed) << run->message;
    EXPECT_EQ(run->body(), c.follows ? "arrived" : "moved") << describeValue(c.value);
    EXPECT_EQ(integer(getinfo(t, u"CURLINFO_RESPONSE_CODE")), c.follows ? 200 : 302);
  }
}

// Post data goes as UTF-8 for a string, byte for byte for bytes, with its
// length in bytes.
TEST_F(CurlTest, PostFieldsSendEveryByteWithItsLength) {
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "")); });
  const std::string withNul("a\0b\xff", 4);
  const struct {
    protean value;
    std::string sent;
  } cases[] = {{str("a=\xc3\xa9"), "a=\xc3\xa9"}, {bytes(withNul), withNul}};
  for (const auto& c : cases) {
    protean t = token();
    EXPECT_EQ(setopt(t, u"CURLOPT_POSTFIELDS", c.value), 0);
    auto run = get(server.url("/post"), t);
    EXPECT_FALSE(run->failed) << run->message;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t n = 0; n < 2; ++n) {
    EXPECT_EQ(requests[n].header("Content-Length"), std::to_string(cases[n].sent.size()));
    EXPECT_EQ(requests[n].body, cases[n].sent);
  }
}

// A post data size beyond the post data is refused: libcurl sent the bytes
// of memory past its end. One within it sends that many.
TEST_F(CurlTest, APostSizeBeyondThePostDataIsRefused) {
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "")); });
  protean t = token();
  EXPECT_EQ(setopt(t, u"CURLOPT_POSTFIELDS", str("abc")), 0);
  for (const char16_t* name : {u"CURLOPT_POSTFIELDSIZE", u"CURLOPT_POSTFIELDSIZE_LARGE"}) {
    setopt(t, name, i(300));
    expectFailure(-1, "The post data is shorter than the size given for it");
  }
  EXPECT_EQ(setopt(t, u"CURLOPT_POSTFIELDSIZE", i(2)), 0);
  auto run = get(server.url("/post"), t);
  EXPECT_FALSE(run->failed) << run->message;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "ab");
}

// Both lines of a list go out; an empty list takes back the lines set before.
TEST_F(CurlTest, HttpHeaderSendsEachLineAndAnEmptyListNone) {
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "")); });
  for (bool emptied : {false, true}) {
    protean t = token();
    EXPECT_EQ(setopt(t, u"CURLOPT_HTTPHEADER", h.staticarrayOf({str("X-One: 1"), bytes("X-Two: 2")})), 0);
    if (emptied) EXPECT_EQ(setopt(t, u"CURLOPT_HTTPHEADER", h.staticarrayOf({})), 0);
    auto run = get(server.url("/"), t);
    EXPECT_FALSE(run->failed) << run->message;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].hasLine("X-One: 1") && requests[0].hasLine("X-Two: 2")) << requests[0].head;
  EXPECT_EQ(requests[1].head.find("X-"), std::string::npos) << requests[1].head;
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(CurlTest, AClosedWriteTargetFailsAndKeepsTheOldOne) {
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "kept target")); });
  protean t = token();
  EXPECT_EQ(setopt(t, u"CURLOPT_WRITEDATA", fileDesc("out", O_WRONLY | O_CREAT | O_TRUNC)), 0);
  for (protean bad : {filedesc(), str("not a filedesc"), h.voidWord()}) {
    setopt(t, u"CURLOPT_WRITEDATA", bad);
    expectFailure(-1, "The filedesc for option CURLOPT_WRITEDATA must be open");
  }
  auto run = get(server.url("/"), t);
  EXPECT_FALSE(run->failed) << run->message;
  EXPECT_EQ(curlFileText(dir / "out"), "kept target");
  EXPECT_EQ(run->body(), "");
}

TEST_F(CurlTest, SetoptRefusesWhatItDoesNotHandle) {
  protean t = token();
  const struct {
    int64_t option;
    protean value;
    std::string message;
  } cases[] = {
      {20011, i(1), "Unsupported CURLoption type"},
      {option(u"CURLOPT_READDATA"), filedesc(),
       "The filedesc for option CURLOPT_READDATA must be open. This one wasn't"},
      {option(u"CURLOPT_READDATA"), str("text"), "CURLOPT_READDATA requires a filedesc or bytes object"},
  };
  for (const auto& c : cases) {
    setopt(t, c.option, c.value);
    expectFailure(-1, c.message);
  }
  unbound(u"curl_easy_getinfo", {t, i(0x200003)});
  expectFailure(-1, "Unsupported CURLINFO type");
}

// A NUL would cut a text short where libcurl reads it, and a line break in
// a header's text or in a list entry would start another header, command
// or request: each is refused, and the option keeps what it had.
TEST_F(CurlTest, TextsThatWouldCutOrSplitTheRequestAreRefused) {
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "")); });
  protean t = token();
  EXPECT_EQ(setopt(t, u"CURLOPT_URL", str(server.url("/kept"))), 0);
  EXPECT_EQ(setopt(t, u"CURLOPT_USERAGENT", str("kept agent")), 0);
  EXPECT_EQ(setopt(t, u"CURLOPT_HTTPHEADER", h.staticarrayOf({str("X-Kept: 1")})), 0);
  const std::string lineBreak = "The text for this option may not hold a line break";
  const std::string entry = "A list entry may not hold a line break or a NUL character";
  const struct {
    const char16_t* name;
    protean value;
    std::string message;
  } cases[] = {
      {u"CURLOPT_USERAGENT", str("agent\r\nX-Injected: 1"), lineBreak},
      {u"CURLOPT_REFERER", str("http://a/\nX-Injected: 2"), lineBreak},
      {u"CURLOPT_COOKIE", bytes("c=1\rX-Injected: 3"), lineBreak},
      {u"CURLOPT_CUSTOMREQUEST", str("GET /other HTTP/1.1\r\nX-Injected: 4\r\n\r\nGET"), lineBreak},
      {u"CURLOPT_RANGE", str("0-1\r\nX-Injected: 5"), lineBreak},
      {u"CURLOPT_ENCODING", str("gzip\r\nX-Injected: 6"), lineBreak},
      {u"CURLOPT_URL", bytes(server.url("/other") + std::string("\0/kept", 6)),
       "The text for this option may not hold a NUL character"},
      {u"CURLOPT_HTTPHEADER", h.staticarrayOf({str("X-A: 1"), str("X-B: 2\r\nX-Injected: 7")}), entry},
      {u"CURLOPT_HTTPHEADER", bytes(std::string("X-C: 3\0X-Injected: 8", 20)), entry},
      {u"CURLOPT_QUOTE", str("NOOP\r\nDELE x"), entry},
  };
  for (const auto& c : cases) {
    setopt(t, c.name, c.value);
    expectFailure(-1, c.message);
  }
  auto run = perform(t);
  EXPECT_FALSE(run->failed) << run->message;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path(), "/kept");
  EXPECT_TRUE(requests[0].hasLine("User-Agent: kept agent") && requests[0].hasLine("X-Kept: 1")) << requests[0].head;
  EXPECT_EQ(requests[0].head.find("X-Injected"), std::string::npos) << requests[0].head;
  EXPECT_EQ(requests[0].head.find("X-A"), std::string::npos) << requests[0].head;
}

TEST_F(CurlTest, ACleanedUpTokenIsClosed) {
  protean t = token();
  unbound(u"curl_easy_cleanup", {t});
  expectNoFailure();
  auto run = perform(t);
  EXPECT_TRUE(run->failed);
  EXPECT_EQ(run->code, -1);
  EXPECT_EQ(run->message, "The curl object has been closed");
  getinfo(t, u"CURLINFO_RESPONSE_CODE");
  expectFailure(-1, "The curltoken was not initialized");
  setopt(t, u"CURLOPT_URL", str("http://127.0.0.1/"));
  expectFailure(-1, "The curl object has been closed");
  unbound(u"curl_easy_duphandle", {t});
  expectFailure(-1, "Can not dupe an uninitialized curl handle");
}

// ---------------------------------------------------------------------------
// Transfers

// Headers come first, the body over several answers; a script thread that
// sleeps meanwhile ends before the transfer does.
TEST_F(CurlTest, ABodyInPiecesComesOverSeveralAnswers) {
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 9\r\n\r\n";
  StubHttpServer server([&](const HttpRequest&) {
    return HttpReply{{head, "one", "two", "six"}, std::chrono::milliseconds(300)};
  });
  protean t = token();
  setopt(t, u"CURLOPT_URL", str(server.url("/pieces")));
  auto run = std::make_unique<PerformRun>();
  run->token = t;
  loadCoreLibrary();
  startScriptThread(&curlPerformCall, run.get());
  ScriptCall sleeper;
  sleeper.unboundCall = true;
  sleeper.name = T(u"sleep");
  sleeper.build = [](vessa_thread**, protean&, std::vector<protean>& args) { args = {vessa_box_int(100)}; };
  ASSERT_TRUE(runScriptCall(sleeper));
  EXPECT_FALSE(sleeper.failed) << sleeper.message;
  EXPECT_FALSE(run->finished.load());
  ASSERT_TRUE(waitFor(run->finished, std::chrono::seconds(20)));
  EXPECT_FALSE(run->failed) << run->message;
  EXPECT_EQ(run->headers(), head);
  EXPECT_EQ(run->body(), "onetwosix");
  ASSERT_GE(run->answers.size(), 3u);
  EXPECT_TRUE(run->answers[0].headers && !run->answers[0].body);
  size_t withBody = 0;
  for (const auto& a : run->answers) withBody += a.body.has_value();
  EXPECT_GE(withBody, 2u);
}

// A token performed again after its transfer ended makes it again with the
// options it has then, as libcurl's own perform does: it answered at once
// that nothing ran, an empty answer for a URL never asked for.
TEST_F(CurlTest, ATokenPerformedAgainMakesItsTransferAgain) {
  StubHttpServer server([](const HttpRequest& r) { return curlWhole(httpResponse("200 OK", {}, r.path())); });
  protean t = token();
  for (const char* path : {"/first", "/second"}) {
    auto run = get(server.url(path), t);
    EXPECT_FALSE(run->failed) << run->message;
    EXPECT_EQ(run->body(), path);
  }
  auto again = perform(t);
  EXPECT_EQ(again->body(), "/second");
  EXPECT_EQ(server.requests().size(), 3u);
  auto unreachable = get("http://127.0.0.1:1/", t);
  EXPECT_TRUE(unreachable->failed);
  EXPECT_EQ(unreachable->code, CURLE_COULDNT_CONNECT) << unreachable->message;
}

TEST_F(CurlTest, ContentTypeIsEmptyWithoutOne) {
  StubHttpServer server([](const HttpRequest& r) {
    if (r.path() == "/typed") return curlWhole(httpResponse("200 OK", {"Content-Type: text/plain"}, "x"));
    return curlWhole(httpResponse("200 OK", {}, "x"));
  });
  const std::pair<std::string, std::string> cases[] = {{"/typed", "text/plain"}, {"/plain", ""}};
  for (const auto& [path, type] : cases) {
    protean t = token();
    get(server.url(path), t);
    protean got = getinfo(t, u"CURLINFO_CONTENT_TYPE");
    ASSERT_TRUE(isString(got)) << path;
    EXPECT_EQ(utf8(got), type);
  }
}

// Each info answers by its kind: a text, an integer, a decimal or a list.
TEST_F(CurlTest, GetinfoAnswersByKind) {
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "12345")); });
  protean t = token();
  get(server.url("/kinds"), t);
  EXPECT_EQ(utf8(getinfo(t, u"CURLINFO_EFFECTIVE_URL")), server.url("/kinds"));
  EXPECT_EQ(integer(getinfo(t, u"CURLINFO_RESPONSE_CODE")), 200);
  protean size = getinfo(t, u"CURLINFO_SIZE_DOWNLOAD");
  ASSERT_TRUE(vessa_is_decimal(size));
  EXPECT_EQ(vessa_unbox_decimal(size), 5.0);
  protean engines = getinfo(t, u"CURLINFO_SSL_ENGINES");
  expectNoFailure();
  ASSERT_TRUE(vessa_is_object(engines));
  EXPECT_EQ(object_type(engines)->name, staticarray_tag);
}

// An upload from bytes and one from a descriptor arrive whole, and a body
// written to a descriptor is the one served.
TEST_F(CurlTest, UploadsArriveWholeAndABodyGoesToItsDescriptor) {
  std::string served(200000, '\0');
  for (size_t n = 0; n < served.size(); ++n) served[n] = static_cast<char>(n * 7 % 251);
  StubHttpServer server([&](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, served)); });
  const std::string upload = served.substr(1000, 70000);
  dir.file("up", upload);
  const struct { protean source; } cases[] = {{bytes(upload)}, {fileDesc("up", O_RDONLY)}};
  for (const auto& c : cases) {
    protean t = token();
    setopt(t, u"CURLOPT_UPLOAD", i(1));
    setopt(t, u"CURLOPT_INFILESIZE_LARGE", i(static_cast<int64_t>(upload.size())));
    EXPECT_EQ(setopt(t, u"CURLOPT_READDATA", c.source), 0);
    EXPECT_EQ(setopt(t, u"CURLOPT_WRITEDATA", fileDesc("down", O_WRONLY | O_CREAT | O_TRUNC)), 0);
    auto run = get(server.url("/up"), t);
    EXPECT_FALSE(run->failed) << run->message;
    EXPECT_TRUE(curlFileText(dir / "down") == served);
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const HttpRequest& r : requests) EXPECT_TRUE(r.body == upload) << r.body.size();
}

// An upload from a pipe that has nothing yet waits for it between steps
// without holding the worker: a transfer whose pipe stays empty ends at its
// time limit, and one whose bytes come later sends them whole.
TEST_F(CurlTest, AnUploadFromAnEmptyPipeWaitsBetweenSteps) {
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "")); });
  const std::string upload = "written later";
  for (bool written : {false, true}) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    protean t = token();
    setopt(t, u"CURLOPT_URL", str(server.url("/up")));
    setopt(t, u"CURLOPT_UPLOAD", i(1));
    setopt(t, u"CURLOPT_INFILESIZE", i(static_cast<int64_t>(upload.size())));
    setopt(t, u"CURLOPT_TIMEOUT", i(written ? 20 : 1));
    setopt(t, u"CURLOPT_READDATA", filedescOn(ends[0]));
    auto run = start(t);
    if (written) {
      EXPECT_FALSE(waitFor(run->finished, std::chrono::milliseconds(100)));
      EXPECT_EQ(::write(ends[1], upload.data(), upload.size()), static_cast<ssize_t>(upload.size()));
    }
    EXPECT_TRUE(waitFor(run->finished, std::chrono::seconds(20)));
    ::close(ends[1]);
    EXPECT_EQ(run->failed, !written) << run->message;
    if (!written) {
      EXPECT_EQ(run->code, CURLE_OPERATION_TIMEDOUT);
    }
  }
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().body, upload);
}

// A body written to a pipe or socket goes out as its reader takes it,
// between steps, without holding the worker: a transfer whose reader never
// reads ends at its time limit (no earlier, and within two seconds of it),
// and one whose reader reads slowly gets every byte, once and in order.
TEST_F(CurlTest, ABodyToAPipeGoesOutAsItsReaderTakesIt) {
  std::string served(1 << 20, '\0');
  for (size_t n = 0; n < served.size(); ++n) served[n] = static_cast<char>(n * 13 % 241);
  StubHttpServer server([&](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, served)); });
  const struct { bool socket, reads; } cases[] = {{false, false}, {false, true}, {true, true}};
  for (const auto [socket, reads] : cases) {
    int ends[2];
    ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : pipe2(ends, O_CLOEXEC), 0);
    // libcurl may count the time limit from the handle's joining its multi
    // handle, which the token's making does: the bound is taken before.
    const auto began = std::chrono::steady_clock::now();
    protean t = token();
    setopt(t, u"CURLOPT_URL", str(server.url("/down")));
    setopt(t, u"CURLOPT_TIMEOUT", i(reads ? 20 : 1));
    EXPECT_EQ(setopt(t, u"CURLOPT_WRITEDATA", filedescOn(ends[1])), 0);
    auto run = start(t);
    std::string got;
    for (int r = 1; reads && got.size() < served.size(); ++r) {
      pollfd ready{ends[0], POLLIN, 0};
      if (poll(&ready, 1, 20000) <= 0) break;
      char piece[1000];
      ssize_t n = ::read(ends[0], piece, sizeof piece);
      if (n <= 0) break;
      got.append(piece, static_cast<size_t>(n));
      if (r % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool finished = waitFor(run->finished, std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - began;
    // A worker still held in its write lets go once nobody can read.
    ::close(ends[0]);
    ASSERT_TRUE(finished || waitFor(run->finished, std::chrono::seconds(20)));
    EXPECT_TRUE(finished);
    if (reads) {
      EXPECT_FALSE(run->failed) << run->message;
      EXPECT_TRUE(got == served) << got.size() << (socket ? " through a socket" : " through a pipe");
    } else {
      EXPECT_TRUE(run->failed);
      EXPECT_EQ(run->code, CURLE_OPERATION_TIMEDOUT) << run->message;
      // libcurl keeps its clock in whole milliseconds and may end the
      // transfer a fraction of one before a second measured here.
      EXPECT_GE(took, std::chrono::milliseconds(990));
      EXPECT_LE(took, std::chrono::seconds(3));
    }
  }
}

// Each transfer reads new upload bytes from their start.
TEST_F(CurlTest, TwoUploadsWithOneTokenEachArriveWhole) {
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "")); });
  protean t = token();
  const std::string uploads[] = {"the first upload", "a second"};
  for (const std::string& upload : uploads) {
    unbound(u"curl_easy_reset", {t});
    setopt(t, u"CURLOPT_UPLOAD", i(1));
    setopt(t, u"CURLOPT_INFILESIZE", i(static_cast<int64_t>(upload.size())));
    setopt(t, u"CURLOPT_READDATA", bytes(upload));
    auto run = get(server.url("/up"), t);
    EXPECT_FALSE(run->failed) << run->message;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t n = 0; n < 2; ++n) EXPECT_EQ(requests[n].body, uploads[n]);
}

// The post data and header lines set on the original go out from a
// duplicate and from a copy after the original is cleaned up.
TEST_F(CurlTest, ADuplicateOutlivesItsOriginal) {
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "")); });
  const std::function<protean(protean)> makers[] = {
      [&](protean t) { return h.keep(unbound(u"curl_easy_duphandle", {t})); },
      [&](protean t) { return h.keep(prim_ascopy(h.slot(), t)); }};
  for (const auto& make : makers) {
    protean t = token();
    setopt(t, u"CURLOPT_URL", str(server.url("/dup")));
    setopt(t, u"CURLOPT_POSTFIELDS", str("posted=" + std::string(40, 'p')));
    setopt(t, u"CURLOPT_HTTPHEADER", h.staticarrayOf({str("X-Kept: " + std::string(40, 'k'))}));
    protean copy = make(t);
    unbound(u"curl_easy_cleanup", {t});
    // What the original freed is taken again and overwritten.
    std::vector<std::string> scribble(64, std::string(47, 'z'));
    auto run = perform(copy);
    EXPECT_FALSE(run->failed) << run->message;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const HttpRequest& r : requests) {
    EXPECT_EQ(r.body, "posted=" + std::string(40, 'p'));
    EXPECT_TRUE(r.hasLine("X-Kept: " + std::string(40, 'k'))) << r.head;
  }
}

TEST_F(CurlTest, VersionInfoHasElevenPairsEndingInProtocols) {
  protean info = unbound(u"curl_version_info");
  const auto* a = as_object<staticarray>(info);
  ASSERT_EQ(a->end - a->begin, 11);
  const char* names[] = {"age",          "version_num", "ssl_version_num", "ares_num", "version", "host", "ssl_version",
                         "libz_version", "ares",        "libidn",          "protocols"};
  for (int n = 0; n < 11; ++n) EXPECT_EQ(utf8(as_object<pair>(a->begin[n])->first), names[n]);
  protean protocols = as_object<pair>(a->begin[10])->second;
  const std::string listed = describeValue(protocols);
  EXPECT_EQ(object_type(protocols)->name, staticarray_tag);
  EXPECT_NE(listed.find(", https,"), std::string::npos) << listed;
  EXPECT_EQ(utf8(as_object<pair>(a->begin[4])->second), curl_version_info(CURLVERSION_THIRD)->version);
}

// Peer verification stays on: the throw-away certificate is trusted only
// when given as CAINFO.
TEST_F(CurlTest, HttpsVerifiesThePeerAgainstCaInfo) {
  const std::string certs = testCertificates();
  ASSERT_FALSE(certs.empty());
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "secret")); },
                        certs + "/selfsigned.pem", certs + "/selfsigned.key");
  protean trusting = token();
  setopt(trusting, u"CURLOPT_CAINFO", str(certs + "/selfsigned.pem"));
  auto run = get(server.url("/", "localhost"), trusting);
  EXPECT_FALSE(run->failed) << run->message;
  EXPECT_EQ(run->body(), "secret");
  auto refused = get(server.url("/", "localhost"));
  EXPECT_TRUE(refused->failed);
  EXPECT_EQ(refused->code, option(u"CURLE_SSL_CACERT"));
  EXPECT_EQ(refused->message, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
}

// A client key under a passphrase loads only with that passphrase; without
// one, also after it was set back to void, the transfer fails and OpenSSL
// reads none from the program's standard input.
TEST_F(CurlTest, AnEncryptedClientKeyNeedsItsPassphraseAndLeavesStandardInputAlone) {
  const std::string certs = testCertificates();
  ASSERT_FALSE(certs.empty());
  StubHttpServer server([](const HttpRequest&) { return curlWhole(httpResponse("200 OK", {}, "secret")); },
                        certs + "/selfsigned.pem", certs + "/selfsigned.key");
  auto client = [&](protean passphrase) {
    protean t = token();
    setopt(t, u"CURLOPT_CAINFO", str(certs + "/selfsigned.pem"));
    setopt(t, u"CURLOPT_SSLCERT", str(certs + "/selfsigned.pem"));
    setopt(t, u"CURLOPT_SSLKEY", str(certs + "/encrypted.key"));
    if (passphrase) setopt(t, u"CURLOPT_SSLKEYPASSWD", passphrase);
    return t;
  };
  InputHolding input("secret\n");
  auto run = get(server.url("/", "localhost"), client(str("secret")));
  EXPECT_FALSE(run->failed) << run->message;
  for (protean passphrase : {protean{0}, object_word(global_void_proto)}) {
    protean t = client(passphrase ? str("wrong") : 0);
    if (passphrase) setopt(t, u"CURLOPT_SSLKEYPASSWD", passphrase);
    auto refused = get(server.url("/", "localhost"), t);
    EXPECT_TRUE(refused->failed);
    EXPECT_EQ(refused->code, option(u"CURLE_SSL_CERTPROBLEM")) << refused->message;
  }
  EXPECT_EQ(input.left(), "secret\n");
}

// ---------------------------------------------------------------------------
// Reliability

// A connection closed mid-body and a megabyte of header lines end in
// libcurl's failure, the same for a body collected and one written out.
TEST_F(CurlTest, BrokenRepliesFailWithLibcurlsCode) {
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  while (manyHeaders.size() < (1 << 20)) manyHeaders += "X-Fill: " + std::string(1000, 'f') + "\r\n";
  StubHttpServer server([&](const HttpRequest& r) {
    if (r.path() == "/cut") return curlWhole("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npart of it");
    return curlWhole(manyHeaders + "\r\n");
  });
  const struct {
    const char* path;
    CURLcode code;
  } cases[] = {{"/cut", CURLE_PARTIAL_FILE}, {"/headers", CURLE_RECV_ERROR}};
  for (const auto& c : cases)
    for (bool toFile : {false, true}) {
      protean t = token();
      if (toFile) setopt(t, u"CURLOPT_WRITEDATA", fileDesc("out", O_WRONLY | O_CREAT | O_TRUNC));
      auto run = get(server.url(c.path), t);
      EXPECT_TRUE(run->failed) << c.path;
      EXPECT_EQ(run->code, c.code) << c.path << " " << run->message;
      EXPECT_EQ(run->message, curl_easy_strerror(c.code));
    }
}

TEST_F(CurlTest, CollectedTokensLeaveNoDescriptors) {
  const int before = openDescriptors();
  for (int round = 0; round < 10; ++round) {
    for (int n = 0; n < 100; ++n) unbound(u"curl_easy_init");
    h.root()->returned = h.voidWord();
    h.thread()->pool.collect();
  }
  EXPECT_TRUE(descriptorsReturnTo(before)) << openDescriptors() << " open, " << before << " before";
}

}  // namespace
