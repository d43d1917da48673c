// Readiness waits served by the workers: a wait ends on the worker that hears
// its descriptor ready, once, with the right status; a timeout ends it once
// however late the data comes; a descriptor waited on again and again stays
// one registration; a main-only thread goes back to the main thread; an
// idle wait costs no CPU; and a forked child waits on a set of its own.
#include "runtime/threads/vessa9_ready_waits.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <ctime>
#include <memory>
#include <vector>

#include "runtime/threads/vessa9_fork.h"
#include "tests/unit/runtime/scheduler_harness.h"

namespace {

fdData* setSocketRecord(int* peer) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  fdData* r = fdData::make();
  r->fd = ends[0];
  r->family = fd_family_unix;
  switchToNBIO(r->fd);
  *peer = ends[1];
  return r;
}

void* noteWaitAndFinish(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  noteCompletion(slot, p, true);
  return finishProbe(slot, p);
}

void* waitReadable(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  return t_issueRead(slot, p->record, 0, p->timeoutSeconds, &noteWaitAndFinish);
}

TEST(ReadyWaitsTest, WorkersServeTheSet) {
  testRuntime();
  EXPECT_TRUE(t_readyWaitsOpen());
}

TEST(ReadyWaitsTest, WaitEndsOnceOnAWorkerWhenDataComes) {
  Probe p;
  int peer = -1;
  p.record = setSocketRecord(&peer);
  p.timeoutSeconds = 10;
  startScriptThread(&waitReadable, &p);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(p.finished.load()) << "nothing came yet";
  EXPECT_TRUE(p.record->flags & fd_flag_in_ready_set) << "the wait is in the workers' set";
  ASSERT_EQ(write(peer, "a", 1), 1);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  EXPECT_EQ(p.status, io_status_read);
  EXPECT_EQ(p.done, 0u);
  EXPECT_FALSE(p.onMain);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(p.resumed.load(), 1);
  // The record's last reference is the test's: the wait took and gave back one.
  EXPECT_EQ(p.record->release(), 0);
  close(peer);
}

TEST(ReadyWaitsTest, WaitEndsWhenThePeerCloses) {
  Probe p;
  int peer = -1;
  p.record = setSocketRecord(&peer);
  startScriptThread(&waitReadable, &p);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  close(peer);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  EXPECT_EQ(p.status, io_status_read);
  p.record->release();
}

TEST(ReadyWaitsTest, TimedOutWaitIsNotResumedAgainByLateData) {
  Probe p;
  int peer = -1;
  p.record = setSocketRecord(&peer);
  p.timeoutSeconds = 1;
  startScriptThread(&waitReadable, &p);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  const double waited = secondsBetween(p.started, p.ended);
  EXPECT_GE(waited, 1.0);
  EXPECT_LE(waited, 3.0);
  EXPECT_EQ(p.status, io_status_timed_out);
  ASSERT_EQ(write(peer, "late", 4), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p.resumed.load(), 1);
  EXPECT_EQ(p.record->release(), 0);
  close(peer);
}

// A reader that waits for readiness, takes one byte with a plain read and
// waits again, kSetRounds times, each byte sent when the reader has parked.
constexpr int kSetReaders = 40;
constexpr int kSetRounds = 100;

struct SetReader {
  Probe probe;
  int peer = -1;
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
};

SetReader* gSetReaders = nullptr;

void* readerWait(vessa_thread** slot);

void* readerWoke(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  SetReader& r = gSetReaders[p->size];
  fdData* record = t_takePendingIO(*slot);
  char c;
  if (record->status != io_status_read || read(record->fd, &c, 1) != 1 || c != static_cast<char>('a' + r.reads % 26))
    r.wrong.fetch_add(1);
  r.reads.fetch_add(1);
  return readerWait(slot);
}

void* readerWait(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  SetReader& r = gSetReaders[p->size];
  if (r.reads.load() == kSetRounds) return finishProbe(slot, p);
  return t_issueRead(slot, p->record, 0, 10, &readerWoke);
}

