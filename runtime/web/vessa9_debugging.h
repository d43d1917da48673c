// The in-process script debugger: the debug state a debugged script thread
// keeps, the command reader and its interpreter (vessa9_debugging.cpp), the
// running modes and the breakpoint list (vessa9_debugging_stepping.cpp) and
// the frame and value descriptions (vessa9_debugging_describe.cpp).
// Everything here runs on the debuggee's own script thread.
#pragma once

#include <cstdint>

#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_object.h"

// The debug state is a capture held in the thread record's debugger field.
// While a stop point has handed it control it is the current frame, its
// continuation the interrupted frame (Y) and its restart entry the rest of
// that frame's body; home is the frame of the last step over or step out.
enum : uint32_t {
  debug_local_pipes = 0,        // pair(reply writer, command reader), both filedesc
  debug_local_mode = 1,         // the last resume command's mode
  debug_local_file = 2,         // source file of the frame at that command
  debug_local_line = 3,         // its line
  debug_local_breakpoints = 4,  // array of breakpoint records, void slots for removed ones
  debug_locals = 5,
};

enum : int32_t {
  debug_mode_step_in = 0,
  debug_mode_step_over = 4,
  debug_mode_step_out = 5,
  debug_mode_run = 6,
};

// The command codes; a command is a staticarray whose first element is one.
enum : int32_t {
  debugging_step_in = 0,
  debugging_get_stack = 1,
  debugging_get_context = 2,
  debugging_detach = 3,
  debugging_step_over = 4,
  debugging_step_out = 5,
  debugging_run = 6,
  debugging_describe_frame = 7,
  debugging_breakpoint_set = 8,
  debugging_breakpoint_get = 9,
  debugging_breakpoint_remove = 10,
  debugging_breakpoint_list = 11,
  debugging_breakpoint_modify = 12,
};

// The bits of the thread's flags word that stop points set and resuming clears.
constexpr uint32_t kDebugStopBits = 0x000ff000;

inline protean debugLocal(const capture* state, uint32_t i) { return state->locals->begin[i]; }
inline void setDebugLocal(capture* state, uint32_t i, protean v) { state->locals->begin[i] = v; }

// A frame's caller, or where it has none its home; null at the top.
inline capture* debugFrameAbove(const capture* frame) {
  return frame->continuation ? frame->continuation : frame->home;
}
// The frame reached by walking up depth steps from frame, stopping early at
// the top; a depth of 0 or below is the frame itself.
capture* debugFrameUp(capture* frame, int32_t depth);

// The low 32 bits, sign kept, of an integer element; 0 for any other value.
int32_t debugIntElement(protean value);

// ---- replies (vessa9_debugging.cpp)
// Sends the value to the controller and continues at the debug state's
// entry; a message that cannot be written whole fails the debuggee.
void* debugReply(vessa_thread** slot, protean value);
// Raises the protocol violation "Debug message protocol violation: " + text.
void* debugProtocolViolation(vessa_thread** slot, const char16_t* text);
// The violation of a command with fewer elements than it needs (at most 9):
// "<command> message requires <elements> elements.".
void* debugTooShort(vessa_thread** slot, const char16_t* command, int32_t elements);

// ---- running and breakpoints (vessa9_debugging_stepping.cpp)
// Makes the debuggee stop: entry the command reader, Y's description sent.
void* debugStop(vessa_thread** slot);
// The breakpoint commands 8 to 12 on a command staticarray of n >= 1 elements.
void* debugBreakpointCommand(vessa_thread** slot, int32_t code, const staticarray* command);
// The kind code of a breakpoint kind: 1 "line" ... 6 "watch", ignoring case,
// whole; 0 for any other text and for a value that is no string.
int32_t debugBreakpointKind(protean kind);
// Whether a line breakpoint record stops a frame at that file and line.
bool debugBreakpointStops(protean record, const char16_t* file, uint16_t line);

// ---- descriptions (vessa9_debugging_describe.cpp); each may collect the
// pool and answers a new staticarray.
protean debugDescribeFrame(vessa_thread** slot, const capture* frame);
// depth -1: up to 100 frames from frame with a source file, innermost
// first; else the one frame depth steps up.
protean debugDescribeStack(vessa_thread** slot, capture* frame, int32_t depth);
// The named values of a context kind: 0 the frame's locals, 1 the thread's
// variables, 2 self's data members; none for other kinds.
protean debugDescribeContext(vessa_thread** slot, capture* frame, int32_t kind);
// One value description, named, with a cycle set of its own.
protean debugDescribeValue(vessa_thread** slot, protean name, protean value);

extern "C" {
void* debug_start(vessa_thread** slot);
void* debug_read_command(vessa_thread** slot);
void* debug_test_read_command(vessa_thread** slot);
void* debug_read_command_continue(vessa_thread** slot);
void* debug_recontinue(vessa_thread** slot);
void* debug_stop_point_step_in(vessa_thread** slot);
void* debug_stop_point_step_over(vessa_thread** slot);
void* debug_stop_point_step_out(vessa_thread** slot);
void* debug_stop_point_run(vessa_thread** slot);
void* debug_continue_step_in(vessa_thread** slot);
void* debug_continue_step_over(vessa_thread** slot);
void* debug_continue_step_out(vessa_thread** slot);
void* debug_continue_run(vessa_thread** slot);
}
