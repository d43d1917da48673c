// Comparing and searching strings: the type's case-less ordering and its
// matching hash, the range natives behind the core library's compare, find
// and findlast, and the whole replace built on the same search.
#include <algorithm>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/text/bi_string.h"

namespace {

struct Span {
  const int* begin;
  int64_t size;
};

template <bool Fold>
inline bool sameElement(int a, int b) {
  if constexpr (Fold) return a == b || foldSimple(a) == foldSimple(b);
  return a == b;
}

int64_t compareElements(Span a, Span b, bool exact) {
  return exact ? compareCodePoints<false>(a.begin, a.size, b.begin, b.size)
               : compareCodePoints<true>(a.begin, a.size, b.begin, b.size);
}

// The part of t from the 1-based offset with length code points, -1 meaning
// to the end; ranges reaching outside t are cut to it.
Span clampedRange(const StringText& t, int64_t offset, int64_t length) {
  const int64_t size = static_cast<int64_t>(t.size());
  const int64_t start = offset < 1 ? 0 : std::min(offset - 1, size);
  const int64_t room = size - start;
  return {t.data() + start, length == -1 ? room : std::clamp<int64_t>(length, 0, room)};
}

// Index in range of the first place where all of pattern matches.
template <bool Fold>
int64_t firstMatch(Span range, Span pattern) {
  const int first = pattern.begin[0];
  for (int64_t i = 0; i + pattern.size <= range.size; ++i) {
    if (!sameElement<Fold>(range.begin[i], first)) continue;
    int64_t k = 1;
    while (k < pattern.size && sameElement<Fold>(range.begin[i + k], pattern.begin[k])) ++k;
    if (k == pattern.size) return i;
  }
  return -1;
}

// Index in range of the last place where all of pattern matches, trying
// end positions from the range's end and matching from the pattern's end.
template <bool Fold>
int64_t lastMatch(Span range, Span pattern) {
  const int last = pattern.begin[pattern.size - 1];
  for (int64_t end = range.size - 1; end >= pattern.size - 1; --end) {
    if (!sameElement<Fold>(range.begin[end], last)) continue;
    int64_t k = 1;
    while (k < pattern.size && sameElement<Fold>(range.begin[end - k], pattern.begin[pattern.size - 1 - k])) ++k;
    if (k == pattern.size) return end - pattern.size + 1;
  }
  return -1;
}

// The six arguments the range natives share.
struct RangeArgs {
  const StringText& find;
  int64_t offset;
  int64_t length;
  int64_t patOffset;
  int64_t patLength;
  bool exact;
};

RangeArgs rangeArgs(vessa_thread** slot) {
  return {stringArgText(slot, 0),          GetIntParam(nativeArg(slot, 1)), GetIntParam(nativeArg(slot, 2)),
          GetIntParam(nativeArg(slot, 3)), GetIntParam(nativeArg(slot, 4)), textArgTruth(nativeArg(slot, 5))};
}

}  // namespace

void* string_oncompare(vessa_thread** slot) {
  return nativeReturn(slot, vessa_box_int(stringOrder(selfText(slot), stringArgText(slot, 0))));
}

// FNV-1a over the lower-cased code points, cut to 48 bits so that it stays
// an inline integer.
void* string_hash(vessa_thread** slot) {
  const StringText& text = selfText(slot);
  if (text.empty()) return nativeReturn(slot, vessa_box_int(0));
  uint64_t h = 0xCBF29CE484222325ULL;
  for (const int c : text) h = (h ^ static_cast<uint32_t>(foldSimple(c))) * 0x100000001B3ULL;
  return nativeReturn(slot, vessa_box_int(static_cast<int64_t>(h >> 16)));
}

// The seventh argument, code point order, is what every comparison here
// does anyway.
void* string_private_compare(vessa_thread** slot) {
  const RangeArgs a = rangeArgs(slot);
  const Span range = clampedRange(selfText(slot), a.offset, a.length);
  const Span pattern = clampedRange(a.find, a.patOffset, a.patLength);
  return nativeReturn(slot, vessa_box_int(compareElements(range, pattern, a.exact)));
}

