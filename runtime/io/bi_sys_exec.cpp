// Child processes: starting a program on three non-blocking pipes, the
// shared process handle (PidMeter) with its waits, signals and detaching,
// the thin process calls, the wait-status functions and sys_getchar.
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/bi_sys.h"
#include "runtime/io/bi_sys_users.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/text/base_unistring.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_fork.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

// ---------------------------------------------------------------------------
// The process handle

// Handles whose last copy went while their child ran on after SIGTERM; the
// event thread reaps them every 100 ms until none is left.
std::mutex unreapedLock;
std::vector<pid_t> unreaped;
bool reapArmed = false;

void reapUnreaped(int, short, void*);

void armReaper() {
  if (!reapArmed) reapArmed = t_runOnEventThreadAfter(100, &reapUnreaped, nullptr);
}

// A child that reports (ended or stopped) or is no child of this process any
// more leaves the list.
void reapUnreaped(int, short, void*) {
  std::lock_guard<std::mutex> hold(unreapedLock);
  reapArmed = false;
  std::erase_if(unreaped, [](pid_t pid) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
    return r != 0 && !(r == -1 && errno == EINTR);
  });
  if (!unreaped.empty()) armReaper();
}

// The holder every copy of one handle shares. The process id is -1 once the
// handle has no child to act on; callers must not act on one child from two
// script threads at once.
struct PidMeter : ref_counted {
  int32_t pid;

  static PidMeter* make(pid_t child) {
    auto* m = new (gc_pool::alloc_nonpool(sizeof(PidMeter))) PidMeter();
    m->pid = child;
    return m;
  }

  // The last copy went: a child still held gets SIGTERM and one wait that
  // does not block; the event thread reaps it later if it runs on.
  void destroy() override {
    if (pid != -1 && kill(pid, SIGTERM) == 0) {
      int status;
      if (waitpid(pid, &status, WNOHANG | WUNTRACED) == 0) {
        std::lock_guard<std::mutex> hold(unreapedLock);
        unreaped.push_back(pid);
        armReaper();
      }
    }
    this->~PidMeter();
    gc_pool::free_nonpool(this);
  }

  static void* copyFunc(void* data) {
    static_cast<PidMeter*>(data)->retain();
    return data;
  }
  static void dtorFunc(void* data) { static_cast<PidMeter*>(data)->release(); }
};

// The holder of the i-th argument, or null for an opaque that another family
// made.
PidMeter* meterArg(vessa_thread** slot, uint32_t i) {
  auto* o = as_object<opaque_lt>(nativeArg(slot, i));
  return o->copy == &PidMeter::copyFunc ? static_cast<PidMeter*>(o->data) : nullptr;
}

protean newHandle(vessa_thread** slot, pid_t child) {
  auto* o = as_object<opaque_lt>(ascopyBuiltin(slot, opaque_tag));
  o->data = PidMeter::make(child);
  o->copy = &PidMeter::copyFunc;
  o->finalizer = &PidMeter::dtorFunc;
  o->mark = nullptr;
  return object_word(o);
}

// ---------------------------------------------------------------------------
// Starting a child

// Each element's string form in UTF-8, after a leading element when given;
// false when one holds a NUL byte, at which the child would see it end.
bool textsOf(vessa_thread** slot, protean array, const std::string* first, std::vector<std::string>& texts) {
  if (first) texts.push_back(*first);
  auto* a = as_object<staticarray>(array);
  for (protean* v = a->begin; v != a->end; ++v) {
    unistring_t text;
    prim_asstringtype(slot, &text, *v);
    text.toUTF8(texts.emplace_back(), -1, nullptr);
    if (texts.back().find('\0') != std::string::npos) return false;
  }
  return true;
}

std::vector<char*> vectorOf(std::vector<std::string>& texts) {
  std::vector<char*> v;
  for (std::string& t : texts) v.push_back(t.data());
  v.push_back(nullptr);
  return v;
}

