// array->forEach run from a native loop: the given block is entered for each
// element, the array's size read afresh before every pass, in the order,
// number and meaning of the core's script loop, which the native's frame
// stands in for. That frame is a loop frame counting its rounds as the
// script loop's `while` counts them, so that loop_count, loop_continue and
// loop_abort in the block meet it as they meet that loop; a return from the
// block or a failure in it leaves through it as through the script loop's.
// The core library calls the native only while the road array_walk (the
// script loop's calls: array->forEach, array->size, array->get,
// capture->invoke) holds, and the native checks it before every pass: when
// it stops holding, the script loop goes on from the pass the native got to.
// A block with a lean entry (capture->leaf) is called through it, in a loop
// of the native's own, for each element it answers for.
#include <cstdint>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failure_frames.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/threads/vessa9_slices.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/types/bi_capture.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The walk's state, after the loop frame's own slots: the array, the block
// and the position of the next pass, an inline integer.
enum : int32_t { array_walk_array = loop_slots, array_walk_block, array_walk_pos, array_walk_slots_end };

// Whether every call of the script loop is still the one the native makes.
bool arrayWalkHolds() {
  static CoreRoad road(u"array_walk");
  return road.holds();
}

// The position and the round count are positive inline integers, whose
// words are their values under the integer tag: one more is the next word,
// far below the inline range's end for any count a walk reaches.
protean oneMore(protean word) { return word + 1; }
int64_t countOf(protean word) { return static_cast<int64_t>(word & VESSA_INT_POS_MASK); }

bool isCaptureWord(protean v) { return vessa_is_object(v) && object_type(v) == global_capture_proto->type; }

// The walk's frame, made the current capture over the native's caller, which
// gets void when the walk ends or the block aborts it. May collect: the call's
// values stay reachable from the thread while the frame is made.
capture* openArrayWalk(vessa_thread** slot, protean array, protean block, vessa9_func round) {
  vessa_thread* t = *slot;
  t->pool.push_pinned(as_object<any>(block));
  capture* walk = prim_alloc_capture(slot, array_walk_slots_end, 0, 0, 0);
  t->pool.pop_pinned();
  walk->flags = capture_flag_loop;
  // A script loop's self is its body, which a round left by loop_continue
  // or loop_abort sends back to its start; the walk has no body of its own
  // (the block is entered afresh each pass), so its self is no object.
  walk->self = vessa_box_int(0);
  walk->given_block = walk->returned = voidWord();
  walk->dispatch_type = nullptr;
  protean* state = walk->stack_base;
  state[loop_slot_condition] = voidWord();
  state[loop_slot_counter] = vessa_box_int(1);
  state[loop_slot_step] = vessa_box_int(1);
  state[array_walk_array] = array;
  state[array_walk_block] = block;
  state[array_walk_pos] = vessa_box_int(1);
  walk->stack_top = state + array_walk_slots_end;
  // A round the block leaves by loop_continue goes on here, counted as the
  // script loop counts it, at the same position.
  walk->restart = round;
  walk->continuation = t->current;
  t->current = walk;
  return walk;
}

// Control leaves the walk for its caller with the answer.
void* leaveArrayWalk(vessa_thread** slot, capture* walk, protean answer) {
  capture* caller = walk->continuation;
  (*slot)->current = caller;
  caller->returned = answer;
  return reinterpret_cast<void*>(caller->entry);
}

void* arrayWalkNext(vessa_thread** slot);
void* arrayWalkPass(vessa_thread** slot);

// The block is entered for the element, the walk going on at arrayWalkNext.
void* enterBlock(vessa_thread** slot, capture* walk, capture* lambda, protean element) {
  vessa_thread* t = *slot;
  walk->entry = &arrayWalkNext;
  staticarray* params = t->dispatch_params;
  params->begin[0] = element;
  params->end = params->begin + 1;
  t->self = object_word(lambda);
  t->given_block = voidWord();
  return enterCapture(slot, lambda);
}

