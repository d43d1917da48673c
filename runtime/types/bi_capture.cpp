// The natives of captures: reflection of their fields, switching between
// them, the loop driver invokeWhile with its nearest-loop natives, moving a
// script thread to the process main thread or splitting off a new one, and
// the call-stack text.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

#include "runtime/types/bi_capture.h"

#include "runtime/io/bi_io.h"

#include "runtime/value/vessa9_asstring.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_pipe_writers.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/calls/vessa9_calls.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/calls/vessa9_failure_frames.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"

namespace {

constexpr int64_t kInlineMin = -562949953421309;
constexpr int64_t kInlineMax = 562949953421310;

protean orVoid(protean v) { return v ? v : voidWord(); }

protean objectOrVoid(const void* p) { return p ? object_word(p) : voidWord(); }

capture* selfCapture(vessa_thread** slot) { return as_object<capture>((*slot)->self); }

void* continueAt(vessa_thread** slot, capture* c) {
  (*slot)->current = c;
  return reinterpret_cast<void*>(c->entry);
}

tag* invokeTag() {
  static tag* const name = prim_gettag(u"invoke");
  return name;
}

// Sends target->invoke() with no arguments as generated code sends it.
void* sendInvoke(vessa_thread** slot, protean target) {
  vessa_thread* t = *slot;
  t->dispatch_params->end = t->dispatch_params->begin;
  t->self = target;
  t->dispatch_type = typeOfValue(target);
  t->given_block = voidWord();
  return prim_dispatch(slot, invokeTag());
}

protean newString(vessa_thread** slot, const char16_t* text) {
  protean s = ascopyBuiltin(slot, string_tag);
  if (text) as_object<vessa_string>(s)->text.appendU(text);
  return s;
}

// ---- reflection

void* capture_self(vessa_thread** slot) { return nativeReturn(slot, orVoid(selfCapture(slot)->self)); }
void* capture_continuation(vessa_thread** slot) {
  return nativeReturn(slot, objectOrVoid(selfCapture(slot)->continuation));
}
void* capture_home(vessa_thread** slot) { return nativeReturn(slot, objectOrVoid(selfCapture(slot)->home)); }
void* capture_calledname(vessa_thread** slot) {
  return nativeReturn(slot, objectOrVoid(selfCapture(slot)->called_name));
}
void* capture_givenblock(vessa_thread** slot) { return nativeReturn(slot, orVoid(selfCapture(slot)->given_block)); }

// The auto-collect local of c, or null when it has none.
protean* autocollectSlot(capture* c) {
  uint32_t i = c->autocollect_local;
  if (!i || !c->locals || c->locals->begin + i > c->locals->end) return nullptr;
  return c->locals->begin + (i - 1);
}

void* capture_autocollectbuffer(vessa_thread** slot) {
  protean* local = autocollectSlot(selfCapture(slot));
  return nativeReturn(slot, local ? *local : voidWord());
}

void* capture_set_autocollectbuffer(vessa_thread** slot) {
  protean value = nativeArg(slot, 0);
  protean* local = autocollectSlot(selfCapture(slot));
  if (!local) return nativeReturn(slot, voidWord());
  *local = value;
  return nativeReturn(slot, value);
}

void* capture_callsite_file(vessa_thread** slot) {
  return nativeReturn(slot, newString(slot, selfCapture(slot)->source_file));
}
void* capture_callsite_line(vessa_thread** slot) { return nativeReturn(slot, vessa_box_int(selfCapture(slot)->line)); }
void* capture_callsite_col(vessa_thread** slot) { return nativeReturn(slot, vessa_box_int(selfCapture(slot)->column)); }

void* capture_callstack(vessa_thread** slot) {
  protean result = ascopyBuiltin(slot, string_tag);
  appendCallStack(as_object<vessa_string>(result)->text, selfCapture(slot));
  return nativeReturn(slot, result);
}

// ---- switching

}  // namespace

void appendCallStack(unistring_t& text, const capture* from) {
  std::unordered_set<const capture*> seen;
  bool first = true;
  for (const capture* c = from; c; c = c->continuation ? c->continuation : c->home) {
    if (!seen.insert(c).second) {
      text.appendC("\nCycle printing stack");
      break;
    }
    if (!c->source_file) continue;
    if (!first) text.appendC("\n");
    first = false;
    appendDecimal(text, c->line);
    text.appendC(":");
    appendDecimal(text, c->column);
    text.appendC(" ");
    text.appendU(c->source_file);
  }
}

