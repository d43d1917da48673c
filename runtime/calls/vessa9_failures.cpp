// Raising failures, fail_now's unwinding and printing, aborts, and the
// frames of handle, handle_failure and protect_now.
#include "runtime/calls/vessa9_failures.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_set>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failure_frames.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The parameters fail receives: code and message, or the three of a re-raise.
constexpr uint64_t kFailParams = 3;

void* continueWithFail(vessa_thread** slot) {
  vessa_thread* t = *slot;
  t->self = voidWord();
  t->call_tag = fail_tag;
  return reinterpret_cast<void*>(fail_tag->unbound_dispatcher(slot));
}

// Keeps the pool from collecting the objects among a few values while the
// thread's parameter array is replaced.
class PinnedValues {
 public:
  PinnedValues(vessa_thread* t, std::initializer_list<protean> values) : pool_(t->pool) {
    for (protean v : values)
      if (vessa_is_object(v)) {
        pool_.push_pinned(vessa_unbox_object(v));
        ++count_;
      }
  }
  ~PinnedValues() {
    while (count_--) pool_.pop_pinned();
  }
  PinnedValues(const PinnedValues&) = delete;
  PinnedValues& operator=(const PinnedValues&) = delete;

 private:
  gc_pool& pool_;
  int count_ = 0;
};

void printFailure(vessa_thread* t, int32_t level) {
  unistring_t text;
  text.appendC("A Failure: ");
  staticarray* params = t->dispatch_params;
  if (params && params->end - params->begin == 3) {
    _asstring(params->begin[0], text);
    text.appendC(" ");
    _asstring(params->begin[1], text);
    if (level == 1) {
      text.appendC("\n");
      appendFailureStackText(text, params->begin[2]);
    }
  } else if (level == 1) {
    appendFailureStack(text, t->current);
  }
  std::string line = text.toString();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Keeps a copy of the failure's parameters for the active-object machinery.
// The copy goes one level deep, as far as the code, message and stack a
// failure carries need; recorded frames, which never change, are kept
// themselves, and a reply gives their text (failureFramesAsText).
void keepFailureParams(vessa_thread** slot) {
  vessa_thread* t = *slot;
  staticarray* params = t->dispatch_params;
  uint64_t n = params->end - params->begin;
  staticarray* kept = prim_alloc_staticarray(slot, static_cast<uint32_t>(n));
  t->failure_params = &kept->hdr;
  for (uint64_t i = 0; i < n; ++i) {
    const protean value = t->dispatch_params->begin[i];
    *kept->end++ = isFailureFrames(value) ? value : prim_ascopy(slot, value);
  }
}

// The frame a guarded capture's chain reaches first when it ends.
capture* newFrame(vessa_thread** slot, uint8_t flags, vessa9_func entry, capture* home) {
  capture* f = prim_alloc_capture(slot, 0, 0, 0, 0);
  f->flags = flags;
  f->entry = entry;
  f->home = home;
  return f;
}

// The given block of the pending call, or null when it is not a capture.
capture* givenBlock(vessa_thread* t) {
  protean g = t->given_block;
  if (!vessa_is_object(g) || object_type(g) != global_capture_proto->type) return nullptr;
  return as_object<capture>(g);
}

void* installHandler(vessa_thread** slot, uint8_t flags, vessa9_func entry) {
  vessa_thread* t = *slot;
  capture* cur = t->current;
  if (capture* g = givenBlock(t)) {
    capture* h = newFrame(slot, flags, entry, g);
    g->continuation = cur->continuation;
    cur->continuation = h;
  }
  return nativeReturn(slot, voidWord());
}

// A handler block that ran for a failure has ended: its frame takes the
// failure up again with the parameters kept when it was raised, which a
// protect inside the block, such as a rollback's, has cleared on its end.
void* resumeHandledFailure(vessa_thread** slot) {
  vessa_thread* t = *slot;
  protean kept = t->current->self;
  t->failure_params = kept == voidWord() ? nullptr : as_object<any>(kept);
  return prim_re_fail_now(slot);
}

// Runs a handler frame's block for a failure; afterwards the frame takes the
// failure up again. The frame holds the failure's kept parameters meanwhile
// as its self, which no frame entry reads (the block's value lands in its
// returned value).
void* runHandlerForFailure(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* h = segmentEnd(t->current);
  capture* g = h->home;
  capture* n = g->continuation;
  t->flags = (t->flags & ~thread_flag_failing) | thread_flag_handling;
  t->current = g;
  h->home = nullptr;
  h->continuation = n;
  h->entry = &resumeHandledFailure;
  h->self = t->failure_params ? object_word(t->failure_params) : voidWord();
  g->continuation = h;
  return reinterpret_cast<void*>(g->entry);
}

}  // namespace

