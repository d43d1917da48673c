// The sys_* natives of time, sleep, the platform, the environment, the
// runtime's figures and definitions, and library loading.
#include "runtime/io/bi_sys.h"

#include <sys/utsname.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <set>

#include "runtime/registry/vessa9_type.h"
#include "runtime/value/vessa9_globals.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

using namespace std::chrono_literals;
using SysTest = IoNativesTest;

// Exercises the time, platform, environment, runtime and library natives against what libc and the
// runtime itself report. Calls that end at once go through the fixture's unbound. Calls that park
// go through startUnbound, which gives each one a script thread and returns without waiting, so a
// test must wait for finished before it reads the ScriptCall, and the record must stay in place
// until then. Process exit cannot be checked from inside, so one test runs in a child and another
// reads its output.
void startUnbound(ScriptCall& c, const char16_t* name, std::vector<protean> args) {
  c.name = T(name);
  c.unboundCall = true;
  c.build = [args](vessa_thread**, protean&, std::vector<protean>& out) { out = args; };
  loadCoreLibrary();
  startScriptThread(&scriptCallStart, &c);
}

TEST_F(SysTest, SleepAnswersVoidOnceItsTimeHasPassed) {
  // The zero case must end within 2 s, the other between 1.5 and 3.5 s; the 6 s limit below is
  // longer than both, so a late wake-up is reported by expectWaited and not as a timeout.
  for (auto [milliseconds, seconds] : {std::pair{0, 0.0}, std::pair{1500, 1.5}}) {
    SCOPED_TRACE(milliseconds);
    ScriptCall c;
    startUnbound(c, u"sleep", {vessa_box_int(milliseconds)});
    ASSERT_TRUE(waitFor(c.finished, 6s));
    expectWaited(c, seconds);
    EXPECT_TRUE(c.isVoid);
  }
}

// More sleepers than workers: if a sleep held its worker, the quick call
// would wait for one, and the sleepers would take several turns.
TEST_F(SysTest, SleepingThreadsLeaveTheirWorkersFree) {
  // With 4 workers this makes 20 sleepers. If each held its worker they would need five turns of
  // 1.5 s, 7.5 s in all, well over the 3.5 s that expectWaited allows below.
  const int sleepers = 5 * std::max(vessa9_workers_count, 1);
  // Each thread is given the address of its element, so the container gets its full size here and
  // never grows.
  std::deque<ScriptCall> calls(sleepers);
  for (ScriptCall& c : calls) startUnbound(c, u"sleep", {vessa_box_int(1500)});
  // Gives the sleepers time to start, so that the quick call meets workers that have already taken
  // them up.
  std::this_thread::sleep_for(100ms);
  ScriptCall quick;
  startUnbound(quick, u"sys_time", {});
  ASSERT_TRUE(waitFor(quick.finished, 5s));
  for (ScriptCall& c : calls) ASSERT_TRUE(waitFor(c.finished, 6s));
  EXPECT_LT(quick.ended, calls.front().ended) << "the quick call ran while all slept";
  // The sleepers may wake in any order, so the latest end is searched for and not taken from the
  // last element.
  auto last = std::max_element(calls.begin(), calls.end(), [](const ScriptCall& a, const ScriptCall& b) {
                return a.ended < b.ended;
              })->ended;
  // A made-up probe from the first sleeper's start to the latest end, so that expectWaited can
  // judge all of them as one wait.
  Probe span;
  span.started = calls.front().started;
  span.ended = last;
  expectWaited(span, 1.5);
}

TEST_F(SysTest, TimeAndClocks) {
  int64_t before = std::time(nullptr);
  int64_t now = integer(unbound(u"sys_time"));
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
  protean diff = unbound(u"sys_difftime", {i(100), i(40)});
  ASSERT_TRUE(vessa_is_decimal(diff));
  EXPECT_EQ(vessa_unbox_decimal(diff), 60.0);
  // Times past 2038 keep all their bits.
  protean late = MakeIntProtean(h.slot(), int64_t{1} << 33);
  // 2^33 cut to 32 bits would be 0; a double holds it exactly, so the comparison needs no
  // tolerance.
  EXPECT_EQ(vessa_unbox_decimal(unbound(u"sys_difftime", {late, i(0)})), 8589934592.0);
  EXPECT_EQ(integer(unbound(u"sys_clockspersec")), 1000000);
  EXPECT_GE(integer(unbound(u"sys_clock")), integer(unbound(u"sys_getstartclock")));
}