void* enterCapture(vessa_thread** slot, capture* s) {
  capture* caller = s->continuation;
  s->continuation = (*slot)->current;
  capture* h = s->home;
  // A capture stopped by a yield left a link back to itself in its home.
  bool yielded = h && h->home == s;
  capture* target = !yielded ? s : h->entry == h->restart ? h->continuation : h;
  // A method's own capture that has ended (currentcapture kept past its
  // return) has no code left to run.
  if (!target || !target->entry) {
    s->continuation = caller;
    return prim_dispatch_failure(slot, -1, u"The capture has no code left to run");
  }
  if (yielded)
    noteChainMove(*slot);
  else
    noteCaptureEntered(*slot, s);
  if (yielded) s->home = nullptr;
  return continueAt(slot, target);
}

namespace {

void* capture_invoke(vessa_thread** slot) { return enterCapture(slot, selfCapture(slot)); }

void* capture_detach(vessa_thread** slot) {
  noteChainMove(*slot);
  selfCapture(slot)->home = nullptr;
  return nativeReturn(slot, (*slot)->self);
}

void* capture_restart(vessa_thread** slot) {
  resetToRestart(selfCapture(slot));
  return nativeReturn(slot, voidWord());
}

void* resumeWith(vessa_thread** slot, protean value) {
  capture* s = selfCapture(slot);
  noteChainMove(*slot);
  s->returned = value;
  return continueAt(slot, s);
}

void* capture_resume(vessa_thread** slot) { return resumeWith(slot, voidWord()); }
void* capture_resume_value(vessa_thread** slot) { return resumeWith(slot, nativeArg(slot, 0)); }

void* capture_suspend(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* target = as_object<capture>(nativeArg(slot, 0));
  capture* suspended = t->current;
  noteChainMove(t);
  suspended->returned = voidWord();
  staticarray* params = t->dispatch_params;
  params->end = params->begin;
  *params->end++ = object_word(suspended);
  return continueAt(slot, target);
}

void* capture_main_thread_only(vessa_thread** slot) {
  vessa_thread* t = *slot;
  t->flags |= thread_flag_main_only;
  t->current->returned = voidWord();
  if (t->flags & thread_flag_on_main) return reinterpret_cast<void*>(t->current->entry);
  // Queued with the flag set, the thread goes to the main-only queue; this
  // OS thread must not touch it once it is queued.
  t_pushWorkerTask(t);
  return reinterpret_cast<void*>(&prim_yield_worker);
}

// ---- new script threads and their pipes

// A new filedesc of the slot's pool sharing the pipe end (one more reference).
protean pipeEnd(vessa_thread** slot, fdData* end) {
  end->retain();
  return newFiledesc(slot, end);
}

void* pipeFailure(vessa_thread** slot) {
  int code = errno;
  unistring_t text;
  text.appendC("The thread's pipe could not be made: ");
  text.appendC(std::strerror(code));
  return raiseFailure(slot, code, std::move(text));
}

// A pair of the pool, first and second set; both values stay pinned meanwhile.
protean newPair(vessa_thread** slot, protean first, protean second) {
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(as_object<any>(first));
  pool.push_pinned(as_object<any>(second));
  protean p = newPairOf(slot, first, second);
  pool.pop_pinned();
  pool.pop_pinned();
  return p;
}

}  // namespace

// Runs on the splitting OS thread before the new thread is queued, so its
// pool is not used by anyone else: its first parameter, the writer to the
// splitting thread, becomes (that writer, the reader of its own pipe), and
// each thread's pipe counts the other among its writers until it ends.
void set_fd_pair(vessa_thread* thread, void* splitting) {
  vessa_thread* own = thread;
  vessa_thread** slot = &own;
  protean* first = thread->dispatch_params->begin;
  protean reader = pipeEnd(slot, thread->pipe_read);
  *first = newPair(slot, *first, reader);
  t_pipeWritersPair(static_cast<vessa_thread*>(splitting), thread);
}