bool takesHandledFailureUp(const capture* frame) {
  return frame->entry == &resumeHandledFailure && (frame->flags & capture_flag_failure_only);
}

void endHandledFailure(vessa_thread* t) {
  if (t->flags & thread_flag_abort) return;
  t->flags &= ~(thread_flag_failing | thread_flag_handling);
  t->failure_params = nullptr;
}

// ---------------------------------------------------------------------------
// Raising

void* raiseFailure(vessa_thread** slot, int32_t code, unistring_t message) {
  vessa_thread* t = *slot;
  // The worker's array always has room; a thread made without one gets one.
  ensureParamsCapacity(slot, kFailParams);
  protean text = ascopyBuiltin(slot, string_tag);
  as_object<vessa_string>(text)->text = std::move(message);
  staticarray* params = t->dispatch_params;
  params->begin[0] = vessa_box_int(code);
  params->begin[1] = text;
  params->end = params->begin + 2;
  t->dispatch_type = nullptr;
  return continueWithFail(slot);
}

void* raiseOSError(vessa_thread** slot, int error) {
  unistring_t message;
  message.appendC("OS error: ");
  message.appendI(error);
  message.appendC(" ");
  message.appendC(std::strerror(error));
  return raiseFailure(slot, error, std::move(message));
}

extern "C" void* prim_dispatch_failure(vessa_thread** slot, int32_t code, const char16_t* message) {
  unistring_t text;
  text.appendU(message);
  return raiseFailure(slot, code, std::move(text));
}

extern "C" void* prim_dispatch_failure_u32(vessa_thread** slot, int32_t code, const int32_t* message) {
  unistring_t text;
  for (const int32_t* c = message; *c; ++c) text.appendCodePoint(*c);
  return raiseFailure(slot, code, std::move(text));
}

extern "C" void* prim_dispatch_failure2(vessa_thread** slot, protean first, protean second, protean third) {
  vessa_thread* t = *slot;
  {
    PinnedValues pinned(t, {first, second, third});
    ensureParamsCapacity(slot, kFailParams);
  }
  staticarray* params = t->dispatch_params;
  params->begin[0] = first;
  params->begin[1] = second;
  params->begin[2] = third;
  params->end = params->begin + 3;
  return continueWithFail(slot);
}

// ---------------------------------------------------------------------------
// fail_now and aborts

extern "C" void* prim_fail_now(vessa_thread** slot) {
  vessa_thread* t = *slot;
  if (!(t->flags & (thread_flag_failing | thread_flag_handling))) {
    if (int32_t level = globalRuntime->failurePrintLevel()) printFailure(t, level);
    if (t->flags & thread_flag_keep_failure) keepFailureParams(slot);
  }
  // A handler block that fails goes on unwinding the failure it handles,
  // unprinted: every frame it reaches, the root among them, must see the
  // thread failing, or it would take the failure for a normal end.
  t->flags |= thread_flag_failing;
  if (t->current->flags & capture_flag_handler) t->current = t->current->continuation;
  // The frame entry that runs next finds its own frame by the same walk.
  return reinterpret_cast<void*>(segmentEnd(t->current)->entry);
}

extern "C" void* prim_re_fail_now(vessa_thread** slot) {
  (*slot)->flags |= thread_flag_failing;
  return prim_fail_now(slot);
}

