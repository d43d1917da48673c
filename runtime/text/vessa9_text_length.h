// The length bound of results that the text types build from a count, the
// one failure either type raises when a result would pass its bound, and the
// one it raises when the memory for a length a script chose cannot be had.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>

#include "runtime/value/vessa9_object.h"

// The length of size elements repeated count times: 0 when either is not
// positive, nothing when it would pass limit. Callers pass the count's whole
// value (GetIntParamSaturated), so a wide count is never cut to its low bits
// and is judged before anything is allocated.
inline std::optional<size_t> repeatedLength(size_t size, int64_t count, size_t limit) {
  if (size == 0 || count <= 0) return 0;
  if (static_cast<uint64_t>(count) > limit / size) return std::nullopt;
  return size * static_cast<size_t>(count);
}

// Fills out, empty and new, with unit repeated to length (a whole multiple
// of its size, from repeatedLength). After the first copy the text doubles
// from itself, so a short unit costs a few copies rather than one a repeat;
// the room reserved first keeps those reads from a moving buffer.
template <class Text>
void appendRepeated(Text& out, const Text& unit, size_t length) {
  if (length == 0) return;
  out.reserve(length);
  out.append(unit);
  while (out.size() < length) out.append(out, 0, std::min(out.size(), length - out.size()));
}

// Raises -1 "The <kind> would be longer than the maximum of <limit>" and
// answers its continuation, which the native returns at once.
void* textTooLong(vessa_thread** slot, std::u16string_view kind, size_t limit);

// Raises -1 "The <kind> could not grow: not enough memory" and answers its
// continuation, which the native returns at once.
void* textNoMemory(vessa_thread** slot, std::u16string_view kind);

// Runs grow, which makes room in a text for a length a script chose: null
// when it did, and textNoMemory's continuation when the memory for it could
// not be had.
template <class Grow>
void* growOrFail(vessa_thread** slot, std::u16string_view kind, Grow grow) {
  try {
    grow();
    return nullptr;
  } catch (const std::bad_alloc&) {
    return textNoMemory(slot, kind);
  }
}