namespace {

void* capture_splitthread(vessa_thread** slot) {
  vessa_thread* t = *slot;
  protean given = t->given_block;
  if (!vessa_is_object(given) || !vessa_isa_tag(given, capture_tag))
    return prim_dispatch_failure(slot, -1, u"Givenblock must be a capture");
  if (!t->pipe_write && !t_makePipePair(t)) return pipeFailure(slot);
  capture* block = as_object<capture>(given);
  noteChainMove(t);
  block->self = block->given_block = block->returned = voidWord();
  block->dispatch_type = nullptr;
  block->continuation = block->home = nullptr;

  protean writerToHere = pipeEnd(slot, t->pipe_write);
  t->pool.push_pinned(as_object<any>(writerToHere));
  vessa_thread* split = nullptr;
  prim_run_worker(slot, block, writerToHere, &split, &set_fd_pair, t);
  t->pool.pop_pinned();
  // No thread was made; the writer's copy goes with the pool's garbage.
  if (!split) return pipeFailure(slot);
  protean writerToSplit = pipeEnd(slot, split->pipe_write);
  split->release();
  t->pool.push_pinned(as_object<any>(writerToSplit));
  protean readerHere = pipeEnd(slot, t->pipe_read);
  t->pool.pop_pinned();
  return nativeReturn(slot, newPair(slot, writerToSplit, readerHere));
}

void* capture_threadreaddesc(vessa_thread** slot) {
  vessa_thread* t = *slot;
  if (!t->pipe_read && !t_makePipePair(t)) return pipeFailure(slot);
  return nativeReturn(slot, pipeEnd(slot, t->pipe_read));
}

// ---- loops

int64_t inlineRange(protean v) { return std::clamp(GetIntParamSaturated(v), kInlineMin, kInlineMax); }

// Adds the step to the counter (inline integers, no overflow check: the sum
// stays within the inline payload).
void countRound(capture* loop) {
  protean* stack = loop->stack_base;
  stack[loop_slot_counter] =
      vessa_box_int(vessa_unbox_int(stack[loop_slot_counter]) + vessa_unbox_int(stack[loop_slot_step]));
}

// A new loop frame, made the current capture, continuing at the current one.
// Its self is the body; its restart entry is where a round the body left
// (loop_continue) goes on, and a loop driver sets its entry. The condition
// slot holds a condition block, void, or a counting loop's inline bound,
// which is no object to pin. A walk's state, walkSlots void words, follows
// the loop's own slots.
capture* openLoop(vessa_thread** slot, protean body, protean condition, int64_t start, int64_t step,
                  vessa9_func nextRound, int32_t walkSlots = 0) {
  vessa_thread* t = *slot;
  gc_pool& pool = t->pool;
  const bool pinCondition = vessa_is_object(condition);
  pool.push_pinned(as_object<any>(body));
  if (pinCondition) pool.push_pinned(as_object<any>(condition));
  capture* loop = prim_alloc_capture(slot, loop_slots + walkSlots, 0, 0, 0);
  if (pinCondition) pool.pop_pinned();
  pool.pop_pinned();
  loop->flags = capture_flag_loop;
  loop->self = body;
  loop->dispatch_type = t->dispatch_type;
  loop->given_block = loop->returned = voidWord();
  *loop->stack_top++ = condition;
  *loop->stack_top++ = vessa_box_int(start);
  *loop->stack_top++ = vessa_box_int(step);
  for (int32_t i = 0; i < walkSlots; ++i) *loop->stack_top++ = voidWord();
  loop->restart = nextRound;
  loop->continuation = t->current;
  t->current = loop;
  return loop;
}

void* capture_invokewhile_top(vessa_thread** slot);

// Control leaves the loop frame for its continuation, which receives void.
void* endLoop(vessa_thread** slot, capture* loop) {
  capture* caller = loop->continuation;
  caller->returned = voidWord();
  return continueAt(slot, caller);
}

void* capture_invokewhile_finish(vessa_thread** slot) {
  if (void* next = t_sliceCheck(slot, &capture_invokewhile_finish)) return next;
  capture* loop = (*slot)->current;
  loop->entry = &capture_invokewhile_top;
  countRound(loop);
  return sendInvoke(slot, loop->stack_base[loop_slot_condition]);
}

void* capture_invokewhile_top(vessa_thread** slot) {
  capture* loop = (*slot)->current;
  if (prim_asboolean(loop->returned) == global_true_proto) {
    loop->entry = &capture_invokewhile_finish;
    return sendInvoke(slot, loop->self);
  }
  return endLoop(slot, loop);
}

void* startLoop(vessa_thread** slot, int64_t start, int64_t step) {
  capture* loop = openLoop(slot, (*slot)->self, nativeArg(slot, 0), start, step, &capture_invokewhile_finish);
  loop->entry = &capture_invokewhile_top;
  return sendInvoke(slot, loop->stack_base[loop_slot_condition]);
}

void* capture_invokeWhile(vessa_thread** slot) { return startLoop(slot, 1, 1); }

void* capture_invokeWhile_counted(vessa_thread** slot) {
  return startLoop(slot, inlineRange(nativeArg(slot, 1)), inlineRange(nativeArg(slot, 2)));
}

// The next round of a loop whose body tests its condition itself: the body
// starts again from its restart entry.
void* loop_next_round(vessa_thread** slot) {
  if (void* next = t_sliceCheck(slot, &loop_next_round)) return next;
  capture* loop = (*slot)->current;
  countRound(loop);
  return continueAt(slot, as_object<capture>(loop->self));
}

void* capture_invokeUntil(vessa_thread** slot) { return nativeReturn(slot, voidWord()); }

// The loop frame nearest to the current capture, or null.
capture* nearestLoop(vessa_thread** slot) {
  for (capture* c = (*slot)->current; c;) {
    if (c->flags & capture_flag_loop) return c;
    if (c->flags & capture_flag_handler)
      c = c->home ? c->home->continuation : nullptr;
    else if (c->flags & capture_flag_protect)
      c = c->home;
    else
      c = c->continuation;
  }
  return nullptr;
}

void* capture_nearestLoopCount(vessa_thread** slot) {
  capture* loop = nearestLoop(slot);
  return nativeReturn(slot, loop ? loop->stack_base[loop_slot_counter] : vessa_box_int(0));
}

// Ends the body's round: the body starts afresh next time, and the loop
// counts the round when control arrives at `into`.
void* leaveRound(vessa_thread** slot, capture* loop, capture* into) {
  if (vessa_is_object(loop->self)) resetToRestart(as_object<capture>(loop->self));
  loop->entry = loop->restart;
  return prim_capture_return(slot, object_word(into), capture_return_into, nullptr);
}

void* capture_nearestLoopContinue(vessa_thread** slot) {
  capture* loop = nearestLoop(slot);
  return loop ? leaveRound(slot, loop, loop) : nativeReturn(slot, voidWord());
}

void* capture_nearestLoopAbort(vessa_thread** slot) {
  capture* loop = nearestLoop(slot);
  return loop ? leaveRound(slot, loop, loop->continuation) : nativeReturn(slot, voidWord());
}

bool isNative(const member_method* m) {
  return m->entry == &capture_invokeWhile || m->entry == &capture_invokeWhile_counted;
}

// The counter's start and step and the bound that loop(to, from, by) and
// loop(-to, -from, -by) of the core library give inline integers, where
// from and by default to 1 when absent or void. False for any call the
// core's own method must see: another value (it converts through integer),
// another form, or bounds that make no round.
struct counted_bounds {
  protean to = 0;
  int64_t from = 1;
  int64_t by = 1;
};

bool asInlineBounds(const protean* args, int32_t n, counted_bounds& out) {
  if (n < 1 || n > 3) return false;
  static tag* const names[3] = {prim_gettag(u"to"), prim_gettag(u"from"), prim_gettag(u"by")};
  protean given[3] = {0, voidWord(), voidWord()};
  bool keywords = isKeywordWord(args[0]);
  for (int32_t i = 0; i < n; ++i) {
    if (isKeywordWord(args[i]) != keywords) return false;
    if (!keywords) {
      given[i] = args[i];
      continue;
    }
    const keyword* k = as_object<keyword>(args[i]);
    tag* const* named = std::find(names, names + 3, k->name);
    if (named == names + 3 || given[named - names]) return false;
    given[named - names] = k->value;
  }
  if (!given[0] || !vessa_is_inline_int(given[0])) return false;
  int64_t bounds[2];
  for (int32_t i = 1; i < 3; ++i) {
    if (given[i] == voidWord())
      bounds[i - 1] = 1;
    else if (vessa_is_inline_int(given[i]))
      bounds[i - 1] = vessa_unbox_int(given[i]);
    else
      return false;
  }
  int64_t to = vessa_unbox_int(given[0]);
  out = {given[0], bounds[0], bounds[1]};
  return out.by > 0 ? out.from <= to : out.by < 0 && out.from >= to;
}

}  // namespace

