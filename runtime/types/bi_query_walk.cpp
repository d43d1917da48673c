// The series' own walk and the query stages' walks over a series of the
// core's, run from a native loop: the series' block, a where stage's
// criterion, a select stage's projection, a join's inner key and a grouping
// stage's lambdas are invoked for each position, and the stage's given
// block for each element it hands on, in the order and number of calls the
// script walks make, without a block of the stage's own per element; a sum
// walks an array's elements the same way. The core library calls the stages'
// walks only while the series' walk is its own (the road
// queriable_seriesWalk); each answers false, having called nothing, for
// bounds its loop does not take, and the walk goes on in script then.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failure_frames.h"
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

// The walk's state, in its frame's operand stack: the stage's given block
// (a sum's adder), the stage's lambda (a join's inner key lambda, a sum's
// criterion or void), a join's outer key (a sum's projection), the position,
// end and step, a sum's running sum, and the bits of the first three slots
// that hold a capture, found once when the walk opens (a value's type never
// changes). The position, end, step and bits are kept as plain int64_t: a
// number of the inline range reads as a decimal or an inline integer word,
// never as an object, so the collector passes over them as it passes over
// numbers.
enum : int32_t { slot_block, slot_lambda, slot_key, slot_pos, slot_to, slot_by, slot_sum, slot_captures, walk_slots };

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
CoreRoad walkCalls(u"queriable_walkCalls");

bool walkCallsAreNative() { return walkCalls.holds(); }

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

int64_t number(protean word) { return static_cast<int64_t>(word); }
protean numberWord(int64_t v) { return static_cast<protean>(v); }

// A criterion's answer as a conditional reads it, the booleans told here.
bool holds(protean answer) {
  if (answer == booleanWord(true)) return true;
  return answer != booleanWord(false) && vessa_truth(answer);
}

// Whether the walk has a position left.
bool positionLeft(const protean* state) {
  int64_t pos = number(state[slot_pos]), to = number(state[slot_to]);
  return number(state[slot_by]) > 0 ? pos <= to : pos >= to;
}

// The position as the value handed on.
protean position(const protean* state) { return vessa_box_int(number(state[slot_pos])); }

void stepPosition(protean* state) { state[slot_pos] = numberWord(number(state[slot_pos]) + number(state[slot_by])); }

// Opens the walk's frame over the pending call (source[, lambda[, key[,
// adder]]]), the block being the given block unless an adder comes, with
// the position, end (an array's walk: the array) and step given and
// slots - walk_slots more slots of void for the walk's own state, and
// continues at the caller; null when the parameter array cannot grow. May
// collect: the call's values stay reachable from the thread. openWalk
// opens one over a series' bounds, null when they are not taken.
capture* openFrame(vessa_thread** slot, uint32_t arguments, int32_t slots, protean pos, protean to, protean by) {
  vessa_thread* t = *slot;
  protean lambda = arguments > 1 ? nativeArg(slot, 1) : voidWord();
  protean key = arguments > 2 ? nativeArg(slot, 2) : voidWord();
  protean block = arguments > 3 ? nativeArg(slot, 3) : t->given_block;
  if (!ensureParamsCapacity(slot, 2)) return nullptr;
  gc_pool& pool = t->pool;
  int pinned = 0;
  for (protean v : {lambda, key, block, to})
    if (vessa_is_object(v)) {
      pool.push_pinned(as_object<any>(v));
      ++pinned;
    }
  capture* walk = prim_alloc_capture(slot, slots, 0, 0, 0);
  while (pinned--) pool.pop_pinned();
  walk->self = walk->given_block = walk->returned = voidWord();
  protean* state = walk->stack_base;
  state[slot_block] = block;
  state[slot_lambda] = lambda;
  state[slot_key] = key;
  state[slot_pos] = pos;
  state[slot_to] = to;
  state[slot_by] = by;
  state[slot_sum] = voidWord();
  int64_t captures = 0;
  for (int32_t i = slot_block; i <= slot_key; ++i)
    if (vessa_is_object(state[i]) && object_type(state[i]) == global_capture_proto->type) captures |= int64_t{1} << i;
  state[slot_captures] = numberWord(captures);
  for (int32_t i = walk_slots; i < slots; ++i) state[i] = voidWord();
  walk->stack_top = state + slots;
  walk->continuation = t->current;
  t->current = walk;
  return walk;
}