// The passes of a block with a lean entry (capture->leaf), in a loop of
// their own: the entry is called as a plain function with the block
// current over the walk, as entering it would leave them, so that a
// collection its one allocation starts finds the walk and its array. Each
// pass is counted and checked as a pass through arrayWalkNext is; the block
// is entered where its entry declines, and the loop ends where the walk or
// the thread's slice does or the road stops holding.
[[gnu::noinline]] void* arrayWalkLean(vessa_thread** slot, capture* walk, capture* lambda) {
  vessa_thread* t = *slot;
  protean* state = walk->stack_base;
  auto* array = as_object<vessa_array>(state[array_walk_array]);
  noteCaptureEntered(t, lambda);
  lambda->continuation = walk;
  for (;;) {
    const int64_t pos = countOf(state[array_walk_pos]);
    const value_vector& elements = array->elements;
    if (pos > elements.end - elements.begin) return leaveArrayWalk(slot, walk, voidWord());
    protean element = elements.begin[pos - 1];
    t->current = lambda;
    protean answer = lambda->leaf(slot, element);
    t->current = walk;
    if (!answer) return enterBlock(slot, walk, lambda, element);
    state[array_walk_pos] = oneMore(state[array_walk_pos]);
    state[loop_slot_counter] = oneMore(state[loop_slot_counter]);
    if (t_interrupts(t)) return prim_slice_over(slot, &arrayWalkPass);
    if (!arrayWalkHolds()) return arrayWalkPass(slot);
  }
}

// A pass: while the position is within the array's present size, the block
// gets the element there, and the walk goes on at arrayWalkNext after it.
void* arrayWalkPass(vessa_thread** slot) {
  if (void* next = t_sliceCheck(slot, &arrayWalkPass)) return next;
  vessa_thread* t = *slot;
  capture* walk = t->current;
  protean* state = walk->stack_base;
  const int64_t pos = countOf(state[array_walk_pos]);
  // The script loop goes on from here once a redefinition has changed its road.
  if (!arrayWalkHolds()) return leaveArrayWalk(slot, walk, state[array_walk_pos]);
  const value_vector& elements = as_object<vessa_array>(state[array_walk_array])->elements;
  if (pos > elements.end - elements.begin) return leaveArrayWalk(slot, walk, voidWord());
  protean block = state[array_walk_block];
  capture* lambda = as_object<capture>(block);
  if (lambda->leaf) return arrayWalkLean(slot, walk, lambda);
  return enterBlock(slot, walk, lambda, elements.begin[pos - 1]);
}

// The block's pass is over: the position and the round count move on.
void* arrayWalkNext(vessa_thread** slot) {
  protean* state = (*slot)->current->stack_base;
  state[array_walk_pos] = oneMore(state[array_walk_pos]);
  state[loop_slot_counter] = oneMore(state[loop_slot_counter]);
  return arrayWalkPass(slot);
}

// A round left by loop_continue: counted, the position kept, as the script
// loop's own round would be.
void* arrayWalkContinued(vessa_thread** slot) {
  protean* state = (*slot)->current->stack_base;
  state[loop_slot_counter] = oneMore(state[loop_slot_counter]);
  return arrayWalkPass(slot);
}

// array_walkEach(a::array) => block: void once the walk is over (ended or
// aborted), else the position the script loop goes on from, 1 when the
// native walked nothing: for an array of a type of its own, a given block
// that is no capture, or a road that does not hold.
void* array_walkEach(vessa_thread** slot) {
  vessa_thread* t = *slot;
  protean array = nativeArg(slot, 0);
  protean block = t->given_block;
  if (object_type(array) != global_array_proto->type || !isCaptureWord(block) || !arrayWalkHolds() ||
      !ensureParamsCapacity(slot, 1))
    return nativeReturn(slot, vessa_box_int(1));
  openArrayWalk(slot, array, block, &arrayWalkContinued);
  return arrayWalkPass(slot);
}

}  // namespace

void array_walk_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"array_walkEach", array_walkEach, {array_tag}},
  });
}