void* enterLoop(vessa_thread** slot, capture* body, protean bound, int64_t start, int64_t step, int32_t walkSlots) {
  capture* loop = openLoop(slot, object_word(body), bound, start, step, &loop_next_round, walkSlots);
  loop->dispatch_type = typeOfValue(loop->self);
  loop->entry = &loop_next_round;
  noteCaptureEntered(*slot, body);
  body->continuation = loop;
  return continueAt(slot, body);
}

bool loopIsNative(tag* name, uint32_t count) {
  return prim_loop_while_is_native() && unboundMethodsStayCore(name, count);
}

extern "C" void* prim_loop_enter(vessa_thread** slot, capture* body, int64_t start, int64_t step) {
  return enterLoop(slot, body, voidWord(), start, step);
}

extern "C" void* prim_loop_counted(vessa_thread** slot, capture* body, const protean* args, int32_t n) {
  static tag* const loopName = prim_gettag(u"loop");
  counted_bounds bounds;
  if (!loopIsNative(loopName, 2) || !asInlineBounds(args, n, bounds)) return nullptr;
  return enterLoop(slot, body, bounds.to, bounds.from, bounds.by);
}

extern "C" int32_t prim_loop_is_core(tag* name, int32_t count) {
  return loopIsNative(name, static_cast<uint32_t>(count));
}

