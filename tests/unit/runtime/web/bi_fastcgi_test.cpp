// The FastCGI reader over a socketpair: the pairs of each record kind, the
// growth of the answer, padding, the raw body in chunks, the end of the
// body, failures, the time-out, and a stream that trickles in.
#include <sys/socket.h>

#include <thread>

#include "tests/unit/runtime/web/web_test_support.h"

namespace {

class FastCGITest : public IoNativesTest {
 protected:
  int peer = -1;  // the web server's end
  FcgiRun run;

  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    run.fd = ends[0];
    peer = ends[1];
  }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
    IoNativesTest::TearDown();
  }

  void send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::write(peer, bytes.data() + at, bytes.size() - at);
      ASSERT_GT(n, 0);
      at += static_cast<size_t>(n);
    }
  }
  void closePeer() {
    ::close(peer);
    peer = -1;
  }

  // Starts the reader for that many invocations.
  void start(int invocations) {
    run.invocations = invocations;
    loadCoreLibrary();
    startScriptThread(&fcgiStart, &run);
  }
  bool finished(std::chrono::milliseconds limit = std::chrono::seconds(15)) { return waitFor(run.finished, limit); }

  // Sends the bytes, then reads them in that many invocations.
  void readAll(const std::string& bytes, int invocations) {
    std::thread writer([&] { send(bytes); });
    start(invocations);
    writer.join();
    ASSERT_TRUE(finished());
    ASSERT_FALSE(run.failed) << run.code << " " << run.message;
  }
};

TEST_F(FastCGITest, BeginRequestGivesRoleFlagsAndTheRequestId) {
  // Both bytes of the id count.
  readAll(fcgiBeginRequest(1, 1, 0x0102), 1);
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(run.answers[0].pairs, (std::vector<FcgiPair>{integerPair("V_FCGI_ROLE", 1), integerPair("V_FCGI_FLAGS", 1),
                                                         integerPair("V_FCGI_REQUEST_ID", 258)}));
}

TEST_F(FastCGITest, ParamsComeInOrderAndTheEmptyRecordEndsThem) {
  const std::string longName(200, 'N');
  readAll(fcgiRecord(fcgi_params, fcgiParam("SHORT", "1") + fcgiParam("", "skipped") + fcgiParam(longName, "long") +
                                      fcgiParam("AFTER", "2")) +
              fcgiRecord(fcgi_params, ""),
          2);
  ASSERT_EQ(run.answers.size(), 2u);
  EXPECT_EQ(run.answers[0].pairs,
            (std::vector<FcgiPair>{textPair("SHORT", "1"), textPair(longName, "long"), textPair("AFTER", "2")}));
  EXPECT_FALSE(run.answers[1].isVoid);
  EXPECT_TRUE(run.answers[1].pairs.empty());
}

TEST_F(FastCGITest, SixtyPairsAllComeAsTheAnswerGrows) {
  std::string content;
  std::vector<FcgiPair> expected;
  for (int i = 0; i < 60; ++i) {
    content += fcgiParam("P" + std::to_string(i), std::to_string(i));
    expected.push_back(textPair("P" + std::to_string(i), std::to_string(i)));
  }
  readAll(fcgiRecord(fcgi_params, content), 1);
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(run.answers[0].pairs, expected);
  EXPECT_EQ(run.answers[0].capacity, 70u);
}

// The whole-request reader keeps the pairs it made before its answer grew,
// as a request with many headers brings them.
TEST_F(FastCGITest, WholeRequestKeepsSixtyPairsAsTheAnswerGrows) {
  run.maker = u"fastcgi_initiate_whole_request";
  std::string params;
  std::vector<FcgiPair> expected = {integerPair("V_FCGI_ROLE", 1), integerPair("V_FCGI_FLAGS", 1),
                                    integerPair("V_FCGI_REQUEST_ID", 1)};
  for (int i = 0; i < 60; ++i) {
    params += fcgiParam("P" + std::to_string(i), std::to_string(i));
    expected.push_back(textPair("P" + std::to_string(i), std::to_string(i)));
  }
  expected.push_back(textPair("V_FCGI_STDIN", ""));
  readAll(fcgiBeginRequest(1, 1) + fcgiRecord(fcgi_params, params) + fcgiRecord(fcgi_params, "") +
              fcgiRecord(fcgi_stdin, ""),
          1);
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(run.answers[0].pairs, expected);
}