void* string_private_find(vessa_thread** slot) {
  const RangeArgs a = rangeArgs(slot);
  const StringText& text = selfText(slot);
  const int64_t size = static_cast<int64_t>(text.size());
  const int64_t findSize = static_cast<int64_t>(a.find.size());
  // A pattern start before the first code point is refused like one past
  // the end, so nothing before the pattern's text is read.
  if (a.offset < 1 || a.offset > size + 1 || a.patOffset < 1 || a.patOffset > findSize + 1)
    return prim_dispatch_failure(slot, -1, u"Parameters were out of range");
  const int64_t start = a.offset - 1;
  const int64_t patStart = a.patOffset - 1;
  const Span range{text.data() + start, std::min(a.length, size - start)};
  const Span pattern{a.find.data() + patStart, std::min(a.patLength, findSize - patStart)};
  if (range.size <= 0 || pattern.size <= 0) return nativeReturn(slot, vessa_box_int(0));
  const int64_t at = a.exact ? firstMatch<false>(range, pattern) : firstMatch<true>(range, pattern);
  return nativeReturn(slot, vessa_box_int(at < 0 ? 0 : start + at + 1));
}

void* string_private_findlast(vessa_thread** slot) {
  const RangeArgs a = rangeArgs(slot);
  const StringText& text = selfText(slot);
  const int64_t size = static_cast<int64_t>(text.size());
  if (text.empty() || a.find.empty()) return nativeReturn(slot, vessa_box_int(0));
  if (a.offset < 1 || a.offset > size) return prim_dispatch_failure(slot, -1, u"Parameter 1 was out of range.");
  if (a.length < 1) return prim_dispatch_failure(slot, -1, u"Parameter 2 was negative.");
  const int64_t start = a.offset - 1;
  const Span range{text.data() + start, std::min(a.length, size - start)};
  // The pattern range is not checked: one reaching outside find is cut to
  // it, and one wholly outside is empty.
  const int64_t findSize = static_cast<int64_t>(a.find.size());
  const Span pattern = a.patOffset < 1 || a.patOffset > findSize
                           ? Span{a.find.data(), 0}
                           : clampedRange(a.find, a.patOffset, std::max<int64_t>(a.patLength, 0));
  if (pattern.size == 0 || pattern.size > range.size) return nativeReturn(slot, vessa_box_int(0));
  const int64_t at = a.exact ? lastMatch<false>(range, pattern) : lastMatch<true>(range, pattern);
  return nativeReturn(slot, vessa_box_int(at < 0 ? 0 : a.offset + at));
}

// Every match of find, from the left and never overlapping, becomes with;
// the search resumes behind each match, so with is never searched. The text
// is built once and self takes it at the end: a growth past the length bound
// fails with self as it was, and find or with may be self.
void* string_private_replace(vessa_thread** slot) {
  const StringText& find = stringArgText(slot, 0);
  const StringText& with = stringArgText(slot, 1);
  const bool exact = textArgTruth(nativeArg(slot, 2));
  StringText& text = selfText(slot);
  const int64_t size = static_cast<int64_t>(text.size());
  const Span pattern{find.data(), static_cast<int64_t>(find.size())};
  if (pattern.size == 0) return returnVoid(slot);
  StringText result;
  int64_t from = 0;  // the first code point of text not yet in result
  for (;;) {
    const Span rest{text.data() + from, size - from};
    const int64_t at = exact ? firstMatch<false>(rest, pattern) : firstMatch<true>(rest, pattern);
    if (at < 0) break;
    // The whole text once this match is replaced, less the replacement.
    const auto kept = result.size() + static_cast<size_t>(size - from - pattern.size);
    if (!stringCanGrow(kept, with.size())) return stringTooLong(slot);
    result.append(text.data() + from, static_cast<size_t>(at));
    result.append(with.data(), with.size());
    from += at + pattern.size;
  }
  if (from == 0) return returnVoid(slot);
  result.append(text.data() + from, static_cast<size_t>(size - from));
  text.assign(result.data(), result.size());
  return returnVoid(slot);
}
