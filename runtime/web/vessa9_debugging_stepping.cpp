// How a debugged script thread runs between stops: the resume commands that
// install a mode's stop-point handler, the handlers that decide at each stop
// point whether to stop or to poll for a command, and the breakpoint list
// with its commands.
#include <cstdlib>
#include <new>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/text/bi_string.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/web/vessa9_debugging.h"

namespace {

// A breakpoint record's elements.
enum : uint32_t {
  // This order is visible to the controller, since the get and list commands reply with the
  // records themselves. It differs from the order of the set command, which setBreakpoint
  // rearranges.
  breakpoint_id = 0,
  breakpoint_kind = 1,
  breakpoint_file = 2,
  breakpoint_line = 3,
  breakpoint_enabled = 4,
  breakpoint_condition = 5,
  breakpoint_argument = 6,
  breakpoint_elements = 7,
  // The allocated capacity, not an element index: a record ends after its seven elements.
  breakpoint_room = 12,
};
constexpr int32_t kLineBreakpoint = 1;

// Walking up longer than this from a frame means its chain loops.
constexpr uint32_t kLongestWalk = 1u << 24;

// The reference is to the array's own vector, so when setBreakpoint assigns a grown buffer through
// it, the debug state sees the change.
value_vector& breakpoints(const capture* state) {
  return as_object<vessa_array>(debugLocal(state, debug_local_breakpoints))->elements;
}

bool isDebugStaticarray(protean v) { return vessa_is_object(v) && object_type(v) == global_staticarray_proto->type; }
bool isDebugString(protean v) { return vessa_is_object(v) && object_type(v) == global_string_proto->type; }
bool isDebugBoolean(protean v) { return v == booleanWord(true) || v == booleanWord(false); }

// Whether x is met walking up from y (y itself not counted).
bool metAbove(const capture* y, const capture* x) {
  uint32_t steps = 0;
  for (const capture* f = debugFrameAbove(y); f && steps < kLongestWalk; f = debugFrameAbove(f), ++steps)
    if (f == x) return true;
  // Reached at the top of the chain or at the walk limit. Both step handlers take false to mean
  // that x has been left, so a looping chain ends in a stop instead of an endless walk.
  return false;
}

// The next code point of UTF-16 text, a surrogate pair as one.
int nextCodePoint(const char16_t*& at) {
  // The text must not be at its terminator. Then looking at the following unit is within bounds,
  // because that is at worst the terminator, which is no low surrogate. For example, D83D DE00
  // gives 0x10000 + 0xF400 + 0x200 = 0x1F600, while a lone surrogate is returned as it stands.
  const char16_t unit = *at++;
  if (unit >= 0xD800 && unit < 0xDC00 && *at >= 0xDC00 && *at < 0xE000)
    return 0x10000 + ((unit - 0xD800) << 10) + (*at++ - 0xDC00);
  return unit;
}

// The record of the first breakpoint whose id has the low 32 bits of id,
// or null; its slot in where.
staticarray* findBreakpoint(const capture* state, protean id, protean** where = nullptr) {
  // An id that is no integer becomes 0, which matches no record made by setBreakpoint, as those
  // ids start at 1.
  const int32_t wanted = debugIntElement(id);
  value_vector& list = breakpoints(state);
  for (protean* p = list.begin; p != list.end; ++p) {
    // Removed breakpoints leave a void in their slot, which is skipped here.
    if (!isDebugStaticarray(*p)) continue;
    staticarray* record = as_object<staticarray>(*p);
    if (record->end - record->begin > breakpoint_id && debugIntElement(record->begin[breakpoint_id]) == wanted) {
      if (where) *where = p;
      return record;
    }
  }
  return nullptr;
}

// The record of [8, kind, enabled, argument, line, file], appended to the
// list; the reply is its id, the list's new length.
void* setBreakpoint(vessa_thread** slot, const staticarray* command) {
  capture* state = (*slot)->debugger;
  // The command's elements stay usable across this allocation because debug_read_command_continue
  // keeps the command pinned.
  staticarray* record = prim_alloc_staticarray(slot, breakpoint_room);
  value_vector& list = breakpoints(state);
  const auto length = list.end - list.begin;
  if (list.end == list.cap) {
    // Capacity goes 4, 8, 16 and so on. A failed realloc throws before the vector is changed, so
    // the old list stays intact.
    const auto room = length ? 2 * length : 4;
    auto* grown = static_cast<protean*>(std::realloc(list.begin, room * sizeof(protean)));
    if (!grown) throw std::bad_alloc();
    list = {grown, grown + length, grown + room};
  }
  const protean* m = command->begin;
  protean* e = record->begin;
  // The length counts voided slots too, so an id is not handed out twice: after three sets and the
  // removal of 2, the next breakpoint gets 4.
  e[breakpoint_id] = vessa_box_int(length + 1);
  // An unknown kind is stored as 0, so the breakpoint is kept and listed but never stops a frame.
  e[breakpoint_kind] = vessa_box_int(debugBreakpointKind(m[1]));
  e[breakpoint_file] = m[5];
  e[breakpoint_line] = m[4];
  e[breakpoint_enabled] = m[2];
  e[breakpoint_condition] = object_word(global_null_proto);
  e[breakpoint_argument] = m[3];
  record->end = record->begin + breakpoint_elements;
  *list.end++ = object_word(record);
  // The state's entry is left as it was: a stopped debuggee reads its next command, and a running
  // one goes through its mode's handler again at the same stop point, now with the new breakpoint
  // in the list.
  return debugReply(slot, vessa_box_int(length + 1));
}

// [12, id, enabled, line, ...]: elements the message leaves out change nothing.
void modifyBreakpoint(const capture* state, const staticarray* command) {
  staticarray* record = findBreakpoint(state, command->begin[1]);
  // Both fields written below must exist in the record; an unknown id is passed over without an
  // error.
  if (!record || record->end - record->begin < breakpoint_elements) return;
  const auto n = command->end - command->begin;
  if (n > 2 && isDebugBoolean(command->begin[2]))
    record->begin[breakpoint_enabled] = booleanWord(vessa_truth(command->begin[2]));
  if (n > 3 && vessa_is_integer(command->begin[3]))
    record->begin[breakpoint_line] = vessa_box_int(debugIntElement(command->begin[3]));
}

void* listBreakpoints(vessa_thread** slot) {
  const capture* state = (*slot)->debugger;
  uint32_t count = 0;
  // Counted first because the reply array is allocated at its exact size; the second loop must use
  // the same test, or it would write past that size.
  for (const protean* p = breakpoints(state).begin; p != breakpoints(state).end; ++p) count += isDebugStaticarray(*p);
  staticarray* all = prim_alloc_staticarray(slot, count);
  const value_vector& list = breakpoints(state);
  for (const protean* p = list.begin; p != list.end; ++p)
    if (isDebugStaticarray(*p)) *all->end++ = *p;
  return debugReply(slot, object_word(all));
}

// The resume commands' common steps: X, the interrupted frame, runs on
// under the mode's handler.
void* resume(vessa_thread** slot, int32_t mode, vessa9_func handler) {
  vessa_thread* t = *slot;
  capture* state = t->debugger;
  capture* x = state->continuation;
  // The step over and step out handlers compare later frames with this one; the other two modes do
  // not look at home.
  if (mode == debug_mode_step_over || mode == debug_mode_step_out) state->home = x;
  t->current = x;
  setDebugLocal(state, debug_local_mode, vessa_box_int(mode));
  vessa_string* file = newString(slot);
  if (x->source_file) prim_string_setptr(file, x->source_file);
  setDebugLocal(state, debug_local_file, object_word(file));
  setDebugLocal(state, debug_local_line, vessa_box_int(x->line));
  state->continuation = nullptr;
  state->entry = handler;
  t->flags &= ~kDebugStopBits;
  // The restart entry is taken out before it is returned, so the state holds neither a frame nor
  // an entry while the debuggee runs.
  vessa9_func next = state->restart;
  state->restart = nullptr;
  return reinterpret_cast<void*>(next);
}

}  // namespace

