// Descriptor records and the parked transfers: transfers that end at once on
// the calling thread, and transfers that park their script thread until the
// event thread finishes them, with their statuses, counts and timeouts; and
// the opaque values that hold records.
#include "runtime/threads/vessa9_fddata.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/unit/runtime/scheduler_harness.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Stands in for the continuation of a transfer. The tests off the scheduler compare its address
// with what an issue call returns: getting it back means the transfer ended at once and the caller
// may go straight on to it.
void* unused(vessa_thread**) { return nullptr; }

// Asks by number alone, so the answer holds only while nothing else in the process has opened a
// descriptor that reuses the number.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// ---- transfers that end at once, on a thread no scheduler runs

TEST(FdDataTest, ReadWithTimeoutZeroOnAnEmptyPipeAnswersTimedOutAtOnce) {
  TestThread t;
  int writeEnd = -1;
  fdData* r = pipeReadRecord(&writeEnd);
  void* next = t_issueRead(t.slot(), r, 10, 0, &unused);
  EXPECT_EQ(next, reinterpret_cast<void*>(&unused));
  EXPECT_EQ(t.thread()->pending_io, r);
  EXPECT_EQ(r->status, io_status_timed_out);
  EXPECT_EQ(r->done, 0u);
  // A finished transfer leaves its record on the thread for the continuation to collect. No
  // continuation runs here, so the test takes the record off and frees the transfer's data itself;
  // the release below then has to drop the last reference.
  t_freeIOData(t_takePendingIO(t.thread()));
  EXPECT_EQ(r->release(), 0);
  close(writeEnd);
}

TEST(FdDataTest, ReceiveOfTenWithFourAvailableAnswersFourAtOnce) {
  TestThread t;
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  fdData* r = fdData::make();
  r->fd = ends[0];
  r->family = fd_family_unix;
  switchToNBIO(r->fd);
  ASSERT_EQ(write(ends[1], "abcd", 4), 4);
  // A receive is content with whatever has come: 4 of the 10 bytes end it at once, although 5
  // seconds are allowed. A read of 10 with 4 available parks instead, as
  // ParkedReadEndsAtEndOfFileWithWhatCame shows.
  void* next = t_issueRecv(t.slot(), r, 10, 5, &unused, 0);
  EXPECT_EQ(next, reinterpret_cast<void*>(&unused));
  EXPECT_EQ(r->status, io_status_read);
  EXPECT_EQ(r->done, 4u);
  EXPECT_EQ(std::memcmp(r->buffer, "abcd", 4), 0);
  t_freeIOData(t_takePendingIO(t.thread()));
  r->release();
  close(ends[1]);
}

TEST(FdDataTest, ReadThatMeetsEndOfFileKeepsWhatCame) {
  TestThread t;
  int writeEnd = -1;
  fdData* r = pipeReadRecord(&writeEnd);
  ASSERT_EQ(write(writeEnd, "abcd", 4), 4);
  // With the only write end closed, the read gets the 4 bytes and then end of file, so it can end
  // short of 10 without parking. Were this end still open, the read would have to wait for more.
  close(writeEnd);
  EXPECT_EQ(t_issueRead(t.slot(), r, 10, -1, &unused), reinterpret_cast<void*>(&unused));
  EXPECT_EQ(r->status, io_status_read);
  EXPECT_EQ(r->done, 4u);
  t_freeIOData(t_takePendingIO(t.thread()));
  r->release();
}

TEST(FdDataTest, EmptyWriteWithTimeoutZeroAnswersTimedOut) {
  TestThread t;
  int writeEnd = -1;
  fdData* reader = pipeReadRecord(&writeEnd);
  fdData* w = fdData::make();
  w->fd = writeEnd;
  // Nothing is to be written and no time is allowed, so the answer is timed out even though the
  // empty pipe has room.
  EXPECT_EQ(t_issueWrite(t.slot(), w, nullptr, 0, 0, &unused), reinterpret_cast<void*>(&unused));
  EXPECT_EQ(w->status, io_status_timed_out);
  t_takePendingIO(t.thread());
  w->release();
  reader->release();
}

