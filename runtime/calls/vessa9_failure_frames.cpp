// The frames a failure records as its stack: for each frame of the chain
// with a source file, a capture holding a copy of its position, continuing
// at the copy of the next such frame, so that callstack of the first copy
// reads as callstack of the chain read when the failure was raised. A
// failure raised again and again on the way out of a deep recursion (each
// level's protect catching the failure below and the level failing anew)
// copies only the frames that are new since the failure before: the copies
// of the frames beyond still stand, so that recording the stack costs what
// the chain has changed, not its whole depth.
#include "runtime/calls/vessa9_failure_frames.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/types/bi_capture.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

// What the last failures' walks learnt, for each frame they passed: the
// frame that followed it and the copies of the frames from there on. It
// holds while the thread's count of chain moves is the one it was made at:
// until then only the innermost frame has run, so a frame still in the
// chain waits where it waited, and so does every frame beyond it, unless
// the frame itself has been given another one to follow, which the entry's
// next tells. No frame the entries name goes back to the pool without a
// collection, which forgets them: each was made before the escape count
// moved on.
struct failure_frames_cache {
  struct entry {
    const capture* next;
    capture* beyond;  // null when no frame beyond has a source file
  };
  uint64_t moves = 0;
  std::unordered_map<const capture*, entry> frames;
};

namespace {

const capture* nextFrame(const capture* c) { return c->continuation ? c->continuation : c->home; }

bool isCapture(protean v) { return vessa_is_object(v) && object_type(v) == global_capture_proto->type; }

tag* stackVariable() {
  static tag* const name = prim_gettag(u"_error_stack");
  return name;
}

// The copy of one frame's position, continuing at rest; may collect.
capture* positionOf(vessa_thread** slot, const capture* frame, capture* rest) {
  capture* copy = prim_alloc_capture(slot, 0, 0, 0, 0);
  copy->source_file = frame->source_file;
  copy->line = frame->line;
  copy->column = frame->column;
  copy->continuation = rest;
  return copy;
}

// The copies of the chain from start, reusing the copies of the frames
// beyond the first frame whose entry still holds; a frame of no position
// when the chain has no frame with a source file. A chain that comes back
// to a frame ends in a frame of no position that follows itself, which
// callstack reads as the cycle; such a chain is not learnt. May collect.
capture* recordChain(vessa_thread** slot, const capture* start) {
  vessa_thread* t = *slot;
  if (!t->failure_frames) t->failure_frames = new failure_frames_cache;
  failure_frames_cache* cache = t->failure_frames;
  if (cache->moves != t->chain_moves) {
    cache->frames.clear();
    cache->moves = t->chain_moves;
  }

  std::vector<const capture*> walked;
  std::unordered_set<const capture*> seen;
  capture* rest = nullptr;
  bool cycle = false;
  for (const capture* c = start; c; c = nextFrame(c)) {
    if (!seen.insert(c).second) {
      cycle = true;
      break;
    }
    walked.push_back(c);
    auto known = cache->frames.find(c);
    if (known != cache->frames.end() && known->second.next == nextFrame(c)) {
      rest = known->second.beyond;
      break;
    }
  }

  gc_pool& pool = t->pool;
  if (cycle) {
    rest = prim_alloc_capture(slot, 0, 0, 0, 0);
    rest->source_file = nullptr;
    rest->continuation = rest;
  }
  // The copies made so far hang from the one pinned head.
  pool.push_pinned(rest);
  std::vector<capture*> beyond(walked.size());
  for (size_t i = walked.size(); i-- > 0;) {
    beyond[i] = rest;
    if (!walked[i]->source_file) continue;
    rest = positionOf(slot, walked[i], rest);
    pool.pop_pinned();
    pool.push_pinned(rest);
  }
  if (!rest) {
    rest = prim_alloc_capture(slot, 0, 0, 0, 0);
    rest->source_file = nullptr;
  }
  pool.pop_pinned();

  // The frames walked are now older than the escape count, so none of them
  // is handed back to the pool when its method ends.
  noteFrameEscape(t);
  if (!cycle)
    for (size_t i = 0; i < walked.size(); ++i) cache->frames[walked[i]] = {nextFrame(walked[i]), beyond[i]};
  return rest;
}

// failure_frames(frame::capture): the frames of the chain from frame on,
// recorded as the error state's stack as error_stack= records a text, and
// answered; void, with nothing recorded, while the variable holds what
// error_stack= would treat otherwise, so that fail records the text itself.
void* failure_frames(vessa_thread** slot) {
  vessa_thread* t = *slot;
  const capture* from = as_object<capture>(nativeArg(slot, 0));
  threadvar_node* n = t->threadvars ? t->threadvars->find(stackVariable()) : nullptr;
  const bool level = n && vessa_is_object(n->pair.value) && object_type(n->pair.value)->name == pair_tag;
  if (n && (n->pair.constraint || (!level && vessa_truth(n->pair.value)))) return returnVoid(slot);
  const protean recorded = object_word(recordChain(slot, from));
  if (level) {
    as_object<pair>(n->pair.value)->first = recorded;
    return nativeReturn(slot, recorded);
  }
  gc_pool& pool = t->pool;
  pool.push_pinned(as_object<any>(recorded));
  const protean made = newPairOf(slot, recorded, object_word(global_null_proto));
  pool.pop_pinned();
  if (!t->threadvars) t->threadvars = threadvar_table::make();
  n = t->threadvars->find(stackVariable());
  if (!n) {
    t->threadvars->reserve(t->threadvars->count() + 1);
    n = t->threadvars->insert(stackVariable());
  }
  n->pair.value = made;
  return nativeReturn(slot, recorded);
}

}  // namespace

bool isFailureFrames(protean v) { return isCapture(v); }

void appendFailureStackText(unistring_t& out, protean v) {
  if (isCapture(v))
    appendCallStack(out, as_object<capture>(v));
  else
    _asstring(v, out);
}

void failureFramesAsText(vessa_thread** slot, staticarray* params) {
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(params);
  for (protean* v = params->begin; v < params->end; ++v) {
    if (!isCapture(*v)) continue;
    protean text = ascopyBuiltin(slot, string_tag);
    appendCallStack(as_object<vessa_string>(text)->text, as_object<capture>(*v));
    *v = text;
  }
  pool.pop_pinned();
}

void noteCaptureEntered(vessa_thread* t, const capture* c) {
  if (!t) return;
  noteFrameEscape(t);
  const failure_frames_cache* cache = t->failure_frames;
  if (cache && !cache->frames.empty() && cache->frames.count(c)) noteChainMove(t);
}

// A map's clear wipes all its buckets, even when it is empty: the check
// keeps a collection after a deep failure from paying for them each time.
void forgetFailureFrames(vessa_thread* t) {
  if (t->failure_frames && !t->failure_frames->frames.empty()) t->failure_frames->frames.clear();
}

void dropFailureFrames(vessa_thread* t) {
  delete t->failure_frames;
  t->failure_frames = nullptr;
}

void failure_frames_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"failure_frames", failure_frames, {capture_tag}},
  });
}