int32_t debugBreakpointKind(protean kind) {
  // The position plus one is the kind code, and the names must stay in lower case because only the
  // controller's text is folded.
  static const char* const kNames[] = {"line", "call", "return", "exception", "conditional", "watch"};
  if (!isDebugString(kind)) return 0;
  const StringText& text = as_object<vessa_string>(kind)->text.str();
  for (int32_t code = 0; code < 6; ++code) {
    const char* name = kNames[code];
    size_t i = 0;
    while (i < text.size() && name[i] && foldSimple(text[i]) == name[i]) ++i;
    // Both texts must end together: "Line" gives 1, while "lin", "lines" and the empty string
    // match nothing.
    if (i == text.size() && !name[i]) return code + 1;
  }
  return 0;
}

bool debugBreakpointStops(protean entry, const char16_t* file, uint16_t line) {
  if (!isDebugStaticarray(entry)) return false;
  const staticarray* record = as_object<staticarray>(entry);
  // Elements up to the enabled flag are read below, so five are enough; a voided slot was already
  // turned away above.
  if (record->end - record->begin < breakpoint_enabled + 1) return false;
  const protean* e = record->begin;
  // Only enabled line breakpoints count here. The line is compared saturated, so a number beyond
  // 64 bits cannot match through its low bits.
  if (!vessa_truth(e[breakpoint_enabled]) || !vessa_is_integer(e[breakpoint_kind]) ||
      GetIntParam(e[breakpoint_kind]) != kLineBreakpoint || !vessa_is_integer(e[breakpoint_line]) ||
      GetIntParamSaturated(e[breakpoint_line]) != line || !isDebugString(e[breakpoint_file]))
    return false;
  const StringText& name = as_object<vessa_string>(e[breakpoint_file])->text.str();
  const char16_t* at = file ? file : u"";
  for (size_t i = 0; i < name.size(); ++i) {
    // The record's name is held in code points and the frame's file in UTF-16, hence the decoding
    // step; the terminator is tested first, as nextCodePoint requires.
    if (!*at || foldSimple(nextCodePoint(at)) != foldSimple(name[i])) return false;
  }
  // The frame's file must be used up as well, so a name that is only its beginning does not match.
  return !*at;
}

