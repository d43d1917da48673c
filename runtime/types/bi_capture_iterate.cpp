// iterate over a string, an array, a staticarray or bytes compiled into its
// method: the loop frame of the loops compiled there, holding the walk's
// state, the loop value's level pushed for the walk with a handler frame
// that pops it however the walk ends, and the walks the core library's
// sys_iterate makes over them.
#include <cstdint>
#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/types/bi_capture.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The failure string->get raises past the end of its string.
constexpr int32_t kInvalidParameter = -9956;

tag* loopValueName() {
  static tag* const name = prim_gettag(u"__loop_value__");
  return name;
}

// The walk's state, in its loop frame's operand stack: after its pass
// function, the collection, the element of the next pass (read before the
// body of the pass before it runs, as the core's walk reads it; a string's
// as its character's code point), the level the walk pushed, whose first
// value each pass sets, and the count of the thread variables' writes once
// the walk had pushed it.
enum : int32_t { walk_slot_string = walk_slot_pass + 1, walk_slot_next, walk_slot_level, walk_slot_writes };
enum : int32_t { walk_slots_end = walk_slot_writes + 1 };

// Beside them in a string walk: the code point of the element a deferring
// walk has not made yet (void once made), and the position of the local it
// goes to among the body frame's locals (void for loop_value's form).
enum : int32_t { walk_slot_pending = walk_slots_end, walk_slot_local, string_walk_slots_end };

// A walk's pass function, as prim_iterate_walk_next is.
using walk_pass = void* (*)(vessa_thread**, protean*, protean, protean, protean*, vessa9_func);

// The pass function's word in the walk's state: its address, which reads as
// a number, never as an object, so the compiled loop calls it as it is.
protean passWord(walk_pass pass) { return reinterpret_cast<protean>(pass); }

// Whether iterate over a string does what the walk below does: every call
// the core's sys_iterate for strings makes, and that the methods it calls
// make in turn, as the core library lists them beside that walk, is still
// the core library's or the runtime's own.
bool stringWalkIsCore() {
  static CoreRoad road(u"iterate_string");
  return road.holds();
}

bool isPair(protean v) { return vessa_is_object(v) && object_type(v) == global_pair_proto->type; }

// Control goes on from a finished block to its continuation, which receives
// void, as at the end of a block's code.
void* leaveBlock(vessa_thread** slot, capture* block) {
  capture* next = block->continuation;
  (*slot)->current = next;
  next->returned = voidWord();
  return reinterpret_cast<void*>(next->entry);
}

void* afterLoopValuePop(vessa_thread** slot) { return leaveBlock(slot, (*slot)->current); }

// The handler block of the walk: loop_value_pop as the core defines it, made
// natively while the level on top is a pair, and otherwise by calling it.
void* popLoopValue(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* block = t->current;
  protean top = 0;
  if (prim_threadvar_find2(slot, loopValueName(), &top) && isPair(top)) {
    if (void* failure = prim_threadvar_set2(slot, loopValueName(), as_object<pair>(top)->second, nullptr))
      return failure;
    return leaveBlock(slot, block);
  }
  static tag* const popName = prim_gettag(u"loop_value_pop");
  block->entry = &afterLoopValuePop;
  t->dispatch_params->end = t->dispatch_params->begin;
  t->self = voidWord();
  t->dispatch_type = nullptr;
  t->given_block = voidWord();
  t->call_tag = popName;
  return prim_dispatch(slot, popName);
}

// A code point, a walk's counter and its count of writes are positive inline integers, whose
// words are their values under the integer tag.
protean positiveWord(int64_t v) { return static_cast<protean>(v) | VESSA_INTEGER_TAG; }
int64_t positiveValue(protean word) { return static_cast<int64_t>(word & VESSA_INT_POS_MASK); }

// Whether the level the walk pushed is still loop_value's top: no thread
// variable has been written since.
bool levelIsTop(vessa_thread** slot, const protean* state) {
  return ((*slot)->threadvars->writes() & VESSA_INT_POS_MASK) ==
         static_cast<uint64_t>(positiveValue(state[walk_slot_writes]));
}

