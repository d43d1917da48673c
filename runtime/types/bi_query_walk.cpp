// The query stages' walks over a series of the core's, run from a native
// loop: a where stage's criterion, a select stage's projection and a join's
// inner key are invoked for each position, and the stage's given block for
// each element it hands on, in the order and number of calls the stages'
// script walks make, without a block of the stage's own per element. The
// core library calls them only while the series' walk is its own (the road
// queriable_seriesWalk); each answers false, having called nothing, for
// bounds its loop does not take, and the stage walks in script then.
#include <cstdint>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/types/bi_capture.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The walk's state, in its frame's operand stack: the stage's given block,
// the stage's lambda (a join's inner key lambda), a join's outer key, and
// the position, end and step as inline integers.
enum : int32_t { slot_block, slot_lambda, slot_key, slot_pos, slot_to, slot_by, walk_slots };

tag* invokeName() {
  static tag* const name = prim_gettag(u"invoke");
  return name;
}

tag* onCompareName() {
  static tag* const name = prim_gettag(u"onCompare");
  return name;
}

// Whether capture->invoke and integer->onCompare are still the runtime's
// own, so that the walk enters a capture and compares two inline integers
// itself; the core library vouches for the road.
bool walkCallsAreNative() {
  static CoreRoad road(u"queriable_walkCalls");
  return road.holds();
}

// Bounds (from, to, by), a staticarray by the native's signature, that the
// loop takes: inline integers, a step other than 0, and the position after
// the last one still inline.
bool takeBounds(protean words, int64_t out[3]) {
  const auto* bounds = as_object<staticarray>(words);
  if (bounds->end - bounds->begin != 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (!vessa_is_inline_int(bounds->begin[i])) return false;
    out[i] = vessa_unbox_int(bounds->begin[i]);
  }
  if (out[2] == 0) return false;
  return vessa_int_fits_inline(out[1] + out[2]);
}

// Whether the walk has a position left.
bool positionLeft(const protean* state) {
  int64_t pos = vessa_unbox_int(state[slot_pos]), to = vessa_unbox_int(state[slot_to]);
  return vessa_unbox_int(state[slot_by]) > 0 ? pos <= to : pos >= to;
}

void stepPosition(protean* state) {
  state[slot_pos] = vessa_box_int(vessa_unbox_int(state[slot_pos]) + vessa_unbox_int(state[slot_by]));
}

// Opens the walk's frame over the pending call (bounds, lambda[, key]) and
// its given block, continuing at the caller; null when the bounds are not
// taken. May collect: the call's values stay reachable from the thread.
capture* openWalk(vessa_thread** slot, bool keyed) {
  int64_t bounds[3];
  vessa_thread* t = *slot;
  if (!takeBounds(nativeArg(slot, 0), bounds) || !ensureParamsCapacity(slot, 1)) return nullptr;
  protean lambda = nativeArg(slot, 1);
  protean key = keyed ? nativeArg(slot, 2) : voidWord();
  protean block = t->given_block;
  gc_pool& pool = t->pool;
  int pinned = 0;
  for (protean v : {lambda, key, block})
    if (vessa_is_object(v)) {
      pool.push_pinned(as_object<any>(v));
      ++pinned;
    }
  capture* walk = prim_alloc_capture(slot, walk_slots, 0, 0, 0);
  while (pinned--) pool.pop_pinned();
  walk->self = walk->given_block = walk->returned = voidWord();
  protean* state = walk->stack_base;
  state[slot_block] = block;
  state[slot_lambda] = lambda;
  state[slot_key] = key;
  state[slot_pos] = vessa_box_int(bounds[0]);
  state[slot_to] = vessa_box_int(bounds[1]);
  state[slot_by] = vessa_box_int(bounds[2]);
  walk->stack_top = state + walk_slots;
  walk->continuation = t->current;
  t->current = walk;
  return walk;
}

// Sends target->op(arg) from the walk, which goes on at next with the answer.
void* send(vessa_thread** slot, capture* walk, protean target, tag* op, protean arg, vessa9_func next) {
  vessa_thread* t = *slot;
  walk->entry = next;
  staticarray* params = t->dispatch_params;
  params->begin[0] = arg;
  params->end = params->begin + 1;
  t->self = target;
  t->dispatch_type = typeOfValue(target);
  t->given_block = voidWord();
  return prim_dispatch(slot, op);
}

// Invokes the lambda or block in the walk's slot with arg: a capture is
// entered here, as its invoke would enter it.
void* invoke(vessa_thread** slot, capture* walk, int32_t target, protean arg, vessa9_func next) {
  protean callee = walk->stack_base[target];
  if (!vessa_is_object(callee) || object_type(callee) != global_capture_proto->type || !walkCallsAreNative())
    return send(slot, walk, callee, invokeName(), arg, next);
  vessa_thread* t = *slot;
  walk->entry = next;
  staticarray* params = t->dispatch_params;
  params->begin[0] = arg;
  params->end = params->begin + 1;
  t->self = callee;
  t->given_block = voidWord();
  return enterCapture(slot, as_object<capture>(callee));
}

