// What the string natives share: the receiver and arguments, new strings,
// the text types' truth rule, simple case folding and the position check.
// The natives themselves follow the native convention (vessa9_native.h).
#pragma once

#include <emmintrin.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "runtime/registry/vessa9_native.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_tag.h"

using StringText = unistring_t::string_type;

// The longest text a string holds; appends that would pass it leave the
// string as it was, and the natives that build a longer text fail.
constexpr size_t kMaxStringLength = 0x0FFFFFFE;

// True when a text of size elements may take more of them.
inline bool stringCanGrow(size_t size, size_t more) {
  return size <= kMaxStringLength && more <= kMaxStringLength - size;
}

// Raises the failure of a result or edit that would pass kMaxStringLength.
void* stringTooLong(vessa_thread** slot);

inline StringText& selfText(vessa_thread** slot) { return as_object<vessa_string>((*slot)->self)->text.str(); }
inline const unistring_t& stringArg(vessa_thread** slot, uint32_t i) {
  return as_object<vessa_string>(nativeArg(slot, i))->text;
}
inline const StringText& stringArgText(vessa_thread** slot, uint32_t i) {
  return as_object<vessa_string>(nativeArg(slot, i))->text.str();
}

// ---- new strings
// A string's header set in a block of the usual string's size, its text
// still to be constructed.
inline vessa_string* stringHeadInto(void* block) {
  auto* s = static_cast<vessa_string*>(block);
  s->hdr.size = sizeof(vessa_string);
  s->hdr.type = global_string_proto->type;
  return s;
}
// The block of a new string on the fast path of t's pool, its header set and
// its text still to be constructed; null when that path is closed or the
// string prototype is not of the usual size. A string is listed for
// finalising only once its text takes a block.
inline vessa_string* fastStringBlock(vessa_thread* t) {
  const any* proto = global_string_proto;
  if (proto->size != sizeof(vessa_string)) return nullptr;
  const auto config = static_cast<uint16_t>(string_tag->type_index);
  void* block = t->pool.alloc_fast_unlisted(config, sizeof(vessa_string), sizeof(any));
  return block ? stringHeadInto(block) : nullptr;
}
// The same on the general path, for any slot and prototype; never null.
// May collect the slot's pool.
vessa_string* anyStringBlock(vessa_thread** slot);

// s's text constructed, count elements long (newStringOfLength).
inline vessa_string* withTextOfLength(vessa_string* s, size_t count) {
  new (&s->text) unistring_t();
  holdStringText(s);
  s->text.str().resizeForOverwrite(count);
  return s;
}
// newStringOfLength on the general path. Out of line, so that the fast path
// saves no register for it.
[[gnu::noinline]] vessa_string* anyStringOfLength(vessa_thread** slot, size_t count);

// A new string in the slot's pool holding count elements that the caller
// writes at once, before anything else reads the string
// (text.str().data(); the zero after them is set): a text of up to
// unistring_t's inline count keeps to the string's own room, a longer one
// takes its block at its size. May collect the pool: the pending call's
// self and arguments stay reachable, other objects need pinning. Inline
// for the short ones, whose text is then set with a few stores.
[[gnu::always_inline]] inline vessa_string* newStringOfLength(vessa_thread** slot, size_t count) {
  vessa_thread* t = slot ? *slot : nullptr;
  if (t && count <= StringText::kInline) [[likely]]
    if (vessa_string* s = fastStringBlock(t)) return withTextOfLength(s, count);
  return anyStringOfLength(slot, count);
}
// The same, empty.
vessa_string* newString(vessa_thread** slot);
// The same holding one code point.
vessa_string* newCharacterString(vessa_thread** slot, int codePoint);

// Copies count code points to a new text's elements. A count that fits a
// text's own room moves in two overlapping runs, with no call.
inline void copyCodePoints(int32_t* to, const int32_t* from, size_t count) {
  if (count >= 4 && count <= 8) {
    std::memcpy(to, from, 16);
    std::memcpy(to + count - 4, from + count - 4, 16);
  } else if (count >= 2 && count < 4) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 2, from + count - 2, 8);
  } else if (count == 1) {
    to[0] = from[0];
  } else if (count) {
    std::memcpy(to, from, count * sizeof(int32_t));
  }
}