TEST(FdDataTest, WriteToAClosedReadEndFailsWithEpipeAndItsText) {
  // By default a write to a pipe without readers kills the process with SIGPIPE; ignored, it fails
  // with EPIPE, which is what the test looks for. The setting stays in force for the tests that
  // run later in this process.
  signal(SIGPIPE, SIG_IGN);
  CallHarness h;
  int writeEnd = -1;
  fdData* reader = pipeReadRecord(&writeEnd);
  reader->release();
  fdData* w = fdData::make();
  w->fd = writeEnd;
  static const uint8_t bytes[] = {1, 2, 3};
  void* next = t_issueWrite(h.slot(), w, bytes, 3, 0, &unused);
  // A failed transfer leaves no record pending. The function it returned raises the failure only
  // when it is run, so the harness has to run it before lastCall has anything to show.
  EXPECT_EQ(h.thread()->pending_io, nullptr);
  h.run(reinterpret_cast<vessa9_func>(next));
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, EPIPE);
  EXPECT_EQ(lastCall().message, std::strerror(EPIPE));
  w->release();
}

// ---- records

TEST(FdDataTest, ReleaseAnswersWhetherTheRecordStillLives) {
  fdData* r = fdData::make();
  EXPECT_EQ(r->fd, -1);
  // A new record starts with one reference, so after this there are two: the first release answers
  // 1, the second 0.
  r->retain();
  EXPECT_EQ(r->release(), 1);
  EXPECT_EQ(r->release(), 0);
}

TEST(FdDataTest, ReadAheadServesSmallReadsFromOneReadAndKeepsTheRest) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  fdData* r = fdData::make();
  r->fd = ends[0];
  r->family = fd_family_unix;
  // Unlike switchToNBIO, which is given only the descriptor, this also notes the mode in the
  // record's flags, which close has to clear again.
  switchRecordToNBIO(r);
  EXPECT_TRUE(r->flags & fd_flag_nonblocking);
  ASSERT_EQ(write(ends[1], "headbodyrest", 12), 12);
  uint8_t got[16] = {};
  // Asks for 4 bytes, but all 12 are taken from the socket and the other 8 are kept in the record.
  ASSERT_EQ(readAhead(r, got, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "head");
  // What came with the first read is served without the descriptor.
  ASSERT_EQ(write(ends[1], "late", 4), 4);
  ASSERT_EQ(readAhead(r, got, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "body");
  // Only "rest" is left of the kept bytes. The call answers those 4 and does not top them up to 16
  // from the socket, where "late" is already waiting; the next call fetches that.
  ASSERT_EQ(readAhead(r, got, 16), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "rest");
  ASSERT_EQ(readAhead(r, got, 16), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "late");
  errno = 0;
  // Nothing is kept, the socket is empty and the peer is still open, so the non-blocking read
  // reports EAGAIN; an answer of 0 would mean end of file.
  EXPECT_EQ(readAhead(r, got, 4), -1);
  EXPECT_EQ(errno, EAGAIN);
  // Closing drops what was read ahead and forgets the mode.
  ASSERT_EQ(write(ends[1], "xy", 2), 2);
  // Takes "x" and leaves "y" in the record, so that close has a kept byte to drop.
  ASSERT_EQ(readAhead(r, got, 1), 1);
  r->close();
  EXPECT_EQ(r->ahead.bytes, nullptr);
  EXPECT_EQ(r->ahead.start, r->ahead.end);
  EXPECT_FALSE(r->flags & fd_flag_nonblocking);
  EXPECT_EQ(r->release(), 0);
  close(ends[1]);
}

TEST(FdDataTest, ReadAheadOfAWholeBufferOrMoreReadsStraightIntoIt) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  fdData* r = fdData::make();
  r->fd = ends[0];
  r->family = fd_family_unix;
  ASSERT_EQ(write(ends[1], "direct", 6), 6);
  std::string into(kReadAheadBytes, '\0');
  // A request as large as the read-ahead buffer gains nothing from it, so the bytes go directly to
  // the caller and the buffer is never allocated, as the null check below shows.
  ASSERT_EQ(readAhead(r, reinterpret_cast<uint8_t*>(into.data()), kReadAheadBytes), 6);
  EXPECT_EQ(into.substr(0, 6), "direct");
  EXPECT_EQ(r->ahead.bytes, nullptr);
  close(ends[1]);
  // A small request at end of file answers 0, not -1.
  EXPECT_EQ(readAhead(r, reinterpret_cast<uint8_t*>(into.data()), 4), 0);
  EXPECT_EQ(r->release(), 0);
}