TEST(ReadyWaitsTest, ManyReadersWaitingAgainAndAgainEachGetEveryByteOnce) {
  std::unique_ptr<SetReader[]> readers(new SetReader[kSetReaders]);
  gSetReaders = readers.get();
  const int before = openDescriptors();
  for (int i = 0; i < kSetReaders; ++i) {
    readers[i].probe.record = setSocketRecord(&readers[i].peer);
    readers[i].probe.size = static_cast<uint32_t>(i);
    startScriptThread(&readerWait, &readers[i].probe);
  }
  for (int round = 0; round < kSetRounds; ++round) {
    for (int i = 0; i < kSetReaders; ++i) {
      ASSERT_TRUE(waitUntil([&] { return readers[i].reads.load() == round; }, std::chrono::seconds(5)))
          << "reader " << i << " round " << round;
      const char c = static_cast<char>('a' + round % 26);
      ASSERT_EQ(write(readers[i].peer, &c, 1), 1);
    }
  }
  for (int i = 0; i < kSetReaders; ++i) {
    ASSERT_TRUE(waitFor(readers[i].probe.finished, std::chrono::seconds(5))) << "reader " << i;
    EXPECT_EQ(readers[i].wrong.load(), 0) << "reader " << i;
    EXPECT_EQ(readers[i].probe.resumed.load(), 1);
    readers[i].probe.record->release();
    close(readers[i].peer);
  }
  EXPECT_TRUE(descriptorsReturnTo(before));
}

TEST(ReadyWaitsTest, MainOnlyThreadIsResumedOnTheMainThread) {
  startMainThreadServer();
  Probe p;
  int peer = -1;
  p.record = setSocketRecord(&peer);
  vessa_thread* t = makeScriptThread(&waitReadable, &p);
  t->flags |= thread_flag_main_only;
  t_startScriptThread(t);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(write(peer, "a", 1), 1);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  EXPECT_EQ(p.status, io_status_read);
  EXPECT_TRUE(p.onMain);
  EXPECT_TRUE(p.onMainFlag);
  p.record->release();
  close(peer);
}

TEST(ReadyWaitsTest, IdleWaitsCostNoProcessorTime) {
  Probe untimed, timed;
  int peers[2];
  untimed.record = setSocketRecord(&peers[0]);
  timed.record = setSocketRecord(&peers[1]);
  timed.timeoutSeconds = 5;
  startScriptThread(&waitReadable, &untimed);
  startScriptThread(&waitReadable, &timed);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::clock_t before = std::clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC, 0.1);
  for (int peer : peers) close(peer);
  ASSERT_TRUE(waitFor(untimed.finished, std::chrono::seconds(5)));
  ASSERT_TRUE(waitFor(timed.finished, std::chrono::seconds(5)));
  untimed.record->release();
  timed.record->release();
}

// In the child: a record the parent waited on before and a new one both end
// their waits on the child's own set, and the wait the parent left parked is
// not resumed here when its data comes.
int childWaits(Probe& parked, int parkedPeer, fdData* used, int usedPeer) {
  _fork_child();
  Probe again;
  again.record = used;
  startScriptThread(&waitReadable, &again);
  int freshPeer = -1;
  Probe fresh;
  fresh.record = setSocketRecord(&freshPeer);
  startScriptThread(&waitReadable, &fresh);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (write(usedPeer, "b", 1) != 1 || write(freshPeer, "c", 1) != 1) return 2;
  if (!waitFor(again.finished, std::chrono::seconds(5)) || again.status != io_status_read) return 3;
  if (!waitFor(fresh.finished, std::chrono::seconds(5)) || fresh.status != io_status_read) return 4;
  if (write(parkedPeer, "d", 1) != 1) return 5;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return parked.finished.load() ? 6 : 0;
}

TEST(ReadyWaitsTest, ForkedChildWaitsOnItsOwnSetAndLeavesTheParentsWaits) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator is not safe across fork";
#endif
  testRuntime();
  // A record that has waited once, so that it is in the parent's set.
  Probe first;
  int usedPeer = -1;
  first.record = setSocketRecord(&usedPeer);
  first.record->retain();
  startScriptThread(&waitReadable, &first);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(write(usedPeer, "a", 1), 1);
  ASSERT_TRUE(waitFor(first.finished, std::chrono::seconds(5)));
  char c;
  ASSERT_EQ(read(first.record->fd, &c, 1), 1);
  Probe parked;
  int parkedPeer = -1;
  parked.record = setSocketRecord(&parkedPeer);
  startScriptThread(&waitReadable, &parked);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  _fork_prep();
  pid_t pid = fork();
  if (pid == 0) _exit(childWaits(parked, parkedPeer, first.record, usedPeer));
  _fork_parent();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's byte reached the socket both share: the parent's wait ends.
  ASSERT_TRUE(waitFor(parked.finished, std::chrono::seconds(5)));
  EXPECT_EQ(parked.status, io_status_read);
  EXPECT_EQ(parked.resumed.load(), 1);
  parked.record->release();
  first.record->release();
  first.record->release();
  close(parkedPeer);
  close(usedPeer);
}

}  // namespace