// A new string of the count code points at text, made in a block of the
// usual string's size that the caller took for it: nothing collects (a text
// past the string's own room takes its block as newStringOfLength's does).
inline vessa_string* stringOfTextInto(void* block, const int32_t* text, size_t count) {
  vessa_string* s = withTextOfLength(stringHeadInto(block), count);
  copyCodePoints(s->text.str().data(), text, count);
  return s;
}

// The most code points a string made with its text beside it keeps there
// (stringBesideInto): a longer text takes a block of its own.
constexpr size_t kStringBesideMost = 256;
static_assert(kStringBesideMost <= StringText::kMostBeside);

// A string's text ends it, and the text's own room ends the text, so that a
// text can run on from that room into the rest of the string's block.
constexpr size_t kStringRoomAt = sizeof(vessa_string) - (StringText::kInline + 1) * sizeof(int32_t);
static_assert(offsetof(vessa_string, text) + sizeof(unistring_t) == sizeof(vessa_string) &&
              sizeof(unistring_t) == sizeof(StringText));

// The block a string of count code points made with its text beside it
// takes: the string, and for a text past the string's own room the text's
// elements and the zero after them from that room on, past the string's end.
constexpr uint32_t stringBesideSize(size_t count) {
  return static_cast<uint32_t>(count <= StringText::kInline || count > kStringBesideMost
                                   ? sizeof(vessa_string)
                                   : kStringRoomAt + (count + 1) * sizeof(int32_t));
}

// A new string of the count code points at text, made in a block of
// stringBesideSize(count) bytes that the caller took for it: nothing
// collects. A text past the string's own room runs on from it into the
// rest of the block, so that the string and its text are read from one
// place and the string owns no storage, needing no finalising, until an
// edit makes the text outgrow that room.
inline vessa_string* stringBesideInto(void* block, const int32_t* text, size_t count) {
  if (stringBesideSize(count) == sizeof(vessa_string)) return stringOfTextInto(block, text, count);
  vessa_string* s = stringHeadInto(block);
  new (&s->text) unistring_t();
  holdStringText(s);
  s->text.str().holdBeside(count);
  s->text.str().resizeForOverwrite(count);
  copyCodePoints(s->text.str().data(), text, count);
  return s;
}

// The text natives' reading of a boolean argument: false, null, void, an
// integer 0 and the decimal 0.0 are false; everything else, a NaN and the
// empty string included, is true.
bool textArgTruth(protean value);

// ICU's simple lower-case mapping, without a call for ASCII. Elements that
// are not code points map to themselves.
[[gnu::always_inline]] inline int foldSimple(int c) {
  if (static_cast<uint32_t>(c) < 0x80) return static_cast<uint32_t>(c - 'A') < 26 ? c + 32 : c;
  if (static_cast<uint32_t>(c) > 0x10FFFF) return c;
  return u_tolower(c);
}

// 0 when 1 <= position <= length; otherwise raises the position failure and
// answers its continuation, which the caller returns at once.
void* _check_valid_position(vessa_thread** slot, int64_t position, int64_t length);

// ---- the creators from bytes and from any value (bi_string_bytes.cpp)
// Appends the text of content after skip bytes, decoded with conv as the
// creators decode it (malformed input replaced as ICU's to-Unicode default
// does); false, with out unchanged, when it would pass kMaxStringLength.
bool decodeText(UConverter* conv, const std::string& content, size_t skip, unistring_t& out);
// Appends what string(content, 'UTF-8') holds, its mark skipped; false when
// the text is too long or the thread's converter cannot be opened. Only the
// thread that runs thread may call this.
bool decodeUTF8Text(vessa_thread* thread, const std::string& content, unistring_t& out);
void* string_oncreate_bytes(vessa_thread** slot);
void* string_oncreate_bytes_encoding(vessa_thread** slot);
void* string_oncreate_any(vessa_thread** slot);

