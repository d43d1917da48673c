// Child processes: what sys_exec starts and what the child inherits, the
// process handle's waits, kills and detaching, its end when dropped, the
// wait-status functions and sys_getchar.
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>

#include <csignal>
#include <deque>
#include <fstream>
#include <sstream>

#include "runtime/io/bi_sys.h"
#include "runtime/io/vessa9_osnative.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

using namespace std::chrono_literals;

// The path of a helper program, set by the build. It prints what it was started with as lines such
// as argv0=, arg=, env= and fds=, along with signal, user and group lines that start as in
// /proc/PID/status.
const std::string kExecProbe = VESSA_EXEC_PROBE;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line of the text that starts with the key, without the key and
// trailing blanks (the kernel ends a list of groups with one); "(none)" when
// there is none.
std::string probeLine(const std::string& output, const std::string& key) {
  // Only the first matching line counts. "Groups:\t0 4 27 " has its last non-blank at index 13, so
  // 14 - 8 = 6 characters remain: "0 4 27". An empty list gives an empty string, distinct from
  // "(none)". The key must not end in a space, or the subtraction could go below zero.
  for (const std::string& line : linesOf(output))
    if (line.rfind(key, 0) == 0) return line.substr(key.size(), line.find_last_not_of(' ') + 1 - key.size());
  return "(none)";
}

// A zombie still has its /proc entry, so this turns false only once the child has ended and been
// reaped.
bool processExists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The state letter of /proc/PID/stat ('Z' for a zombie), or 0.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or parentheses, so the
  // search runs from the right. In "12 (sleep) S 1" the state is two characters after the last
  // one. A process that is gone gives an empty text and so 0.
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// ---- on a script thread: sys_exec as script code calls it, then one call
// on its handle

// The child's pid and copies of the parent's pipe ends that outlive the
// thread (the test closes them).
struct ExecCall : ScriptCall {
  // The first element is the program's path, the rest its arguments; it must not be empty.
  std::vector<std::string> argv;
  std::string user;
  // When set, the call waits until the child printed this much.
  std::string ready;
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  // Closes only the copies made in startExecCall; they are still -1 when the call never got that
  // far.
  ~ExecCall() {
    for (int fd : {out, err})
      if (fd != -1) close(fd);
  }
};

// Pins the value when it is an object; the pin stays for the thread's life
// unless its caller pops it.
protean pinOnThread(vessa_thread** slot, protean v) {
  (*slot)->pool.push_pinned(vessa_is_object(v) ? vessa_unbox_object(v) : nullptr);
  // A value that is no object has pushed a null entry, so each call adds exactly one pin and a
  // caller can pop by count.
  return v;
}

// Runs the native on the thread with the arguments, as a call from script
// code would; answers its result, pinned.
protean callOnThread(vessa_thread** slot, vessa9_func native, std::initializer_list<protean> args) {
  // The arguments go into the thread's shared parameter array, which is emptied first. The result
  // is read straight after the native returns, so this suits only natives that finish without
  // parking.
  staticarray* params = (*slot)->dispatch_params;
  params->end = params->begin;
  for (protean v : args) *params->end++ = v;
  native(slot);
  return pinOnThread(slot, (*slot)->current->returned);
}

// Objects execOnThread pins.
constexpr int kExecPins = 5;

// sys_exec's result for the program and arguments, made in the thread's
// pool and pinned.
protean execOnThread(vessa_thread** slot, const std::string& path, const std::vector<std::string>& args,
                     const std::string& user) {
  // The array is pinned while still empty, before any string is made, so that it and the strings
  // already stored in it stay alive through the allocations that follow.
  staticarray* argv = prim_alloc_staticarray(slot, static_cast<uint32_t>(args.size()));
  pinOnThread(slot, object_word(argv));
  for (const std::string& a : args) *argv->end++ = newUtf8String(slot, a);
  protean env = pinOnThread(slot, object_word(prim_alloc_staticarray(slot, 0)));
  protean p = pinOnThread(slot, newUtf8String(slot, path));
  protean u = pinOnThread(slot, newUtf8String(slot, user));
  // The fifth pin is the result's, after the argument array, the environment, the path and the
  // user. kExecPins has to follow any change to this number.
  return callOnThread(slot, &sys_exec, {p, object_word(argv), env, u});
}

