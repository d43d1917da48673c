// Reading integer arguments as machine numbers, by one rule for every native.
#pragma once

#include "runtime/registry/vessa9_native.h"
#include "runtime/value/vessa9_object.h"

// An inline integer gives its value; a heap integer its value reduced to 64
// bits when its magnitude is below 2^64, else the lowest 32 bits of the
// magnitude; any other value 0. Never fails, allocates nothing.
int64_t GetIntParam(protean value);

// The integer's full value, limited to the 64-bit range: a heap integer
// beyond it gives INT64_MIN or INT64_MAX, so that a range test on the result
// judges the whole value. Any other value 0. Allocates nothing.
int64_t GetIntParamSaturated(protean value);

// True when the value is an integer in either representation.
bool vessa_is_integer(protean value);

// The i-th argument as a machine integer: all 64 bits, or the low 32 bits
// where the callee takes an int.
inline int64_t osInt64Arg(vessa_thread** slot, uint32_t i) { return GetIntParam(nativeArg(slot, i)); }
inline int32_t osIntArg(vessa_thread** slot, uint32_t i) { return static_cast<int32_t>(osInt64Arg(slot, i)); }
