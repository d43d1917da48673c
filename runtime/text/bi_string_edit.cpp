// Editing strings in place: appending, removing, reversing, trimming and
// splicing; taking substrings and repeating. Code points move as whole elements, so an
// edit never splits a character; a combining mark is a code point of its own.
#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text_length.h"
#include "runtime/value/vessa9_globals.h"

namespace {

void* returnVoid(vessa_thread** slot) { return nativeReturn(slot, object_word(global_void_proto)); }

// U+0020 and what ICU calls white space; the no-break spaces are not.
bool isTrimSpace(int c) { return c == ' ' || (c >= 0 && c <= 0x10FFFF && u_isWhitespace(c)); }

}  // namespace

void* string_Append(vessa_thread** slot) {
  StringText& text = selfText(slot);
  // When other is self, append reads its own size before it grows.
  const StringText& other = stringArgText(slot, 0);
  if (stringCanGrow(text.size(), other.size())) text.append(other);
  return returnVoid(slot);
}

void* string_appendchar(vessa_thread** slot) {
  StringText& text = selfText(slot);
  if (stringCanGrow(text.size(), 1)) text.push_back(static_cast<int32_t>(GetIntParam(nativeArg(slot, 0))));
  return returnVoid(slot);
}

void* string_remove(vessa_thread** slot) {
  StringText& text = selfText(slot);
  const int64_t position = GetIntParam(nativeArg(slot, 0));
  const int64_t count = GetIntParam(nativeArg(slot, 1));
  const int64_t size = static_cast<int64_t>(text.size());
  if (position < 1 || count < 0 || position - 1 > size)
    return prim_dispatch_failure(slot, -1, u"Parameters are out of range");
  const int64_t start = position - 1;
  text.erase(static_cast<size_t>(start), static_cast<size_t>(std::min(count, size - start)));
  return returnVoid(slot);
}

void* string_removeall(vessa_thread** slot) {
  selfText(slot).clear();
  return returnVoid(slot);
}

void* string_reverse(vessa_thread** slot) {
  StringText& text = selfText(slot);
  std::reverse(text.begin(), text.end());
  return returnVoid(slot);
}

void* string_trim(vessa_thread** slot) {
  StringText& text = selfText(slot);
  auto last = std::find_if_not(text.rbegin(), text.rend(), isTrimSpace);
  text.erase(last.base(), text.end());
  auto first = std::find_if_not(text.begin(), text.end(), isTrimSpace);
  text.erase(text.begin(), first);
  return returnVoid(slot);
}

void* string_substring(vessa_thread** slot) {
  const StringText& text = selfText(slot);
  const int64_t position = GetIntParam(nativeArg(slot, 0));
  const int64_t length = GetIntParam(nativeArg(slot, 1));
  const int64_t size = static_cast<int64_t>(text.size());
  if (void* failure = _check_valid_position(slot, position, size)) return failure;
  if (length < 0) return prim_dispatch_failure(slot, -1, u"Length was out of range");
  vessa_string* result = newString(slot);
  result->text.str().assign(text, static_cast<size_t>(position - 1),
                            static_cast<size_t>(std::min(length, size - position + 1)));
  return nativeReturn(slot, object_word(result));
}

void* string_private_merge(vessa_thread** slot) {
  StringText& text = selfText(slot);
  const StringText& what = stringArgText(slot, 0);
  const int64_t position = GetIntParam(nativeArg(slot, 1));
  const int64_t count = GetIntParam(nativeArg(slot, 2));
  const int64_t size = static_cast<int64_t>(text.size());
  if (void* failure = _check_valid_position(slot, position, size + 1)) return failure;
  const int64_t start = position - 1;
  const size_t replaced = static_cast<size_t>(count < 0 ? size - start : std::min(count, size - start));
  if (!stringCanGrow(text.size() - replaced, what.size())) return stringTooLong(slot);
  if (&what == &text) {
    const StringText copy = what;
    text.replace(static_cast<size_t>(start), replaced, copy);
  } else {
    text.replace(static_cast<size_t>(start), replaced, what);
  }
  return returnVoid(slot);
}

// A new string of self repeated: the count is judged whole before anything
// is copied, so a huge count fails at once and an empty self answers at once.
void* string_private_repeat(vessa_thread** slot) {
  const std::optional<size_t> length =
      repeatedLength(selfText(slot).size(), GetIntParamSaturated(nativeArg(slot, 0)), kMaxStringLength);
  if (!length) return stringTooLong(slot);
  vessa_string* result = newString(slot);
  appendRepeated(result->text.str(), selfText(slot), *length);
  return nativeReturn(slot, object_word(result));
}
