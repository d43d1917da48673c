// Asynchronous DNS against a stub name server on loopback: addresses and
// names in the resolver's order, its failures and time-out, the address
// texts refused before anything is sent, and many parked lookups on one
// worker beside a ticker.
#include "runtime/io/bi_evdns.h"

#include <event2/dns.h>

#include <cstdio>

#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/io/dns_stub_server.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

using namespace std::chrono_literals;

// Every test resolves against a stub of its own, made the resolver's only
// name server before the test's first query.
class DnsTest : public IoNativesTest {
 protected:
  explicit DnsTest(std::chrono::milliseconds delay = 0ms) : server(delay) {
    // The base class's dir and the server member both exist before this body runs, so the file can
    // be written from the stub's own configuration, and the resolver is pointed at it before any
    // test body makes a query.
    evdns_use_resolv_conf(dir.file("resolv.conf", server.resolvConf()));
  }
  StubNameServer server;

  // One lookup on a script thread of its own, with flag 1 (no search).
  static void startResolve(ScriptCall& c, const char16_t* native, const std::string& text) {
    // Fills the call in and starts nothing: resolve hands it to runScriptCall, while the
    // many-lookups test starts each one itself.
    c.name = T(native);
    c.unboundCall = true;
    // text is captured by value because the many-lookups test passes a string that dies at the end
    // of each loop pass, and build runs later, on the script thread whose slot it needs to make
    // the argument.
    c.build = [text](vessa_thread** slot, protean&, std::vector<protean>& args) {
      args = {threadString(slot, text), vessa_box_int(DNS_QUERY_NO_SEARCH)};
    };
  }
  static ScriptCall& resolve(ScriptCall& c, const char16_t* native, const std::string& text) {
    // Waits for the lookup to end, so the caller can read the shape, code and message at once.
    startResolve(c, native, text);
    EXPECT_TRUE(runScriptCall(c));
    return c;
  }
};

TEST_F(DnsTest, TwoAddressRecordsAnswerInTheResolversOrder) {
  server.addA("two.test", "127.0.0.7");
  server.addA("two.test", "127.0.0.8");
  ScriptCall c;
  resolve(c, u"evdns_resolve_ipv4", "two.test");
  EXPECT_FALSE(c.failed) << c.code << " " << c.message;
  // The leading 0 is DNS_ERR_NONE and the second number is libevent's record type: 1 for A, 2 for
  // PTR and 3 for AAAA, as the next two tests expect.
  EXPECT_EQ(c.shape, "[0, 1, 300, [127.0.0.7, 127.0.0.8]]");
}

TEST_F(DnsTest, IPv6AddressesAnswerTheirStandardText) {
  server.addAAAA("six.test", "::1");
  // Given in its long form and expected back as 2001:db8::5: the answer's text is formed from the
  // address, not handed back as it was written here.
  server.addAAAA("six.test", "2001:db8:0:0:0:0:0:5");
  ScriptCall c;
  resolve(c, u"evdns_resolve_ipv6", "six.test");
  EXPECT_EQ(c.shape, "[0, 3, 300, [::1, 2001:db8::5]]") << c.message;
}

TEST_F(DnsTest, PointerRecordsAnswerTheName) {
  server.addPtr("9.0.0.127.in-addr.arpa", "nine.test");
  server.addPtr("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa", "one.six.test");
  ScriptCall v4;
  resolve(v4, u"evdns_resolve_reverse", "127.0.0.9");
  EXPECT_EQ(v4.shape, "[0, 2, 300, [nine.test]]") << v4.message;
  ScriptCall v6;
  resolve(v6, u"evdns_resolve_reverse_ipv6", "::1");
  EXPECT_EQ(v6.shape, "[0, 2, 300, [one.six.test]]") << v6.message;
}

TEST_F(DnsTest, NameThatDoesNotExistFailsWithTheResolversCode) {
  ScriptCall c;
  resolve(c, u"evdns_resolve_ipv4", "missing.test");
  EXPECT_TRUE(c.failed);
  EXPECT_EQ(c.code, DNS_ERR_NOTEXIST);
  EXPECT_EQ(c.message, evdns_err_to_string(DNS_ERR_NOTEXIST));
}

TEST_F(DnsTest, UnansweredQueryTimesOut) {
  // With the stub silent, the resolver's own time-out is what ends the lookup; the call itself is
  // given no limit.
  server.ignore("silent.test");
  ScriptCall c;
  resolve(c, u"evdns_resolve_ipv4", "silent.test");
  EXPECT_TRUE(c.failed);
  EXPECT_EQ(c.code, DNS_ERR_TIMEOUT);
  EXPECT_EQ(c.message, evdns_err_to_string(DNS_ERR_TIMEOUT));
  expectWaited(c, 1.0);
}