TEST_F(SysTest, PlatformOfThisBuild) {
  EXPECT_EQ(utf8(unbound(u"sys_eol")), "\n");
  EXPECT_EQ(utf8(unbound(u"sys_dll_ext")), "so");
  EXPECT_EQ(unbound(u"sys_isWindows"), no());
  EXPECT_EQ(unbound(u"sys_is_windows"), no());
  EXPECT_EQ(integer(unbound(u"sys_pointerSize")), 8);
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  protean parts = unbound(u"sys_uname");
  auto* a = as_object<staticarray>(parts);
  // The order is that of struct utsname: system, node, release, version, machine. Release and
  // version are covered only by the count.
  ASSERT_EQ(a->end - a->begin, 5);
  EXPECT_EQ(utf8(a->begin[0]), names.sysname);
  EXPECT_EQ(utf8(a->begin[1]), names.nodename);
  EXPECT_EQ(utf8(a->begin[4]), names.machine);
}

TEST_F(SysTest, EnvironmentVariablesReadAsSetUnsetAsVoid) {
  ASSERT_EQ(setenv("VESSA9_SYS_TEST_VALUE", "caf\xC3\xA9", 1), 0);
  ASSERT_EQ(setenv("VESSA9_SYS_TEST_EMPTY", "", 1), 0);
  // The variable could be inherited from the shell that started the tests.
  unsetenv("VESSA9_SYS_TEST_UNSET");
  EXPECT_EQ(utf8(unbound(u"sys_getenv", {str("VESSA9_SYS_TEST_VALUE")})), "caf\xC3\xA9");
  protean empty = unbound(u"sys_getenv", {str("VESSA9_SYS_TEST_EMPTY")});
  // A variable set to nothing must still give a string; only an unset one gives void.
  ASSERT_TRUE(vessa_isa_tag(empty, string_tag));
  EXPECT_EQ(utf8(empty), "");
  EXPECT_TRUE(isVoid(unbound(u"sys_getenv", {str("VESSA9_SYS_TEST_UNSET")})));
  unsetenv("VESSA9_SYS_TEST_VALUE");
  unsetenv("VESSA9_SYS_TEST_EMPTY");
}

TEST_F(SysTest, AFullPathStartsWithTwoSlashes) {
  struct Case {
    const char* path;
    bool full;
  } cases[] = {{"//server/share", true}, {"//", true}, {"/usr/lib", false}, {"/", false}, {"", false}, {"a//", false}};
  // Two slashes count only at the very start, so "a//" is no full path, and neither is an ordinary
  // absolute path such as "/usr/lib". Both spellings of the native must agree.
  for (const Case& k : cases) {
    EXPECT_EQ(unbound(u"sys_isfullpath", {str(k.path)}), k.full ? yes() : no()) << k.path;
    EXPECT_EQ(unbound(u"sys_is_full_path", {str(k.path)}), k.full ? yes() : no()) << k.path;
  }
}

// Every element is taken as a tag without a check, so this is only for lists of tags. One listed
// twice counts once.
std::set<tag*> tagsOf(protean list) {
  std::set<tag*> out;
  for (protean* v = as_object<staticarray>(list)->begin; v != as_object<staticarray>(list)->end; ++v)
    out.insert(as_object<tag>(*v));
  return out;
}

TEST_F(SysTest, TypesAndTraitsAreListedApart) {
  std::set<tag*> types = tagsOf(unbound(u"sys_listtypes"));
  std::set<tag*> traits = tagsOf(unbound(u"sys_listtraits"));
  EXPECT_TRUE(types.count(string_tag));
  EXPECT_TRUE(types.count(filedesc_tag));
  EXPECT_TRUE(types.count(dirdesc_tag));
  // Checks both directions: no trait appears among the types, and each listed trait carries the
  // trait flag on the prototype found by its type index.
  for (tag* t : traits) {
    EXPECT_FALSE(types.count(t));
    EXPECT_TRUE(testRuntime().prototype(t->type_index)->type->flags & type_flag_trait);
  }
  // A name only mentioned is no type.
  testRuntime().getOrAddType(T(u"sys_test_mentioned_only"));
  // The set compares tags by address, so this relies on T giving the same tag for the same text.
  EXPECT_FALSE(tagsOf(unbound(u"sys_listtypes")).count(T(u"sys_test_mentioned_only")));
}

