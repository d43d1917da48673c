// Raising, unwinding, aborts and the frames of handle, handle_failure and
// protect_now, run on a real trampoline with hand-written continuations in
// the place of compiled methods and blocks.
#include "runtime/calls/vessa9_failures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/text/vessa9_text.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/failure_test_support.h"

namespace {

// What the continuations below hand on: the second block to install and
// the continuation the method goes on with after installing it.
protean gSecondBlock;
// Set by a test before the run, like the block above: a continuation receives only the thread
// slot, so whatever it needs beyond that has to wait in a global.
vessa9_func gAfterSecond;
// What the method saw when protect_now gave control back.
protean gSeenReturned;
uint32_t gSeenFlags;
// Null here means that no failure parameters were kept at the moment afterProtect ran.
any* gSeenKept;

// Ends without giving a value, so the entry in events() is the only trace that the block ran.
void* blockA(vessa_thread** slot) {
  events().push_back("A");
  return prim_end_of_function(slot);
}

void* blockB(vessa_thread** slot) {
  events().push_back("B");
  return prim_end_of_function(slot);
}

// Ends the current method with 7. The frames made by method() continue at the root capture, so
// tests find the value in h.root()->returned.
void* returnSeven(vessa_thread** slot) { return prim_capture_return(slot, vessa_box_int(7), 0, nullptr); }

// The tests read this code and message back from the error state, from the kept parameters and
// from the printed text, so a change here must be made there too.
void* raise(vessa_thread** slot) { return prim_dispatch_failure(slot, -9956, u"boom"); }

void* callAbort(vessa_thread** slot) { return prim_abort(slot); }

// Runs as the method's entry once the first handle is installed. The entry has to be moved on
// before prim_handle is called: control comes back to the method at current->entry, and left alone
// that would be this function again, installing handles without end.
void* installSecondHandle(vessa_thread** slot) {
  (*slot)->given_block = gSecondBlock;
  (*slot)->current->entry = gAfterSecond;
  return prim_handle(slot);
}

// Takes a snapshot of the thread as the method sees it right after the protected block, since the
// rest of the run may change it. The 5 it returns shows that the method went on to a normal end.
void* afterProtect(vessa_thread** slot) {
  vessa_thread* t = *slot;
  events().push_back("after");
  gSeenReturned = t->current->returned;
  gSeenFlags = t->flags;
  gSeenKept = t->failure_params;
  return prim_capture_return(slot, vessa_box_int(5), 0, nullptr);
}

std::string text(protean string) { return as_object<vessa_string>(string)->text.toString(); }

class Failures : public ::testing::Test {
 protected:
  // The event list is shared with the free continuations above and outlives a single test, so it
  // is emptied before each one.
  Failures() {
    loadCoreLibrary();
    events().clear();
  }

  // A method called from the root capture, continuing at entry.
  capture* method(vessa9_func entry) {
    capture* m = h.frame();
    // A value returned by this method lands in the root capture, which is where the tests look for
    // it.
    m->continuation = h.root();
    m->entry = entry;
    return m;
  }

  // The home is the method frame the block belongs to. No continuation is set here; the stack text
  // test relies on the home alone to get from a block to its method.
  capture* block(capture* home, vessa9_func body) {
    capture* g = h.frame();
    g->entry = g->restart = body;
    g->home = home;
    return g;
  }

  // Runs start as a native called by current with the given block.
  void runFrom(capture* current, capture* given, vessa9_func start) {
    vessa_thread* t = h.thread();
    t->current = current;
    // A missing block is passed as the void word and not as a null pointer; prim_handle is tested
    // with exactly this value.
    t->given_block = given ? object_word(given) : CallHarness::voidWord();
    runOn(h.slot(), reinterpret_cast<void*>(start));
  }

  // The leading :: reaches the support function; without it the name would find this member itself
  // and not compile with an argument.
  int64_t errorCode() { return ::errorCode(h.thread()); }
  std::string errorMessage() { return ::errorMessage(h.thread()); }
  uint32_t flags() { return h.thread()->flags; }

