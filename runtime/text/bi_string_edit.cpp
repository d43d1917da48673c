// Editing strings in place: appending, removing, reversing, trimming and
// splicing; taking substrings and repeating. Code points move as whole elements, so an
// edit never splits a character; a combining mark is a code point of its own.
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "runtime/calls/vessa9_dispatch_method.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text_growth.h"
#include "runtime/text/vessa9_text_length.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// U+0020 and what ICU calls white space; the no-break spaces are not.
bool isTrimSpace(int c) { return c == ' ' || (c >= 0 && c <= 0x10FFFF && u_isWhitespace(c)); }

}  // namespace

void* string_Append(vessa_thread** slot) {
  StringText& text = selfText(slot);
  // When other is self, append reads its own size before it grows.
  const StringText& other = stringArgText(slot, 0);
  if (stringCanGrow(text.size(), other.size())) {
    textMakeRoom(text, other.size());
    text.append(other);
  }
  return returnVoid(slot);
}

namespace {

// A type keeps its group of a name for good, so the group is looked up once.
std::atomic<methods_header*> appendGroup{nullptr};
// The last plan found to choose the native; plans are never freed, so its
// address cannot come to stand for another.
std::atomic<const MethodPlan*> nativeAppendPlan{nullptr};
// The dispatch generation in which the plan was last found to choose the
// native: the answer holds while the generation stays, since every change
// that could give the group another plan bumps it. A no is never kept: the
// group may be lazy only until its next call builds the plan.
std::atomic<uint64_t> nativeAppendGeneration{0};

// Whether a call of string's append with one string runs string_Append as
// things stand: string's append group has a built plan that chooses it. A
// method added, replaced or taken from a trait sends the group back to its
// lazy form, and its next call builds another plan, which is asked again.
// Out of line: the appends between changes never come here, and need no
// frame for its calls.
[[gnu::noinline]] bool planChoosesNativeAppend() {
  methods_header* group = appendGroup.load(std::memory_order_relaxed);
  if (!group) {
    group = global_string_proto->type->dispatch->findGroup(prim_gettag(u"append"));
    if (!group) return false;
    appendGroup.store(group, std::memory_order_relaxed);
  }
  const MethodPlan* plan = builtMethodPlan(group);
  if (!plan) return false;
  if (plan == nativeAppendPlan.load(std::memory_order_relaxed)) return true;
  const protean argument = object_word(global_string_proto);
  if (methodPlanEntry(plan, &argument, 1) != &string_Append) return false;
  nativeAppendPlan.store(plan, std::memory_order_relaxed);
  return true;
}

bool appendRunsNative() {
  const uint64_t generation = registryGeneration();
  if (nativeAppendGeneration.load(std::memory_order_relaxed) == generation) return true;
  if (!planChoosesNativeAppend()) return false;
  nativeAppendGeneration.store(generation, std::memory_order_relaxed);
  return true;
}

}  // namespace

extern "C" int32_t prim_string_append_literal(protean receiver, const int32_t* text, uint32_t count) {
  // A string of another type (a subtype, a proxy) may run another append.
  if (!vessa_is_object(receiver) || object_type(receiver) != global_string_proto->type) return 0;
  StringText& own = as_object<vessa_string>(receiver)->text.str();
  // The general call raises the failure of a text that would grow too long.
  if (!stringCanGrow(own.size(), count) || !appendRunsNative()) return 0;
  textMakeRoom(own, count);
  own.append(text, count);
  return 1;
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

// Makes room for size code points, judged whole before anything is
// copied: a size past the bound fails at once, so a script that builds a long
// result piece by piece fails before its first piece. A size of 0 or less
// reserves nothing.
void* string_private_reserve(vessa_thread** slot) {
  const int64_t size = GetIntParamSaturated(nativeArg(slot, 0));
  if (size <= 0) return returnVoid(slot);
  if (static_cast<uint64_t>(size) > kMaxStringLength) return stringTooLong(slot);
  selfText(slot).reserve(static_cast<size_t>(size));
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
