// The capture natives on captures whose entries are hand-written
// continuations: the loop driver and its nearest-loop natives, switching,
// reflection and the call-stack text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/io/bi_io.h"
#include "runtime/calls/vessa9_calls.h"
#include "tests/unit/runtime/descriptor_limit.h"
#include "tests/unit/runtime/scheduler_harness.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// What the loop's condition and body saw, round by round.
struct LoopLog {
  // One entry per call of the condition, the last false answer included: three rounds leave four
  // entries.
  std::vector<int64_t> conditionCounts;
  // The counts the body got from its native call. The size, after the push, is the current 1-based
  // round.
  std::vector<int64_t> bodyCounts;
  int rounds = 0;        // the condition answers true this many times
  int leaveInRound = 0;  // the body calls leaveWith in this round (1-based)
  // Name of the native the body calls to leave early; null lets every round run to its end.
  const char16_t* leaveWith = nullptr;
  int bodyEnds = 0;  // the body reached its last piece
};
// Global because the entries are plain function pointers and can carry no state. The fixture's
// constructor clears it for each test.
LoopLog gLoop;

// Returns a value into the capture's caller, as a finished method does.
void* returnToCaller(vessa_thread** slot, protean value) {
  vessa_thread* t = *slot;
  capture* done = t->current;
  // The body moves its own entry forward while it runs. Without this reset the next round would
  // begin in `bodyAfterCount` instead of `body`; a null restart leaves the entry alone.
  if (done->restart) done->entry = done->restart;
  // The continuation must be set, since the result is written into it on the next line.
  t->current = done->continuation;
  t->current->returned = value;
  return reinterpret_cast<void*>(t->current->entry);
}

// Sends an unbound call without arguments from the current capture.
void* callUnbound(vessa_thread** slot, const char16_t* name) {
  // The current capture's entry must already point at the piece that is to run after the call, as
  // `body` does before it calls this.
  vessa_thread* t = *slot;
  // Begin equal to end means no arguments, whatever an earlier call left there.
  t->dispatch_params->end = t->dispatch_params->begin;
  t->self = t->given_block = voidWord();
  t->dispatch_type = nullptr;
  t->call_tag = prim_gettag(name);
  return t->call_tag->unbound_dispatcher(slot);
}

// The loop frame invoked the condition: its count is on the frame's stack.
void* condition(vessa_thread** slot) {
  // While the condition runs, its continuation is the loop frame itself.
  capture* loop = (*slot)->current->continuation;
  // The count is the second word of the frame's stack. The hand-made loop frame in the handler
  // test has the same layout.
  gLoop.conditionCounts.push_back(vessa_unbox_int(loop->stack_base[1]));
  // The push comes first, so call n answers true while n <= rounds. With rounds = 3, calls 1 to 3
  // are true and call 4 is false; with 0, the first is already false.
  bool more = static_cast<int>(gLoop.conditionCounts.size()) <= gLoop.rounds;
  return returnToCaller(slot, object_word(more ? global_true_proto : global_false_proto));
}

// Serves both as a direct call and as an entry. A round that is cut short never gets here, which
// is how the tests tell a skipped rest from a finished round.
void* bodyEnd(vessa_thread** slot) {
  ++gLoop.bodyEnds;
  return returnToCaller(slot, voidWord());
}

void* bodyAfterCount(vessa_thread** slot) {
  capture* self = (*slot)->current;
  // The native's answer arrives in `returned`, because this function is the entry the body set
  // before calling.
  gLoop.bodyCounts.push_back(vessa_unbox_int(self->returned));
  if (gLoop.leaveWith && static_cast<int>(gLoop.bodyCounts.size()) == gLoop.leaveInRound) {
    // If the leaving native came back like an ordinary call, control would land in `bodyEnd` and
    // be counted, and the expected number of body ends would be wrong.
    self->entry = &bodyEnd;
    return callUnbound(slot, gLoop.leaveWith);
  }
  return bodyEnd(slot);
}

// The body asks the nearest loop for its count.
void* body(vessa_thread** slot) {
  (*slot)->current->entry = &bodyAfterCount;
  return callUnbound(slot, u"capture_nearestLoopCount");
}

// Gives each test a fresh condition and body, both bound to the log, and a harness whose root
// capture is the caller.
class CaptureNatives : public ::testing::Test {
 protected:
  CaptureNatives() {
    gLoop = {};
    cond_ = block(&condition);
    body_ = block(&body);
  }