RegistryFact vessa9_loop_count_fact;

extern "C" int32_t prim_loop_count_is_core() {
  return vessa9_loop_count_fact.holds([] {
    return unboundMethodsAreCore(prim_gettag(u"loop_count"), 1) &&
           unboundMethodIs(prim_gettag(u"capture_nearestLoopCount"), &capture_nearestLoopCount);
  });
}

extern "C" void* prim_loop_leave(vessa_thread** slot) {
  capture* body = (*slot)->current;
  body->entry = body->restart;
  return endLoop(slot, body->continuation);
}

extern "C" int32_t prim_loop_while_is_native() {
  static RegistryFact whileIsNative;
  return whileIsNative.holds([] {
    methods_header* group = global_capture_proto->type->dispatch->findGroup(prim_gettag(u"invokeWhile"));
    if (!group) return false;
    member_method** members = acquireField(group->members);
    uint32_t count = 0;
    for (member_method** m = members; *m; ++m, ++count)
      if (!isNative(*m)) return false;
    return count == 2;
  });
}

void capture_init_builtins() {
  tag* c = capture_tag;
  tag* u = unbound_tag;
  vessa9_register_natives({
      {c, u"self", capture_self, {}},
      {c, u"invoke", capture_invoke, {}, rest_tag},
      {c, u"detach", capture_detach, {}},
      {c, u"restart", capture_restart, {}},
      {c, u"resume", capture_resume, {}},
      {c, u"resume", capture_resume_value, {any_tag}},
      {u, u"suspend", capture_suspend, {capture_tag}},
      {u, u"main_thread_only", capture_main_thread_only, {}},
      {c, u"continuation", capture_continuation, {}},
      {c, u"home", capture_home, {}},
      {c, u"calledname", capture_calledname, {}},
      {c, u"methodname", capture_calledname, {}},
      {c, u"givenblock", capture_givenblock, {}},
      {c, u"autocollectbuffer", capture_autocollectbuffer, {}},
      {c, u"autocollectbuffer=", capture_set_autocollectbuffer, {any_tag}},
      {c, u"callsite_file", capture_callsite_file, {}},
      {c, u"callsite_line", capture_callsite_line, {}},
      {c, u"callsite_col", capture_callsite_col, {}},
      {c, u"callstack", capture_callstack, {}},
      {c, u"splitthread", capture_splitthread, {}},
      {u, u"split_thread", capture_splitthread, {}},
      {c, u"threadreaddesc", capture_threadreaddesc, {}},
      {c, u"invokeWhile", capture_invokeWhile, {any_tag}},
      {c, u"invokeWhile", capture_invokeWhile_counted, {any_tag, integer_tag, integer_tag}},
      {c, u"invokeUntil", capture_invokeUntil, {any_tag}},
      {u, u"capture_nearestLoopCount", capture_nearestLoopCount, {}},
      {u, u"capture_nearestLoopContinue", capture_nearestLoopContinue, {}},
      {u, u"capture_nearestLoopAbort", capture_nearestLoopAbort, {}},
  });
}