TEST_F(DnsTest, AddressTextsOfTheWrongFamilyFailBeforeAnyQuery) {
  unbound(u"evdns_resolve_reverse", {str("::1"), i(0)});
  // Valid as an address, but of the other family. These refusals carry code 0, unlike the
  // resolver's failures above, whose codes are its DNS_ERR values.
  expectFailure(0, "Unable to parse IPv4 address");
  unbound(u"evdns_resolve_reverse", {str("not an address"), i(0)});
  expectFailure(0, "Unable to parse IPv4 address");
  unbound(u"evdns_resolve_reverse_ipv6", {str("x"), i(0)});
  expectFailure(0, "Unable to parse IPv6 address");
  EXPECT_EQ(server.queries(), 0);
}

// ---- many lookups on one worker

constexpr int kLookups = 500;

class SlowDnsTest : public DnsTest {
 protected:
  // A worker that sat through each 200 ms in turn would need 100 s for 500 lookups, and the ticker
  // would be held up with it.
  SlowDnsTest() : DnsTest(200ms) {}
};

// Never reset, so the ticker's count holds for one run in a process; the child process starts it
// from 0.
std::atomic<int> gDnsTicks{0};

void* dnsTick(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  // fetch_add gives the count before the addition, so the fifteenth run finishes the probe and the
  // fourteen before it each arm another wait.
  if (gDnsTicks.fetch_add(1) + 1 == 15) return finishProbe(slot, p);
  return t_issueTimeout(slot, 100, &dnsTick);
}

TEST_F(SlowDnsTest, ManyParkedLookupsOnOneWorkerBesideATicker) {
  if (!inChildTest()) GTEST_SKIP() << "run by DnsTest.ManyLookupsEachGetTheirAnswerOnceOnOneWorker";
  // Static, so a lookup still running when its wait gives up has a valid record to write to after
  // the body returns.
  static ScriptCall lookups[kLookups];
  for (int n = 0; n < kLookups; ++n) {
    std::string name = "host" + std::to_string(n) + ".test";
    // A different address for each name, so an answer that reached another lookup counts as wrong:
    // n = 300 gives 127.1.1.44.
    server.addA(name, "127.1." + std::to_string(n / 256) + "." + std::to_string(n % 256));
    startResolve(lookups[n], u"evdns_resolve_ipv4", name);
  }
  loadCoreLibrary();
  Probe ticker;
  startScriptThread(&dnsTick, &ticker);
  for (ScriptCall& c : lookups) startScriptThread(&scriptCallStart, &c);
  bool ticked = waitFor(ticker.finished, 10s);
  int answered = 0, wrong = 0, resumedTwice = 0;
  for (int n = 0; n < kLookups; ++n) {
    // A lookup that did not finish is left out of answered, and its shape is not read, as its
    // thread may still write it.
    if (!waitFor(lookups[n].finished, 20s)) continue;
    ++answered;
    std::string expected = "[0, 1, 300, [127.1." + std::to_string(n / 256) + "." + std::to_string(n % 256) + "]]";
    if (lookups[n].shape != expected) ++wrong;
  }
  // Leaves time for a second resumption to arrive before the counters are read.
  std::this_thread::sleep_for(300ms);
  for (ScriptCall& c : lookups) resumedTwice += c.resumed.load() > 1;
  // The parent test finds its results in this line, so the wording here and the text it searches
  // for must change together.
  std::printf("[[workers=%d answered=%d wrong=%d twice=%d ticked=%d seconds=%.2f]]\n", vessa9_workers_count, answered,
              wrong, resumedTwice, ticked ? 1 : 0, secondsBetween(ticker.started, ticker.ended));
  std::fflush(stdout);
}

TEST_F(DnsTest, ManyLookupsEachGetTheirAnswerOnceOnOneWorker) {
  std::string out =
      runChildTest("SlowDnsTest.ManyParkedLookupsOnOneWorkerBesideATicker", {{"VESSA9_THREAD_WORKERS_COUNT", "1"}});
  std::string expected = "[[workers=1 answered=" + std::to_string(kLookups) + " wrong=0 twice=0 ticked=1";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  // Fourteen waits of 100 ms each: the lookups hold up no tick.
  size_t at = out.find("seconds=");
  ASSERT_NE(at, std::string::npos) << out;
  // 8 is the length of "seconds="; stod stops by itself at the closing brackets.
  double seconds = std::stod(out.substr(at + 8));
  EXPECT_GE(seconds, 1.4);
  // Two seconds above the fourteen waits, as slack for a busy machine.
  EXPECT_LE(seconds, 3.4);
}

}  // namespace
