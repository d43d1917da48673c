// The call protocol: captures, moving operands into the parameters, sending
// a pending call, ending a method and the modes of returning out of a capture.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

protean integer(int64_t v) { return vessa_box_int(v); }

// Entries of hand-made frames: each notes its name and continues as its
// capture's code would, by returning into the capture's continuation.
std::vector<std::string>& trail() {
  static std::vector<std::string> entries;
  return entries;
}

template <char Name>
void* noteAndReturn(vessa_thread**) {
  trail().push_back(std::string(1, Name));
  return nullptr;
}

// A handler frame's stand-in: notes itself and passes the value on to its
// handler block's continuation, as the frames of handle do.
template <char Name>
void* handlerFrame(vessa_thread** slot) {
  trail().push_back(std::string(1, Name));
  vessa_thread* th = *slot;
  capture* next = th->current->home->continuation;
  next->returned = th->current->returned;
  th->current = next;
  return reinterpret_cast<void*>(next->entry);
}

// A method M called from the root, and a block B of M.
struct MethodAndBlock {
  capture* method;
  capture* block;
};

MethodAndBlock methodAndBlock(CallHarness& h) {
  capture* m = h.frame();
  m->continuation = h.root();
  m->entry = &noteAndReturn<'M'>;
  capture* b = h.frame();
  b->home = m;
  return {m, b};
}

class Calls : public ::testing::Test {
 protected:
  void SetUp() override { trail().clear(); }
  CallHarness h;
};

// ---------------------------------------------------------------------------
// Captures and the pending call

TEST_F(Calls, MoveStackToDispatchKeepsTheOrderOfPushing) {
  capture* cur = h.frame(4);
  h.thread()->current = cur;
  for (protean v : {integer(10), integer(11), integer(12)}) *cur->stack_top++ = v;
  staticarray* params = h.thread()->dispatch_params;
  prim_move_stack_to_dispatch(h.slot(), 3, params);
  EXPECT_EQ(std::vector<protean>(params->begin, params->end), (std::vector<protean>{integer(10), integer(11), integer(12)}));
  EXPECT_EQ(cur->stack_top, cur->stack_base);
  prim_move_stack_to_dispatch(h.slot(), 0, params);
  EXPECT_EQ(params->end, params->begin);
}

TEST_F(Calls, AllocCaptureCopiesTheSourcePositionOnlyFromACurrentCapture) {
  h.root()->source_file = u"here.vessa";
  h.root()->line = 7;
  h.root()->column = 3;
  capture* nonpool = prim_alloc_capture(nullptr, 2, 0, 0, 0);
  EXPECT_EQ(nonpool->source_file, nullptr);
  EXPECT_EQ(nonpool->stack_base, reinterpret_cast<protean*>(nonpool + 1));
  EXPECT_EQ(nonpool->stack_top, nonpool->stack_base);
  EXPECT_EQ(nonpool->hdr.size, sizeof(capture) + 2 * sizeof(protean));
  EXPECT_EQ(nonpool->hdr.type, global_capture_proto->type);
  gc_pool::free_nonpool(nonpool);

  capture* withPosition = h.frame(0, 3);
  EXPECT_EQ(withPosition->source_file, h.root()->source_file);
  EXPECT_EQ(withPosition->line, 7);
  EXPECT_EQ(withPosition->column, 3);
  EXPECT_EQ(withPosition->stack_base, nullptr);
  ASSERT_NE(withPosition->locals, nullptr);
  EXPECT_EQ(std::vector<protean>(withPosition->locals->begin, withPosition->locals->end),
            std::vector<protean>(3, h.voidWord()));

  h.thread()->current = nullptr;
  capture* noCurrent = h.frame();
  EXPECT_EQ(noCurrent->source_file, nullptr);
  EXPECT_EQ(noCurrent->line, 0);
  EXPECT_EQ(noCurrent->locals, nullptr);
}