// The whole-request reader gathers a request of many full PARAMS records,
// half a million pairs, in time that grows with its pairs: its answer grew
// by 20 slots at a time, copying every pair made so far at each step, and
// such a request kept the connection's thread for minutes.
TEST_F(FastCGITest, WholeRequestOfHalfAMillionPairsIsGatheredWhole) {
  run.maker = u"fastcgi_initiate_whole_request";
  std::string record;
  while (record.size() + 3 <= 65535) record += fcgiParam("a", "");
  const size_t perRecord = record.size() / 3;
  std::string request = fcgiBeginRequest(1, 1);
  constexpr int kRecords = 24;
  for (int i = 0; i < kRecords; ++i) request += fcgiRecord(fcgi_params, record);
  request += fcgiRecord(fcgi_params, "") + fcgiRecord(fcgi_stdin, "");
  // The writer waits on the reader, so the bound counts from the first byte;
  // past it the writer is let go.
  std::thread writer([&] {
    for (size_t at = 0; at < request.size();) {
      const ssize_t n = ::send(peer, request.data() + at, request.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  });
  start(1);
  const bool done = finished();
  if (!done) ::shutdown(peer, SHUT_RDWR);
  writer.join();
  ASSERT_TRUE(done);
  ASSERT_FALSE(run.failed) << run.code << " " << run.message;
  ASSERT_EQ(run.answers.size(), 1u);
  const std::vector<FcgiPair>& pairs = run.answers[0].pairs;
  ASSERT_EQ(pairs.size(), 3 + kRecords * perRecord + 1);
  EXPECT_EQ(pairs[3], textPair("a", ""));
  EXPECT_EQ(pairs.back(), textPair("V_FCGI_STDIN", ""));
}

// The whole-request reader names its pairs by strings of the names' bytes
// decoded as bytes->asString decodes them, of every length: within a
// string's own room, beside it, past that, and not ASCII within or past
// it; a name equal to V_FCGI_STDIN as strings are equal, whatever its case,
// adds to the body.
TEST_F(FastCGITest, WholeRequestNamesItsPairsByTheirDecodedText) {
  run.maker = u"fastcgi_initiate_whole_request";
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Q", "Q"},
      {"SCRIPT_FILENAME", "SCRIPT_FILENAME"},
      {std::string(256, 'B'), std::string(256, 'B')},
      {std::string(300, 'L'), std::string(300, 'L')},
      {"caf\xC3\xA9_NAME", "caf\xC3\xA9_NAME"},
      {"\xEF\xBB\xBFMARKED", "MARKED"},
      {std::string(300, 'L') + "\xC3\xA9", std::string(300, 'L') + "\xC3\xA9"},
      {"\xEF\xBB\xBF" + std::string(300, 'M'), std::string(300, 'M')},
  };
  std::string params;
  std::vector<FcgiPair> expected = {integerPair("V_FCGI_ROLE", 1), integerPair("V_FCGI_FLAGS", 1),
                                    integerPair("V_FCGI_REQUEST_ID", 1)};
  for (size_t i = 0; i < names.size(); ++i) {
    params += fcgiParam(names[i].first, "v" + std::to_string(i));
    expected.push_back(textPair(names[i].second, "v" + std::to_string(i)));
  }
  params += fcgiParam("v_fcgi_Stdin", "early ");
  expected.push_back(textPair("V_FCGI_STDIN", "early body"));
  readAll(fcgiBeginRequest(1, 1) + fcgiRecord(fcgi_params, params) + fcgiRecord(fcgi_params, "") +
              fcgiRecord(fcgi_stdin, "body") + fcgiRecord(fcgi_stdin, ""),
          1);
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(run.answers[0].pairs, expected);
}

TEST_F(FastCGITest, PaddingIsConsumedBeforeTheNextHeader) {
  readAll(fcgiRecord(fcgi_params, fcgiParam("A", "1"), 7) + fcgiBeginRequest(1, 0), 2);
  ASSERT_EQ(run.answers.size(), 2u);
  EXPECT_EQ(run.answers[0].pairs, (std::vector<FcgiPair>{textPair("A", "1")}));
  EXPECT_EQ(run.answers[1].pairs, (std::vector<FcgiPair>{integerPair("V_FCGI_ROLE", 1), integerPair("V_FCGI_FLAGS", 0),
                                                         integerPair("V_FCGI_REQUEST_ID", 1)}));
}

TEST_F(FastCGITest, EachStdinRecordIsAPairAndTheEmptyOneEndsTheBody) {
  readAll(fcgiRecord(fcgi_stdin, "first") + fcgiRecord(fcgi_stdin, "second") + fcgiRecord(fcgi_stdin, ""), 5);
  ASSERT_EQ(run.answers.size(), 5u);
  EXPECT_EQ(run.answers[0].pairs, (std::vector<FcgiPair>{textPair("V_FCGI_STDIN", "first")}));
  EXPECT_EQ(run.answers[1].pairs, (std::vector<FcgiPair>{textPair("V_FCGI_STDIN", "second")}));
  for (size_t i = 2; i < 5; ++i) EXPECT_TRUE(run.answers[i].isVoid) << "invocation " << i;
}

TEST_F(FastCGITest, EmptyDataRecordStillGivesItsPair) {
  readAll(fcgiRecord(fcgi_data, "") + fcgiRecord(fcgi_stdin, ""), 2);
  ASSERT_EQ(run.answers.size(), 2u);
  EXPECT_EQ(run.answers[0].pairs, (std::vector<FcgiPair>{textPair("V_FCGI_DATA", "")}));
  EXPECT_TRUE(run.answers[1].isVoid);
}

TEST_F(FastCGITest, RawBodyComesInBoundedChunksThenTheNextRecord) {
  constexpr uint32_t kAnnounced = 393216;
  std::string raw(kAnnounced, 'r');
  for (size_t i = 0; i < raw.size(); i += 4096) raw[i] = static_cast<char>('a' + i / 4096 % 26);
  run.stopAtVoid = true;
  readAll(fcgiRawAnnouncement(kAnnounced) + raw + fcgiBeginRequest(1, 1) + fcgiRecord(fcgi_stdin, ""), 1000);
  ASSERT_GE(run.answers.size(), 4u);
  std::string joined;
  for (size_t i = 0; i + 2 < run.answers.size(); ++i) {
    ASSERT_EQ(run.answers[i].pairs.size(), 1u);
    EXPECT_EQ(run.answers[i].pairs[0].name, "V_FCGI_STDIN");
    EXPECT_LE(run.answers[i].pairs[0].bytes.size(), kFastCGIRawChunk);
    joined += run.answers[i].pairs[0].bytes;
  }
  EXPECT_TRUE(joined == raw);
  EXPECT_EQ(run.answers[run.answers.size() - 2].pairs,
            (std::vector<FcgiPair>{integerPair("V_FCGI_ROLE", 1), integerPair("V_FCGI_FLAGS", 1),
                                   integerPair("V_FCGI_REQUEST_ID", 1)}));
  EXPECT_TRUE(run.answers.back().isVoid);
}

TEST_F(FastCGITest, ShortRawAnnouncementGivesAnEmptyAnswer) {
  readAll(fcgiRecord(fcgi_x_stdin, "abc") + fcgiBeginRequest(1, 1), 2);
  ASSERT_EQ(run.answers.size(), 2u);
  EXPECT_FALSE(run.answers[0].isVoid);
  EXPECT_TRUE(run.answers[0].pairs.empty());
  EXPECT_EQ(run.answers[1].pairs.size(), 3u);
}

TEST_F(FastCGITest, LengthsThatRunPastTheContentEndTheWalk) {
  // A short BEGIN_REQUEST names no role, only the id of its header; a pair
  // whose value runs past the content ends the walk after the pairs before it.
  std::string truncated = fcgiParam("A", "1") + fcgiLength(1) + fcgiLength(0x7fffffff) + "B";
  readAll(fcgiRecord(fcgi_begin_request, "\x01\x00", 0, 7) + fcgiRecord(fcgi_params, truncated), 2);
  ASSERT_EQ(run.answers.size(), 2u);
  EXPECT_EQ(run.answers[0].pairs, (std::vector<FcgiPair>{integerPair("V_FCGI_REQUEST_ID", 7)}));
  EXPECT_EQ(run.answers[1].pairs, (std::vector<FcgiPair>{textPair("A", "1")}));
}

TEST_F(FastCGITest, UnknownRecordTypeFails) {
  std::thread writer([&] { send(fcgiRecord(2, "")); });
  start(1);
  writer.join();
  ASSERT_TRUE(finished());
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.message, "Unknown FastCGI record type 2");
}