// get's failure for a position past the end, met by a body that shortened
// the string. Out of the walk's way, as setLoopValue is: the pass itself
// saves no registers for them.
[[gnu::noinline, gnu::cold]] void* positionTooLarge(vessa_thread** slot) {
  unistring_t message;
  message.appendC("Position was larger than string length");
  return raiseFailure(slot, kInvalidParameter, std::move(message));
}

// loop_value = element as the core defines it, for a top level other than
// the walk's own: a pair's first value, a new bottom level in place of a
// false-testing one, or else the value's own first=, called on the way to
// the round.
[[gnu::noinline]] void* setLoopValue(vessa_thread** slot, protean level, protean element, vessa9_func round) {
  protean top = 0;
  if (!prim_threadvar_find2(slot, loopValueName(), &top)) {
    top = object_word(global_null_proto);
    prim_threadvar_set2(slot, loopValueName(), top, nullptr);
  }
  if (top == level) return nullptr;
  if (isPair(top)) {
    as_object<pair>(top)->first = element;
    return nullptr;
  }
  vessa_thread* t = *slot;
  // A byte's element is an inline integer, which needs no pin.
  const bool pin = vessa_is_object(element);
  if (!top || prim_asboolean(top) != global_true_proto) {
    if (pin) t->pool.push_pinned(vessa_unbox_object(element));
    protean bottom = ascopyBuiltin(slot, pair_tag);
    if (pin) t->pool.pop_pinned();
    as_object<pair>(bottom)->first = element;
    as_object<pair>(bottom)->second = object_word(global_null_proto);
    return prim_threadvar_set2(slot, loopValueName(), bottom, nullptr);
  }
  static tag* const setFirst = prim_gettag(u"first=");
  if (pin) t->pool.push_pinned(vessa_unbox_object(element));
  ensureParamsCapacity(slot, 1);
  if (pin) t->pool.pop_pinned();
  t->current->entry = round;
  t->dispatch_params->begin[0] = element;
  t->dispatch_params->end = t->dispatch_params->begin + 1;
  t->self = top;
  t->dispatch_type = typeOfValue(top);
  t->given_block = voidWord();
  return prim_dispatch(slot, setFirst);
}

// Opens a walk over collection, as sys_iterate opens it: loop_value_push
// (threadvar_set(name, pair(0, threadvar_get(name, null, ::any)), ::any)),
// the loop frame counting from 1 to bound, and the level's handler, as
// handle would install it around the core's method: the loop frame
// continues into the handler frame, whose block continues where the call
// does. The loop frame's slots, with the walk's state up to slotsEnd, come
// out in *state, with pass as its pass function.
void* openWalk(vessa_thread** slot, capture* body, protean collection, protean bound, int32_t slotsEnd, walk_pass pass,
               protean** state) {
  gc_pool& pool = (*slot)->pool;
  protean below = 0;
  if (!prim_threadvar_find2(slot, loopValueName(), &below)) {
    below = object_word(global_null_proto);
    prim_threadvar_set2(slot, loopValueName(), below, nullptr);
  }
  pool.push_pinned(body);
  protean level = ascopyBuiltin(slot, pair_tag);
  pool.pop_pinned();
  as_object<pair>(level)->first = vessa_box_int(0);
  as_object<pair>(level)->second = below;
  if (void* failure = prim_threadvar_set2(slot, loopValueName(), level, nullptr)) return failure;

  void* first = enterLoop(slot, body, bound, 1, 1, slotsEnd - loop_slots);
  capture* loop = body->continuation;
  protean* slots = loop->stack_base;
  slots[walk_slot_pass] = passWord(pass);
  slots[walk_slot_string] = collection;
  slots[walk_slot_level] = level;
  slots[walk_slot_writes] = positiveWord(static_cast<int64_t>((*slot)->threadvars->writes() & VESSA_INT_POS_MASK));
  capture* walk = prim_alloc_capture(slot, 0, 0, 0, 0);
  walk->entry = &popLoopValue;
  pool.push_pinned(walk);
  capture* handler = prim_alloc_capture(slot, 0, 0, 0, 0);
  pool.pop_pinned();
  handler->flags = capture_flag_handler;
  handler->entry = &_prim_insurehandler;
  handler->home = walk;
  walk->continuation = loop->continuation;
  loop->continuation = handler;
  *state = slots;
  return first;
}

