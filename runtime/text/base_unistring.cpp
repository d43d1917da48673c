// Conversion of UTF-16 units into a charset in bounded steps, and the direct
// UTF-8 encoder, shared by every base_unistring_t instantiation.
#include "runtime/text/base_unistring.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>

namespace unistring_detail {

namespace {

constexpr size_t kStepUnits = 2048;
constexpr size_t kStepBytes = 4096;
constexpr uint32_t kReplacement = 0xFFFD;

// What the UTF-16 view holds for an element: surrogates and values outside
// Unicode (negative ones too, as they are huge unsigned) become U+FFFD.
inline uint32_t scalarOf(int element) {
  const uint32_t c = static_cast<uint32_t>(element);
  return c > 0x10FFFF || c - 0xD800 < 0x800 ? kReplacement : c;
}

inline size_t utf8Width(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

inline char* putUtf8(char* p, uint32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | c >> 6);
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | c >> 12);
    *p++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | c >> 18);
    *p++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    *p++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

using lanes = uint32_t __attribute__((vector_size(16)));

// The UTF-8 length of the whole text. Surrogates and values past Unicode
// become U+FFFD, three bytes wide like the rest of the BMP's upper part, so
// each width is 1 plus three tests and the sum runs on four lanes at once.
size_t utf8Size(const int* codePoints, size_t count) {
  size_t bytes = count;
  size_t i = 0;
  while (count - i >= 4) {
    // Each lane adds at most 3 per step; a block keeps the lanes far from
    // overflowing.
    const size_t blockEnd = i + std::min<size_t>((count - i) & ~size_t{3}, size_t{1} << 20);
    lanes extra = {0, 0, 0, 0};
    for (; i < blockEnd; i += 4) {
      lanes c;
      std::memcpy(&c, codePoints + i, sizeof c);
      // A true comparison is all ones, so subtracting it adds 1.
      extra -= (lanes)(c >= 0x80) + (lanes)(c >= 0x800) + (lanes)(c - 0x10000 <= 0xFFFFF);
    }
    bytes += size_t{extra[0]} + extra[1] + extra[2] + extra[3];
  }
  for (; i < count; ++i) {
    const uint32_t c = static_cast<uint32_t>(codePoints[i]);
    bytes += (c >= 0x80) + (c >= 0x800) + (c - 0x10000 <= 0xFFFFF);
  }
  return bytes;
}

}  // namespace

// Sizes the output exactly first, so the text is written in one growth of
// out. A limit that cuts a pair in two leaves its lead surrogate alone, which
// the converter would write as U+FFFD; so does this.
void encodeUtf8(std::string& out, const int* codePoints, size_t count, int64_t unitLimit) {
  size_t end = count;
  size_t bytes = 0;
  bool cutPair = false;
  if (unitLimit < 0) {
    bytes = utf8Size(codePoints, count);
  } else {
    uint64_t budget = static_cast<uint64_t>(unitLimit);
    for (end = 0; end < count && budget > 0; ++end) {
      const uint32_t c = scalarOf(codePoints[end]);
      if (c >= 0x10000 && budget == 1) {
        cutPair = true;
        break;
      }
      budget -= c >= 0x10000 ? 2 : 1;
      bytes += utf8Width(c);
    }
    if (cutPair) bytes += utf8Width(kReplacement);
  }
  const size_t at = out.size();
  out.resize(at + bytes);
  char* p = out.data() + at;
  size_t i = 0;
  while (i < end) {
    // Runs of ASCII go four at a time.
    if (i + 4 <= end &&
        static_cast<uint32_t>(codePoints[i] | codePoints[i + 1] | codePoints[i + 2] | codePoints[i + 3]) < 0x80) {
      for (int k = 0; k < 4; ++k) *p++ = static_cast<char>(codePoints[i + k]);
      i += 4;
      continue;
    }
    const uint32_t c = static_cast<uint32_t>(codePoints[i++]);
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else {
      p = putUtf8(p, scalarOf(static_cast<int>(c)));
    }
  }
  if (cutPair) putUtf8(p, kReplacement);
}

// The converter keeps its state across steps and is flushed only on the last
// one, so the bytes are those of a single whole-text conversion: a byte-order
// mark appears once and no surrogate pair is cut in two.
void convertUnits(std::string& out, UConverter* conv, const char16_t* units, size_t count) {
  ucnv_reset(conv);
  const char16_t* src = units;
  const char16_t* const end = units + count;
  char buf[kStepBytes];
  while (src < end) {
    const char16_t* stepEnd = src + std::min(kStepUnits, static_cast<size_t>(end - src));
    if (stepEnd < end && U16_IS_LEAD(stepEnd[-1]) && U16_IS_TRAIL(*stepEnd)) {
      --stepEnd;
    }
    const bool last = stepEnd == end;
    UErrorCode status;
    do {
      status = U_ZERO_ERROR;
      char* target = buf;
      ucnv_fromUnicode(conv, &target, buf + kStepBytes, &src, stepEnd, nullptr, last, &status);
      out.append(buf, static_cast<size_t>(target - buf));
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    if (U_FAILURE(status)) {
      return;
    }
  }
}

}  // namespace unistring_detail