  capture* block(vessa9_func entry) {
    capture* c = h.frame();
    // Entry and restart start out equal, so that `returnToCaller` can rewind the block after each
    // run.
    c->entry = c->restart = entry;
    c->self = c->given_block = c->returned = voidWord();
    return c;
  }

  // The body is the receiver and the condition the first argument; `extra` may add the start and
  // then the step.
  protean loop(std::vector<protean> extra = {}) {
    std::vector<protean> args = {object_word(cond_)};
    args.insert(args.end(), extra.begin(), extra.end());
    return h.callMember(object_word(body_), T(u"invokeWhile"), args);
  }

  CallHarness h;
  capture* cond_;
  capture* body_;
};

TEST_F(CaptureNatives, ConditionFalseAtOnceNeverRunsTheBody) {
  EXPECT_EQ(loop(), voidWord());
  // The count is already 1 when the condition is first asked, before any round has run.
  EXPECT_EQ(gLoop.conditionCounts, std::vector<int64_t>{1});
  EXPECT_TRUE(gLoop.bodyCounts.empty());
  // The loop must hand control back to its caller and leave no frame of its own current.
  EXPECT_EQ(h.thread()->current, h.root());
}

TEST_F(CaptureNatives, CountsFromOneByOne) {
  gLoop.rounds = 3;
  EXPECT_EQ(loop(), voidWord());
  EXPECT_EQ(gLoop.bodyCounts, (std::vector<int64_t>{1, 2, 3}));
  // The fourth count belongs to the test that ended the loop.
  EXPECT_EQ(gLoop.conditionCounts, (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(CaptureNatives, CountsFromAGivenStartAndStep) {
  gLoop.rounds = 3;
  EXPECT_EQ(loop({vessa_box_int(10), vessa_box_int(2)}), voidWord());
  EXPECT_EQ(gLoop.bodyCounts, (std::vector<int64_t>{10, 12, 14}));
  // The step is added before each new test: 10, 12, 14, then 16, for which the condition answers
  // false.
  EXPECT_EQ(gLoop.conditionCounts, (std::vector<int64_t>{10, 12, 14, 16}));
}

TEST_F(CaptureNatives, ContinueSkipsTheRestOfTheRound) {
  gLoop.rounds = 3;
  gLoop.leaveInRound = 2;
  gLoop.leaveWith = u"capture_nearestLoopContinue";
  EXPECT_EQ(loop(), voidWord());
  // Round 2 is listed too, since the body logs its count before it leaves.
  EXPECT_EQ(gLoop.bodyCounts, (std::vector<int64_t>{1, 2, 3}));
  // Rounds 1 and 3 reach the last piece; round 2 does not.
  EXPECT_EQ(gLoop.bodyEnds, 2);
  // The body starts afresh in the next round.
  EXPECT_EQ(body_->entry, &body);
}

TEST_F(CaptureNatives, AbortEndsTheLoop) {
  gLoop.rounds = 5;
  gLoop.leaveInRound = 2;
  gLoop.leaveWith = u"capture_nearestLoopAbort";
  EXPECT_EQ(loop(), voidWord());
  EXPECT_EQ(gLoop.bodyCounts, (std::vector<int64_t>{1, 2}));
  // There is no third entry: an abort ends the loop without asking the condition again.
  EXPECT_EQ(gLoop.conditionCounts, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(gLoop.bodyEnds, 1);
  EXPECT_EQ(h.thread()->current, h.root());
}

TEST_F(CaptureNatives, NearestLoopNativesOutsideALoop) {
  // With no loop on the chain the count is 0, and the other two do nothing but answer void.
  EXPECT_EQ(h.callUnbound(T(u"capture_nearestLoopCount"), {}), vessa_box_int(0));
  EXPECT_EQ(h.callUnbound(T(u"capture_nearestLoopContinue"), {}), voidWord());
  EXPECT_EQ(h.callUnbound(T(u"capture_nearestLoopAbort"), {}), voidWord());
}

TEST_F(CaptureNatives, NearestLoopLooksThroughAHandlerToItsHome) {
  // Two words are pushed below, so 42 lands at `stack_base[1]`, where the count is kept.
  capture* loopFrame = h.frame(3);
  loopFrame->flags = capture_flag_loop;
  *loopFrame->stack_top++ = voidWord();
  *loopFrame->stack_top++ = vessa_box_int(42);
  capture* home = h.frame();
  home->continuation = loopFrame;
  capture* handler = h.frame();
  // The handler gets no continuation here. The loop can be found only by going from the handler to
  // its home and on to the home's continuation.
  handler->flags = capture_flag_handler;
  handler->home = home;
  h.pend(voidWord(), T(u"capture_nearestLoopCount"), {}, nullptr);
  h.thread()->dispatch_type = nullptr;
  // Hangs the handler behind the root, where the search begins, before the dispatcher runs.
  h.root()->continuation = handler;
  EXPECT_EQ(h.run(T(u"capture_nearestLoopCount")->unbound_dispatcher), vessa_box_int(42));
}

TEST_F(CaptureNatives, InvokeRunsTheCaptureWithTheCallerAsContinuation) {
  capture* c = block([](vessa_thread** slot) { return returnToCaller(slot, vessa_box_int(8)); });
  EXPECT_EQ(h.callMember(object_word(c), T(u"invoke"), {vessa_box_int(1)}), vessa_box_int(8));
  // `block` sets no continuation, so the root found here was put there by `invoke`.
  EXPECT_EQ(c->continuation, h.root());
}

TEST_F(CaptureNatives, ResumeHandsTheResultToWhereItStopped) {
  // Passes on whatever `resume` stored in `returned`, so the answer shows the value handed over.
  capture* c = block([](vessa_thread** slot) { return returnToCaller(slot, (*slot)->current->returned); });
  // Set by hand, because the entry returns through the continuation.
  c->continuation = h.root();
  EXPECT_EQ(h.callMember(object_word(c), T(u"resume"), {vessa_box_int(5)}), vessa_box_int(5));
  // The second call must give void and not the 5 left from the first.
  EXPECT_EQ(h.callMember(object_word(c), T(u"resume"), {}), voidWord());
}

TEST_F(CaptureNatives, RestartDetachAndReflection) {
  capture* c = block(&body);
  // Moves the entry away from the restart point, so that the effect of `restart` can be seen.
  c->entry = &bodyEnd;
  c->home = h.root();
  c->called_name = T(u"named");
  c->self = vessa_box_int(3);
  c->given_block = vessa_box_int(4);
  protean w = object_word(c);
  EXPECT_EQ(h.callMember(w, T(u"home"), {}), object_word(h.root()));
  EXPECT_EQ(h.callMember(w, T(u"continuation"), {}), voidWord());
  EXPECT_EQ(h.callMember(w, T(u"calledname"), {}), object_word(T(u"named")));
  EXPECT_EQ(h.callMember(w, T(u"methodname"), {}), object_word(T(u"named")));
  EXPECT_EQ(h.callMember(w, T(u"self"), {}), vessa_box_int(3));
  EXPECT_EQ(h.callMember(w, T(u"givenblock"), {}), vessa_box_int(4));
  EXPECT_EQ(h.callMember(w, T(u"restart"), {}), voidWord());
  EXPECT_EQ(c->entry, &body);
  EXPECT_EQ(h.callMember(w, T(u"detach"), {}), w);
  EXPECT_EQ(c->home, nullptr);
  // An integer is no capture to use as a condition; the call answers void and runs no round.
  EXPECT_EQ(h.callMember(w, T(u"invokeUntil"), {vessa_box_int(1)}), voidWord());
}

TEST_F(CaptureNatives, AutoCollectBuffer) {
  capture* none = h.frame();
  EXPECT_EQ(h.callMember(object_word(none), T(u"autocollectbuffer"), {}), voidWord());
  // Without such a local the setter answers void, not the value it was given.
  EXPECT_EQ(h.callMember(object_word(none), T(u"autocollectbuffer="), {vessa_box_int(1)}), voidWord());
  capture* with = h.frame(0, 2);
  // The index is 1-based: 2 means `locals->begin[1]`, the second of the two locals.
  with->autocollect_local = 2;
  EXPECT_EQ(h.callMember(object_word(with), T(u"autocollectbuffer="), {vessa_box_int(6)}), vessa_box_int(6));
  EXPECT_EQ(with->locals->begin[1], vessa_box_int(6));
  EXPECT_EQ(h.callMember(object_word(with), T(u"autocollectbuffer"), {}), vessa_box_int(6));
}

std::string text(protean s) { return as_object<vessa_string>(s)->text.toString(); }

TEST_F(CaptureNatives, CallSiteAndCallStack) {
  capture* a = h.frame();
  capture* b = h.frame();
  capture* c = h.frame();
  a->source_file = u"/src/a.vessa";
  a->line = 3;
  a->column = 7;
  c->source_file = u"/src/c.vessa";
  c->line = 10;
  c->column = 1;
  a->continuation = b;  // b has no source file: skipped
  b->home = c;          // no continuation: the walk goes home
  EXPECT_EQ(text(h.callMember(object_word(a), T(u"callstack"), {})), "3:7 /src/a.vessa\n10:1 /src/c.vessa");
  // Closes the ring a, b, c, a. The text lists each frame with a source once and then ends with
  // the cycle line instead of running on.
  c->continuation = a;
  EXPECT_EQ(text(h.callMember(object_word(a), T(u"callstack"), {})),
            "3:7 /src/a.vessa\n10:1 /src/c.vessa\nCycle printing stack");
  EXPECT_EQ(text(h.callMember(object_word(a), T(u"callsite_file"), {})), "/src/a.vessa");
  EXPECT_EQ(text(h.callMember(object_word(b), T(u"callsite_file"), {})), "");
  EXPECT_EQ(h.callMember(object_word(a), T(u"callsite_line"), {}), vessa_box_int(3));
  EXPECT_EQ(h.callMember(object_word(a), T(u"callsite_col"), {}), vessa_box_int(7));
}

TEST_F(CaptureNatives, SuspendHandsTheSuspendedCaptureToTheTarget) {
  // Static, since a lambda that captures cannot become an entry pointer.
  static protean handed = 0;
  capture* target = block([](vessa_thread** slot) {
    // The target receives the capture that was suspended, makes it current and continues at its
    // entry, so the suspended call returns.
    handed = nativeArg(slot, 0);
    (*slot)->current = as_object<capture>(handed);
    return reinterpret_cast<void*>(as_object<capture>(handed)->entry);
  });
  EXPECT_EQ(h.callUnbound(T(u"suspend"), {object_word(target)}), voidWord());
  EXPECT_EQ(handed, object_word(h.root()));
}

TEST_F(CaptureNatives, MainThreadOnlyOnTheMainThreadContinuesAtOnce) {
  h.thread()->flags |= thread_flag_on_main;
  // The second pass makes the call with the main-only flag already set.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(h.callUnbound(T(u"main_thread_only"), {}), voidWord());
    EXPECT_TRUE(h.thread()->flags & thread_flag_main_only);
  }
}

// A worker's script thread that asks to move and records where it resumed.
void* afterMove(vessa_thread** slot) {
  Probe* p = probeOf(slot);
  // `bytes` serves as a text slot here: it stays empty if the flag was missing after the move.
  p->bytes = ((*slot)->flags & thread_flag_main_only) ? "main-only" : "";
  return finishProbe(slot, p);
}

void* moveToMain(vessa_thread** slot) {
  (*slot)->current->entry = &afterMove;
  return callUnbound(slot, u"main_thread_only");
}

TEST(CaptureMainThreadOnly, WorkerThreadResumesOnTheProcessMainThread) {
  startMainThreadServer();
  Probe p;
  startScriptThread(&moveToMain, &p);
  // The other fields are read only once the script thread has finished.
  ASSERT_TRUE(waitFor(p.finished, std::chrono::seconds(5)));
  EXPECT_TRUE(p.onMain);
  EXPECT_EQ(p.bytes, "main-only");
  EXPECT_EQ(p.resumed.load(), 1);
}

// ---- split threads

bool isFiledesc(protean v) { return vessa_is_object(v) && vessa_isa_tag(v, filedesc_tag); }

bool isPairOfFiledescs(protean v) {
  // The type is compared before the cast, so other objects are never read as a pair.
  if (!vessa_is_object(v) || object_type(v) != global_pair_proto->type) return false;
  return isFiledesc(as_object<pair>(v)->first) && isFiledesc(as_object<pair>(v)->second);
}

std::atomic<bool> gSplitDone{false};
std::atomic<bool> gSplitSawPair{false};

// The new thread's block: checks its one parameter and writes to the
// splitting thread through the pair's writer.
void* splitBody(vessa_thread** slot) {
  vessa_thread* t = *slot;
  staticarray* params = t->dispatch_params;
  // Any number of parameters but one gives 0, which makes the check below fail without touching
  // the list.
  protean arg = params->end - params->begin == 1 ? params->begin[0] : 0;
  bool sawPair = arg && isPairOfFiledescs(arg);
  if (sawPair) {
    // In the pair, `first` is the writer and `second` the reader.
    fdData* writer = fdDataSlf(slot, as_object<pair>(arg)->first);
    sawPair = write(writer->fd, "hi", 2) == 2;
  }
  // Stored before the done flag, whose release order lets a thread that acquires the flag see this
  // result as well.
  gSplitSawPair = sawPair;
  gSplitDone.store(true, std::memory_order_release);
  t->current = t->current->continuation;
  return reinterpret_cast<void*>(t->current->entry);
}

// Reads what has arrived on the record's non-blocking descriptor.
std::string readArrived(fdData* reader, size_t wanted) {
  std::string got;
  waitUntil(
      [&] {
        char buffer[16];
        ssize_t n = read(reader->fd, buffer, sizeof buffer);
        // A read that finds nothing yet gives -1 and is simply tried again; bytes that come in
        // pieces are joined.
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
        return got.size() >= wanted;
      },
      std::chrono::seconds(5));
  // After a timeout this is only what came so far, so the caller's comparison fails instead of
  // hanging.
  return got;
}

TEST_F(CaptureNatives, SplitThreadConnectsBothSidesByPipes) {
  // The flags outlive a test and must be cleared before the new thread can set them.
  gSplitDone = false;
  gSplitSawPair = false;
  capture* block = this->block(&splitBody);
  h.pend(voidWord(), T(u"split_thread"), {}, nullptr);
  h.thread()->dispatch_type = nullptr;
  // The block travels as the given block and not as an argument, so it is set between `pend` and
  // `run`.
  h.thread()->given_block = object_word(block);
  protean result = h.keep(h.run(T(u"split_thread")->unbound_dispatcher));
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  ASSERT_TRUE(isPairOfFiledescs(result));
  ASSERT_TRUE(waitFor(gSplitDone, std::chrono::seconds(5)));
  EXPECT_TRUE(gSplitSawPair);
  fdData* reader = fdDataSlf(h.slot(), as_object<pair>(result)->second);
  // The pair holds the thread's own read record, not a second one for the same pipe.
  EXPECT_EQ(reader, h.thread()->pipe_read);
  EXPECT_EQ(readArrived(reader, 2), "hi");
}

TEST_F(CaptureNatives, SplitThreadWithoutABlockFails) {
  h.callUnbound(T(u"split_thread"), {});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -1);
  EXPECT_EQ(lastCall().message, "Givenblock must be a capture");
}

// The splitting thread has its pipe; the new one's cannot be made. The
// split fails there with the errno's text and starts nothing.
TEST_F(CaptureNatives, SplitThreadOutOfDescriptorsFailsAndStartsNothing) {
  gSplitDone = false;
  // Makes this thread's pipe beforehand if it has none, so that the shortage strikes the new
  // thread's pipe.
  ASSERT_TRUE(h.thread()->pipe_write || t_makePipePair(h.thread()));
  capture* block = this->block(&splitBody);
  // Counted after that pipe exists; otherwise its descriptors would look like a leak.
  const int open = openDescriptors();
  const int32_t before = globalRuntime->liveWorkerCount().load();
  {
    // The shortage is confined to this scope, so the checks below run after it has ended.
    DescriptorsExhausted exhausted;
    h.pend(voidWord(), T(u"split_thread"), {}, nullptr);
    h.thread()->dispatch_type = nullptr;
    h.thread()->given_block = object_word(block);
    h.run(T(u"split_thread")->unbound_dispatcher);
  }
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, EMFILE);
  EXPECT_EQ(lastCall().message, "The thread's pipe could not be made: Too many open files");
  // Not an equality: workers from earlier tests may end in the meantime.
  EXPECT_LE(globalRuntime->liveWorkerCount().load(), before);
  EXPECT_TRUE(descriptorsReturnTo(open));
  EXPECT_FALSE(gSplitDone.load());
}

TEST_F(CaptureNatives, ThreadReadDescReadsTheThreadsOwnPipe) {
  protean reader = h.keep(h.callMember(object_word(body_), T(u"threadreaddesc"), {}));
  ASSERT_TRUE(isFiledesc(reader));
  fdData* record = fdDataSlf(h.slot(), reader);
  EXPECT_EQ(record, h.thread()->pipe_read);
  // Writes past the natives, straight to the descriptor, to show that reader and writer are the
  // two ends of one pipe.
  ASSERT_EQ(write(h.thread()->pipe_write->fd, "yo", 2), 2);
  EXPECT_EQ(readArrived(record, 2), "yo");
}

}  // namespace
