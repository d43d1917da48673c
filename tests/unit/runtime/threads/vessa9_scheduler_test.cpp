// The scheduler: worker threads and the process main thread taking script
// threads from their queues, the main-only queue, parked threads that do not
// hold up the others, and a stress run of many threads parking and waking.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/registry/vessa9_runtime.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/scheduler_harness.h"

namespace {

// ---- the main-only queue

TEST(SchedulerTest, MainOnlyThreadRunsOnTheProcessMainThread) {
  startMainThreadServer();
  Probe p;
  vessa_thread* t = makeScriptThread(&justFinish, &p);
  // The flag goes up between making and starting the thread: once started, it may be taken and
  // finished before another line here runs.
  t->flags |= thread_flag_main_only;
  t_startScriptThread(t);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  EXPECT_TRUE(p.onMain);
  EXPECT_TRUE(p.onMainFlag);
}

// With one condition for all and a push that signals one waiter, the signal
// could wake an idle worker that may not take the thread while the main
// thread slept on: each push here must reach the main thread.
TEST(SchedulerTest, EveryMainOnlyPushWakesTheMainThread) {
  startMainThreadServer();
  // Pushes go one at a time, each awaited before the next, so that a later push cannot cover for a
  // wake-up that an earlier one lost. The many rounds are there because such a loss depends on
  // timing.
  for (int i = 0; i < 300; ++i) {
    Probe p;
    vessa_thread* t = makeScriptThread(&justFinish, &p);
    t->flags |= thread_flag_main_only;
    t_startScriptThread(t);
    ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(3))) << "main-only thread " << i << " was never run";
    ASSERT_TRUE(p.onMain);
    // Let the main thread go back to waiting, so that the next push finds
    // it asleep among the idle workers.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Entered when the timeout issued by turnMainOnly ends. The probe is finished here and not before
// the park, so what the test reads describes the second run.
void* onMainAfterSleep(vessa_thread** slot) { return finishProbe(slot, probeOf(slot)); }

// What main_thread_only does from a worker: flag the thread and park it, so
// that its next run is the main thread's.
void* turnMainOnly(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  p->done = t_onMainThread() ? 1 : 0;
  (*slot)->flags |= thread_flag_main_only;
  // The flag is already up when the thread parks, so it is in place by the time the 10 ms run out
  // and the thread is queued again.
  return t_issueTimeout(slot, 10, &onMainAfterSleep);
}

TEST(SchedulerTest, ThreadThatTurnsMainOnlyIsNextRunByTheMainThread) {
  startMainThreadServer();
  for (int i = 0; i < 20; ++i) {
    Probe p;
    startScriptThread(&turnMainOnly, &p);
    ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
    EXPECT_TRUE(p.onMain);
    EXPECT_TRUE(p.onMainFlag);
  }
}

void* noteWhereItRan(vessa_thread** slot) { return finishProbe(slot, probeOf(slot)); }

TEST(SchedulerTest, OnMainFlagTellsWhichThreadRunsTheScriptThread) {
  // The probes are held by pointer because the running threads keep their addresses, which must
  // not move as the vector grows.
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < 50; ++i) {
    probes.push_back(std::make_unique<Probe>());
    startScriptThread(&noteWhereItRan, probes.back().get());
  }
  for (auto& p : probes) {
    ASSERT_TRUE(waitFor(p->finished, std::chrono::seconds(5)));
    // Which thread takes a given script thread is left open; the flag must merely agree with where
    // it really ran.
    EXPECT_EQ(p->onMain, p->onMainFlag);
  }
}

TEST(SchedulerTest, IdleWorkersDoNotSpin) {
  testRuntime();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // std::clock counts processor time of the whole process, not elapsed time. A single worker
  // spinning through the 500 ms sleep would add about 0.5 s, well over the 0.1 s allowed. The 50
  // ms before this reading keep start-up work out of it.
  std::clock_t before = std::clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double used = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  EXPECT_LT(used, 0.1);
}