// Starts the probe's program on a thread of its own, then calls the named
// native with the handle and the further arguments.
void startExecCall(ExecCall& c, const char16_t* name, std::vector<protean> more = {}) {
  c.name = T(name);
  c.unboundCall = true;
  // Captures the call by reference, so it must stay in place until the thread has finished, while
  // the further arguments are copied. The child is started here, on the script thread, before the
  // native under test gets its handle.
  c.build = [&c, more](vessa_thread** slot, protean&, std::vector<protean>& args) {
    std::vector<std::string> rest(c.argv.begin() + 1, c.argv.end());
    protean result = execOnThread(slot, c.argv.front(), rest, c.user);
    auto* made = as_object<staticarray>(result);
    // Asked before the native under test runs, since a wait, kill or detach makes the handle
    // forget the pid.
    c.pid = static_cast<pid_t>(GetIntParam(callOnThread(slot, &sys_pid_exec, {made->begin[0]})));
    args = {made->begin[0]};
    args.insert(args.end(), more.begin(), more.end());
    // The originals belong to the thread's objects and go with them, so the test takes copies.
    // They are close-on-exec to stay out of other children, and numbered from 3 up to stay clear
    // of the standard streams.
    c.out = fcntl(fdDataSlf(slot, made->begin[1])->fd, F_DUPFD_CLOEXEC, 3);
    c.err = fcntl(fdDataSlf(slot, made->begin[3])->fd, F_DUPFD_CLOEXEC, 3);
    std::string seen;
    // Reads one byte at a time, so nothing beyond the awaited length is taken from the pipe. Only
    // the count is compared, not the text, and after 5 seconds the call goes ahead regardless. An
    // empty ready skips the loop.
    for (auto deadline = SteadyClock::now() + 5s; seen.size() < c.ready.size() && SteadyClock::now() < deadline;) {
      pollfd p{c.out, POLLIN, 0};
      char byte;
      if (poll(&p, 1, 100) == 1 && read(c.out, &byte, 1) == 1) seen += byte;
    }
  };
  loadCoreLibrary();
  startScriptThread(&scriptCallStart, &c);
}

class ExecTest : public IoNativesTest {
 protected:
  // Follows the order of the four elements in sys_exec's result: handle, output, input, error.
  struct Started {
    protean handle, out, in, err;
  };

  Started exec(const std::string& path, const std::vector<protean>& args, const std::vector<protean>& env = {},
               const std::string& user = "") {
    protean r = unbound(u"sys_exec", {str(path), h.staticarrayOf(args), h.staticarrayOf(env), str(user)});
    expectNoFailure();
    auto* a = as_object<staticarray>(r);
    EXPECT_EQ(a->end - a->begin, 4);
    return {a->begin[0], a->begin[1], a->begin[2], a->begin[3]};
  }

