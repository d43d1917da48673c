// What the natives over the operating system share (the descriptor and the
// sys_* families): UTF-8 arguments, results of the common kinds, and the two
// forms in which a failed system call is raised.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/types/bi_integer.h"  // returnInteger
#include "runtime/value/vessa9_globals.h"

// The i-th argument, a string, in UTF-8.
std::string utf8Arg(vessa_thread** slot, uint32_t i);

// File names are bytes to the system. A name that is well-formed UTF-8 is
// its text; each byte that is not part of a well-formed sequence becomes the
// code point U+DC80 to U+DCFF of its value, which a path argument turns back
// into that byte, so that every name a folder holds reaches its file again.
void appendPathName(unistring_t& to, const char* bytes, size_t length);
void pathNameBytes(const unistring_t& text, std::string& out);

// The i-th argument, a string, as the bytes of a path (pathNameBytes).
std::string pathText(vessa_thread** slot, uint32_t i);

// The i-th argument, a string, as a path for a system call. False when the
// text holds a NUL character, which the call would take as the path's end:
// such a path names a different file than the script wrote, so callers fail
// as the call fails on an invalid argument (EINVAL).
bool pathArg(vessa_thread** slot, uint32_t i, std::string& path);

// Replaces every run of slashes by one.
void mergeSlashes(std::string& path);
// Replaces every backslash by a slash, then every run of slashes by one.
void normalisePath(std::string& path);

// Collects the script thread's pool, whose dead objects may still hold
// descriptors (a file a page opened and never closed), so that they close.
void collectDeadDescriptors(vessa_thread** slot);
// Counts a descriptor just opened for an object of the script thread's
// pool, which then collects before the thread next waits, so that the
// descriptor closes then if the object died.
void countDescriptor(vessa_thread** slot);

// The descriptor open answers (or -1 with errno set), asked again while it
// is interrupted and, when the process is out of descriptors (EMFILE), once
// more after collectDeadDescriptors; one it answers is counted
// (countDescriptor). May collect the pool: the pending call's self and
// arguments stay reachable, other objects need pinning.
template <typename Open>
int openDescriptor(vessa_thread** slot, Open open) {
  auto attempt = [&] {
    int fd;
    do fd = open();
    while (fd == -1 && errno == EINTR);
    return fd;
  };
  int fd = attempt();
  if (fd == -1 && errno == EMFILE) {
    collectDeadDescriptors(slot);
    fd = attempt();
  }
  if (fd != -1) countDescriptor(slot);
  return fd;
}

// A new string decoded from UTF-8. May collect the pool: the pending call's
// self and arguments stay reachable, other objects need pinning.
protean newUtf8String(vessa_thread** slot, const char* text, size_t length);
inline protean newUtf8String(vessa_thread** slot, const std::string& text) {
  return newUtf8String(slot, text.data(), text.size());
}

// A new string of a name or path the system answered (appendPathName). May
// collect the pool, as newUtf8String does.
protean newPathString(vessa_thread** slot, const char* text, size_t length);
inline protean newPathString(vessa_thread** slot, const std::string& text) {
  return newPathString(slot, text.data(), text.size());
}
// The same as the caller's result.
void* returnPath(vessa_thread** slot, const char* text, size_t length);
inline void* returnPath(vessa_thread** slot, const std::string& text) {
  return returnPath(slot, text.data(), text.size());
}

// Appends the pair (name, value), the name a new string of the UTF-8 text,
// to a staticarray the caller pinned and made room in. The value is pinned
// while the name and the pair are made.
void appendNamedPair(vessa_thread** slot, staticarray* to, const std::string& name, protean value);

// A new string of the UTF-8 text as the caller's result.
void* returnUtf8(vessa_thread** slot, const char* text, size_t length);
inline void* returnUtf8(vessa_thread** slot, const std::string& text) {
  return returnUtf8(slot, text.data(), text.size());
}

// Raises the failure of a system call with the system's text alone as the
// message (raiseOSError, in the failures, adds "OS error: <errno> ").
void* raiseSystemText(vessa_thread** slot, int error);

// Stores 0 when the call answered 0 (or any value but -1), else raises the
// OS error of errno: the shape of most path and descriptor operations.
void* returnZeroOrOSError(vessa_thread** slot, int callResult);