capture* openWalk(vessa_thread** slot, uint32_t arguments, int32_t slots = walk_slots) {
  int64_t bounds[3];
  if (!takeBounds(nativeArg(slot, 0), bounds)) return nullptr;
  return openFrame(slot, arguments, slots, numberWord(bounds[0]), numberWord(bounds[1]), numberWord(bounds[2]));
}

// Makes the pending call's arguments the first N of a0, a1 (N <= 2, the
// room the walk's opening made).
template <uint32_t N>
void setArguments(vessa_thread* t, protean a0, protean a1) {
  staticarray* params = t->dispatch_params;
  params->begin[0] = a0;
  if constexpr (N > 1) params->begin[1] = a1;
  params->end = params->begin + N;
}

// Sends target->op(a0[, a1]) from the walk, which goes on at next with the
// answer. Out of the way of the walk's own entries into captures, which
// save no registers for it.
template <uint32_t N>
[[gnu::noinline]] void* send(vessa_thread** slot, capture* walk, protean target, tag* op, protean a0, protean a1,
                             vessa9_func next) {
  vessa_thread* t = *slot;
  walk->entry = next;
  setArguments<N>(t, a0, a1);
  t->self = target;
  t->dispatch_type = typeOfValue(target);
  t->given_block = voidWord();
  return prim_dispatch(slot, op);
}

// Enters the capture in the walk's slot with the pending call's arguments,
// as its invoke would enter it.
void* enterSlot(vessa_thread** slot, capture* walk, int32_t target, vessa9_func next) {
  vessa_thread* t = *slot;
  walk->entry = next;
  t->self = walk->stack_base[target];
  t->given_block = voidWord();
  return enterCapture(slot, as_object<capture>(walk->stack_base[target]));
}

bool slotIsCapture(const capture* walk, int32_t target) {
  return (number(walk->stack_base[slot_captures]) >> target) & 1;
}

// Invokes the lambda or block in the walk's slot with a0[, a1] when the
// road is not known to hold yet or the slot holds no capture: entered or
// sent as the road's answer says.
template <uint32_t N>
[[gnu::noinline]] void* invokeChecked(vessa_thread** slot, capture* walk, int32_t target, protean a0, protean a1,
                                      vessa9_func next) {
  if (!slotIsCapture(walk, target) || !walkCallsAreNative())
    return send<N>(slot, walk, walk->stack_base[target], invokeName(), a0, a1, next);
  setArguments<N>(*slot, a0, a1);
  return enterSlot(slot, walk, target, next);
}

// Invokes the lambda or block in the walk's slot with a0[, a1]: a capture
// is entered here, inline in each round and with every other case out of
// line, so that a round saves no registers on its way into the capture.
template <uint32_t N>
[[gnu::always_inline]] inline void* invokeWith(vessa_thread** slot, capture* walk, int32_t target, protean a0,
                                               protean a1, vessa9_func next) {
  if (!slotIsCapture(walk, target) || !walkCalls.knownToHold()) [[unlikely]]
    return invokeChecked<N>(slot, walk, target, a0, a1, next);
  setArguments<N>(*slot, a0, a1);
  return enterSlot(slot, walk, target, next);
}

// The capture in the walk's slot when it has a lean entry (capture->leaf)
// and the walk may call it itself, else null. A round's loop finds it once:
// nothing the loop calls in between can redefine a method. The walk is made
// the capture's continuation, as entering it would make it, for the entry's
// calls in the loop.
capture* leafCapture(vessa_thread** slot, capture* walk, int32_t target) {
  if (!slotIsCapture(walk, target) || !walkCallsAreNative()) return nullptr;
  capture* lambda = as_object<capture>(walk->stack_base[target]);
  if (!lambda->leaf) return nullptr;
  noteCaptureEntered(*slot, lambda);
  lambda->continuation = walk;
  return lambda;
}

// The capture's answer for arg through its lean entry, called as a plain
// function with the capture current over the walk while it runs (see
// leafCapture), so that a collection the entry's allocation starts finds
// the walk; 0 when there is none or it declines, and the round then invokes
// it. A round that has the answer goes on in its own loop, never nesting.
[[gnu::always_inline]] inline protean leafAnswer(vessa_thread** slot, capture* walk, capture* lambda, protean arg) {
  if (!lambda) return 0;
  vessa_thread* t = *slot;
  t->current = lambda;
  protean answer = lambda->leaf(slot, arg);
  t->current = walk;
  return answer;
}