TEST_F(Calls, AFrameWithoutBlocksHoldsItsLocalsInItsOwnBlock) {
  gc_pool& pool = h.thread()->pool;
  // Pinned while the other is made: checked builds collect now and then.
  capture* inner = prim_alloc_capture(h.slot(), 2, 3, 0, 0);
  pool.push_pinned(inner);
  capture* shared = prim_alloc_capture(h.slot(), 2, 3, 1, 0);
  pool.push_pinned(shared);
  auto within = [](capture* c) {
    auto* at = reinterpret_cast<char*>(c->locals);
    return at > reinterpret_cast<char*>(c) && at < reinterpret_cast<char*>(c) + c->hdr.size;
  };
  EXPECT_TRUE(within(inner));
  EXPECT_FALSE(within(shared));
  for (capture* c : {inner, shared}) {
    EXPECT_EQ(c->locals->hdr.type, global_staticarray_proto->type);
    EXPECT_EQ(c->locals->limit - c->locals->begin, 3);
    EXPECT_EQ(std::vector<protean>(c->locals->begin, c->locals->end), std::vector<protean>(3, h.voidWord()));
    EXPECT_EQ(c->stack_top, reinterpret_cast<protean*>(c + 1));
  }

  // The frame's locals are traced with it and keep what they hold.
  inner->continuation = h.root();
  h.thread()->current = inner;
  protean held = prim_ascopy_name(h.slot(), string_tag);
  inner->locals->begin[1] = held;
  h.thread()->pool.collect();
  EXPECT_EQ(inner->locals->begin[1], held);
  EXPECT_FALSE(gc_pool::header_of(as_object<any>(held))->flags & gc_flag_free);
  h.thread()->current = h.root();
  pool.pop_pinned();
  pool.pop_pinned();
}

TEST_F(Calls, AnEndedMethodFrameIsReusedOnlyWhenNothingElseCanHaveSeenIt) {
  gc_pool& pool = h.thread()->pool;
  // Frames expected to stay are pinned: checked builds collect now and then.
  auto methodFrame = [&](vessa_thread** slot) { return prim_alloc_capture(slot, 2, 1, 0, capture_kind_method); };
  auto kept = [&](capture* c) {
    pool.push_pinned(c);
    return c;
  };
  // A frame handed back is the block of the next frame of its shape, kept
  // whole or through the free list, unless a collection came between.
  auto reused = [&](capture* c) {
    uint64_t collections = pool.statistics().collections;
    capture* next = methodFrame(h.slot());
    return next == c || pool.statistics().collections != collections;
  };
  // A dead block is on a free list or, once a sweep joined it with the
  // dead blocks around it, part of a span; its header may be poisoned under
  // AddressSanitizer.
  auto freed = [](capture* c) {
    VESSA_POOL_UNPOISON(gc_pool::header_of(c), sizeof(gc_pool_obj_header));
    return gc_pool::header_of(c)->flags & (gc_flag_free | gc_flag_span);
  };

  capture* first = methodFrame(h.slot());
  prim_cache_capture(h.slot(), first);
  EXPECT_TRUE(reused(first));
  capture* wide = prim_alloc_capture(h.slot(), 9, 0, 0, capture_kind_method);
  prim_cache_capture(h.slot(), wide);
  capture* narrow = methodFrame(h.slot());
  EXPECT_NE(narrow, wide) << "a frame of another shape is not handed out";
  EXPECT_EQ(narrow->locals->end - narrow->locals->begin, 1);
  EXPECT_EQ(narrow->stack_top, narrow->stack_base);
  // A collection drops what is kept; the sweep frees it.
  capture* ended = methodFrame(h.slot());
  prim_cache_capture(h.slot(), ended);
  pool.collect();
  EXPECT_TRUE(freed(ended));

  // Any other capture made meanwhile (a code block, a loop frame) may keep
  // the frame alive, and so may taking the current capture as a value.
  capture* blockMaker = kept(methodFrame(h.slot()));
  prim_alloc_capture(h.slot(), 0, 0, 0, capture_kind_other);
  prim_cache_capture(h.slot(), blockMaker);
  EXPECT_FALSE(freed(blockMaker));
  EXPECT_NE(methodFrame(h.slot()), blockMaker);
  capture* taken = kept(methodFrame(h.slot()));
  prim_note_frame_escape(h.slot());
  prim_cache_capture(h.slot(), taken);
  EXPECT_FALSE(freed(taken));
  EXPECT_NE(methodFrame(h.slot()), taken);

  // Captures made any other way are left to the collector; so is a frame
  // another thread made, even when the counts happen to be at the same step.
  capture* other = kept(prim_alloc_capture(h.slot(), 2, 1, 0, capture_kind_other));
  prim_cache_capture(h.slot(), other);
  EXPECT_FALSE(freed(other));
  EXPECT_NE(methodFrame(h.slot()), other);
  CallHarness elsewhere;
  capture* foreign = methodFrame(elsewhere.slot());
  elsewhere.thread()->pool.push_pinned(foreign);
  prim_cache_capture(h.slot(), foreign);
  EXPECT_FALSE(freed(foreign));
  EXPECT_NE(methodFrame(h.slot()), foreign);
}