// The first difference of code points (after simple lower-casing when
// Fold), as their difference; else the order of the lengths, as -1, 0 or 1.
// Always inline, as a map's descent compares a key at every level.
template <bool Fold>
[[gnu::always_inline]] inline int64_t compareCodePoints(const int* a, int64_t aSize, const int* b, int64_t bSize) {
  const int64_t n = aSize < bSize ? aSize : bSize;
  int64_t i = 0;
  for (;;) {
    // The common prefix two elements at a time: near keys, as a descent
    // meets them deep in a tree, share most of their text.
    for (uint64_t x, y; i + 2 <= n; i += 2) {
      std::memcpy(&x, a + i, sizeof x);
      std::memcpy(&y, b + i, sizeof y);
      if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    if (i == n) break;
    int x = a[i];
    int y = b[i];
    if constexpr (Fold) {
      x = foldSimple(x);
      y = foldSimple(y);
      if (x == y) {
        ++i;
        continue;
      }
    }
    return int64_t{x} - y;
  }
  return aSize == bSize ? 0 : aSize < bSize ? -1 : 1;
}

// compareCodePoints<true> of two texts that both start in their own rooms,
// every element of which may be read, past the text's end too, the shorter
// of them ending there (a longer one runs on beside its holder): the first
// raw difference is found over the whole rooms at once, and only one that
// folds away goes on element by element. Always inline, as the descent's.
[[gnu::always_inline]] inline int64_t compareInlineCodePoints(const int* a, int64_t aSize, const int* b,
                                                              int64_t bSize) {
  static_assert(StringText::kInline + 1 == 8 && sizeof(int) == 4, "a room is two vectors of four elements");
  const int64_t n = aSize < bSize ? aSize : bSize;
  const __m128i low = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
  const __m128i high = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4)));
  // Four bits per element, set where the elements differ, for the first n.
  const uint64_t equal = static_cast<uint32_t>(_mm_movemask_epi8(low)) |
                         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(high))) << 16;
  const uint64_t differ = ~equal & ((uint64_t{1} << (4 * n)) - 1);
  if (!differ) return aSize == bSize ? 0 : aSize < bSize ? -1 : 1;
  const int64_t i = __builtin_ctzll(differ) / 4;
  const int x = foldSimple(a[i]);
  const int y = foldSimple(b[i]);
  if (x != y) return int64_t{x} - y;
  return compareCodePoints<true>(a + i + 1, aSize - i - 1, b + i + 1, bSize - i - 1);
}

// compareCodePoints<true> kept out of line, for the rare pairs a loop that
// orders its texts otherwise hands on, so that the loop keeps its registers.
[[gnu::noinline, gnu::cold]] inline int64_t compareCodePointsApart(const int* a, int64_t aSize, const int* b,
                                                                   int64_t bSize) {
  return compareCodePoints<true>(a, aSize, b, bSize);
}