TEST(SchedulerTest, EndedThreadsLeaveTheLiveWorkerCount) {
  testRuntime();
  int32_t before = globalRuntime->liveWorkerCount().load();
  std::vector<std::unique_ptr<Probe>> probes;
  for (int i = 0; i < 20; ++i) {
    probes.push_back(std::make_unique<Probe>());
    startScriptThread(&justFinish, probes.back().get());
  }
  for (auto& p : probes) ASSERT_TRUE(waitFor(p->finished, std::chrono::seconds(5)));
  // The count is awaited, not read at once: a probe can be finished while its thread is still on
  // the way out.
  EXPECT_TRUE(liveWorkersReturnTo(before));
}

// ---- one worker: order, and parked threads that do not hold it up

std::mutex gOrderMutex;
// Appended to under gOrderMutex. The test reads it without the lock, after waiting for the threads
// that write it.
std::string gOrder;

// Spins on purpose: parking on a timeout would hand the worker back, and the threads pushed
// meanwhile would no longer have to queue behind this one.
void* busyFor100ms(vessa_thread** slot) {
  auto until = SteadyClock::now() + std::chrono::milliseconds(100);
  while (SteadyClock::now() < until) {
  }
  return finishProbe(slot, probeOf(slot));
}

// The probe's size field carries the letter to append. The letter is in gOrder before the probe is
// finished, so a waiter that sees the probe finished also finds its letter.
void* noteOrder(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  std::lock_guard<std::mutex> lock(gOrderMutex);
  gOrder += static_cast<char>(p->size);
  return finishProbe(slot, p);
}

TEST(SchedulerChild, FirstInFirstOut) {
  if (!inChildTest()) GTEST_SKIP() << "run by SchedulerTest.OneWorkerTakesThreadsInTheOrderPushed";
  Probe busy;
  startScriptThread(&busyFor100ms, &busy);
  // Gives the worker time to take the busy thread first. That leaves roughly 90 ms in which the
  // five others are pushed and pile up in the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Probe probes[5];
  for (int i = 0; i < 5; ++i) {
    probes[i].size = 'A' + i;
    startScriptThread(&noteOrder, &probes[i]);
  }
  for (Probe& p : probes) waitFor(p.finished, std::chrono::seconds(5));
  // The brackets let the parent test find this line among the rest of the child's output.
  std::printf("[[workers=%d order=%s]]\n", vessa9_workers_count, gOrder.c_str());
  std::fflush(stdout);
}

TEST(SchedulerTest, OneWorkerTakesThreadsInTheOrderPushed) {
  // The worker count is set through the environment of a separate process. The child prints the
  // count it really had, so a run with more workers cannot pass by luck.
  std::string out = runChildTest("SchedulerChild.FirstInFirstOut", {{"VESSA9_THREAD_WORKERS_COUNT", "1"}});
  EXPECT_NE(out.find("[[workers=1 order=ABCDE]]"), std::string::npos) << out;
}

// Waits for one byte on a pipe that the test never writes to, so the thread stays parked while the
// ticker runs.
void* parkForever(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  return t_issueRead(slot, p->record, 1, -1, &justFinish);
}

// 30 s is three times the longest wait for the ticker, so these threads are still parked when the
// measurement ends.
void* sleepLong(vessa_thread** slot) { return t_issueTimeout(slot, 30000, &justFinish); }

std::atomic<int> gSchedulerTicks{0};

// fetch_add gives the count before this tick, hence the + 1. Ticks one to nine park for 100 ms and
// come back here; the tenth finishes the probe.
void* tick(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  if (gSchedulerTicks.fetch_add(1) + 1 == 10) return finishProbe(slot, p);
  return t_issueTimeout(slot, 100, &tick);
}

