// A bound on how deep a script thread's calls nest. Frames live in the
// pool's heap rather than on the native stack, so a recursion without end
// would otherwise grow until the machine's memory ran out, taking every
// other page of a server with it. Each collection of a thread's pool counts
// the thread's chain of frames; past the bound, the thread is asked to fail
// at its next method head, as an end asked from outside is, and a handler
// on the way up may take the failure.
#pragma once

#include <cstdint>

struct vessa_thread;

inline constexpr int64_t kMostNestedCalls = 1000000;

// Asks t to fail when its chain of frames is deeper than kMostNestedCalls,
// unless an end is asked of it already. Runs within a collection of t's
// pool, which has every frame of the chain at hand.
void t_boundCallDepth(vessa_thread* t);
