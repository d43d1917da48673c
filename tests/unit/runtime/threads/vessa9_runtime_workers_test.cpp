// Script threads started on a capture: where they run, what they start
// with, and the references and pipes their records keep.
#include <gtest/gtest.h>

#include <thread>

#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "tests/unit/runtime/descriptor_limit.h"
#include "tests/unit/runtime/scheduler_harness.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

struct WorkerSeen {
  std::thread::id ranOn;
  // The main thread serves the worker queue too, so where the thread ran
  // says nothing; whether it is bound to the main thread does.
  bool mainOnly = true;
  bool freshCurrent = false;
  size_t params = 0;
  bool argumentCopied = false;
  bool htmlReplyEmpty = false;
  std::atomic<bool> finished{false};
};

WorkerSeen* gWorkerSeen;
capture* gSourceCapture;
protean gSourceArgument;

void* workerBody(vessa_thread** slot) {
  vessa_thread* t = *slot;
  WorkerSeen& seen = *gWorkerSeen;
  seen.ranOn = std::this_thread::get_id();
  seen.mainOnly = (t->flags & thread_flag_main_only) != 0;
  seen.freshCurrent = t->current != gSourceCapture && t->current->self == vessa_box_int(77);
  seen.params = t->dispatch_params->end - t->dispatch_params->begin;
  if (seen.params == 1) {
    protean a = t->dispatch_params->begin[0];
    seen.argumentCopied =
        a != gSourceArgument && as_object<vessa_string>(a)->text == as_object<vessa_string>(gSourceArgument)->text;
  }
  protean reply = 0;
  seen.htmlReplyEmpty = prim_threadvar_find2(slot, globalRuntime->html_reply_tag_, &reply) == 1 &&
                        as_object<vessa_string>(reply)->text.empty();
  seen.finished.store(true, std::memory_order_release);
  // Returning to the continuation ends the strand in the root capture.
  capture* k = t->current->continuation;
  t->current = k;
  return reinterpret_cast<void*>(k->entry);
}

// The capture a worker is started on, pinned in the caller's pool.
capture* sourceCapture(TestThread& caller) {
  capture* c = prim_alloc_capture(caller.slot(), 0, 0, 0, 0);
  caller.pool().push_pinned(c);
  c->entry = &workerBody;
  c->self = vessa_box_int(77);
  return c;
}

TEST(RunWorkerTest, WorkerRunsACopyOfTheCaptureOnAWorkerThreadAndEnds) {
  TestThread caller;
  int32_t before = globalRuntime->liveWorkerCount().load();
  WorkerSeen seen;
  gWorkerSeen = &seen;
  gSourceCapture = sourceCapture(caller);
  gSourceArgument = prim_ascopy_name(caller.slot(), string_tag);
  as_object<vessa_string>(gSourceArgument)->text.appendU(u"argument");

  vessa_thread* thread = nullptr;
  prim_run_worker(caller.slot(), gSourceCapture, gSourceArgument, &thread, nullptr, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(waitFor(seen.finished, std::chrono::seconds(5)));
  ASSERT_TRUE(liveWorkersReturnTo(before));
  caller.pool().pop_pinned();

  EXPECT_NE(seen.ranOn, std::this_thread::get_id());
  EXPECT_FALSE(seen.mainOnly);
  EXPECT_TRUE(seen.freshCurrent);
  EXPECT_EQ(seen.params, 1u);
  EXPECT_TRUE(seen.argumentCopied);
  EXPECT_TRUE(seen.htmlReplyEmpty);
  // The strand's reference is gone; the caller's keeps the record and its pipes.
  EXPECT_EQ(thread->refcount.load(), 1);
  ASSERT_NE(thread->pipe_read, nullptr);
  EXPECT_EQ(thread->pipe_read->family, fd_family_pipe);
  EXPECT_GE(thread->pipe_write->fd, 0);
  thread->release();
}

TEST(RunWorkerTest, VoidArgumentIsNotPassedAndCallbackRunsFirst) {
  TestThread caller;
  int32_t before = globalRuntime->liveWorkerCount().load();
  WorkerSeen seen;
  gWorkerSeen = &seen;
  gSourceCapture = sourceCapture(caller);
  gSourceArgument = 0;
  static bool calledBeforeRun;
  calledBeforeRun = false;
  auto callback = [](vessa_thread* t, void* data) {
    calledBeforeRun = !static_cast<WorkerSeen*>(data)->finished.load() && t->pipe_read == nullptr;
  };

  prim_run_worker(caller.slot(), gSourceCapture, object_word(global_void_proto), nullptr, callback, &seen);
  ASSERT_TRUE(waitFor(seen.finished, std::chrono::seconds(5)));
  ASSERT_TRUE(liveWorkersReturnTo(before));
  caller.pool().pop_pinned();
  EXPECT_EQ(seen.params, 0u);
  EXPECT_TRUE(calledBeforeRun);
}

// Out of descriptors, a thread that needs its pipe pair is not made: no
// record comes back, errno tells why, the callback never runs, nothing is
// counted or queued and no descriptor is left behind.
TEST(RunWorkerTest, AThreadWhosePipeCannotBeMadeIsNotStarted) {
  TestThread caller;
  int32_t before = globalRuntime->liveWorkerCount().load();
  WorkerSeen seen;
  gWorkerSeen = &seen;
  gSourceCapture = sourceCapture(caller);
  static bool called;
  called = false;
  auto callback = [](vessa_thread*, void*) { called = true; };
  const int open = openDescriptors();
  vessa_thread* thread = caller.thread();
  int error = 0;
  {
    DescriptorsExhausted exhausted;
    prim_run_worker(caller.slot(), gSourceCapture, object_word(global_void_proto), &thread, callback, nullptr);
    error = errno;
  }
  caller.pool().pop_pinned();
  EXPECT_EQ(thread, nullptr);
  EXPECT_EQ(error, EMFILE);
  EXPECT_FALSE(called);
  EXPECT_LE(globalRuntime->liveWorkerCount().load(), before);
  EXPECT_TRUE(descriptorsReturnTo(open));
  EXPECT_FALSE(seen.finished.load());
}

}  // namespace
