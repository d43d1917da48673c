// The stack a failure records, kept as the frames its text names: copies of
// their positions, chained as the frames were, whose text callstack makes
// only when the stack is read. Failures raised one after another from the
// same outer frames share the copies of those frames.
#pragma once

#include "runtime/text/base_unistring.h"
#include "runtime/value/vessa9_object.h"

struct failure_frames_cache;

// True when v is a failure's recorded frames rather than a stack text.
bool isFailureFrames(protean v);

// Appends the stack text of v, a stack text or a failure's recorded frames.
void appendFailureStackText(unistring_t& out, protean v);

// Replaces the recorded frames among a failure's kept parameters by their
// stack text, before they leave the thread; may collect.
void failureFramesAsText(vessa_thread** slot, staticarray* params);

// Notes, for a capture about to be entered, resumed at its restart entry or
// given another frame to follow, that it may have been seen from outside the
// chain (noteFrameEscape) and, when a failure's walk has passed it, so that
// it may wait in the chain beyond other frames, a chain move.
void noteCaptureEntered(vessa_thread* t, const capture* c);

// Forgets the frames the thread's last failures recorded, as every
// collection of its pool must, since the frames they were copied from may
// be freed and their blocks given to new frames; only the thread's own OS
// thread may call it.
void forgetFailureFrames(vessa_thread* t);

// Frees the record with its thread's.
void dropFailureFrames(vessa_thread* t);

// Registers failure_frames; the runtime's own natives' registration calls it.
void failure_frames_init_builtins();