TEST(FdDataTest, DestroyingAnUnownedDescriptorLeavesItOpen) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  fdData* r = fdData::make();
  r->fd = ends[0];
  // The family decides whether destroying the record closes its descriptor: this one is left for
  // the test to close, while the pipe family below closes with the last release.
  r->family = fd_family_unowned;
  r->release();
  EXPECT_TRUE(isOpen(ends[0]));
  fdData* owned = fdData::make();
  owned->fd = ends[1];
  owned->family = fd_family_pipe;
  owned->release();
  EXPECT_FALSE(isOpen(ends[1]));
  close(ends[0]);
}

TEST(FdDataTest, ThreadRecordClosesItsPipeEndsEvenWhileOthersHoldThem) {
  testRuntime();
  vessa_thread* t = prim_alloc_object_pool(1);
  int writeEnd = -1;
  fdData* r = pipeReadRecord(&writeEnd);
  int fd = r->fd;
  // The second reference keeps the record alive past the thread. The thread still closes the
  // descriptor and sets fd to -1, so the remaining holder cannot touch an unrelated file that
  // later gets the same number.
  r->retain();
  t->pipe_read = r;
  t->release();
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(r->fd, -1);
  EXPECT_EQ(r->release(), 0);
  close(writeEnd);
}

// ---- parked transfers, run by the workers

void* readThenFinish(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  noteCompletion(slot, p, true);
  return finishProbe(slot, p);
}

// Size and timeout come from the probe, so the same start function serves full reads and, with
// size 0, readiness waits. Returning the result of the issue call lets the scheduler carry on with
// it.
void* startRead(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  return t_issueRead(slot, p->record, p->size, p->timeoutSeconds, &readThenFinish);
}

void* startRecv(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  return t_issueRecv(slot, p->record, p->size, p->timeoutSeconds, &readThenFinish, 0);
}

TEST(FdDataTest, ParkedReadEndsAtEndOfFileWithWhatCame) {
  Probe p;
  int writeEnd = -1;
  p.record = pipeReadRecord(&writeEnd);
  p.size = 10;
  ASSERT_EQ(write(writeEnd, "abcd", 4), 4);
  startScriptThread(&startRead, &p);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(p.finished.load()) << "a read of 10 with 4 available parks";
  ASSERT_EQ(write(writeEnd, "ef", 2), 2);
  // End of file ends the parked read at 4 + 2 = 6 bytes, short of the 10 asked for.
  close(writeEnd);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  EXPECT_EQ(p.status, io_status_read);
  EXPECT_EQ(p.done, 6u);
  EXPECT_EQ(p.bytes, "abcdef");
  EXPECT_EQ(p.resumed.load(), 1);
  EXPECT_EQ(p.record->release(), 0);
}

TEST(FdDataTest, ReadOnASilentPipeTimesOutWithStatusOne) {
  Probe p;
  int writeEnd = -1;
  p.record = pipeReadRecord(&writeEnd);
  p.size = 10;
  p.timeoutSeconds = 2;
  startScriptThread(&startRead, &p);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(6)));
  double waited = secondsBetween(p.started, p.ended);
  // The wait may never end early, so the lower bound is exact; the upper one leaves two seconds
  // for a loaded machine.
  EXPECT_GE(waited, 2.0);
  EXPECT_LE(waited, 4.0);
  EXPECT_EQ(p.status, io_status_timed_out);
  EXPECT_EQ(p.done, 0u);
  p.record->release();
  close(writeEnd);
}