TEST_F(Calls, AMissGivesBackTheOldestSpareOfItsWindowSoCallsThatTakeTurnsKeepTheirs) {
  vessa_thread* th = h.thread();
  if (th->spare_capacity == 0) GTEST_SKIP() << "this build keeps no spares";
  gc_pool& pool = th->pool;
  auto frameOf = [&](int32_t slots) { return prim_alloc_capture(h.slot(), slots, 1, 0, capture_kind_method); };
  uint64_t collections = pool.statistics().collections;
  // Three spares of shapes nobody asks for again, then the frame of a call
  // that takes turns with another whose shape is in none of them.
  for (int32_t slots : {5, 6, 7}) prim_cache_capture(h.slot(), frameOf(slots));
  capture* a = frameOf(2);
  prim_cache_capture(h.slot(), a);
  ASSERT_EQ(th->spare_count, 4u);
  capture* b = frameOf(3);
  EXPECT_EQ(th->spare_count, 3u) << "the miss gave one spare back";
  prim_cache_capture(h.slot(), b);
  for (int turn = 0; turn < 3; ++turn) {
    capture* againA = frameOf(2);
    prim_cache_capture(h.slot(), againA);
    capture* againB = frameOf(3);
    prim_cache_capture(h.slot(), againB);
    if (pool.statistics().collections != collections) GTEST_SKIP() << "a collection dropped the spares";
    EXPECT_EQ(againA, a) << "turn " << turn;
    EXPECT_EQ(againB, b) << "turn " << turn;
  }
  EXPECT_EQ(th->spare_count, 4u);
}

TEST_F(Calls, DispatchSendsOnTheTypeOfSelfOrThroughTheUnboundDispatcher) {
  struct type* t = makeType(u"sent by prim_dispatch");
  ASSERT_EQ(testRuntime().addMemberMethod(t, makeSig(t->name, u"sent", {}, marker<1>), nullptr, 0), 0);
  ASSERT_EQ(testRuntime().addUnboundMethod(makeSig(unbound_tag, u"sent", {}, marker<2>), nullptr), 0);
  h.pend(h.instance(t->name), T(u"other"), {}, nullptr);
  h.thread()->dispatch_type = global_null_proto->type;
  EXPECT_EQ(h.run(reinterpret_cast<vessa9_func>(+[](vessa_thread** slot) { return prim_dispatch(slot, T(u"sent")); })),
            ran(1));
  EXPECT_EQ(lastCall().callTag, T(u"sent"));

  h.pend(h.voidWord(), T(u"sent"), {}, nullptr);
  h.thread()->dispatch_type = nullptr;
  EXPECT_EQ(h.run(reinterpret_cast<vessa9_func>(+[](vessa_thread** slot) { return prim_dispatch(slot, T(u"sent")); })),
            ran(2));
}

// ---------------------------------------------------------------------------
// Ending a method

