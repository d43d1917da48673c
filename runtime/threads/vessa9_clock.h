// The process-level helpers programs may import: the processor count, the
// wall clock, and the termination hook; and the runtime's own monotonic
// clock.
#pragma once

#include <cstdint>

extern "C" {
int32_t prim_processorcount();
// Since the Unix epoch.
int64_t prim_micros();
int64_t prim_millis();
// Termination does nothing: the process ends through exit.
int32_t vessa9_term_runtime();
}

// Nanoseconds on the monotonic clock, for deadlines that a change of the
// wall clock must not move. Any thread.
int64_t t_steadyNanos();