// Reads the next pass's character, at 0-based index counter, from the
// string as it is now, while there is a next pass; false when a body has
// shortened the string below it. The walk counts up from 1: its counter's
// word orders against the size's word as the values do.
bool readNext(protean* state, protean counter, protean bound) {
  if (static_cast<int64_t>(counter) >= static_cast<int64_t>(bound)) return true;
  const unistring_t& text = as_object<vessa_string>(state[walk_slot_string])->text;
  const auto next = static_cast<size_t>(positiveValue(counter));
  if (next >= text.size()) return false;
  state[walk_slot_next] = positiveWord(text.str()[next]);
  return true;
}

// The element of a pass, made of the code point read for it, which the
// walk's level takes as its first value.
protean makeElement(vessa_thread** slot, const protean* state, protean codePoint) {
  const protean element = object_word(newCharacterString(slot, static_cast<int>(positiveValue(codePoint))));
  as_object<pair>(state[walk_slot_level])->first = element;
  return element;
}

// A pass of a string walk into loop_value.
[[gnu::noinline]] void* stringNextToLoopValue(vessa_thread** slot, protean* state, protean counter, protean bound,
                                              vessa9_func round) {
  const protean current = state[walk_slot_next];
  if (!readNext(state, counter, bound)) return positionTooLarge(slot);
  const protean element = makeElement(slot, state, current);
  if (levelIsTop(slot, state)) return nullptr;
  return setLoopValue(slot, state[walk_slot_level], element, round);
}

// A pass of a string walk: the next pass's character is read first, then
// this pass's element is made of the character read for it.
void* stringNext(vessa_thread** slot, protean* state, protean counter, protean bound, protean* into,
                 vessa9_func round) {
  if (!into) return stringNextToLoopValue(slot, state, counter, bound, round);
  const protean current = state[walk_slot_next];
  if (!readNext(state, counter, bound)) return positionTooLarge(slot);
  *into = makeElement(slot, state, current);
  return nullptr;
}

// Makes the element a deferring walk has not made yet, as stringNext would
// have made it: into its level, which was loop_value's top when the pass left
// it waiting and still is (only a call could have changed that), and into
// its local, one of the locals of the body's frame, the current one. Out of
// the pass's way.
[[gnu::noinline]] void settleString(vessa_thread** slot, protean* state) {
  const protean pending = state[walk_slot_pending];
  if (pending == voidWord()) return;
  state[walk_slot_pending] = voidWord();
  const protean element = makeElement(slot, state, pending);
  const protean local = state[walk_slot_local];
  if (local != voidWord()) (*slot)->current->locals->begin[positiveValue(local)] = element;
}

[[gnu::noinline, gnu::cold]] void* settledTooLarge(vessa_thread** slot, protean* state) {
  settleString(slot, state);
  return positionTooLarge(slot);
}

// A pass of a string walk whose body can see its element only through the
// calls it makes, before each of which prim_iterate_walk_settle makes it:
// stringNext's read, and the element left waiting. A failure makes the
// element that waits first, which its local holds as it would have.
void* stringNextDeferred(vessa_thread** slot, protean* state, protean counter, protean bound, protean*, vessa9_func) {
  const protean current = state[walk_slot_next];
  if (!readNext(state, counter, bound)) return settledTooLarge(slot, state);
  state[walk_slot_pending] = current;
  return nullptr;
}