[[gnu::always_inline]] inline void* invoke(vessa_thread** slot, capture* walk, int32_t target, protean arg,
                                           vessa9_func next) {
  return invokeWith<1>(slot, walk, target, arg, voidWord(), next);
}

// The walk is over: its caller gets true.
void* finishWalk(vessa_thread** slot, capture* walk) {
  capture* caller = walk->continuation;
  (*slot)->current = caller;
  caller->returned = booleanWord(true);
  return reinterpret_cast<void*>(caller->entry);
}

// A round that hands nothing on goes straight into the next one: every round
// ends in a call or the walk's end, each answering its continuation, so the
// nesting stays one round deep. A round whose thread is asked to stop (its
// slice over, an end asked) answers prim_slice_over's continuation, which
// resumes the round when the thread runs again.

// ---- the series' own walk: the block for each position

void* eachRound(vessa_thread** slot) {
  if (t_interrupts(*slot)) return prim_slice_over(slot, &eachRound);
  capture* walk = (*slot)->current;
  if (!positionLeft(walk->stack_base)) return finishWalk(slot, walk);
  protean pos = position(walk->stack_base);
  stepPosition(walk->stack_base);
  return invoke(slot, walk, slot_block, pos, &eachRound);
}

// queriable_seriesEach(bounds) => block
void* query_seriesEach(vessa_thread** slot) {
  capture* walk = openWalk(slot, 1);
  return walk ? eachRound(slot) : returnBoolean(slot, false);
}

// ---- where: the criterion for each position, the block for those it holds for

void* whereTested(vessa_thread** slot);

void* whereRound(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  capture* criterion = leafCapture(slot, walk, slot_lambda);
  for (;;) {
    if (t_interrupts(*slot)) return prim_slice_over(slot, &whereRound);
    if (!positionLeft(walk->stack_base)) return finishWalk(slot, walk);
    protean pos = position(walk->stack_base);
    protean answer = leafAnswer(slot, walk, criterion, pos);
    if (!answer) return invoke(slot, walk, slot_lambda, pos, &whereTested);
    stepPosition(walk->stack_base);
    if (holds(answer)) return invoke(slot, walk, slot_block, pos, &whereRound);
  }
}

void* whereTested(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean* state = walk->stack_base;
  protean pos = position(state);
  stepPosition(state);
  if (!holds(walk->returned)) return whereRound(slot);
  return invoke(slot, walk, slot_block, pos, &whereRound);
}

// queriable_seriesWhere(bounds, criteria) => block
void* query_seriesWhere(vessa_thread** slot) {
  capture* walk = openWalk(slot, 2);
  return walk ? whereRound(slot) : returnBoolean(slot, false);
}

// ---- select: the block for the projection of each position

void* selectFormed(vessa_thread** slot);

void* selectRound(vessa_thread** slot) {
  if (t_interrupts(*slot)) return prim_slice_over(slot, &selectRound);
  capture* walk = (*slot)->current;
  if (!positionLeft(walk->stack_base)) return finishWalk(slot, walk);
  protean pos = position(walk->stack_base);
  stepPosition(walk->stack_base);
  protean answer = leafAnswer(slot, walk, leafCapture(slot, walk, slot_lambda), pos);
  if (!answer) return invoke(slot, walk, slot_lambda, pos, &selectFormed);
  return invoke(slot, walk, slot_block, answer, &selectRound);
}

// The projection is in the walk's returned field, where the collector sees
// it until the parameter array holds it.
void* selectFormed(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  return invoke(slot, walk, slot_block, walk->returned, &selectRound);
}

// queriable_seriesSelect(bounds, form) => block
void* query_seriesSelect(vessa_thread** slot) {
  capture* walk = openWalk(slot, 2);
  return walk ? selectRound(slot) : returnBoolean(slot, false);
}

// ---- a join's inner walk: the block for each position whose key compares
// equal to the outer key (onCompare answering 0)

void* matchKeyed(vessa_thread** slot);
void* matchCompared(vessa_thread** slot);

