// The loop frames of loops compiled into their method, which the natives of
// the walks compiled there (bi_capture_iterate.cpp) open as well.
#pragma once

#include <cstdint>

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

// Opens the loop frame of a body that tests its condition itself, continuing
// at the current capture, and answers the body's first round; the condition
// slot holds bound, the counter starts at start and goes by step, and a
// walk's state of walkSlots void words follows (walk_slot_pass on). The body
// becomes the current capture, so that it and the loop frame stay reachable
// through the thread. May collect.
void* enterLoop(vessa_thread** slot, capture* body, protean bound, int64_t start, int64_t step, int32_t walkSlots = 0);

// The callback of a worker start with a pipe pair (prim_run_worker): the new
// thread's first parameter, a writer back to the starting thread, becomes a
// pair of that writer and the reader of the new thread's own pipe; data is
// the starting thread, and each of the two threads' pipes counts the other
// among its writers until that one's record goes.
void set_fd_pair(vessa_thread* thread, void* data);

// Appends callstack's text of the chain that starts at from: a line for each
// frame with a source file, and the cycle text where a frame comes again.
void appendCallStack(unistring_t& text, const capture* from);

// Enters s as capture->invoke does, with the pending call's arguments as its
// own: s continues at the current capture when it ends, or, stopped by a
// yield, goes on from where it yielded.
void* enterCapture(vessa_thread** slot, capture* s);

// True while capture->invokeWhile is the runtime's own and the name's count
// unbound methods are the core library's, as last worked out in the present
// dispatch generation.
bool loopIsNative(tag* name, uint32_t count);

// The slot of a walk's state, in its loop frame's operand stack after the
// loop's own slots, that holds the address of the walk's pass function (a
// word that reads as a number): picked when the walk opens, and called by
// each pass of the compiled loop with prim_iterate_walk_next's arguments.
enum : int32_t { walk_slot_pass = loop_slots };
