// The fork hooks: a child made between them parks, wakes and schedules script
// threads on threads of its own, also when the parent's scheduler was busy
// at the fork, and the parent goes on unharmed.
#include "runtime/threads/vessa9_fork.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/unit/runtime/scheduler_harness.h"

namespace {

void* sleepThenFinish(vessa_thread** slot) { return t_issueTimeout(slot, 20, &justFinish); }

// Keeps the queues and the event thread's list busy until told to stop.
std::atomic<bool> gChurn{true};
void* churn(vessa_thread** slot) {
  if (!gChurn.load(std::memory_order_relaxed)) return finishProbe(slot, probeOf(slot));
  return t_issueTimeout(slot, 0, &churn);
}

// In the child: a parked sleeper wakes, and a main-only thread finds a main
// thread, although the forking thread is not one.
int childChecks() {
  _fork_child();
  Probe sleeper;
  startScriptThread(&sleepThenFinish, &sleeper);
  if (!waitFor(sleeper.finished, std::chrono::seconds(5))) return 2;
  Probe onMain;
  vessa_thread* t = makeScriptThread(&justFinish, &onMain);
  t->flags |= thread_flag_main_only;
  t_startScriptThread(t);
  if (!waitFor(onMain.finished, std::chrono::seconds(5))) return 3;
  return onMain.onMain ? 0 : 4;
}

// The sanitizer's allocator takes no lock of its own around a fork: a child
// forked while another thread of the parent held it waits forever on its
// first allocation.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WHERE_FORK_IS_UNSAFE() GTEST_SKIP() << "the sanitizer's allocator is not safe across fork"
#else
#define SKIP_WHERE_FORK_IS_UNSAFE() (void)0
#endif

int forkAndCheckChild() {
  _fork_prep();
  pid_t pid = fork();
  if (pid == 0) _exit(childChecks());
  _fork_parent();
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(ForkTest, ChildRunsParkedAndMainOnlyScriptThreads) {
  SKIP_WHERE_FORK_IS_UNSAFE();
  testRuntime();
  EXPECT_EQ(forkAndCheckChild(), 0);
  // The parent's event thread still hears its own wake-ups.
  Probe sleeper;
  startScriptThread(&sleepThenFinish, &sleeper);
  EXPECT_TRUE(waitFor(sleeper.finished, std::chrono::seconds(5)));
}

TEST(ForkTest, ForksWhileTheSchedulerIsBusyLeaveWorkingChildren) {
  SKIP_WHERE_FORK_IS_UNSAFE();
  testRuntime();
  gChurn = true;
  static Probe churners[16];
  for (Probe& p : churners) startScriptThread(&churn, &p);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(forkAndCheckChild(), 0) << "fork " << i;
  gChurn = false;
  for (Probe& p : churners) EXPECT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
}

}  // namespace

#undef SKIP_WHERE_FORK_IS_UNSAFE