void* matchRound(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean* state = walk->stack_base;
  // A lean entry is called only while integer->onCompare is the runtime's.
  capture* equals = leafCapture(slot, walk, slot_lambda);
  for (;;) {
    if (t_interrupts(*slot)) return prim_slice_over(slot, &matchRound);
    if (!positionLeft(state)) return finishWalk(slot, walk);
    protean pos = position(state);
    protean inner = leafAnswer(slot, walk, equals, pos);
    if (!vessa_is_inline_int(inner)) return invoke(slot, walk, slot_lambda, pos, &matchKeyed);
    stepPosition(state);
    if (inner == state[slot_key]) return invoke(slot, walk, slot_block, pos, &matchRound);
  }
}

// Hands the position on when the comparison's answer is 0.
void* matchAnswered(vessa_thread** slot, capture* walk, bool equal) {
  protean* state = walk->stack_base;
  protean pos = position(state);
  stepPosition(state);
  if (!equal) return matchRound(slot);
  return invoke(slot, walk, slot_block, pos, &matchRound);
}

// The outer key is an inline integer (the walk opens for no other), so the
// comparison is integer->onCompare: done here for an inline integer inner
// key while that is the runtime's own, else sent.
// An inline integer has one word for each value.
[[gnu::noinline]] void* matchChecked(vessa_thread** slot, capture* walk, protean key, protean inner) {
  if (vessa_is_inline_int(inner) && walkCallsAreNative()) return matchAnswered(slot, walk, key == inner);
  return send<1>(slot, walk, key, onCompareName(), inner, voidWord(), &matchCompared);
}

void* matchKeyed(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean inner = walk->returned;
  protean key = walk->stack_base[slot_key];
  if (vessa_is_inline_int(inner) && walkCalls.knownToHold()) [[likely]]
    return matchAnswered(slot, walk, key == inner);
  return matchChecked(slot, walk, key, inner);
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
  capture* walk = openWalk(slot, 3);
  return walk ? matchRound(slot) : returnBoolean(slot, false);
}

// ---- sum: the projection of each element the criterion (when there is
// one) holds for, the first value taken as it is and each next one added by
// +, as the sum's script walk adds, over a series' positions or an array's
// elements. The element is read once per round, before the criterion, and
// kept for the projection, as the script walk hands one element to both.

enum : int32_t { slot_element = walk_slots, sum_slots };

// A series' positions: the walk's bounds.
struct Positions {
  static bool left(const protean* state) { return positionLeft(state); }
  static protean element(const protean* state) { return position(state); }
};

// An array's elements, from position 1 by 1, its size read anew each round
// as array->forEach reads it: the array is in the end slot.
struct Elements {
  static const value_vector& of(const protean* state) { return as_object<vessa_array>(state[slot_to])->elements; }
  static bool left(const protean* state) { return number(state[slot_pos]) <= of(state).end - of(state).begin; }
  static protean element(const protean* state) { return of(state).begin[number(state[slot_pos]) - 1]; }
};

template <typename S>
void* sumTested(vessa_thread** slot);
template <typename S>
void* sumFormed(vessa_thread** slot);
template <typename S>
void* sumAdded(vessa_thread** slot);

// The walk is over: its caller gets a staticarray of the sum alone. The
// frame stays current while the array is made, so the sum stays reachable.
void* finishSum(vessa_thread** slot, capture* walk) {
  staticarray* result = allocStaticarrayChecked(slot, 1);
  *result->end++ = walk->stack_base[slot_sum];
  capture* caller = walk->continuation;
  (*slot)->current = caller;
  caller->returned = object_word(result);
  return reinterpret_cast<void*>(caller->entry);
}

template <typename S>
void* sumOfElement(vessa_thread** slot, capture* walk) {
  stepPosition(walk->stack_base);
  return invoke(slot, walk, slot_key, walk->stack_base[slot_element], &sumFormed<S>);
}

// Adds the value to the sum in place when it is the first or both are
// inline integers whose sum stays inline; false for a pair the adder takes.
[[gnu::always_inline]] inline bool addInline(protean* state, protean value) {
  protean sum = state[slot_sum];
  if (sum == voidWord()) {
    state[slot_sum] = value;
    return true;
  }
  if (!vessa_is_inline_int(sum) || !vessa_is_inline_int(value)) return false;
  int64_t total = vessa_unbox_int(sum) + vessa_unbox_int(value);
  if (!vessa_int_fits_inline(total)) return false;
  state[slot_sum] = vessa_box_int(total);
  return true;
}