TEST_F(Calls, EndingAMethodGivesItsCallerVoid) {
  capture* method = h.frame();
  method->continuation = h.root();
  method->restart = &noteAndReturn<'R'>;
  method->entry = &noteAndReturn<'E'>;
  h.root()->returned = integer(5);
  h.thread()->current = method;
  EXPECT_EQ(prim_end_of_function(h.slot()), reinterpret_cast<void*>(&endOfRun));
  EXPECT_EQ(h.thread()->current, h.root());
  EXPECT_EQ(h.root()->returned, h.voidWord());
  EXPECT_EQ(method->entry, method->restart);

  method->entry = &noteAndReturn<'E'>;
  h.root()->returned = integer(5);
  h.thread()->current = method;
  EXPECT_EQ(prim_end_of_function_cache(h.slot()), reinterpret_cast<void*>(&endOfRun));
  EXPECT_EQ(h.root()->returned, h.voidWord());
  EXPECT_EQ(method->entry, &noteAndReturn<'E'>) << "the cache form keeps the entry";
}

// ---------------------------------------------------------------------------
// Returning out of a capture

TEST_F(Calls, ReturnInABlockReturnsFromTheMethodThatWroteIt) {
  auto [method, block] = methodAndBlock(h);
  block->continuation = method;
  block->restart = &noteAndReturn<'B'>;
  h.thread()->current = block;
  EXPECT_EQ(prim_capture_return(h.slot(), integer(4), capture_return_return, nullptr), reinterpret_cast<void*>(&endOfRun));
  EXPECT_EQ(h.thread()->current, h.root());
  EXPECT_EQ(h.root()->returned, integer(4));
  EXPECT_EQ(block->entry, block->restart) << "the block starts over next time";
}

TEST_F(Calls, ReturnhomeContinuesTheHomeMethod) {
  auto [method, block] = methodAndBlock(h);
  block->continuation = method;
  h.thread()->current = block;
  EXPECT_EQ(prim_capture_return(h.slot(), integer(4), capture_return_returnhome, nullptr),
            reinterpret_cast<void*>(&noteAndReturn<'M'>));
  EXPECT_EQ(h.thread()->current, method);
  EXPECT_EQ(method->returned, integer(4));
}

TEST_F(Calls, YieldKeepsTheResumeEntryAndMakesTheBlockTheHomesHome) {
  auto [method, block] = methodAndBlock(h);
  block->continuation = method;
  block->restart = &noteAndReturn<'B'>;
  h.thread()->current = block;
  prim_capture_return(h.slot(), integer(1), capture_return_yield, &noteAndReturn<'Y'>);
  EXPECT_EQ(block->entry, &noteAndReturn<'Y'>);
  EXPECT_EQ(method->home, block);
  EXPECT_EQ(h.root()->returned, integer(1));
}

TEST_F(Calls, ReturnIntoAGivenCapture) {
  capture* loop = h.frame();
  loop->entry = &noteAndReturn<'L'>;
  loop->continuation = h.root();
  capture* inner = h.frame();
  inner->continuation = loop;
  inner->entry = &noteAndReturn<'I'>;
  h.thread()->current = inner;
  EXPECT_EQ(prim_capture_return(h.slot(), object_word(loop), capture_return_into, nullptr),
            reinterpret_cast<void*>(&noteAndReturn<'L'>));
  EXPECT_EQ(loop->returned, h.voidWord());
  EXPECT_EQ(inner->entry, &noteAndReturn<'I'>) << "mode 4 keeps the entry";
}

TEST_F(Calls, ReturnFromABlockWhoseMethodHasReturnedFailsUnableToReturnHome) {
  auto [method, block] = methodAndBlock(h);
  // The method has returned: the block runs from some other method that the
  // root called, so the method's caller is not on the chain.
  capture* elsewhere = h.frame();
  elsewhere->continuation = h.root();
  method->continuation = h.frame();
  block->continuation = elsewhere;
  block->restart = &noteAndReturn<'B'>;
  h.thread()->current = block;
  h.run(reinterpret_cast<vessa9_func>(
      +[](vessa_thread** slot) { return prim_capture_return(slot, vessa_box_int(4), capture_return_return, nullptr); }));
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -1);
  EXPECT_EQ(lastCall().message, "Unable to return home");
  EXPECT_EQ(block->entry, block->restart) << "the entry was updated before the failure";
}