  // The child's status, polled without parking (the harness cannot park).
  int64_t reap(protean handle) {
    // A void answer means the child still runs. The first status also uses up the handle, so a
    // second reap on it would get -1.
    for (auto deadline = SteadyClock::now() + 10s; SteadyClock::now() < deadline;) {
      protean status = unbound(u"sys_test_exec", {handle});
      if (!isVoid(status)) return integer(status);
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the child did not end";
    return -1;
  }

  int64_t status(const char16_t* function, int64_t value) { return integer(unbound(function, {i(value)})); }

  // The probe's output, run with the arguments and environment.
  std::string probe(const std::vector<protean>& args, const std::vector<protean>& env = {}) {
    Started s = exec(kExecProbe, args, env);
    // The output is read to its end before the child is waited for; a child blocked on a full pipe
    // would never exit. End of file comes when the child's side is closed.
    std::string out = readToEnd(fdOf(s.out));
    EXPECT_EQ(status(u"WIFEXITED", reap(s.handle)), 1);
    return out;
  }
};

// An exit code sits in bits 8 to 15, so 256 is exit code 1. A signal sits in the low seven bits,
// so 9 is death by signal 9. A stop has 0x7f in the low byte: 4991 = 19 * 256 + 127 is a stop by
// signal 19, and 127 alone is therefore not a signal death. Only 0xffff means continued.
TEST_F(ExecTest, StatusFunctionsDecodeLinuxWaitStatuses) {
  struct Case {
    const char16_t* function;
    int64_t status;
    int64_t answer;
  } cases[] = {{u"WIFEXITED", 0, 1},        {u"WEXITSTATUS", 256, 1},     {u"WIFSIGNALED", 9, 1},
               {u"WTERMSIG", 9, 9},         {u"WIFSTOPPED", 4991, 1},     {u"WSTOPSIG", 4991, 19},
               {u"WIFCONTINUED", 65535, 1}, {u"WIFSIGNALED", 127, 0},     {u"WIFEXITED", 256, 1},
               {u"WIFSTOPPED", 9, 0},       {u"WIFCONTINUED", 0xfffe, 0}, {u"WIFEXITED", 9, 0}};
  for (const Case& c : cases) {
    // The names are plain ASCII, so narrowing them character by character for the trace loses
    // nothing.
    SCOPED_TRACE(std::string(c.function, c.function + std::char_traits<char16_t>::length(c.function)) + " " +
                 std::to_string(c.status));
    EXPECT_EQ(status(c.function, c.status), c.answer);
  }
}

// Compares with literal numbers rather than the system's macros, so the values script code sees
// are fixed by this test. They are the numbers Linux uses on x86 and ARM.
TEST_F(ExecTest, ConstantsAreTheHostsNumbers) {
  struct Case {
    const char16_t* name;
    int value;
  } cases[] = {{u"sys_SIGHUP", 1},    {u"sys_SIGKILL", 9},   {u"sys_SIGTERM", 15}, {u"sys_SIGCHLD", 17},
               {u"sys_SIGSTOP", 19},  {u"sys_SIGPOLL", 29},  {u"sys_SIGSYS", 31},  {u"sys_WNOHANG", 1},
               {u"sys_WUNTRACED", 2}, {u"sys_WCONTINUED", 8}};
  for (const Case& c : cases) EXPECT_EQ(integer(constant(c.name)), c.value);
}

TEST_F(ExecTest, ArgumentsArriveAsStringFormsAndTheEnvironmentIsTheListGiven) {
  // The integer arrives as "5", the blank doesn't split "two words", and the UTF-8 bytes come
  // through unchanged. The path is not in the list, yet the child gets it as its argv[0].
  std::string out = probe({i(5), str("two words"), str("caf\xC3\xA9")}, {str("A=1"), str("EMPTY=")});
  EXPECT_EQ(probeLine(out, "argv0="), kExecProbe);
  std::vector<std::string> lines = linesOf(out);
  std::vector<std::string> args, env;
  for (const std::string& l : lines) {
    if (l.rfind("arg=", 0) == 0) args.push_back(l.substr(4));
    if (l.rfind("env=", 0) == 0) env.push_back(l.substr(4));
  }
  EXPECT_EQ(args, (std::vector<std::string>{"5", "two words", "caf\xC3\xA9"}));
  // An exact match: nothing of the test's own environment is added, and a variable with an empty
  // value is kept.
  EXPECT_EQ(env, (std::vector<std::string>{"A=1", "EMPTY="}));

  std::string bare = probe({}, {});
  EXPECT_EQ(probeLine(bare, "argv0="), kExecProbe);
  EXPECT_EQ(probeLine(bare, "arg="), "(none)");
  EXPECT_EQ(probeLine(bare, "env="), "(none)");
}

// Starting a missing program is no failure of sys_exec, which still answers a handle and pipes.
// The child reports the error number and text on its error pipe, then exits with the same number,
// 2.
TEST_F(ExecTest, AProgramThatCannotRunReportsOnItsErrorPipe) {
  Started s = exec(dir / "missing", {});
  EXPECT_EQ(readToEnd(fdOf(s.err)), "2: No such file or directory\n");
  int64_t st = reap(s.handle);
  EXPECT_EQ(status(u"WIFEXITED", st), 1);
  EXPECT_EQ(status(u"WEXITSTATUS", st), 2);
}

TEST_F(ExecTest, AnUnknownUserFailsBeforeAnythingIsMade) {
  int before = openDescriptors();
  unbound(u"sys_exec", {str(kExecProbe), h.staticarrayOf({}), h.staticarrayOf({}), str("vessa-no-such-user")});
  expectFailure(-1, "The user was not found");
  // An equal count shows that the refusal left no pipe behind.
  EXPECT_EQ(openDescriptors(), before);
}

// The test runs with a descriptor open without close-on-exec, SIGPIPE
// ignored (as a program's entry leaves it) and a signal blocked.
TEST_F(ExecTest, TheChildInheritsItsThreeStreamsAndDefaultSignalsOnly) {
  // Opened without close-on-exec, so it would survive into the new program unless it is closed on
  // the way there.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // Ignored signals and the signal mask outlast an exec, unlike handlers, so the child gets the
  // defaults only if they are restored before the program starts.
  auto ignored = signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, kept;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &kept);
  std::string out = probe({});
  // Mask, handler and descriptor are put back before the expectations, so a failing one leaves
  // nothing changed for later tests.
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  signal(SIGPIPE, ignored);
  ::close(leaked);
  EXPECT_EQ(probeLine(out, "fds="), "0 1 2") << out;
  // Each mask is printed as 16 hexadecimal digits, one bit per signal; all zeros means that none
  // is ignored or blocked.
  EXPECT_EQ(probeLine(out, "SigIgn:\t"), "0000000000000000");
  EXPECT_EQ(probeLine(out, "SigBlk:\t"), "0000000000000000");
}

