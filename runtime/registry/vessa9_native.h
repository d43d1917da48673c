// The native method convention: a native reads its arguments from the
// pending call, stores its result in the caller's capture and continues
// there.
#pragma once

#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_object.h"

// The i-th argument of the pending call (0-based); the caller's signature
// guarantees it exists.
inline protean nativeArg(vessa_thread** slot, uint32_t i) { return (*slot)->dispatch_params->begin[i]; }

// The pending call's self, as a word or as the object it must be.
inline protean nativeSelf(vessa_thread** slot) { return (*slot)->self; }
template <class T>
inline T* selfAs(vessa_thread** slot) {
  return as_object<T>((*slot)->self);
}

inline uint32_t nativeArgCount(vessa_thread** slot) {
  staticarray* a = (*slot)->dispatch_params;
  return static_cast<uint32_t>(a->end - a->begin);
}

// A function as the continuation a native or dispatcher answers.
template <class F>
inline void* continuation(F* f) {
  return reinterpret_cast<void*>(f);
}

// Stores the result and answers the caller's continuation.
inline void* nativeReturn(vessa_thread** slot, protean result) {
  capture* caller = (*slot)->current;
  caller->returned = result;
  return reinterpret_cast<void*>(caller->entry);
}

inline void* returnVoid(vessa_thread** slot) { return nativeReturn(slot, voidWord()); }
inline void* returnBoolean(vessa_thread** slot, bool b) { return nativeReturn(slot, booleanWord(b)); }