TEST_F(Calls, ReturningThroughTwoHandlersRunsTheLaterOneFirst) {
  auto [method, block] = methodAndBlock(h);
  // method -> first handler frame (F) -> second (S) -> block; each frame's
  // home is its handler block, which continues where the frame was made.
  capture* firstBlock = h.frame();
  firstBlock->continuation = method;
  capture* first = h.frame();
  first->flags = capture_flag_handler;
  first->home = firstBlock;
  first->entry = &handlerFrame<'F'>;
  capture* secondBlock = h.frame();
  secondBlock->continuation = first;
  capture* second = h.frame();
  second->flags = capture_flag_handler;
  second->home = secondBlock;
  second->entry = &handlerFrame<'S'>;
  block->continuation = second;
  h.thread()->current = block;
  EXPECT_EQ(h.run(reinterpret_cast<vessa9_func>(+[](vessa_thread** slot) {
              return prim_capture_return(slot, vessa_box_int(4), capture_return_return, nullptr);
            })),
            integer(4));
  EXPECT_EQ(trail(), (std::vector<std::string>{"S", "F"}));
  EXPECT_EQ(secondBlock->continuation, first);
  EXPECT_EQ(firstBlock->continuation, h.root());
}

TEST_F(Calls, AProtectFrameDoesNotStopAReturn) {
  auto [method, block] = methodAndBlock(h);
  capture* protect = h.frame();
  protect->flags = capture_flag_protect;
  protect->home = method;
  block->continuation = protect;
  h.thread()->current = block;
  EXPECT_EQ(prim_capture_return(h.slot(), integer(4), capture_return_return, nullptr), reinterpret_cast<void*>(&endOfRun));
  EXPECT_EQ(h.root()->returned, integer(4));
}

TEST_F(Calls, AConstrainedReturnChecksTheValuesType) {
  auto [method, block] = methodAndBlock(h);
  block->continuation = method;
  h.thread()->current = block;
  h.run(reinterpret_cast<vessa9_func>(+[](vessa_thread** slot) {
    return prim_capture_return_constrained(slot, vessa_box_decimal(1.5), capture_return_return, nullptr, integer_tag);
  }));
  EXPECT_EQ(lastCall().message, "Type constraint failed. Method can return only integer, but given decimal");
  EXPECT_EQ(lastCall().code, -1);

  h.thread()->current = block;
  EXPECT_EQ(prim_capture_return_constrained(h.slot(), integer(3), capture_return_return, nullptr, integer_tag),
            reinterpret_cast<void*>(&endOfRun));
  EXPECT_EQ(h.root()->returned, integer(3));
}

// ---------------------------------------------------------------------------
// Small entry points

TEST_F(Calls, DebugStopEntersTheDebuggerOnlyAtASourcePosition) {
  capture* debugger = h.frame();
  debugger->entry = &noteAndReturn<'D'>;
  vessa9_func resume = &noteAndReturn<'R'>;
  h.root()->line = 9;
  EXPECT_EQ(prim_debug_stop(h.slot(), resume, 0x1000, 3, 4, u"a.vessa"), nullptr) << "no debugger";
  EXPECT_EQ(h.root()->line, 9) << "a thread nobody debugs keeps its frame's position";
  h.thread()->debugger = debugger;
  EXPECT_EQ(prim_debug_stop(h.slot(), resume, 0x1000, 0, 4, u"a.vessa"), nullptr) << "no line";
  EXPECT_EQ(prim_debug_stop(h.slot(), resume, 0x1000, 3, 4, u""), nullptr) << "no file";
  EXPECT_EQ(prim_debug_stop(h.slot(), resume, 0xA000, 3, 4, u"a.vessa"), reinterpret_cast<void*>(&noteAndReturn<'D'>));
  EXPECT_EQ(h.thread()->current, debugger);
  EXPECT_EQ(debugger->continuation, h.root());
  EXPECT_EQ(debugger->restart, resume);
  EXPECT_EQ(h.thread()->flags & 0xA000u, 0xA000u);
  EXPECT_EQ(h.root()->line, 3);
  EXPECT_EQ(h.root()->column, 4);
  EXPECT_EQ(std::u16string(h.root()->source_file), u"a.vessa");
  h.thread()->debugger = nullptr;
}