void* debugStop(vessa_thread** slot) {
  capture* state = (*slot)->debugger;
  // Set before the reply, because debugReply continues at whatever entry the state then holds.
  state->entry = &debug_read_command;
  return debugReply(slot, debugDescribeFrame(slot, state->continuation));
}

void* debugBreakpointCommand(vessa_thread** slot, int32_t code, const staticarray* command) {
  const capture* state = (*slot)->debugger;
  const auto n = command->end - command->begin;
  switch (code) {
    case debugging_breakpoint_set:
      if (n < 6) return debugTooShort(slot, u"debugging_breakpoint_set", 6);
      return setBreakpoint(slot, command);
    case debugging_breakpoint_get: {
      if (n < 2) return debugTooShort(slot, u"debugging_breakpoint_get", 2);
      const staticarray* record = findBreakpoint(state, command->begin[1]);
      return debugReply(slot, record ? object_word(record) : voidWord());
    }
    case debugging_breakpoint_remove: {
      if (n < 2) return debugTooShort(slot, u"debugging_breakpoint_remove", 2);
      protean* where = nullptr;
      // The slot is voided, not closed up, which keeps the length and thereby later ids distinct.
      // The reply is void whether or not the id was found.
      if (findBreakpoint(state, command->begin[1], &where)) *where = voidWord();
      return debugReply(slot, voidWord());
    }
    case debugging_breakpoint_list:
      return listBreakpoints(slot);
    default:
      if (n < 2) return debugTooShort(slot, u"debugging_breakpoint_modify", 2);
      modifyBreakpoint(state, command);
      return debugReply(slot, voidWord());
  }
}

void* debug_continue_step_in(vessa_thread** slot) {
  return resume(slot, debug_mode_step_in, &debug_stop_point_step_in);
}
void* debug_continue_step_over(vessa_thread** slot) {
  return resume(slot, debug_mode_step_over, &debug_stop_point_step_over);
}
void* debug_continue_step_out(vessa_thread** slot) {
  return resume(slot, debug_mode_step_out, &debug_stop_point_step_out);
}
void* debug_continue_run(vessa_thread** slot) { return resume(slot, debug_mode_run, &debug_stop_point_run); }

// No command waiting: the debuggee goes on in its mode.
void* debug_recontinue(vessa_thread** slot) {
  vessa_thread* t = *slot;
  capture* state = t->debugger;
  // Unlike resume, this leaves mode, home, file, line and entry alone, so a step in progress is
  // still measured from where it began.
  t->flags &= ~kDebugStopBits;
  t->current = state->continuation;
  state->continuation = nullptr;
  vessa9_func next = state->restart;
  state->restart = nullptr;
  return reinterpret_cast<void*>(next);
}

void* debug_stop_point_step_in(vessa_thread** slot) { return debugStop(slot); }

void* debug_stop_point_step_over(vessa_thread** slot) {
  const capture* state = (*slot)->debugger;
  const capture* y = state->continuation;
  const capture* x = state->home;
  // Same frame but another line: the step is complete.
  if (y == x && y->line != vessa_unbox_int(debugLocal(state, debug_local_line))) return debugStop(slot);
  // Frames running beneath x are passed over, with a poll for a command, except those whose home
  // is x itself, such as a block belonging to x, which stop. If x is not found above y, it has
  // been left and the last line stops.
  if (y == x || metAbove(y, x)) return y->home == x ? debugStop(slot) : debug_test_read_command(slot);
  return debugStop(slot);
}

void* debug_stop_point_step_out(vessa_thread** slot) {
  const capture* state = (*slot)->debugger;
  const capture* y = state->continuation;
  const capture* x = state->home;
  // While x or something it called still runs, the handler only polls; the first frame without x
  // above it is where the step ends.
  if (y == x || metAbove(y, x)) return debug_test_read_command(slot);
  return debugStop(slot);
}

void* debug_stop_point_run(vessa_thread** slot) {
  const capture* state = (*slot)->debugger;
  const capture* y = state->continuation;
  const value_vector& list = breakpoints(state);
  // The whole list is tried at each stop point, and the first match stops. With none, the poll
  // lets the controller reach a running debuggee, and debug_recontinue carries on if no command
  // waits.
  for (const protean* p = list.begin; p != list.end; ++p)
    if (debugBreakpointStops(*p, y->source_file, y->line)) return debugStop(slot);
  return debug_test_read_command(slot);
}