extern "C" void* prim_abort(vessa_thread** slot) {
  (*slot)->flags |= thread_flag_abort | thread_flag_failing;
  return reinterpret_cast<void*>(&prim_fail_now);
}

extern "C" void* prim_abort_clear(vessa_thread** slot) {
  (*slot)->flags &= ~thread_flag_abort;
  return nativeReturn(slot, voidWord());
}

extern "C" void* prim_failure_clear(vessa_thread** slot) {
  vessa_thread* t = *slot;
  if (!(t->flags & thread_flag_abort)) {
    t->flags &= ~thread_flag_failing;
    t->failure_params = nullptr;
  }
  return nativeReturn(slot, voidWord());
}

// ---------------------------------------------------------------------------
// handle, handle_failure, protect_now and their frames

extern "C" void* prim_handle(vessa_thread** slot) {
  return installHandler(slot, capture_flag_handler, &_prim_insurehandler);
}

extern "C" void* prim_handle_failure(vessa_thread** slot) {
  return installHandler(slot, capture_flag_handler | capture_flag_failure_only, &_prim_insurehandler_failure);
}

extern "C" void* prim_protect(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* cur = t->current;
  capture* g = givenBlock(t);
  if (!g) return nativeReturn(slot, voidWord());
  capture* p = newFrame(slot, capture_flag_protect, &_prim_insureprotect, cur);
  g->continuation = p;
  t->current = g;
  g->returned = voidWord();
  return reinterpret_cast<void*>(g->entry);
}

extern "C" void* _prim_insurehandler(vessa_thread** slot) {
  vessa_thread* t = *slot;
  if (t->flags & thread_flag_failing) return runHandlerForFailure(slot);
  // The guarded capture ended normally: its value goes on to the capture
  // after the handler, and the block's own value is dropped.
  capture* h = segmentEnd(t->current);
  capture* g = h->home;
  capture* n = g->continuation;
  n->returned = h->returned;
  t->current = g;
  h->home = nullptr;
  h->continuation = n;
  h->entry = &_prim_ignoreretval;
  g->continuation = h;
  return reinterpret_cast<void*>(g->entry);
}

// Every failure marks the thread failing, one raised inside a handler block
// too (prim_fail_now), so the block runs only for a failure: a guarded
// capture that ends normally inside another handler's block, where the
// thread is handling a failure from further in, ended no failure of its own.
extern "C" void* _prim_insurehandler_failure(vessa_thread** slot) {
  vessa_thread* t = *slot;
  if (t->flags & thread_flag_failing) return runHandlerForFailure(slot);
  capture* h = t->current;
  capture* n = h->home->continuation;
  t->current = n;
  n->returned = h->returned;
  return reinterpret_cast<void*>(n->entry);
}

extern "C" void* _prim_insureprotect(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* p = segmentEnd(t->current);
  t->current = p->home;
  if (t->flags & thread_flag_abort) return reinterpret_cast<void*>(&prim_fail_now);
  t->flags &= ~(thread_flag_failing | thread_flag_handling);
  t->failure_params = nullptr;
  return nativeReturn(slot, voidWord());
}

extern "C" void* _prim_ignoreretval(vessa_thread** slot) {
  vessa_thread* t = *slot;
  t->current = t->current->continuation;
  return reinterpret_cast<void*>(t->current->entry);
}

// ---------------------------------------------------------------------------
// The chain and its stack text

capture* segmentEnd(capture* c) {
  while (c->continuation) c = c->continuation;
  return c;
}

void appendFailureStack(unistring_t& out, const capture* from) {
  bool first = true;
  // A generator and the block it yielded from may be each other's homes.
  std::unordered_set<const capture*> seen;
  for (const capture* c = from; c && seen.insert(c).second; c = c->continuation ? c->continuation : c->home) {
    if (!c->source_file) continue;
    if (!first) out.appendC("\n");
    first = false;
    appendDecimal(out, c->line);
    out.appendC(" ");
    appendDecimal(out, c->column);
    out.appendC(" ");
    out.appendU(c->source_file);
  }
}