// A request's PARAMS content may fill kFastCGIParamsLimit and no more: the
// record that would pass it fails the read before its content is taken.
class FastCGIParamsLimitTest : public FastCGITest {
 protected:
  // Reads a whole request of PARAMS content at the limit, then of those
  // more bytes in a record of their own.
  void readParams(size_t past) {
    const std::string full = fcgiRecord(fcgi_params, fcgiParam("a", std::string(65535 - 6, 'v')));
    std::string stream = fcgiBeginRequest(1, 1) + fcgiRecord(fcgi_params, fcgiParam("b", std::string(29, 'w')));
    for (uint32_t i = 0; i < kFastCGIParamsLimit / 65535; ++i) stream += full;
    if (past > 0) stream += fcgiRecord(fcgi_params, std::string(past, '\0'));
    stream += fcgiRecord(fcgi_params, "") + fcgiRecord(fcgi_stdin, "");
    run.maker = u"fastcgi_initiate_whole_request";
    std::thread writer([&] {
      for (size_t at = 0; at < stream.size();) {
        const ssize_t n = ::send(peer, stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
    });
    start(1);
    const bool done = finished();
    ::shutdown(peer, SHUT_RDWR);
    writer.join();
    ASSERT_TRUE(done);
  }
};

TEST_F(FastCGIParamsLimitTest, ParametersFillingTheirLimitAreRead) {
  readParams(0);
  ASSERT_FALSE(run.failed) << run.code << " " << run.message;
  ASSERT_EQ(run.answers.size(), 1u);
  EXPECT_EQ(run.answers[0].pairs.size(), 3 + 1 + kFastCGIParamsLimit / 65535 + 1);
}

TEST_F(FastCGIParamsLimitTest, ParametersPastTheirLimitFailTheRead) {
  readParams(1);
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.message, "FastCGI parameters past their limit of " + std::to_string(kFastCGIParamsLimit) + " bytes");
}

TEST_F(FastCGITest, PeerClosingInsideAHeaderFails) {
  send(fcgiBeginRequest(1, 1).substr(0, 3));
  closePeer();
  start(1);
  ASSERT_TRUE(finished());
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.message, "Connection dropped while reading FastCGI data");
}