// The same into loop_value while the walk's level is its top; otherwise the
// pass makes the element at once and sets loop_value to it.
void* stringNextDeferredToLoopValue(vessa_thread** slot, protean* state, protean counter, protean bound, protean* into,
                                    vessa9_func round) {
  if (!levelIsTop(slot, state)) return stringNextToLoopValue(slot, state, counter, bound, round);
  return stringNextDeferred(slot, state, counter, bound, into, round);
}

// Whether the walk's pass is one that defers its elements.
bool defers(const protean* state) {
  return state[walk_slot_pass] == passWord(&stringNextDeferred) ||
         state[walk_slot_pass] == passWord(&stringNextDeferredToLoopValue);
}

}  // namespace

extern "C" void* prim_iterate_string(vessa_thread** slot, capture* body, const protean* args, int32_t deferred,
                                     int32_t local) {
  protean text = args[0];
  if (!vessa_is_object(text) || object_type(text) != global_string_proto->type || !stringWalkIsCore()) return nullptr;
  const int64_t size = static_cast<int64_t>(as_object<vessa_string>(text)->text.size());
  protean* state = nullptr;
  walk_pass pass = &stringNext;
  if (deferred) pass = local >= 0 ? &stringNextDeferred : &stringNextDeferredToLoopValue;
  void* first = openWalk(slot, body, text, vessa_box_int(size), string_walk_slots_end, pass, &state);
  if (!state) return first;
  if (size > 0) state[walk_slot_next] = positiveWord(as_object<vessa_string>(text)->text.str()[0]);
  if (local >= 0) state[walk_slot_local] = positiveWord(local);
  return first;
}

// ---------------------------------------------------------------------------
// The walks over arrays, staticarrays and bytes that sys_iterate makes through
// their generators: the element of the pass after this one is read before
// this pass's body runs, as the generator runs its forEach one element
// ahead, at the size of the moment; a void element, or none, ends the walk
// after this pass. The loop frame's bound follows: the next pass's count
// while there is one.

namespace {

// Beside the string walk's slots: the element being set into loop_value, and
// the round that setting goes on at, as an integer.
enum : int32_t { walk_slot_element = walk_slots_end, walk_slot_round, sequence_walk_slots_end };

// The sequence's element at position (1-based) now, or void past its end.
protean sequenceElement(protean sequence, int64_t position) {
  const struct type* kind = object_type(sequence);
  if (kind == global_bytes_proto->type) {
    const std::string& buffer = as_object<vessa_bytes>(sequence)->buffer;
    if (position > static_cast<int64_t>(buffer.size())) return voidWord();
    return vessa_box_int(static_cast<uint8_t>(buffer[static_cast<size_t>(position - 1)]));
  }
  const protean* begin = nullptr;
  const protean* end = nullptr;
  if (kind == global_array_proto->type) {
    begin = as_object<vessa_array>(sequence)->elements.begin;
    end = as_object<vessa_array>(sequence)->elements.end;
  } else {
    begin = as_object<staticarray>(sequence)->begin;
    end = as_object<staticarray>(sequence)->end;
  }
  return position > end - begin ? voidWord() : begin[position - 1];
}

// Whether a type given trait_keyedForEach by a script, which sys_iterate's
// keyed walk would take instead.
bool isKeyedWalk(struct type* kind) {
  static tag* const keyed = prim_gettag(u"trait_keyedForEach");
  return prim_typeisa(kind, keyed) != 0;
}

// Whether iterate over the value takes a sequence walk: an array, staticarray
// or bytes while every call of the core's walk over it, as the core library
// lists them beside that walk, is still the core library's or the runtime's
// own.
bool sequenceWalkIsCore(protean value) {
  if (!vessa_is_object(value)) return false;
  struct type* kind = object_type(value);
  if (kind == global_array_proto->type) {
    static CoreRoad road(u"iterate_array");
    return road.holds() && !isKeyedWalk(kind);
  }
  if (kind == global_staticarray_proto->type) {
    static CoreRoad road(u"iterate_staticarray");
    return road.holds() && !isKeyedWalk(kind);
  }
  if (kind == global_bytes_proto->type) {
    static CoreRoad road(u"iterate_bytes");
    return road.holds();
  }
  return false;
}

// A void element, or none, is the walk's end.
bool endsWalk(protean v) { return v == voidWord(); }

// loop_value = the walk's element, then on at round.
void* setWalkValue(vessa_thread** slot, const protean* state, vessa9_func round) {
  if (void* elsewhere = setLoopValue(slot, 0, state[walk_slot_element], round)) return elsewhere;
  return reinterpret_cast<void*>(round);
}

// The second loop_value = element of a pass whose first called a method:
// entered in the body's frame once that call returns.
void* setLoopValueAgain(vessa_thread** slot) {
  const protean* state = (*slot)->current->continuation->stack_base;
  return setWalkValue(slot, state, reinterpret_cast<vessa9_func>(vessa_unbox_int(state[walk_slot_round])));
}

}  // namespace