TEST_F(SysTest, UnboundMethodsAreListedBySignature) {
  protean list = unbound(u"sys_listunboundmethods");
  bool found = false;
  for (protean* v = as_object<staticarray>(list)->begin; v != as_object<staticarray>(list)->end; ++v) {
    auto* s = as_object<signature>(*v);
    EXPECT_EQ(s->hdr.type, global_signature_proto->type);
    if (s->name == T(u"uuid_parse")) found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(SysTest, HeapAndThreadFigures) {
  EXPECT_GT(integer(unbound(u"sys_getheapsize")), 0);
  EXPECT_GE(integer(unbound(u"sys_getheapfreebytes")), 0);
  EXPECT_GE(integer(unbound(u"sys_getbytessincegc")), 0);
  // Asks for 1048576 bytes. Whether the heap can grow is up to the system, so either answer
  // passes.
  int64_t grown = integer(unbound(u"sys_growheapby", {i(1 << 20)}));
  EXPECT_TRUE(grown == 0 || grown == 1);
  EXPECT_EQ(integer(unbound(u"sys_getthreadcount")), testRuntime().liveWorkerCount().load());
  // The count is read from the pool of the harness thread, which makes the call: the collection
  // must have happened there, exactly once, by the time the call returns.
  uint64_t before = h.thread()->pool.statistics().collections;
  EXPECT_TRUE(isVoid(unbound(u"sys_garbagecollect")));
  EXPECT_EQ(h.thread()->pool.statistics().collections, before + 1);
}

// The answer is the reverse of what one may expect: true means the library did not load. The
// second name has no folder, so the system loader searches for it.
TEST_F(SysTest, LoadLibraryAnswersTrueOnFailure) {
  EXPECT_EQ(unbound(u"sys_loadlibrary", {str(dir / "missing.so")}), yes());
  EXPECT_EQ(unbound(u"sys_loadlibrary", {str("libuuid.so.1")}), no());
}

TEST_F(SysTest, CreditsCarryTheIcuNotice) {
  std::string credits = utf8(unbound(u"sys_credits"));
  EXPECT_NE(credits.find("\n\nICU License - ICU 1.8.1 and later\n"), std::string::npos);
  EXPECT_NE(credits.find("COPYRIGHT AND PERMISSION NOTICE"), std::string::npos);
  // A text of fewer than four characters would make the subtraction wrap and substr throw.
  EXPECT_EQ(credits.substr(credits.size() - 4), "\n--\n");
}

// Run in a child: the process ends inside the call, after its exit
// handlers, so the test never reports its own end.
TEST_F(SysTest, ChildExitEndsTheProcessInTheCall) {
  if (!inChildTest()) GTEST_SKIP() << "runs in a child";
  // exit runs its handlers before it flushes the standard streams, so this text still reaches the
  // parent.
  std::atexit([] { std::fputs("exit handlers ran\n", stdout); });
  unbound(u"sys_exit", {i(3)});
  std::fputs("returned from sys_exit\n", stdout);
}

// The child test is chosen by its full name in a string, so renaming it means changing it here
// too. Googletest prints the OK line after a passing test returns; its absence shows that the
// process ended inside the call.
TEST(SysExitTest, ExitRunsTheHandlersAndNothingAfterIt) {
  std::string out = runChildTest("SysTest.ChildExitEndsTheProcessInTheCall", {});
  EXPECT_NE(out.find("exit handlers ran"), std::string::npos) << out;
  EXPECT_EQ(out.find("returned from sys_exit"), std::string::npos) << out;
  EXPECT_EQ(out.find("[       OK ]"), std::string::npos) << out;
}

}  // namespace