TEST_F(FastCGITest, SilenceTimesOutAfterTenSecondsWhileOtherThreadsRun) {
  start(1);
  // Another script thread runs to its end while the reader waits.
  Probe other;
  startScriptThread(&justFinish, &other);
  ASSERT_TRUE(waitFor(other.finished, std::chrono::seconds(5)));
  EXPECT_FALSE(run.finished.load());
  ASSERT_TRUE(finished(std::chrono::seconds(14)));
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.code, -1712);
  EXPECT_EQ(run.message, "Timeout while reading FastCGI data");
  expectWaited(run, 10.0);
}

TEST_F(FastCGITest, AStreamWrittenAByteAtATimeGivesTheSamePairs) {
  const std::string stream = fcgiBeginRequest(1, 1) +
                             fcgiRecord(fcgi_params, fcgiParam("A", "1") + fcgiParam("B", "22"), 3) +
                             fcgiRecord(fcgi_params, "") + fcgiRecord(fcgi_stdin, "body") + fcgiRecord(fcgi_stdin, "");
  std::thread writer([&] {
    for (char c : stream) {
      send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  run.stopAtVoid = true;
  start(10);
  writer.join();
  ASSERT_TRUE(finished());
  ASSERT_FALSE(run.failed) << run.message;
  ASSERT_EQ(run.answers.size(), 5u);
  EXPECT_EQ(run.answers[0].pairs, (std::vector<FcgiPair>{integerPair("V_FCGI_ROLE", 1), integerPair("V_FCGI_FLAGS", 1),
                                                         integerPair("V_FCGI_REQUEST_ID", 1)}));
  EXPECT_EQ(run.answers[1].pairs, (std::vector<FcgiPair>{textPair("A", "1"), textPair("B", "22")}));
  EXPECT_TRUE(run.answers[2].pairs.empty());
  EXPECT_EQ(run.answers[3].pairs, (std::vector<FcgiPair>{textPair("V_FCGI_STDIN", "body")}));
  EXPECT_TRUE(run.answers[4].isVoid);
}

}  // namespace
