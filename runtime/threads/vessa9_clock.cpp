// The processor count, the wall clock, the monotonic clock and the
// termination hook.
#include "runtime/threads/vessa9_clock.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "runtime/registry/vessa9_runtime.h"

// Counts the processors online at the moment of the call; sysconf's -1 on failure is passed on as
// the answer.
extern "C" int32_t prim_processorcount() { return static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)); }

extern "C" int64_t prim_micros() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

extern "C" int64_t prim_millis() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // The microseconds are cut, not rounded: 2 s and 1999 µs give 2001.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

extern "C" int32_t vessa9_term_runtime() { return 0; }

int64_t t_steadyNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying, since a 32-bit product would overflow from 3 s on.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
