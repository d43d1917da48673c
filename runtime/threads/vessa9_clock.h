// The process-level helpers programs may import: the processor count, the
// wall clock, and the termination hook.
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