// For a text held in a FoldedRoom and another text, of each size: the bits
// of the lanes the two do not share, and the answer when the lanes they
// share agree; and the ASCII elements folded. Each user has its own copy,
// reached without the indirection of a shared library's global.
struct FoldedRoomTables {
  static constexpr int kRoom = StringText::kInline + 1;
  uint32_t unshared[kRoom][kRoom];
  int8_t bySize[kRoom][kRoom];
  uint8_t folded[0x80];
};
constexpr FoldedRoomTables kFoldedRoomTables = [] {
  FoldedRoomTables t{};
  for (int a = 0; a < t.kRoom; ++a)
    for (int b = 0; b < t.kRoom; ++b) {
      t.unshared[a][b] = ~((1u << 2 * (a < b ? a : b)) - 1);
      t.bySize[a][b] = static_cast<int8_t>(a == b ? 0 : a < b ? -1 : 1);
    }
  for (int c = 0; c < 0x80; ++c) t.folded[c] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

// A short text folded once, to be ordered as compareCodePoints<true> orders
// it against many texts whose rooms may be read whole, as a map's descent
// orders its key against the key of every node on its path. The other
// text's lanes are narrowed to 16 bits with signed saturation, which keeps
// every lane outside ASCII outside it; a lane then agrees with a folded
// letter of the held text when it equals it with the case bit set, and with
// any other folded lane when it equals it: one OR and one compare. As every
// folded lane of the held text is ASCII, lanes that agree are ASCII in the
// other text as well, and the first lane that does not decides, unless it is
// not ASCII there (U+212A folds to 'k'), where compareCodePoints<true>
// answers.
class FoldedRoom {
 public:
  static constexpr int64_t kRoom = StringText::kInline + 1;

  // Holds the text of size elements, whose whole room may be read and which
  // must stay where it is while it is held; false when it has more than
  // kInline elements or one that is not ASCII.
  bool hold(const int* text, int64_t size) {
    if (size >= kRoom) return false;
    const __m128i narrow = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 4)));
    const __m128i inside = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(size)),
                                           _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(narrow, _mm_set1_epi16(~0x7F)), _mm_setzero_si128());
    if (_mm_movemask_epi8(_mm_andnot_si128(ascii, inside))) return false;
    const __m128i folded = _mm_add_epi16(narrow, _mm_and_si128(letter(narrow, 'A'), _mm_set1_epi16(0x20)));
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes_), folded);
    _mm_store_si128(reinterpret_cast<__m128i*>(letters_), _mm_and_si128(letter(folded, 'a'), _mm_set1_epi16(0x20)));
    unshared_ = kFoldedRoomTables.unshared[size];
    bySize_ = kFoldedRoomTables.bySize[size];
    text_ = text;
    size_ = size;
    return true;
  }

  // compareCodePoints<true>(the held text, b), for a b of at most kInline
  // elements whose whole room may be read, past the text's end too.
  [[gnu::always_inline]] int64_t order(const int* b, int64_t bSize) const {
    const __m128i narrow = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4)));
    const __m128i agree = _mm_cmpeq_epi16(_mm_or_si128(narrow, *reinterpret_cast<const __m128i*>(letters_)),
                                          *reinterpret_cast<const __m128i*>(lanes_));
    // Two bits per lane; adding one carries through the lanes that agree
    // and the ones not shared, and leaves the first lane that disagrees.
    const uint32_t first = (static_cast<uint32_t>(_mm_movemask_epi8(agree)) | unshared_[bSize]) + 1;
    if (!first) return bySize_[bSize];
    const unsigned i = static_cast<unsigned>(__builtin_ctz(first)) >> 1;
    const auto c = static_cast<uint32_t>(b[i]);
    if (c >= 0x80) [[unlikely]]
      return compareCodePointsApart(text_, size_, b, bSize);
    return lanes_[i] - kFoldedRoomTables.folded[c];
  }

 private:
  // All ones in the lanes that hold one of the 26 letters from first: an
  // unsigned test of c - first < 26 as the signed compare SSE2 has.
  [[gnu::always_inline]] static __m128i letter(__m128i v, int first) {
    const __m128i shifted = _mm_add_epi16(v, _mm_set1_epi16(static_cast<int16_t>(0x8000 - first)));
    return _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(0x8000 + 26)), shifted);
  }

  // Written by hold, which a room is used only after.
  alignas(16) int16_t lanes_[kRoom];    // the folded text; past its end unused
  alignas(16) int16_t letters_[kRoom];  // 0x20 where a folded lane is a letter
  const uint32_t* unshared_ = kFoldedRoomTables.unshared[0];
  const int8_t* bySize_ = kFoldedRoomTables.bySize[0];
  const int* text_ = nullptr;
  int64_t size_ = 0;
};