TEST_F(Calls, CompleteSignatureAndStringPointer) {
  signature s{};
  prim_complete_signature(object_word(&s), &endOfRun);
  EXPECT_EQ(s.entry, &endOfRun);
  protean text = h.instance(string_tag);
  as_object<vessa_string>(text)->text.appendC("ab");
  int32_t* units = prim_string_getptr(as_object<vessa_string>(text));
  EXPECT_EQ(units[0], 'a');
  EXPECT_EQ(units[1], 'b');
}

TEST_F(Calls, ArgumentTypesOfTheFailureMessages) {
  h.pend(h.voidWord(), T(u"x"), {integer(1), vessa_box_decimal(2.0), h.instance(string_tag)}, nullptr);
  EXPECT_EQ(callArgumentTypes(h.thread()), u"integer, decimal, string");
  h.pend(h.voidWord(), T(u"x"), {}, nullptr);
  EXPECT_EQ(callArgumentTypes(h.thread()), u"");
}

// A counted block adds one to its count, and so does every copy of it, in
// the pool the copy is made in; a pool takes each one off when a collection
// finds the block dead or when the pool ends, and a count taken to zero
// moves the emptied counter once.
TEST(CountedBlocks, ABlockAndItsCopiesCountUntilCollectedOrTheirPoolEnds) {
  gc_live_count live{0};
  TestThread maker;
  std::optional<TestThread> other(std::in_place);
  auto count = [&] { return live.load(); };
  capture* kept = prim_alloc_capture(maker.slot(), 0, 0, 0, 0);
  maker.pool().push_pinned(kept);
  prim_count_block(maker.slot(), kept, &live);
  capture* uncounted = prim_alloc_capture(maker.slot(), 0, 0, 0, 0);
  maker.pool().push_pinned(uncounted);
  // The blocks that are to die are pinned until the collection that is to
  // find them dead: a checked build also collects now and then as captures
  // are made.
  capture* dead = prim_alloc_capture(maker.slot(), 0, 0, 0, 0);
  maker.pool().push_pinned(dead);
  prim_count_block(maker.slot(), dead, &live);
  EXPECT_EQ(count(), 2u);
  EXPECT_TRUE(kept->flags & capture_flag_counted);
  EXPECT_EQ(kept->escape_mark, reinterpret_cast<uintptr_t>(&live));

  struct Copy {
    const char* name;
    protean (*make)(vessa_thread** slot, protean value);
    bool intoOther;
    size_t listedInOther;  // the other pool's counted objects after it
  } copies[] = {
      {"a shallow copy beside it", &prim_ascopy, false, 0},
      {"a deep copy into another pool", &prim_ascopydeep, true, 1},
      {"a shallow copy into another pool", &prim_ascopy, true, 2},
  };
  for (const Copy& c : copies) {
    SCOPED_TRACE(c.name);
    const uint64_t before = count();
    auto* copy = as_object<capture>(c.make(c.intoOther ? other->slot() : maker.slot(), object_word(kept)));
    EXPECT_EQ(count(), before + 1);
    EXPECT_TRUE(copy->flags & capture_flag_counted);
    EXPECT_EQ(copy->escape_mark, reinterpret_cast<uintptr_t>(&live));
    (c.intoOther ? other->pool() : maker.pool()).push_pinned(copy);
    EXPECT_EQ(other->pool().counted_objects(), c.listedInOther);
  }
  // Copies of a block nobody counted count nothing.
  prim_ascopydeep(other->slot(), object_word(uncounted));
  EXPECT_EQ(count(), 5u);

  const uint64_t emptied = gc_live_counts_emptied().load();
  // The dead block and the copy beside the kept one, unpinned.
  maker.pool().pop_pinned();
  maker.pool().pop_pinned();
  maker.pool().collect();
  EXPECT_EQ(count(), 3u);
  EXPECT_EQ(maker.pool().counted_objects(), 1u);
  maker.pool().collect();
  other->pool().collect();
  EXPECT_EQ(count(), 3u) << "a live block is counted once however often its pool collects";
  // The other pool ends with its two copies alive.
  other.reset();
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(gc_live_counts_emptied().load(), emptied);
  maker.pool().pop_pinned();
  maker.pool().pop_pinned();
  maker.pool().collect();
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(gc_live_counts_emptied().load(), emptied + 1);
}

}  // namespace
