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
#include "runtime/value/vessa9_decimal_text.h"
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
// A yes of the plan's check holds while the generation stays, since every
// change that could give the group another plan bumps it. A no is never
// kept: the group may be lazy only until its next call builds the plan.
RegistryFact nativeAppendFact;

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

bool appendRunsNative() { return nativeAppendFact.holdsOnceYes(planChoosesNativeAppend); }

}  // namespace

extern "C" int32_t prim_string_append_literal(protean receiver, const int32_t* text, uint32_t count) {
  // A string of another type (a subtype, a proxy) may run another append.
  if (!vessa_is_object(receiver) || object_type(receiver) != global_string_proto->type) return 0;
  StringText& own = as_object<vessa_string>(receiver)->text.str();
  // The general call raises the failure of a text that would grow too long.
  if (!stringCanGrow(own.size(), count) || !appendRunsNative()) return 0;
  textMakeRoom(own, count);
  // A literal's code points never lie inside a string.
  const size_t at = own.size();
  copyCodePoints(own.resizeForOverwrite(at + count) + at, text, count);
  return 1;
}

namespace {

bool isPlainString(protean v) { return vessa_is_object(v) && object_type(v) == global_string_proto->type; }

// Whether string + value does what the core library's two methods of + do
// for a string or inline integer right side: a new string from string(),
// the receiver and then the right side's text appended. Those calls, and an
// integer's asString, must be the core library's or the runtime's own (the
// road the core vouches for after its +).
bool plusIsCore() {
  static CoreRoad road(u"string_plus");
  return road.holds();
}

// Both at once, for the joins: a yes holds while the generation stays, as
// each of its two does; a no is worked out again.
RegistryFact nativeJoinFact;

[[gnu::noinline]] bool joinChecksHold() { return plusIsCore() && planChoosesNativeAppend(); }

// Inline: between changes a join only compares the fact's word.
[[gnu::always_inline]] inline bool joinRunsNative() { return nativeJoinFact.holdsOnceYes(joinChecksHold); }

// The right side of a join that the core's + makes natively, a plain
// string or an inline integer, with the number of elements it adds: known
// first, so that the result is made at its size and written once.
struct JoinedRight {
  protean other;
  bool text;
  int64_t number;
  size_t size;
};

// Whether left's count elements + other is made natively, with what the
// right side adds. Inline in each join, so that a literal's pays no call.
[[gnu::always_inline]] inline bool joinedRight(size_t count, protean other, JoinedRight& right) {
  // A subtype of string on the right may run its own methods.
  right.other = other;
  right.text = isPlainString(other);
  if (!right.text && !vessa_is_inline_int(other)) return false;
  right.number = right.text ? 0 : vessa_unbox_int(other);
  right.size = right.text ? as_object<vessa_string>(other)->text.str().size() : decimalLength(right.number);
  // The general call leaves out a right side that would pass the bound.
  return stringCanGrow(count, right.size) && joinRunsNative();
}

// Writes left's count elements and then the right side's from to on.
[[gnu::always_inline]] inline void writeJoined(int32_t* to, const int32_t* left, size_t count,
                                               const JoinedRight& right) {
  copyCodePoints(to, left, count);
  if (right.text)
    copyCodePoints(to + count, as_object<vessa_string>(right.other)->text.str().data(), right.size);
  else
    writeDecimal(to + count, right.number, right.size);
}

// left + other as the core's + makes it, a new string, where receiver (the
// string holding left, or 0 for a literal's code points) and other fit the
// road; 0 otherwise, for the general call. Inline in each entry point, so
// that a literal's join leaves out the receiver's pinning.
[[gnu::always_inline]] inline protean joinNatively(vessa_thread** slot, protean receiver, const int32_t* left,
                                                   size_t count, protean other) {
  JoinedRight right;
  if (!joinedRight(count, other, right)) return 0;
  gc_pool& pool = (*slot)->pool;
  // Both sides live only in the caller's registers until the result is made.
  const int pins = vessa_is_object(receiver) + right.text;
  if (vessa_is_object(receiver)) pool.push_pinned(vessa_unbox_object(receiver));
  if (right.text) pool.push_pinned(vessa_unbox_object(other));
  vessa_string* made = newStringOfLength(slot, count + right.size);
  for (int i = 0; i < pins; ++i) pool.pop_pinned();
  writeJoined(made->text.str().data(), left, count, right);
  return object_word(made);
}

}  // namespace

extern "C" protean prim_string_plus(vessa_thread** slot, protean receiver, protean other) {
  // A subtype of string on the left may run its own +.
  if (!isPlainString(receiver)) return 0;
  const StringText& own = as_object<vessa_string>(receiver)->text.str();
  return joinNatively(slot, receiver, own.data(), own.size(), other);
}

extern "C" protean prim_string_literal_plus(vessa_thread** slot, const int32_t* text, uint32_t count, protean other) {
  return joinNatively(slot, 0, text, count, other);
}

// Flattened, so that the copies of both sides are made in line: a map's call
// site asks it for every key it joins.
[[gnu::flatten]] int64_t literalJoinText(const int32_t* text, size_t count, protean other, int32_t* to, size_t room) {
  JoinedRight right;
  if (!joinedRight(count, other, right) || count + right.size > room) return -1;
  writeJoined(to, text, count, right);
  return static_cast<int64_t>(count + right.size);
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
  // Self stays reachable while the result is made, so its text stays put.
  const auto count = static_cast<size_t>(std::min(length, size - position + 1));
  vessa_string* result = newStringOfLength(slot, count);
  copyCodePoints(result->text.str().data(), text.data() + (position - 1), count);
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
  if (void* failed = growOrFail(slot, u"string", [&] { selfText(slot).reserve(static_cast<size_t>(size)); }))
    return failed;
  return returnVoid(slot);
}

namespace {

// A new string of the pending call's string (self, or its first argument)
// repeated: the count is judged whole before anything is copied, so a huge
// count fails at once and an empty string answers at once.
void* repeatedText(vessa_thread** slot, StringText& (*unit)(vessa_thread**), protean count) {
  const std::optional<size_t> length = repeatedLength(unit(slot).size(), GetIntParamSaturated(count), kMaxStringLength);
  if (!length) return stringTooLong(slot);
  vessa_string* result = newString(slot);
  if (void* failed = growOrFail(slot, u"string", [&] { appendRepeated(result->text.str(), unit(slot), *length); }))
    return failed;
  return nativeReturn(slot, object_word(result));
}

StringText& firstStringArg(vessa_thread** slot) { return as_object<vessa_string>(nativeArg(slot, 0))->text.str(); }

}  // namespace

void* string_private_repeat(vessa_thread** slot) { return repeatedText(slot, &selfText, nativeArg(slot, 0)); }

// string_nativeRepeat(s, times): what s * times answers, while s is a string
// itself and every call the core's * makes, and the methods it calls make in
// turn, is the core library's or the runtime's own; void otherwise, and the
// script's road then runs, making every call it makes.
void* string_nativerepeat(vessa_thread** slot) {
  static CoreRoad road(u"string_repeat");
  if (object_type(nativeArg(slot, 0)) != global_string_proto->type || !road.holds()) return returnVoid(slot);
  return repeatedText(slot, &firstStringArg, nativeArg(slot, 1));
}