TEST(SchedulerChild, TickerAmongParkedThreads) {
  if (!inChildTest()) GTEST_SKIP() << "run by SchedulerTest.ParkedThreadsDoNotHoldUpATickerOnOneWorker";
  // Static, because the threads are still parked when the function returns and they hold pointers
  // to these probes.
  static Probe readers[200];
  static Probe sleepers[300];
  // The write ends stay open and unused: closing one would end the read of the thread parked on
  // its pipe.
  int writeEnds[200];
  for (int i = 0; i < 200; ++i) {
    readers[i].record = pipeReadRecord(&writeEnds[i]);
    startScriptThread(&parkForever, &readers[i]);
  }
  for (Probe& s : sleepers) startScriptThread(&sleepLong, &s);
  Probe ticker;
  startScriptThread(&tick, &ticker);
  bool finished = waitFor(ticker.finished, std::chrono::seconds(10));
  std::printf("[[ticks=%d finished=%d seconds=%.2f]]\n", gSchedulerTicks.load(), finished ? 1 : 0,
              secondsBetween(ticker.started, ticker.ended));
  std::fflush(stdout);
}

TEST(SchedulerTest, ParkedThreadsDoNotHoldUpATickerOnOneWorker) {
  std::string out = runChildTest("SchedulerChild.TickerAmongParkedThreads", {{"VESSA9_THREAD_WORKERS_COUNT", "1"}});
  int ticks = 0, finished = 0;
  double seconds = 0;
  size_t at = out.find("[[ticks=");
  ASSERT_NE(at, std::string::npos) << out;
  // Reading starts at the marker found above, and a result of 3 means that all three numbers were
  // there.
  ASSERT_EQ(std::sscanf(out.c_str() + at, "[[ticks=%d finished=%d seconds=%lf]]", &ticks, &finished, &seconds), 3);
  EXPECT_EQ(ticks, 10);
  EXPECT_EQ(finished, 1);
  // Nine waits of 100 ms each.
  EXPECT_GE(seconds, 0.9);
  // Allows two seconds of delay on top of the waits. A parked thread that held the one worker
  // would push the ticker past this or keep it from finishing.
  EXPECT_LE(seconds, 2.9);
}

// ---- stress: pairs of threads on pipes, readers parking until their writer,
// which sleeps between writes, hands them the next byte

constexpr int kPairs = 150;
// Kept below 256 so that the round number fits the byte sent without wrapping: within a pair no
// value repeats, and a lost, doubled or misplaced byte shows as a mismatch.
constexpr int kRounds = 200;

// What one reader and one writer share. The reader advances reads and the writer advances writes,
// while both may add to badResumes. The byte lives here and not in a step function, because a
// write may still be pending after the function that issued it has returned.
struct Pair {
  Probe reader;
  Probe writer;
  fdData* readEnd = nullptr;
  fdData* writeEnd = nullptr;
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
  std::atomic<int> badResumes{0};
  std::atomic<bool> parked{false};
  uint8_t byte = 0;
};

Pair* gPairs = nullptr;

// Both probes of a pair carry the same index in size, so reader and writer reach the same Pair.
Pair& pairOf(vessa_thread** slot) { return gPairs[probeOf(slot)->size]; }

void* readerStep(vessa_thread** slot);

void* readerResumed(vessa_thread** slot) {
  Pair& pr = pairOf(slot);
  // A resume that no issue waits for would find the flag already down.
  if (!pr.parked.exchange(false)) pr.badResumes.fetch_add(1);
  // Taking the result off the thread makes this function the one to free it, which it does once
  // status, count and byte have been checked.
  fdData* r = t_takePendingIO(*slot);
  // reads still holds the number of bytes received before this one, which is the value the writer
  // put into it: the first byte is 0, the last 199.
  bool good = r->status == io_status_read && r->done == 1 && r->buffer[0] == static_cast<uint8_t>(pr.reads.load());
  t_freeIOData(r);
  if (!good) pr.badResumes.fetch_add(1);
  pr.reads.fetch_add(1);
  return readerStep(slot);
}