TEST(FdDataTest, ReadThatTimesOutAfterSomeBytesKeepsThemWithStatusTwo) {
  Probe p;
  int writeEnd = -1;
  p.record = pipeReadRecord(&writeEnd);
  p.size = 10;
  p.timeoutSeconds = 2;
  startScriptThread(&startRead, &p);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Three of ten bytes do not complete the read, and it still waits out its full two seconds. The
  // timed-out status is kept for a wait that brought nothing; with bytes in hand the status is
  // that of a read.
  ASSERT_EQ(write(writeEnd, "xyz", 3), 3);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(6)));
  double waited = secondsBetween(p.started, p.ended);
  EXPECT_GE(waited, 2.0);
  EXPECT_LE(waited, 4.0);
  EXPECT_EQ(p.status, io_status_read);
  EXPECT_EQ(p.done, 3u);
  EXPECT_EQ(p.bytes, "xyz");
  p.record->release();
  close(writeEnd);
}

TEST(FdDataTest, ReceiveOnASilentSocketTimesOutWithStatusOne) {
  Probe p;
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  p.record = fdData::make();
  p.record->fd = ends[0];
  p.record->family = fd_family_unix;
  // On a blocking descriptor the receive would hold up the worker itself instead of parking the
  // script thread.
  switchToNBIO(ends[0]);
  p.size = 10;
  p.timeoutSeconds = 1;
  startScriptThread(&startRecv, &p);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  EXPECT_GE(secondsBetween(p.started, p.ended), 1.0);
  EXPECT_EQ(p.status, io_status_timed_out);
  EXPECT_EQ(p.done, 0u);
  p.record->release();
  close(ends[1]);
}

TEST(FdDataTest, ReadinessWaitThatTimesOutAnswersStatusOne) {
  Probe p;
  int writeEnd = -1;
  p.record = pipeReadRecord(&writeEnd);
  // Size 0 asks only whether the descriptor is readable. As done is 0 either way, the status alone
  // tells readiness from a timeout.
  p.size = 0;
  p.timeoutSeconds = 1;
  startScriptThread(&startRead, &p);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  EXPECT_GE(secondsBetween(p.started, p.ended), 1.0);
  EXPECT_EQ(p.status, io_status_timed_out);
  p.record->release();
  close(writeEnd);
}

void* writeThenFinish(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  noteCompletion(slot, p, false);
  return finishProbe(slot, p);
}

// Writes more than the pipe holds, so the write parks until the test drains.
void* startLongWrite(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  // The bytes live in the probe, not on this function's stack, because the function returns while
  // the write is still parked.
  p->bytes.assign(p->size, 'w');
  return t_issueWrite(slot, p->record, reinterpret_cast<const uint8_t*>(p->bytes.data()), p->size, -1,
                      &writeThenFinish);
}

TEST(FdDataTest, ParkedWriteFinishesAsTheReaderDrains) {
  Probe p;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  p.record = fdData::make();
  p.record->fd = ends[1];
  p.record->family = fd_family_pipe;
  switchToNBIO(ends[1]);
  // 1 << 20 is 1048576 bytes, so draining takes at least 16 reads of the 65536-byte chunk, and the
  // write has to resume as room appears.
  p.size = 1 << 20;
  startScriptThread(&startLongWrite, &p);
  size_t drained = 0;
  char chunk[65536];
  auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  // Only the write end was made non-blocking, so each read here sleeps until bytes arrive.
  while (drained < p.size && SteadyClock::now() < deadline) {
    ssize_t n = read(ends[0], chunk, sizeof chunk);
    if (n > 0) drained += static_cast<size_t>(n);
  }
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  EXPECT_EQ(drained, p.size);
  EXPECT_EQ(p.status, io_status_written);
  EXPECT_EQ(p.done, p.size);
  p.record->release();
  close(ends[0]);
}