// The error number's line, "<errno>: <text>\n", on descriptor 2; formatted
// by hand, since the child of a multi-threaded process may only make calls
// that are safe after fork (and touch nothing of the memory it shares).
[[noreturn]] void reportAndEnd(int error) {
  char line[256];
  char digits[16];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(error); n == 0 || v; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  size_t at = 0;
  while (n) line[at++] = digits[--n];
  const char* text = strerrordesc_np(error);
  if (!text) text = "Unknown error";
  line[at++] = ':';
  line[at++] = ' ';
  for (; *text && at < sizeof line - 1; ++text) line[at++] = *text;
  line[at++] = '\n';
  ssize_t written = write(2, line, at);
  (void)written;
  _exit(error);
}

// Moves a descriptor above the standard three, so that putting the pipes on
// 0-2 never overwrites another pipe end.
int above2(int fd) { return fd > 2 ? fd : fcntl(fd, F_DUPFD, 3); }

struct ChildPlan {
  const char* path;
  char** argv;
  char** envp;
  bool switchUser;
  uid_t uid;
  gid_t gid;
  int stdinEnd, stdoutEnd, stderrEnd;
  int descriptorLimit;
  // SIGTERM reaches the child when the thread that started it ends; asked
  // for by callers whose children must not outlive this process (the
  // runtime's workers live as long as the process does).
  bool endWithParent;
  pid_t parent;
};

// In the child, from its start to execve, on a stack of its own in the
// parent's memory. It inherits only its three streams, default signal
// dispositions and an empty signal mask (the parent blocked every signal
// around the start, so no handler of the parent runs here).
[[noreturn]] void runChild(const ChildPlan& p) {
  int in = above2(p.stdinEnd), out = above2(p.stdoutEnd), err = above2(p.stderrEnd);
  if (in == -1 || out == -1 || err == -1 || dup2(in, 0) == -1 || dup2(out, 1) == -1 || dup2(err, 2) == -1) _exit(errno);
  for (int fd = 0; fd <= 2; ++fd) fcntl(fd, F_SETFD, 0);
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == -1)
    for (int fd = 3; fd < p.descriptorLimit; ++fd) close(fd);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (p.switchUser) {
    // The calls themselves, not their library forms, which would also switch
    // the parent's threads that share this memory.
    if (geteuid() == 0 && syscall(SYS_setgroups, 0, nullptr) == -1) reportAndEnd(errno);
    if (p.gid != static_cast<gid_t>(-1) && syscall(SYS_setgid, p.gid) == -1) reportAndEnd(errno);
    if (syscall(SYS_setuid, p.uid) == -1) reportAndEnd(errno);
  }
  // After the identity switch, which clears the death signal; a parent that
  // ended before it was set would never send it.
  if (p.endWithParent) {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) == -1) reportAndEnd(errno);
    if (getppid() != p.parent) _exit(EINTR);
  }
  execve(p.path, p.argv, p.envp);
  reportAndEnd(errno);
}

int childEntry(void* plan) { runChild(*static_cast<const ChildPlan*>(plan)); }

constexpr size_t kChildStackSize = 64 * 1024;

void closeAll(const int (&ends)[6]) {
  for (int fd : ends)
    if (fd != -1) close(fd);
}

}  // namespace

