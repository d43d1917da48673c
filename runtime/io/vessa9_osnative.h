// What the natives over the operating system share (the descriptor and the
// sys_* families): UTF-8 arguments, results of the common kinds, and the two
// forms in which a failed system call is raised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/types/bi_integer.h"  // returnInteger
#include "runtime/value/vessa9_globals.h"

// The i-th argument as a machine integer: all 64 bits, or the low 32 bits
// where the system call takes an int.
inline int64_t osInt64Arg(vessa_thread** slot, uint32_t i) { return GetIntParam(nativeArg(slot, i)); }
inline int32_t osIntArg(vessa_thread** slot, uint32_t i) { return static_cast<int32_t>(osInt64Arg(slot, i)); }

// The i-th argument, a string, in UTF-8.
std::string utf8Arg(vessa_thread** slot, uint32_t i);

// The i-th argument, a string, as a path for a system call. False when the
// text holds a NUL character, which the call would take as the path's end:
// such a path names a different file than the script wrote, so callers fail
// as the call fails on an invalid argument (EINVAL).
bool pathArg(vessa_thread** slot, uint32_t i, std::string& path);

// Replaces every backslash by a slash, then every run of slashes by one.
void normalisePath(std::string& path);

// A new string decoded from UTF-8. May collect the pool: the pending call's
// self and arguments stay reachable, other objects need pinning.
protean newUtf8String(vessa_thread** slot, const char* text, size_t length);
inline protean newUtf8String(vessa_thread** slot, const std::string& text) {
  return newUtf8String(slot, text.data(), text.size());
}

inline protean voidValue() { return object_word(global_void_proto); }
inline protean booleanValue(bool b) { return object_word(b ? global_true_proto : global_false_proto); }

inline void* returnVoid(vessa_thread** slot) { return nativeReturn(slot, voidValue()); }
inline void* returnBoolean(vessa_thread** slot, bool b) { return nativeReturn(slot, booleanValue(b)); }
// A new string of the UTF-8 text as the caller's result.
void* returnUtf8(vessa_thread** slot, const char* text, size_t length);
inline void* returnUtf8(vessa_thread** slot, const std::string& text) {
  return returnUtf8(slot, text.data(), text.size());
}

// Raises the failure of a system call: the errno as the code and
// "OS error: <errno> <strerror>" as the message.
void* raiseOSError(vessa_thread** slot, int error);
// The same code with the system's text alone.
void* raiseSystemText(vessa_thread** slot, int error);

// Stores 0 when the call answered 0 (or any value but -1), else raises the
// OS error of errno: the shape of most path and descriptor operations.
void* returnZeroOrOSError(vessa_thread** slot, int callResult);