  CallHarness h;
};

// The run starts in prim_handle, goes on at the method's entry, and the return of 7 then passes
// through the block. The block's own end must not replace the 7 on its way to the root.
TEST_F(Failures, MethodWithHandleGivesItsValueAfterTheBlockRan) {
  capture* m = method(&returnSeven);
  runFrom(m, block(m, &blockA), &prim_handle);
  EXPECT_EQ(events(), std::vector<std::string>{"A"});
  EXPECT_EQ(h.root()->returned, vessa_box_int(7));
  EXPECT_EQ(flags(), 0u);
}

// A is installed by the start of the run and B by installSecondHandle, so the return meets B
// first. The 7 has to survive both blocks.
TEST_F(Failures, HandlersRunInnermostFirst) {
  capture* m = method(&installSecondHandle);
  capture* first = block(m, &blockA);
  gSecondBlock = object_word(block(m, &blockB));
  gAfterSecond = &returnSeven;
  runFrom(m, first, &prim_handle);
  EXPECT_EQ(events(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(h.root()->returned, vessa_box_int(7));
}

// The same two handles as above, but the method raises after installing them. Nothing protects the
// call, so the thread is still failing when the run ends.
TEST_F(Failures, FailureRunsEveryHandlerThenGoesOnOutward) {
  capture* m = method(&installSecondHandle);
  capture* first = block(m, &blockA);
  gSecondBlock = object_word(block(m, &blockB));
  gAfterSecond = &raise;
  runFrom(m, first, &prim_handle);
  EXPECT_EQ(events(), (std::vector<std::string>{"B", "A"}));
  // Comparing the masked value with both bits demands that both are set; a plain truth test would
  // accept either one.
  EXPECT_EQ(flags() & (thread_flag_failing | thread_flag_handling), thread_flag_failing | thread_flag_handling);
  EXPECT_EQ(errorCode(), -9956);
  EXPECT_EQ(errorMessage(), "boom");
}

TEST_F(Failures, HandleFailureBlockDoesNotRunOnNormalEnd) {
  capture* m = method(&returnSeven);
  runFrom(m, block(m, &blockA), &prim_handle_failure);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(h.root()->returned, vessa_box_int(7));
  EXPECT_EQ(flags(), 0u);
}

TEST_F(Failures, HandleFailureBlockRunsOnFailure) {
  capture* m = method(&raise);
  runFrom(m, block(m, &blockA), &prim_handle_failure);
  EXPECT_EQ(events(), std::vector<std::string>{"A"});
  EXPECT_TRUE(flags() & thread_flag_failing);
}

TEST_F(Failures, HandleWithoutBlockDoesNothing) {
  capture* m = method(&returnSeven);
  runFrom(m, nullptr, &prim_handle);
  // The continuation is still the root, so no handler frame was put between the method and its
  // caller.
  EXPECT_EQ(m->continuation, h.root());
  EXPECT_EQ(h.root()->returned, vessa_box_int(7));
}

TEST_F(Failures, ProtectYieldsVoidAndClearsTheFailure) {
  // With this flag a failure leaves its parameters on the thread, so the null seen later proves
  // that protect_now cleared them and not that none were recorded.
  h.thread()->flags |= thread_flag_keep_failure;
  capture* m = method(&afterProtect);
  runFrom(m, block(m, &raise), &prim_protect);
  EXPECT_EQ(events(), std::vector<std::string>{"after"});
  EXPECT_EQ(gSeenReturned, CallHarness::voidWord());
  EXPECT_EQ(gSeenFlags & (thread_flag_failing | thread_flag_handling), 0u);
  EXPECT_EQ(gSeenKept, nullptr);
  EXPECT_EQ(h.root()->returned, vessa_box_int(5));
  // Only the flags and the kept parameters are cleared: the message stays readable in the error
  // state after the failure has ended.
  EXPECT_EQ(errorMessage(), "boom");
}

TEST_F(Failures, ProtectAfterANormalEndYieldsVoid) {
  capture* m = method(&afterProtect);
  runFrom(m, block(m, &blockA), &prim_protect);
  EXPECT_EQ(events(), (std::vector<std::string>{"A", "after"}));
  EXPECT_EQ(gSeenReturned, CallHarness::voidWord());
}

TEST_F(Failures, KeptParametersAreACopyOfTheFailure) {
  h.thread()->flags |= thread_flag_keep_failure;
  capture* m = method(&raise);
  // Starts directly at raise, with no handler or protect frame in the way.
  runFrom(m, nullptr, m->entry);
  ASSERT_NE(h.thread()->failure_params, nullptr);
  // The field is declared as any*, but what it holds is a staticarray of three values: code,
  // message and stack text.
  auto* kept = reinterpret_cast<staticarray*>(h.thread()->failure_params);
  ASSERT_EQ(kept->end - kept->begin, 3);
  EXPECT_EQ(kept->begin[0], vessa_box_int(-9956));
  EXPECT_EQ(text(kept->begin[1]), "boom");
  EXPECT_NE(kept->begin[1], errorStateValue(h.thread(), u"_error_msg"));
}

// An abort goes through the frame that stops an ordinary failure: afterProtect is never entered,
// and both flags are still set at the end.
TEST_F(Failures, AbortPassesAProtectFrame) {
  capture* m = method(&afterProtect);
  runFrom(m, block(m, &callAbort), &prim_protect);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(flags() & (thread_flag_abort | thread_flag_failing), thread_flag_abort | thread_flag_failing);
}

// The order of the two calls matters. While the abort flag is set, prim_failure_clear leaves the
// thread failing; only after prim_abort_clear does it end the failure.
TEST_F(Failures, AbortClearThenFailureClearEndsAnAbort) {
  capture* m = method(&afterProtect);
  runFrom(m, block(m, &callAbort), &prim_protect);
  h.run(&prim_failure_clear);
  EXPECT_TRUE(flags() & thread_flag_failing) << "failure_clear leaves an abort failing";
  h.run(&prim_abort_clear);
  h.run(&prim_failure_clear);
  EXPECT_EQ(flags() & (thread_flag_abort | thread_flag_failing), 0u);
  EXPECT_EQ(h.root()->returned, CallHarness::voidWord());
}

// In UTF-16 the message is three units, 'a', 0xD83D and 0xDE00. The stored text counts code
// points, so its size is 2 and the pair has become the single value 0x1F600.
TEST_F(Failures, MessagesCombineSurrogatePairs) {
  runFrom(method(&returnSeven), nullptr,
          [](vessa_thread** slot) { return prim_dispatch_failure(slot, 3, u"a\U0001F600"); });
  auto* message = as_object<vessa_string>(errorStateValue(h.thread(), u"_error_msg"));
  ASSERT_EQ(message->text.size(), 2u);
  EXPECT_EQ(message->text.data()[1], 0x1F600);
  EXPECT_EQ(errorCode(), 3);
}

TEST_F(Failures, Utf32MessagesAreTakenWhole) {
  runFrom(method(&returnSeven), nullptr, [](vessa_thread** slot) {
    // The closing 0 ends the message and is not part of it, hence a size of 2 for three elements.
    static const int32_t message[] = {0x1F600, 'x', 0};
    return prim_dispatch_failure_u32(slot, -1, message);
  });
  auto* message = as_object<vessa_string>(errorStateValue(h.thread(), u"_error_msg"));
  ASSERT_EQ(message->text.size(), 2u);
  EXPECT_EQ(message->text.data()[0], 0x1F600);
}

TEST_F(Failures, ReRaisingPassesTheThreeValuesOn) {
  h.thread()->flags |= thread_flag_keep_failure;
  // Static so that the lambda below can use them without capturing; a lambda with captures would
  // not convert to a vessa9_func.
  static protean gMessage, gStack;
  gMessage = h.keep(prim_ascopy_name(h.slot(), string_tag));
  gStack = h.keep(prim_ascopy_name(h.slot(), string_tag));
  as_object<vessa_string>(gStack)->text.appendC("9 9 /elsewhere.vessa");
  runFrom(method(&returnSeven), nullptr,
          [](vessa_thread** slot) { return prim_dispatch_failure2(slot, vessa_box_int(-5), gMessage, gStack); });
  EXPECT_EQ(errorCode(), -5);
  // The error state keeps a copy of the message and the stack text itself.
  EXPECT_NE(errorStateValue(h.thread(), u"_error_msg"), gMessage);
  EXPECT_EQ(text(errorStateValue(h.thread(), u"_error_msg")), "");
  EXPECT_EQ(errorStateValue(h.thread(), u"_error_stack"), gStack);
  auto* kept = reinterpret_cast<staticarray*>(h.thread()->failure_params);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(text(kept->begin[2]), "9 9 /elsewhere.vessa");
}

TEST_F(Failures, StackTextFollowsContinuationsAndHomes) {
  capture* m = method(&returnSeven);
  m->source_file = u"/m.vessa";
  m->line = 12;
  m->column = 3;
  capture* g = block(m, &blockA);
  g->source_file = u"/b.vessa";
  g->line = 4;
  g->column = 5;
  unistring_t stack;
  appendFailureStack(stack, g);
  // Each line gives line, column and file. The walk starts at the block, moves to its home and
  // ends there without a trailing newline; the root capture adds no line.
  EXPECT_EQ(stack.toString(), "4 5 /b.vessa\n12 3 /m.vessa");
}

// ---------------------------------------------------------------------------
// VESSA9_PRINT_FAILURES, read when the runtime starts: seen from a child.

// Prints, between [[ and ]], what a failure raised through fail and one
// handed straight to fail_now print.
TEST_F(Failures, ChildPrintsFailures) {
  if (!inChildTest()) GTEST_SKIP() << "run by the FailurePrinting tests";
  std::fputs("[[", stdout);
  // Flushed so that the marker comes before the failure text even if that is written past stdout's
  // buffer.
  std::fflush(stdout);
  capture* m = method(&returnSeven);
  m->source_file = u"/t.vessa";
  m->line = 12;
  m->column = 3;
  runFrom(m, nullptr, &raise);

  // A second harness gives the next failure a thread that is not already failing.
  CallHarness other;
  capture* n = other.frame();
  n->continuation = other.root();
  n->source_file = u"/u.vessa";
  n->line = 4;
  n->column = 5;
  other.thread()->current = n;
  // Emptied so that fail_now finds neither a code nor a message among its arguments.
  other.thread()->dispatch_params->end = other.thread()->dispatch_params->begin;
  runOn(other.slot(), prim_fail_now(other.slot()));
  std::fputs("]]", stdout);
  std::fflush(stdout);
}

std::string printedAtLevel(const char* level) {
  std::string out = runChildTest("Failures.ChildPrintsFailures", {{"VESSA9_PRINT_FAILURES", level}});
  size_t begin = out.find("[[");
  size_t end = out.find("]]");
  if (begin == std::string::npos || end == std::string::npos) return "<no output: " + out + ">";
  // Skips the two characters of the opening marker: for "[[ab]]" begin is 0 and end is 4, which
  // gives substr(2, 2), "ab".
  return out.substr(begin + 2, end - begin - 2);
}

TEST(FailurePrinting, LevelOnePrintsCodeMessageAndStack) {
  // The first failure goes through the core library's fail, whose stack text
  // is the caller's callStack.
  EXPECT_EQ(printedAtLevel("1"), "A Failure: -9956 boom\n12:3 /t.vessa\nA Failure: 4 5 /u.vessa\n");
}

TEST(FailurePrinting, OtherLevelsPrintTheFirstLineOnly) {
  // The second failure has no code or message, so nothing follows its prefix at this level, not
  // even the stack line that level 1 shows.
  EXPECT_EQ(printedAtLevel("2"), "A Failure: -9956 boom\nA Failure: \n");
}

TEST(FailurePrinting, ZeroOrUnsetPrintsNothing) {
  EXPECT_EQ(printedAtLevel("0"), "");
  // A null level removes the variable from the child's environment, whatever the parent was
  // started with.
  EXPECT_EQ(printedAtLevel(nullptr), "");
}

}  // namespace