void* readerStep(vessa_thread** slot) {
  Pair& pr = pairOf(slot);
  if (pr.reads.load() == kRounds) {
    // Released before the probe is finished, since the test counts open descriptors once the
    // threads have ended.
    pr.readEnd->release();
    return finishProbe(slot, &pr.reader);
  }
  // Must come before the read is issued: the byte may already be there, and another worker could
  // resume the thread before a later store took effect.
  pr.parked.store(true);
  return t_issueRead(slot, pr.readEnd, 1, 10, &readerResumed);
}

void* writerStep(vessa_thread** slot);

void* writerWrote(vessa_thread** slot) {
  Pair& pr = pairOf(slot);
  fdData* r = t_takePendingIO(*slot);
  if (r->status != io_status_written || r->done != 1) pr.badResumes.fetch_add(1);
  pr.writes.fetch_add(1);
  return writerStep(slot);
}

void* writerSlept(vessa_thread** slot) {
  Pair& pr = pairOf(slot);
  // A timer wake-up brings no I/O result, so one found here would belong to some other operation.
  if ((*slot)->pending_io) pr.badResumes.fetch_add(1);
  pr.byte = static_cast<uint8_t>(pr.writes.load());
  return t_issueWrite(slot, pr.writeEnd, &pr.byte, 1, -1, &writerWrote);
}

void* writerStep(vessa_thread** slot) {
  Pair& pr = pairOf(slot);
  int n = pr.writes.load();
  if (n == kRounds) {
    pr.writeEnd->release();
    return finishProbe(slot, &pr.writer);
  }
  // Spreads the sleeps over 0 to 19 ms by round and pair, so that wake-ups mix. Pair 3 in round 5
  // sleeps (35 + 3) % 20 = 18 ms.
  return t_issueTimeout(slot, (n * 7 + static_cast<int>(&pr - gPairs)) % 20, &writerSlept);
}

TEST(SchedulerStress, ThreadsParkAndWakeOnPipesAndTimersAcrossAllWorkers) {
  testRuntime();
  int descriptorsBefore = openDescriptors();
  int32_t liveBefore = globalRuntime->liveWorkerCount().load();
  auto pairs = std::make_unique<Pair[]>(kPairs);
  // Set before any thread starts, because pairOf reads it without a lock.
  gPairs = pairs.get();
  for (int i = 0; i < kPairs; ++i) {
    Pair& pr = pairs[i];
    int writeFd = -1;
    pr.readEnd = pipeReadRecord(&writeFd);
    ASSERT_NE(pr.readEnd, nullptr);
    // pipeReadRecord hands back the write end as a bare descriptor; it gets a record of its own
    // here, which the writer releases after its last round.
    pr.writeEnd = fdData::make();
    pr.writeEnd->fd = writeFd;
    pr.writeEnd->family = fd_family_pipe;
    pr.reader.size = static_cast<uint32_t>(i);
    pr.writer.size = static_cast<uint32_t>(i);
  }
  // A second loop, so that no thread runs until the whole table of pairs is filled in.
  for (int i = 0; i < kPairs; ++i) {
    startScriptThread(&readerStep, &pairs[i].reader);
    startScriptThread(&writerStep, &pairs[i].writer);
  }
  for (int i = 0; i < kPairs; ++i) {
    ASSERT_TRUE(waitFor(pairs[i].reader.finished, std::chrono::seconds(30))) << "reader " << i;
    ASSERT_TRUE(waitFor(pairs[i].writer.finished, std::chrono::seconds(30))) << "writer " << i;
  }
  for (int i = 0; i < kPairs; ++i) {
    EXPECT_EQ(pairs[i].reads.load(), kRounds);
    EXPECT_EQ(pairs[i].writes.load(), kRounds);
    EXPECT_EQ(pairs[i].badResumes.load(), 0) << "pair " << i;
    EXPECT_EQ(pairs[i].reader.resumed.load(), 1);
    EXPECT_EQ(pairs[i].writer.resumed.load(), 1);
  }
  EXPECT_TRUE(liveWorkersReturnTo(liveBefore));
  EXPECT_TRUE(descriptorsReturnTo(descriptorsBefore))
      << openDescriptors() << " descriptors open, " << descriptorsBefore << " before";
}

}  // namespace