template <typename S>
void* sumRound(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean* state = walk->stack_base;
  const protean yes = booleanWord(true), no = booleanWord(false);
  const bool tested = state[slot_lambda] != voidWord();
  capture* criterion = leafCapture(slot, walk, slot_lambda);
  capture* form = leafCapture(slot, walk, slot_key);
  for (;;) {
    if (t_interrupts(*slot)) return prim_slice_over(slot, &sumRound<S>);
    if (!S::left(state)) return finishSum(slot, walk);
    protean element = state[slot_element] = S::element(state);
    if (tested) {
      protean answer = leafAnswer(slot, walk, criterion, element);
      if (!answer) return invoke(slot, walk, slot_lambda, element, &sumTested<S>);
      if (answer == no || (answer != yes && !vessa_truth(answer))) {
        stepPosition(state);
        continue;
      }
    }
    stepPosition(state);
    protean value = leafAnswer(slot, walk, form, element);
    if (!value) return invoke(slot, walk, slot_key, element, &sumFormed<S>);
    if (!addInline(state, value)) return invokeWith<2>(slot, walk, slot_block, state[slot_sum], value, &sumAdded<S>);
  }
}

template <typename S>
void* sumTested(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  if (holds(walk->returned)) return sumOfElement<S>(slot, walk);
  stepPosition(walk->stack_base);
  return sumRound<S>(slot);
}

// Two inline integers whose sum stays inline add here; any other pair goes
// to the adder, the script's own +.
template <typename S>
void* sumFormed(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean* state = walk->stack_base;
  protean value = walk->returned;
  if (addInline(state, value)) return sumRound<S>(slot);
  return invokeWith<2>(slot, walk, slot_block, state[slot_sum], value, &sumAdded<S>);
}

template <typename S>
void* sumAdded(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  walk->stack_base[slot_sum] = walk->returned;
  return sumRound<S>(slot);
}

// queriable_seriesSum(bounds, criteria, form, adder): staticarray(sum), or
// void, with nothing called, for bounds the loop does not take.
void* query_seriesSum(vessa_thread** slot) {
  capture* walk = openWalk(slot, 4, sum_slots);
  return walk ? sumRound<Positions>(slot) : nativeReturn(slot, voidWord());
}

// queriable_arraySum(array, criteria, form, adder): staticarray(sum), the
// array walked as array->forEach walks it.
void* query_arraySum(vessa_thread** slot) {
  capture* walk = openFrame(slot, 4, sum_slots, numberWord(1), nativeArg(slot, 0), numberWord(1));
  return walk ? sumRound<Elements>(slot) : nativeReturn(slot, voidWord());
}

// ---- grouping: the key of each position and, with an element lambda, its
// value, the groups kept in the order their keys first came while every
// key is an inline integer. The keys find their groups in an open table of
// (key, group) words; the values and each one's group wait in two arrays of
// the series' length, and each group's array of values is made once the
// walk is over. The walk ends early, answering what it has, at a key that is
// no inline integer: the stage goes on from there in script.

enum : int32_t { slot_values = walk_slots, slot_groupOf, slot_keys, slot_table, group_slots };

// An empty entry of the table: no inline integer reads as 0.
constexpr protean kEmpty = 0;

staticarray* stateArray(const capture* walk, int32_t at) { return as_object<staticarray>(walk->stack_base[at]); }

int64_t count(const staticarray* a) { return a->end - a->begin; }

// The table's place for the key, where it is or would go; the table holds
// a power of two of (key, group) pairs, at most half of them used.
protean* tablePlace(staticarray* table, protean key) {
  const uint64_t mask = static_cast<uint64_t>(count(table) / 2 - 1);
  uint64_t at = (key * 0x9E3779B97F4A7C15ull >> 32) & mask;
  while (table->begin[2 * at] != kEmpty && table->begin[2 * at] != key) at = (at + 1) & mask;
  return table->begin + 2 * at;
}