void* sys_exec(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return raiseOSError(slot, EINVAL);
  ChildPlan plan{};
  std::string user = utf8Arg(slot, 3);
  if (!user.empty()) {
    UserEntry found;
    if (!findUser(user, found)) {
      unistring_t message;
      message.appendC("The user was not found");
      return raiseFailure(slot, -1, std::move(message));
    }
    plan.switchUser = true;
    plan.uid = found.entry.pw_uid;
    plan.gid = found.entry.pw_gid;
  }
  std::vector<std::string> argTexts, envTexts;
  if (!textsOf(slot, nativeArg(slot, 1), &path, argTexts) || !textsOf(slot, nativeArg(slot, 2), nullptr, envTexts))
    return raiseOSError(slot, EINVAL);
  std::vector<char*> argv = vectorOf(argTexts), envp = vectorOf(envTexts);
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  rlimit limit{};
  plan.endWithParent = (*slot)->dispatch_params->end - (*slot)->dispatch_params->begin > 4 &&
                       nativeArg(slot, 4) == booleanWord(true);
  plan.parent = getpid();
  plan.descriptorLimit = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;

  // Output, input and error pipes: [0] and [1] of each, read end first.
  // Each is made as a descriptor is opened (pipe2 answers 0), so that a
  // process out of descriptors collects its dead ones first.
  int ends[6] = {-1, -1, -1, -1, -1, -1};
  for (int i = 0; i < 3; ++i)
    if (openDescriptor(slot, [&] { return pipe2(ends + 2 * i, O_CLOEXEC); }) == -1) {
      int error = errno;
      closeAll(ends);
      return raiseOSError(slot, error);
    }
  plan.stdoutEnd = ends[1];
  plan.stdinEnd = ends[2];
  plan.stderrEnd = ends[5];

  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  // The child shares the parent's memory until it executes the program (the
  // parent waits meanwhile), so starting it costs no copy of the parent's
  // page tables, which grow with the heaps.
  std::vector<char> childStack(kChildStackSize);
  pid_t child = clone(&childEntry, childStack.data() + childStack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int forkError = errno;
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  for (int childEnd : {1, 2, 5}) {
    close(ends[childEnd]);
    ends[childEnd] = -1;
  }
  if (child == -1) {
    closeAll(ends);
    return raiseOSError(slot, forkError);
  }

  vessa_thread* th = *slot;
  staticarray* made = prim_alloc_staticarray(slot, 4);
  th->pool.push_pinned(made);
  *made->end++ = newHandle(slot, child);
  for (int fd : {ends[0], ends[3], ends[4]}) {
    fdData* r = fdData::make();
    r->fd = fd;
    r->family = fd_family_unix;
    switchToNBIO(fd);
    *made->end++ = newFiledesc(slot, r);
  }
  th->pool.pop_pinned();
  return nativeReturn(slot, object_word(made));
}

// ---------------------------------------------------------------------------
// Waiting, testing, killing, detaching

namespace {

constexpr int32_t kPollMilliseconds = 10;

// One wait that does not block: the child's status, 0 while it has not
// changed state, -1 with errno when the wait failed.
pid_t pollChild(PidMeter* m, int& status) {
  pid_t r;
  do r = waitpid(m->pid, &status, WNOHANG | WUNTRACED);
  while (r == -1 && errno == EINTR);
  return r;
}

}  // namespace

// Polls every 10 ms from a timer, so no worker waits; it runs again from the
// start with the same arguments.
void* sys_wait_exec(vessa_thread** slot) {
  PidMeter* m = meterArg(slot, 0);
  if (!m || m->pid == -1) return returnInteger(slot, -1);
  int status = 0;
  pid_t r = pollChild(m, status);
  if (r == 0) return t_issueTimeout(slot, kPollMilliseconds, &sys_wait_exec);
  if (r == -1) return raiseOSError(slot, errno);
  m->pid = -1;
  return returnInteger(slot, status);
}

void* sys_test_exec(vessa_thread** slot) {
  PidMeter* m = meterArg(slot, 0);
  if (!m || m->pid == -1) return returnInteger(slot, -1);
  int status = 0;
  pid_t r = pollChild(m, status);
  if (r == 0) return returnVoid(slot);
  if (r == -1) return raiseOSError(slot, errno);
  m->pid = -1;
  return returnInteger(slot, status);
}

namespace {

// After the signal: polled as sys_wait_exec polls, never signalling again,
// so a child that ignores the signal holds no worker.
void* sys_kill_exec_wait(vessa_thread** slot) {
  PidMeter* m = meterArg(slot, 0);
  if (m->pid == -1) return returnVoid(slot);
  int status = 0;
  pid_t r = pollChild(m, status);
  if (r == 0) return t_issueTimeout(slot, kPollMilliseconds, &sys_kill_exec_wait);
  int error = errno;
  m->pid = -1;
  if (r == -1) return raiseOSError(slot, error);
  return returnInteger(slot, status);
}

}  // namespace

void* sys_kill_exec(vessa_thread** slot) {
  PidMeter* m = meterArg(slot, 0);
  if (!m) return returnInteger(slot, -1);
  if (m->pid == -1) return returnVoid(slot);
  if (kill(m->pid, osIntArg(slot, 1)) == -1) return raiseOSError(slot, errno);
  return sys_kill_exec_wait(slot);
}

void* sys_detach_exec(vessa_thread** slot) {
  PidMeter* m = meterArg(slot, 0);
  if (!m) return returnInteger(slot, -1);
  m->pid = -1;
  return returnVoid(slot);
}

void* sys_pid_exec(vessa_thread** slot) {
  PidMeter* m = meterArg(slot, 0);
  return returnInteger(slot, m ? m->pid : -1);
}

// ---------------------------------------------------------------------------
// The thin process calls

namespace {

void* returnResultOrOSError(vessa_thread** slot, int result) {
  if (result == -1) return raiseOSError(slot, errno);
  return returnInteger(slot, result);
}

}  // namespace

void* sys_waitpid(vessa_thread** slot) {
  return returnResultOrOSError(slot, waitpid(osIntArg(slot, 0), nullptr, osIntArg(slot, 1)));
}

void* sys_kill(vessa_thread** slot) { return returnResultOrOSError(slot, kill(osIntArg(slot, 0), osIntArg(slot, 1))); }

// The fork hooks keep the runtime working in the child: its scheduler's
// threads start again there, and the calling script thread goes on.
void* sys_fork(vessa_thread** slot) {
  _fork_prep();
  pid_t child = fork();
  int error = errno;
  if (child == 0) {
    _fork_child();
  } else {
    _fork_parent();
  }
  errno = error;
  return returnResultOrOSError(slot, child);
}

// daemon forks inside: the calling process ends there when it succeeds.
void* sys_daemon(vessa_thread** slot) {
  pid_t caller = getpid();
  _fork_prep();
  int result = daemon(osIntArg(slot, 0), osIntArg(slot, 1));
  int error = errno;
  if (getpid() == caller) {
    _fork_parent();
  } else {
    _fork_child();
  }
  errno = error;
  return returnResultOrOSError(slot, result);
}

void* sys_setsid(vessa_thread** slot) { return returnResultOrOSError(slot, setsid()); }

// ---------------------------------------------------------------------------
// Wait statuses, of which the low 32 bits count

namespace {

uint32_t statusArg(vessa_thread** slot) { return static_cast<uint32_t>(osInt64Arg(slot, 0)); }

}  // namespace

void* wifexited(vessa_thread** slot) { return returnInteger(slot, (statusArg(slot) & 0x7f) == 0); }
void* wexitstatus(vessa_thread** slot) { return returnInteger(slot, (statusArg(slot) >> 8) & 0xff); }
void* wifsignaled(vessa_thread** slot) {
  uint32_t signal = statusArg(slot) & 0x7f;
  return returnInteger(slot, signal >= 1 && signal <= 126);
}
void* wtermsig(vessa_thread** slot) { return returnInteger(slot, statusArg(slot) & 0x7f); }
void* wifstopped(vessa_thread** slot) { return returnInteger(slot, (statusArg(slot) & 0xff) == 0x7f); }
void* wstopsig(vessa_thread** slot) { return returnInteger(slot, (statusArg(slot) >> 8) & 0xff); }
void* wifcontinued(vessa_thread** slot) { return returnInteger(slot, statusArg(slot) == 0xffff); }

// ---------------------------------------------------------------------------
// A byte of standard input

namespace {

void* sys_getchar_cont(vessa_thread** slot) {
  fdData* r = t_takePendingIO(*slot);
  int byte = r->status == io_status_read && r->done == 1 ? r->buffer[0] : -1;
  t_freeIOData(r);
  r->release();
  return returnInteger(slot, byte);
}

}  // namespace

// Descriptor 0 is non-blocking, so a byte already there is taken without
// parking. A negative timeout waits without limit.
void* sys_getchar(vessa_thread** slot) {
  int32_t milliseconds = osIntArg(slot, 0);
  int32_t seconds = milliseconds < 0 ? -1 : milliseconds / 1000;
  unsigned char byte;
  ssize_t n;
  do n = read(0, &byte, 1);
  while (n == -1 && errno == EINTR);
  if (n == 1) return returnInteger(slot, byte);
  if (n == -1 && errno != EAGAIN && errno != EWOULDBLOCK) return raiseSystemText(slot, errno);
  if (seconds == 0) return returnInteger(slot, -1);
  // The record never closes standard input.
  fdData* r = fdData::make();
  r->fd = 0;
  r->family = fd_family_unowned;
  return t_issueRead(slot, r, 1, seconds, &sys_getchar_cont);
}