// ---- natives of the search and comparison half (bi_string_search.cpp)
// The order onCompare answers for two strings: the first difference of code
// points after simple lower-casing, else the order of the lengths.
inline int64_t stringOrder(const StringText& a, const StringText& b) {
  const auto aSize = static_cast<int64_t>(a.size()), bSize = static_cast<int64_t>(b.size());
  // Both rooms can be read whole; the shorter text must end within them.
  if (a.ownsNoBlock() && b.ownsNoBlock() && std::min(aSize, bSize) <= static_cast<int64_t>(StringText::kInline))
    return compareInlineCodePoints(a.data(), aSize, b.data(), bSize);
  return compareCodePoints<true>(a.data(), aSize, b.data(), bSize);
}
void* string_oncompare(vessa_thread** slot);
void* string_hash(vessa_thread** slot);
void* string_private_compare(vessa_thread** slot);
void* string_private_find(vessa_thread** slot);
void* string_private_findlast(vessa_thread** slot);
void* string_private_replace(vessa_thread** slot);

// ---- natives of the editing half (bi_string_edit.cpp)
// The text of 'literal' + other, the literal's count code points at text,
// written from to on where the core's + would make the join natively: its
// length; -1, having written nothing, when the join is the general call's
// to make or its text would pass room elements.
int64_t literalJoinText(const int32_t* text, size_t count, protean other, int32_t* to, size_t room);
void* string_Append(vessa_thread** slot);
void* string_appendchar(vessa_thread** slot);
void* string_remove(vessa_thread** slot);
void* string_removeall(vessa_thread** slot);
void* string_reverse(vessa_thread** slot);
void* string_trim(vessa_thread** slot);
void* string_substring(vessa_thread** slot);
void* string_private_merge(vessa_thread** slot);
void* string_private_repeat(vessa_thread** slot);
void* string_nativerepeat(vessa_thread** slot);
void* string_private_reserve(vessa_thread** slot);

// ---- natives of case mapping and normalisation (bi_string_case.cpp)
void* string_uppercase(vessa_thread** slot);
void* string_lowercase(vessa_thread** slot);
void* string_titlecase(vessa_thread** slot);
void* string_titlecase2(vessa_thread** slot);
void* string_foldcase(vessa_thread** slot);
void* string_normalize(vessa_thread** slot);
void* string_decompose(vessa_thread** slot);
void* string_tolower(vessa_thread** slot);
void* string_toupper(vessa_thread** slot);
void* string_totitle(vessa_thread** slot);

// ---- natives of character properties (bi_string_props.cpp)
void* string_integer(vessa_thread** slot);
void* string_chartype(vessa_thread** slot);
void* string_charname(vessa_thread** slot);
void* string_chardigitvalue(vessa_thread** slot);
void* string_digit(vessa_thread** slot);
void* string_getnumericvalue(vessa_thread** slot);
void* string_getisocomment(vessa_thread** slot);
void* string_getpropertyvalue(vessa_thread** slot);
void* string_hasbinaryproperty(vessa_thread** slot);
// The class tests, in registration order: string_<name> applies ICU's
// u_<name> to the character at the position.
// clang-format off
#define VESSA_STRING_CHAR_TESTS(X)                                                                     \
  X(isalnum) X(isalpha) X(isbase) X(iscntrl) X(isdigit) X(isxdigit) X(islower) X(isprint) X(isspace) \
  X(istitle) X(ispunct) X(isgraph) X(isblank) X(isUAlphabetic) X(isULowercase) X(isupper)            \
  X(isUUppercase) X(isUWhiteSpace) X(isWhitespace)
// clang-format on
#define VESSA_DECLARE_CHAR_TEST(name) void* string_##name(vessa_thread** slot);
VESSA_STRING_CHAR_TESTS(VESSA_DECLARE_CHAR_TEST)
#undef VESSA_DECLARE_CHAR_TEST

// ---- natives of escape sequences (bi_string_escape.cpp)
void* string_unescape(vessa_thread** slot);

// ---- a text as a JSON string (bi_string_escape.cpp)
void* string_appendjson(vessa_thread** slot);