// A table of pairs (a power of two) and room for pairs / 2 keys, the keys
// so far entered into the new table and copied over. The series' length
// bounds both (see query_seriesGroups). May collect: the walk's slots hold
// all there is.
void growGroups(vessa_thread** slot, capture* walk, int64_t pairs) {
  staticarray* table = allocStaticarrayChecked(slot, static_cast<uint64_t>(2 * pairs));
  table->end = table->begin + 2 * pairs;
  std::fill(table->begin, table->end, kEmpty);
  walk->stack_base[slot_table] = object_word(table);
  staticarray* keys = allocStaticarrayChecked(slot, static_cast<uint64_t>(pairs / 2));
  const staticarray* old = stateArray(walk, slot_keys);
  for (const protean* k = old->begin; k < old->end; ++k) {
    protean* place = tablePlace(table, *k);
    place[0] = *k;
    place[1] = numberWord(k - old->begin);
    *keys->end++ = *k;
  }
  walk->stack_base[slot_keys] = object_word(keys);
}

// Puts the value into the group of the inline integer key, a new group when
// the key is new. The value is a position or the walk's returned value,
// reachable while the table grows.
void place(vessa_thread** slot, capture* walk, protean key, protean value) {
  staticarray* table = stateArray(walk, slot_table);
  protean* entry = tablePlace(table, key);
  if (*entry == kEmpty) {
    staticarray* keys = stateArray(walk, slot_keys);
    if (count(keys) + 1 > count(table) / 4) {
      growGroups(slot, walk, count(table));
      keys = stateArray(walk, slot_keys);
      entry = tablePlace(stateArray(walk, slot_table), key);
    }
    entry[0] = key;
    entry[1] = numberWord(count(keys));
    *keys->end++ = key;
  }
  staticarray* values = stateArray(walk, slot_values);
  staticarray* groupOf = stateArray(walk, slot_groupOf);
  *values->end++ = value;
  *groupOf->end++ = entry[1];
}

// The walk's answer: staticarray(keys, lists), lists holding each group's
// values in a staticarray of their own, and after them the position and
// key where the walk stopped, when it stopped early. The frame stays
// current while the arrays are made, so all it holds stays reachable.
void* finishGroups(vessa_thread** slot, capture* walk, bool early) {
  const int64_t groups = count(stateArray(walk, slot_keys));
  std::vector<int64_t> sizes(static_cast<size_t>(groups), 0);
  for (const protean* g = stateArray(walk, slot_groupOf)->begin; g < stateArray(walk, slot_groupOf)->end; ++g)
    ++sizes[static_cast<size_t>(number(*g))];
  staticarray* lists = allocStaticarrayChecked(slot, static_cast<uint64_t>(groups));
  walk->stack_base[slot_table] = object_word(lists);
  for (int64_t g = 0; g < groups; ++g) {
    staticarray* list = allocStaticarrayChecked(slot, static_cast<uint64_t>(sizes[static_cast<size_t>(g)]));
    *stateArray(walk, slot_table)->end++ = object_word(list);
  }
  lists = stateArray(walk, slot_table);
  const staticarray* values = stateArray(walk, slot_values);
  const staticarray* groupOf = stateArray(walk, slot_groupOf);
  for (int64_t i = 0; i < count(values); ++i) {
    staticarray* list = as_object<staticarray>(lists->begin[number(groupOf->begin[i])]);
    *list->end++ = values->begin[i];
  }
  staticarray* result = allocStaticarrayChecked(slot, early ? 4 : 2);
  *result->end++ = walk->stack_base[slot_keys];
  *result->end++ = walk->stack_base[slot_table];
  if (early) {
    *result->end++ = position(walk->stack_base);
    *result->end++ = walk->returned;
  }
  capture* caller = walk->continuation;
  (*slot)->current = caller;
  caller->returned = object_word(result);
  return reinterpret_cast<void*>(caller->entry);
}

void* groupKeyed(vessa_thread** slot);
void* groupFormed(vessa_thread** slot);

bool isLambda(protean v) { return vessa_is_object(v) && object_type(v) == global_capture_proto->type; }

bool isNone(protean v) { return v == voidWord() || v == object_word(global_null_proto); }