// The walk is over: its caller gets true.
void* finishWalk(vessa_thread** slot, capture* walk) {
  capture* caller = walk->continuation;
  (*slot)->current = caller;
  caller->returned = booleanWord(true);
  return reinterpret_cast<void*>(caller->entry);
}

// ---- where: the criterion for each position, the block for those it holds for

void* whereTested(vessa_thread** slot);

void* whereRound(vessa_thread** slot) {
  if (void* next = t_sliceCheck(slot, &whereRound)) return next;
  capture* walk = (*slot)->current;
  if (!positionLeft(walk->stack_base)) return finishWalk(slot, walk);
  return invoke(slot, walk, slot_lambda, walk->stack_base[slot_pos], &whereTested);
}

void* whereTested(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean* state = walk->stack_base;
  protean pos = state[slot_pos];
  stepPosition(state);
  if (!vessa_truth(walk->returned)) return continuation(&whereRound);
  return invoke(slot, walk, slot_block, pos, &whereRound);
}

// queriable_seriesWhere(bounds, criteria) => block
void* query_seriesWhere(vessa_thread** slot) {
  capture* walk = openWalk(slot, false);
  return walk ? whereRound(slot) : returnBoolean(slot, false);
}

// ---- select: the block for the projection of each position

void* selectFormed(vessa_thread** slot);

void* selectRound(vessa_thread** slot) {
  if (void* next = t_sliceCheck(slot, &selectRound)) return next;
  capture* walk = (*slot)->current;
  if (!positionLeft(walk->stack_base)) return finishWalk(slot, walk);
  protean pos = walk->stack_base[slot_pos];
  stepPosition(walk->stack_base);
  return invoke(slot, walk, slot_lambda, pos, &selectFormed);
}

// The projection is in the walk's returned field, where the collector sees
// it until the parameter array holds it.
void* selectFormed(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  return invoke(slot, walk, slot_block, walk->returned, &selectRound);
}

// queriable_seriesSelect(bounds, form) => block
void* query_seriesSelect(vessa_thread** slot) {
  capture* walk = openWalk(slot, false);
  return walk ? selectRound(slot) : returnBoolean(slot, false);
}

// ---- a join's inner walk: the block for each position whose key compares
// equal to the outer key (onCompare answering 0)

void* matchKeyed(vessa_thread** slot);
void* matchCompared(vessa_thread** slot);

void* matchRound(vessa_thread** slot) {
  if (void* next = t_sliceCheck(slot, &matchRound)) return next;
  capture* walk = (*slot)->current;
  if (!positionLeft(walk->stack_base)) return finishWalk(slot, walk);
  return invoke(slot, walk, slot_lambda, walk->stack_base[slot_pos], &matchKeyed);
}

// Hands the position on when the comparison's answer is 0.
void* matchAnswered(vessa_thread** slot, capture* walk, bool equal) {
  protean* state = walk->stack_base;
  protean pos = state[slot_pos];
  stepPosition(state);
  if (!equal) return continuation(&matchRound);
  return invoke(slot, walk, slot_block, pos, &matchRound);
}

// The outer key is an inline integer (the walk opens for no other), so the
// comparison is integer->onCompare: done here for an inline integer inner
// key while that is the runtime's own, else sent.
void* matchKeyed(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean inner = walk->returned;
  protean key = walk->stack_base[slot_key];
  // An inline integer has one word for each value.
  if (vessa_is_inline_int(inner) && walkCallsAreNative()) return matchAnswered(slot, walk, key == inner);
  return send(slot, walk, key, onCompareName(), inner, &matchCompared);
}

void* matchCompared(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean answer = walk->returned;
  bool equal = vessa_is_inline_int(answer) ? vessa_unbox_int(answer) == 0
                                           : vessa_is_decimal(answer) && vessa_unbox_decimal(answer) == 0.0;
  return matchAnswered(slot, walk, equal);
}

// queriable_seriesMatches(bounds, equals, key) => block: false, with
// nothing called, also for a key that is no inline integer or while the
// comparison is not the runtime's, which the stage's script walk reaches by
// its own call sites.
void* query_seriesMatches(vessa_thread** slot) {
  if (!vessa_is_inline_int(nativeArg(slot, 2)) || !walkCallsAreNative()) return returnBoolean(slot, false);
  capture* walk = openWalk(slot, true);
  return walk ? matchRound(slot) : returnBoolean(slot, false);
}

}  // namespace

void query_walk_init_builtins() {
  tag* u = unbound_tag;
  vessa9_register_natives({
      {u, u"queriable_seriesWhere", query_seriesWhere, {staticarray_tag, any_tag}},
      {u, u"queriable_seriesSelect", query_seriesSelect, {staticarray_tag, any_tag}},
      {u, u"queriable_seriesMatches", query_seriesMatches, {staticarray_tag, any_tag, any_tag}},
  });
}