// A pass of a sequence walk.
extern "C" void* prim_iterate_walk_next(vessa_thread** slot, protean* state, protean counter, protean, protean* into,
                                        vessa9_func round) {
  const int64_t pass = vessa_unbox_int(counter);
  const protean element = state[walk_slot_next];
  const protean next = sequenceElement(state[walk_slot_string], pass + 1);
  state[walk_slot_next] = next;
  state[loop_slot_condition] = vessa_box_int(endsWalk(next) ? pass : pass + 1);
  // While the walk's level is the top, both settings of loop_value below
  // set its first value.
  if (levelIsTop(slot, state)) {
    if (into) *into = element;
    as_object<pair>(state[walk_slot_level])->first = element;
    return nullptr;
  }
  if (into) {
    // The local takes the element, then loop_value = element sets the top
    // level: in place when that is a pair, else once the local is stored.
    *into = element;
    protean top = 0;
    if (prim_threadvar_find2(slot, loopValueName(), &top) && isPair(top)) {
      as_object<pair>(top)->first = element;
      return nullptr;
    }
    state[walk_slot_element] = element;
    return reinterpret_cast<void*>(iterate_walk_store_first);
  }
  // The element block's loop_value = element, then the walk's own.
  state[walk_slot_element] = element;
  state[walk_slot_round] = vessa_box_int(reinterpret_cast<intptr_t>(round));
  if (void* elsewhere = setLoopValue(slot, 0, element, &setLoopValueAgain)) return elsewhere;
  return setLoopValue(slot, 0, element, round);
}

extern "C" void* prim_iterate_walk(vessa_thread** slot, capture* body, const protean* args, int32_t deferred,
                                   int32_t local) {
  const protean collection = args[0];
  if (vessa_is_object(collection) && object_type(collection) == global_string_proto->type)
    return prim_iterate_string(slot, body, args, deferred, local);
  if (!sequenceWalkIsCore(collection)) return nullptr;
  const protean first = sequenceElement(collection, 1);
  protean* state = nullptr;
  void* entry = openWalk(slot, body, collection, vessa_box_int(endsWalk(first) ? 0 : 1), sequence_walk_slots_end,
                         &prim_iterate_walk_next, &state);
  if (state) state[walk_slot_next] = first;
  return entry;
}

extern "C" void* prim_iterate_walk_value(vessa_thread** slot, const protean* state, vessa9_func round) {
  return setWalkValue(slot, state, round);
}

// Called from the body's frame, whose continuation is the walk's loop frame
// on the in-place road; on the general road it is another frame, and the
// core's walk made the element.
extern "C" void prim_iterate_walk_settle(vessa_thread** slot) {
  capture* loop = (*slot)->current->continuation;
  if (!loop || !(loop->flags & capture_flag_loop) || loop->stack_top - loop->stack_base != string_walk_slots_end)
    return;
  if (defers(loop->stack_base)) settleString(slot, loop->stack_base);
}
