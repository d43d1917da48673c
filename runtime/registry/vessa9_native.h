// The native method convention: a native reads its arguments from the
// pending call, stores its result in the caller's capture and continues
// there.
#pragma once

#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_object.h"

// The i-th argument of the pending call (0-based); the caller's signature
// guarantees it exists.
inline protean nativeArg(vessa_thread** slot, uint32_t i) { return (*slot)->dispatch_params->begin[i]; }

inline uint32_t nativeArgCount(vessa_thread** slot) {
  staticarray* a = (*slot)->dispatch_params;
  return static_cast<uint32_t>(a->end - a->begin);
}

// Stores the result and answers the caller's continuation.
inline void* nativeReturn(vessa_thread** slot, protean result) {
  capture* caller = (*slot)->current;
  caller->returned = result;
  return reinterpret_cast<void*>(caller->entry);
}
