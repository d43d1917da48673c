// Waits that an end asked of their thread cuts short. A thread parked on a
// descriptor without a time limit would otherwise never meet the end: no
// loop round or method head of its own comes while it waits. The end cuts
// its wait on either road, the event thread's or the workers' readiness
// set, as if the wait had timed out; the thread resumes, its wait's
// completion runs as after a timeout, and the end is met right after it,
// where the native that waited returns.
#pragma once

#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_thread.h"

// After an end was asked of the thread (its interrupt bit set): cuts the
// wait it is parked on, now or as soon as it has parked, on the event
// thread. Any OS thread may call it while it holds a reference to the
// thread.
void t_cutWaitsForEnd(vessa_thread* t);

// On the event thread, as it arms the record for its waiting thread: notes
// the record as the thread's armed wait, and cuts it at once when an end
// was asked already.
void t_armedForEnd(fdData* record);

// The continuation a thread resuming from a wait goes on with, for its
// wait's completion: the completion itself, or while an end is asked of the
// thread, a step that runs the completion and then meets the end.
vessa9_func t_resumeFromWait(vessa_thread* t, vessa9_func completion);

// Around fork: the asks' lock, and in the child no ask and no pass planned
// (the parent's threads are never resumed there).
void t_waitEndsForkPrepare();
void t_waitEndsForkParent();
void t_waitEndsForkChild();