void* groupRound(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean* state = walk->stack_base;
  capture* keyFetch = leafCapture(slot, walk, slot_lambda);
  capture* elemFetch = leafCapture(slot, walk, slot_key);
  const bool formed = !isNone(state[slot_key]);
  for (;;) {
    if (t_interrupts(*slot)) return prim_slice_over(slot, &groupRound);
    if (!positionLeft(state)) return finishGroups(slot, walk, false);
    protean pos = position(state);
    protean key = leafAnswer(slot, walk, keyFetch, pos);
    if (!vessa_is_inline_int(key)) return invoke(slot, walk, slot_lambda, pos, &groupKeyed);
    state[slot_sum] = key;
    // The value stays in the returned field, where the collector sees it
    // while the table grows.
    walk->returned = pos;
    if (formed) {
      walk->returned = leafAnswer(slot, walk, elemFetch, pos);
      if (!walk->returned) return invoke(slot, walk, slot_key, pos, &groupFormed);
    }
    place(slot, walk, key, walk->returned);
    stepPosition(state);
  }
}

// Places the position's value under the key the walk holds in its sum slot,
// and goes on with the next position.
void* groupPlaced(vessa_thread** slot, capture* walk, protean value) {
  place(slot, walk, walk->stack_base[slot_sum], value);
  stepPosition(walk->stack_base);
  return groupRound(slot);
}

void* groupKeyed(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  protean* state = walk->stack_base;
  protean key = walk->returned;
  if (!vessa_is_inline_int(key)) return finishGroups(slot, walk, true);
  state[slot_sum] = key;
  if (isNone(state[slot_key])) return groupPlaced(slot, walk, position(state));
  return invoke(slot, walk, slot_key, position(state), &groupFormed);
}

void* groupFormed(vessa_thread** slot) {
  capture* walk = (*slot)->current;
  return groupPlaced(slot, walk, walk->returned);
}

// The number of positions of bounds the walk takes.
int64_t positions(const int64_t bounds[3]) {
  const int64_t span = bounds[1] - bounds[0];
  if ((bounds[2] > 0 && span < 0) || (bounds[2] < 0 && span > 0)) return 0;
  return span / bounds[2] + 1;
}

// queriable_seriesGroups(bounds, keyFetch, elemFetch): as finishGroups
// answers, or void, with nothing called, for bounds the loop does not take,
// a key lambda that is no capture or an element lambda that is neither a
// capture nor void or null.
void* query_seriesGroups(vessa_thread** slot) {
  int64_t bounds[3];
  protean keyFetch = nativeArg(slot, 1), elemFetch = nativeArg(slot, 2);
  if (!takeBounds(nativeArg(slot, 0), bounds) || !isLambda(keyFetch) || !(isNone(elemFetch) || isLambda(elemFetch)))
    return nativeReturn(slot, voidWord());
  // At most n groups: the table's 8 n words at most stay a staticarray.
  const int64_t n = positions(bounds);
  if (static_cast<uint64_t>(n) > kMaxStaticarraySlots / 8) return nativeReturn(slot, voidWord());
  capture* walk = openWalk(slot, 3, group_slots);
  if (!walk) return nativeReturn(slot, voidWord());
  for (int32_t at : {slot_values, slot_groupOf}) {
    staticarray* a = allocStaticarrayChecked(slot, static_cast<uint64_t>(n));
    walk->stack_base[at] = object_word(a);
  }
  walk->stack_base[slot_keys] = object_word(allocStaticarrayChecked(slot, 0));
  growGroups(slot, walk, 16);
  return groupRound(slot);
}

}  // namespace

void query_walk_init_builtins() {
  tag* u = unbound_tag;
  vessa9_register_natives({
      {u, u"queriable_seriesEach", query_seriesEach, {staticarray_tag}},
      {u, u"queriable_seriesWhere", query_seriesWhere, {staticarray_tag, any_tag}},
      {u, u"queriable_seriesSelect", query_seriesSelect, {staticarray_tag, any_tag}},
      {u, u"queriable_seriesMatches", query_seriesMatches, {staticarray_tag, any_tag, any_tag}},
      {u, u"queriable_seriesSum", query_seriesSum, {staticarray_tag, any_tag, any_tag, any_tag}},
      {u, u"queriable_seriesGroups", query_seriesGroups, {staticarray_tag, any_tag, any_tag}},
      {u, u"queriable_arraySum", query_arraySum, {array_tag, any_tag, any_tag, any_tag}},
  });
}