// Once the child is reaped its number may be given to another process, so the handle must forget
// it. Waiting, testing and asking for the pid then answer -1, and a kill answers void.
TEST_F(ExecTest, AHandleAnswersAtOnceOnceItsChildWasWaitedFor) {
  Started s = exec(kExecProbe, {});
  readToEnd(fdOf(s.out));
  EXPECT_EQ(status(u"WIFEXITED", reap(s.handle)), 1);
  EXPECT_EQ(integer(unbound(u"sys_wait_exec", {s.handle})), -1);
  EXPECT_EQ(integer(unbound(u"sys_test_exec", {s.handle})), -1);
  EXPECT_TRUE(isVoid(unbound(u"sys_kill_exec", {s.handle, i(SIGTERM)})));
  EXPECT_EQ(integer(unbound(u"sys_pid_exec", {s.handle})), -1);
}

TEST_F(ExecTest, TestingARunningChildAnswersVoidAndDetachingForgetsIt) {
  Started s = exec("/bin/sleep", {str("30")});
  pid_t pid = static_cast<pid_t>(integer(unbound(u"sys_pid_exec", {s.handle})));
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(isVoid(unbound(u"sys_test_exec", {s.handle})));
  EXPECT_TRUE(isVoid(unbound(u"sys_detach_exec", {s.handle})));
  EXPECT_EQ(integer(unbound(u"sys_pid_exec", {s.handle})), -1);
  // The detached handle no longer knows the child, so even SIGKILL goes nowhere; the next line
  // finds the child asleep. It polls because the program may not have reached its sleep yet.
  EXPECT_TRUE(isVoid(unbound(u"sys_kill_exec", {s.handle, i(SIGKILL)})));
  EXPECT_TRUE(waitUntil([&] { return processState(pid) == 'S'; }, 5s)) << processState(pid);
  // Detaching leaves the child to the test, which has to end and reap it. A leftover child would
  // also upset the later test that expects this process to have none.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The opaque belongs to a file descriptor record instead of a process. Each native tells the two
// apart and answers -1 without recording a failure.
TEST_F(ExecTest, AnOpaqueOfAnotherFamilyIsRefused) {
  protean other = h.keep(object_word(fdData_opaque(h.slot())));
  for (const char16_t* name : {u"sys_wait_exec", u"sys_test_exec", u"sys_detach_exec", u"sys_pid_exec"})
    EXPECT_EQ(integer(unbound(name, {other})), -1);
  EXPECT_EQ(integer(unbound(u"sys_kill_exec", {other, i(SIGTERM)})), -1);
  expectNoFailure();
}

TEST_F(ExecTest, AWaitParksUntilTheChildEnds) {
  ExecCall c;
  c.argv = {"/bin/sh", "-c", "sleep 1; exit 3"};
  startExecCall(c, u"sys_wait_exec");
  ASSERT_TRUE(waitFor(c.finished, 10s));
  ASSERT_TRUE(c.isInteger) << c.message;
  // Exit code 3 gives the status 3 * 256 = 768, and shifting right by 8 brings the 3 back.
  EXPECT_EQ((c.integer >> 8) & 0xff, 3);
  expectWaited(c, 1.0);
}

// More kills than workers, each of a child that ignores the signal and ends
// on its own later: if a kill's wait held its worker, the ticker would wait
// for one to come free.
TEST_F(ExecTest, AKillWaitsWithoutHoldingAWorker) {
  // Twice the workers, and at least two calls, so that kills which held their workers would leave
  // none for the ticker.
  const int kills = 2 * std::max(vessa9_workers_count, 1);
  std::deque<ExecCall> calls(kills);
  for (ExecCall& c : calls) {
    // The ignored signal passes on to the shell's sleep too, so the script runs its full two
    // seconds and ends with code 4.
    c.argv = {"/bin/sh", "-c", "trap '' TERM; echo ready; sleep 2; exit 4"};
    // The shell prints this after setting its trap. Waiting for it keeps the signal from arriving
    // while SIGTERM would still end the shell.
    c.ready = "ready\n";
    startExecCall(c, u"sys_kill_exec", {vessa_box_int(SIGTERM)});
  }
  std::this_thread::sleep_for(300ms);
  ScriptCall ticker;
  ticker.name = T(u"sleep");
  ticker.unboundCall = true;
  ticker.build = [](vessa_thread**, protean&, std::vector<protean>& args) { args = {vessa_box_int(100)}; };
  startScriptThread(&scriptCallStart, &ticker);
  ASSERT_TRUE(waitFor(ticker.finished, 10s));
  for (ExecCall& c : calls) {
    ASSERT_TRUE(waitFor(c.finished, 10s));
    ASSERT_TRUE(c.isInteger) << c.message;
    EXPECT_EQ((c.integer >> 8) & 0xff, 4);
    // The ticker sleeps 100 ms and the children about two seconds, so with a free worker it ends
    // before each of the kills.
    EXPECT_LT(ticker.ended, c.ended) << "the ticker waited for a kill";
    // The kill has also reaped its child, or a zombie's entry would still be there.
    EXPECT_FALSE(processExists(c.pid));
  }
  expectWaited(ticker, 0.1);
}

// The thread's handle goes with the thread: a handle never waited for ends
// its child with SIGTERM and reaps it; a detached one leaves it running.
TEST_F(ExecTest, ADroppedHandleEndsItsChildUnlessDetached) {
  // sys_pid_exec leaves the child alone, so in the first round only the handle's end can stop it;
  // in the second it was detached first.
  for (auto [native, runsOn] : {std::pair{u"sys_pid_exec", false}, std::pair{u"sys_detach_exec", true}}) {
    SCOPED_TRACE(runsOn ? "detached" : "dropped");
    ExecCall c;
    c.argv = {"/bin/sleep", "30"};
    startExecCall(c, native);
    ASSERT_TRUE(waitFor(c.finished, 10s));
    // The handle ends with its thread, so the child's state means something only after the thread
    // is gone.
    ASSERT_TRUE(liveWorkersReturnTo(liveAtStart));
    if (runsOn) {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(processState(c.pid), 'S') << "the child ended";
      kill(c.pid, SIGKILL);
      waitpid(c.pid, nullptr, 0);
    } else {
      EXPECT_TRUE(waitUntil([&] { return !processExists(c.pid); }, 5s)) << "state " << processState(c.pid);
    }
  }
}

// 20 script threads each start and wait for 50 children, one after another.
struct ExecLoop : Probe {
  // Counts the children started, up to 50; exited counts those whose wait answered a normal exit.
  int children = 0;
  int exited = 0;
};

void* execLoopStep(vessa_thread** slot);

// The thread continues here once the child was waited for. It takes the status from the last
// result, counts it if the low seven bits show no signal, and starts the next round.
void* execLoopWaited(vessa_thread** slot) {
  auto& p = *static_cast<ExecLoop*>(probeOf(slot));
  protean status = (*slot)->current->returned;
  if (vessa_is_integer(status) && (GetIntParam(status) & 0x7f) == 0) ++p.exited;
  // Releases what execOnThread pinned for this round. The pins had to last through the wait to
  // keep the handle alive, and without the pops they would pile up over the 50 rounds.
  for (int n = 0; n < kExecPins; ++n) (*slot)->pool.pop_pinned();
  return execLoopStep(slot);
}

void* execLoopStep(vessa_thread** slot) {
  auto& p = *static_cast<ExecLoop*>(probeOf(slot));
  if (p.children == 50) return finishProbe(slot, &p);
  ++p.children;
  protean made = execOnThread(slot, "/bin/true", {}, "");
  staticarray* params = (*slot)->dispatch_params;
  params->end = params->begin;
  *params->end++ = as_object<staticarray>(made)->begin[0];
  (*slot)->current->entry = &execLoopWaited;
  // The wait may park the thread, which then goes on at the current entry. That is why
  // execLoopWaited is set there before this call and not after it.
  return sys_wait_exec(slot);
}

TEST_F(ExecTest, ManyThreadsStartAndWaitForManyChildren) {
  int before = openDescriptors();
  // The threads hold the addresses of these elements, so the container must not change size while
  // they run.
  std::deque<ExecLoop> loops(20);
  loadCoreLibrary();
  for (ExecLoop& l : loops) startScriptThread(&execLoopStep, &l);
  for (ExecLoop& l : loops) {
    ASSERT_TRUE(waitFor(l.finished, 60s));
    EXPECT_EQ(l.exited, 50);
  }
  // The pipes belong to the threads' objects, so the descriptors can be counted only after the
  // threads are gone.
  ASSERT_TRUE(liveWorkersReturnTo(liveAtStart));
  // With WNOHANG, 0 would mean a child still running and a pid one not yet reaped; -1 means that
  // there is no child at all.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
  EXPECT_EQ(openDescriptors(), before);
}

// ---- identity switches, as root, in a child process whose supplementary
// groups are not empty

std::string withGroups() {
  // A list that isn't empty, so that the tests can see it dropped. Setting it needs root; an empty
  // answer means that it worked.
  gid_t groups[] = {0, 4, 27};
  return setgroups(3, groups) == 0 ? "" : "setgroups failed";
}

std::string childOutput(const char* test) {
  std::string out = runChildTest(test, {}, &withGroups);
  return out;
}

// Only prints what it finds. AChildRunAsAnotherUserKeepsNoneOfRootsGroups runs it in a child
// process and checks the text, so that the changed groups don't touch the main test process.
TEST_F(ExecTest, ChildAsNobodyProbe) {
  if (!inChildTest()) GTEST_SKIP() << "runs in a child of its own test";
  Started s = exec(kExecProbe, {}, {}, "nobody");
  std::string out = readToEnd(fdOf(s.out));
  reap(s.handle);
  std::printf("uid=%s\ngroups=%s\n", probeLine(out, "Uid:\t").c_str(), probeLine(out, "Groups:\t").c_str());
}

TEST_F(ExecTest, AChildRunAsAnotherUserKeepsNoneOfRootsGroups) {
  if (inChildTest()) GTEST_SKIP() << "the parent test";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  std::string out = childOutput("ExecTest.ChildAsNobodyProbe");
  if (out.rfind(kChildSkipped, 0) == 0) GTEST_SKIP() << out;
  // The kernel lists the real, effective, saved and file system user ids. All four must have
  // changed, as a saved id of 0 would let the child become root again.
  EXPECT_NE(out.find("uid=65534\t65534\t65534\t65534\n"), std::string::npos) << out;
  EXPECT_NE(out.find("groups=\n"), std::string::npos) << out;
}

TEST_F(ExecTest, SwitchToNobodyProbe) {
  if (!inChildTest()) GTEST_SKIP() << "runs in a child of its own test";
  expectNoFailure();
  // The group goes first: after the user id has been given up, the process no longer has the right
  // to change its groups.
  int64_t g = integer(unbound(u"sys_setgid", {i(65534)}));
  int64_t u = integer(unbound(u"sys_setuid", {i(65534)}));
  // Read from the kernel after both switches, so it shows what the process really holds and not
  // just what the calls answered.
  std::ifstream status("/proc/self/status");
  std::string groups =
      probeLine(std::string(std::istreambuf_iterator<char>(status), std::istreambuf_iterator<char>()), "Groups:\t");
  std::printf("set=%lld %lld\nuid=%d\ngroups=%s\n", static_cast<long long>(g), static_cast<long long>(u),
              static_cast<int>(getuid()), groups.c_str());
}

TEST_F(ExecTest, SwitchingIdentityDropsTheSupplementaryGroups) {
  if (inChildTest()) GTEST_SKIP() << "the parent test";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  std::string out = childOutput("ExecTest.SwitchToNobodyProbe");
  if (out.rfind(kChildSkipped, 0) == 0) GTEST_SKIP() << out;
  EXPECT_NE(out.find("set=0 0\nuid=65534\ngroups=\n"), std::string::npos) << out;
}

// ---- a byte of standard input, from a pipe put on descriptor 0

class StdinPipe {
 public:
  StdinPipe() {
    // Keeps the real standard input so that the destructor can put it back.
    saved_ = dup(0);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    dup2(ends[0], 0);
    close(ends[0]);
    // Non-blocking, so that looking for a byte on an empty pipe returns instead of holding the
    // thread.
    switchToNBIO(0);
    write_ = ends[1];
  }
  ~StdinPipe() {
    close(write_);
    dup2(saved_, 0);
    close(saved_);
  }
  void put(const std::string& bytes) { (void)!::write(write_, bytes.data(), bytes.size()); }

 private:
  int saved_ = -1;
  int write_ = -1;
};

void startGetchar(ScriptCall& c, int milliseconds) {
  c.name = T(u"sys_getchar");
  c.unboundCall = true;
  c.build = [milliseconds](vessa_thread**, protean&, std::vector<protean>& args) {
    args = {vessa_box_int(milliseconds)};
  };
  loadCoreLibrary();
  startScriptThread(&scriptCallStart, &c);
}

TEST_F(ExecTest, GetcharWithoutInputAnswersAtOnceBelowASecond) {
  StdinPipe in;
  auto started = SteadyClock::now();
  // 500 ms is less than a whole second and counts as 0, so the call returns without parking. The
  // limit of 0.4 s tells this from a true half-second wait.
  EXPECT_EQ(integer(unbound(u"sys_getchar", {i(500)})), -1);
  EXPECT_LT(secondsBetween(started, SteadyClock::now()), 0.4);
  in.put("A");
  EXPECT_EQ(integer(unbound(u"sys_getchar", {i(0)})), 'A');
}

TEST_F(ExecTest, GetcharWaitsItsWholeSecondsAndReadsEveryByte) {
  StdinPipe in;
  ScriptCall timedOut;
  // 2500 ms is cut to 2 seconds, and the missing byte is answered as -1.
  startGetchar(timedOut, 2500);
  ASSERT_TRUE(waitFor(timedOut.finished, 10s));
  EXPECT_EQ(timedOut.integer, -1);
  expectWaited(timedOut, 2.0);

  ScriptCall late;
  startGetchar(late, 5000);
  std::this_thread::sleep_for(300ms);
  // The byte 0xff must come back as 255. Widened from a signed char it would be -1 and look like a
  // timeout.
  in.put("\xff");
  ASSERT_TRUE(waitFor(late.finished, 10s));
  ASSERT_TRUE(late.isInteger) << late.message;
  EXPECT_EQ(late.integer, 255);
}

}  // namespace