void* sleptThenFinish(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  // The probe's record field is borrowed to carry out what the thread had pending on waking; the
  // test expects null.
  p->record = (*slot)->pending_io;
  return finishProbe(slot, p);
}

// Lets the test reach the sleeping thread's pending record. It is stored before the timeout is
// issued, so it is set by the time the thread parks.
std::atomic<vessa_thread*> gSleeper{nullptr};

void* startSleep(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  gSleeper.store(*slot);
  // Here size carries the sleep in milliseconds, not a byte count.
  return t_issueTimeout(slot, p->size, &sleptThenFinish);
}

TEST(FdDataTest, TimeoutOfFifteenHundredMillisecondsArmsOneSecondAndAHalf) {
  Probe p;
  p.size = 1500;
  startScriptThread(&startSleep, &p);
  // The timer fires long after this look at its armed record, which the
  // event thread only reads until then.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Checked before the record is touched: once the timer has fired, pending_io is null.
  ASSERT_FALSE(p.finished.load());
  fdData* armed = gSleeper.load()->pending_io;
  ASSERT_NE(armed, nullptr);
  // 1500 ms splits into 1500 / 1000 = 1 second and the remaining 500 ms, which is 500000
  // microseconds.
  EXPECT_EQ(armed->timeout.seconds, 1);
  EXPECT_EQ(armed->timeout.microseconds, 500000);
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(6)));
  double waited = secondsBetween(p.started, p.ended);
  EXPECT_GE(waited, 1.5);
  EXPECT_LE(waited, 3.5);
  EXPECT_EQ(p.record, nullptr) << "a slept thread resumes with no pending record";
  EXPECT_EQ(p.resumed.load(), 1);
}

// ---- records held by opaque values

TEST(FdDataTest, CopiesOfAnAttachedValueShareSocketsAndPipesAndDuplicateTheRest) {
  testRuntime();
  struct Case {
    int32_t family;
    // Family 0 stands for the rest, whose copies get a descriptor of their own.
    bool shared;
  } cases[] = {{fd_family_pipe, true}, {fd_family_unix, true}, {fd_family_inet, true}, {0, false}};
  for (const Case& k : cases) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fdData* r = fdData::make();
    r->fd = ends[0];
    r->family = k.family;
    auto* o = as_object<opaque_lt>(prim_ascopy_name(nullptr, opaque_tag));
    ASSERT_EQ(r->attach(o), o);
    EXPECT_EQ(o->data, r);
    auto* copy = static_cast<fdData*>(o->copy(o->data));
    if (k.shared) {
      EXPECT_EQ(copy, r) << k.family;
      // One reference belongs to the value and one to the copy, though both are the same record.
      EXPECT_EQ(r->refcount.load(), 2) << k.family;
    } else {
      ASSERT_NE(copy, r);
      EXPECT_EQ(copy->family, k.family);
      EXPECT_NE(copy->fd, r->fd);
      // pipe sets no close-on-exec flag on the original, so the flag seen here comes from the
      // duplication.
      EXPECT_TRUE(fcntl(copy->fd, F_GETFD) & FD_CLOEXEC);
    }
    // Each holder's finaliser releases its reference; the last one closes.
    int copyFd = copy->fd;
    // A duplicate is destroyed here, which is why its number was saved first. A shared record only
    // loses one of its two references, so copyFd, then equal to ends[0], stays open until the
    // second finaliser call.
    o->finalizer(copy);
    EXPECT_EQ(isOpen(ends[0]), true) << k.family;
    EXPECT_EQ(isOpen(copyFd), k.shared) << k.family;
    o->finalizer(o->data);
    EXPECT_FALSE(isOpen(ends[0])) << k.family;
    close(ends[1]);
    gc_pool::free_nonpool(o);
  }
}

}  // namespace
