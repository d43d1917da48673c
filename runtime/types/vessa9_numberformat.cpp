// The checks of printf conversion pieces shared by the integer and decimal
// asString natives, the grouping and filling of their keyword forms, the
// 8-bit form of texts they parse, and their string and bytes results.
#include "runtime/types/vessa9_numberformat.h"

#include <cstring>

#include "runtime/registry/vessa9_native.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/text/vessa9_text_length.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

// Checks and shapes the text pieces of number formatting, keeping no state between calls. The
// checks answer a failure text or null, so a piece has to pass its check before formatPiece
// narrows its code points to chars, which it does without testing them. Grouping and padding work
// on StringText, and the two return functions wrap finished text or data in an object and store
// that as the native's result.
static_assert(kMaxFormatField == 4096, "the failure texts below name the bound");

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// strchr would match the terminator for 0 and narrows its argument to char, so without the range
// test U+0130 would pass as the digit 0 (0x30).
bool isOneOf(int c, const char* set) { return c > 0 && c < 0x80 && std::strchr(set, c) != nullptr; }

const char16_t kWidthDigits[] = u"Width can contain only digits and one point";
const char16_t kPrecisionDigits[] = u"Precision can contain only digits";
const char16_t kWidthBound[] = u"Width can be at most 4096";
const char16_t kPrecisionBound[] = u"Precision can be at most 4096";

}  // namespace

const char16_t* checkFormatFlags(const unistring_t& flags) {
  for (int c : flags.str())
    if (!isOneOf(c, "0-+ #'")) return u"Flags can contain only: \"0-+ #'\"";
  return nullptr;
}

// The loop goes on checking digits after the size has passed the bound, so 99999x fails for its
// digits, not its size. An empty range leaves size 0 and passes.
const char16_t* checkFieldSize(const int* begin, const int* end, FormatField field) {
  bool width = field == FormatField::kWidth;
  int64_t size = 0;
  for (const int* p = begin; p < end; ++p) {
    if (!isDigit(*p)) return width ? kWidthDigits : kPrecisionDigits;
    // Saturates: only whether the size passes the bound matters.
    if (size <= kMaxFormatField) size = size * 10 + (*p - '0');
  }
  if (size <= kMaxFormatField) return nullptr;
  return width ? kWidthBound : kPrecisionBound;
}

const char16_t* checkPrecision(int64_t precision) {
  if (precision < 0) return kPrecisionDigits;
  return precision > kMaxFormatField ? kPrecisionBound : nullptr;
}

const char16_t* checkConversion(const unistring_t& conversion, const char* allowed, bool single,
                                const char16_t* failure) {
  // The empty piece is refused here because the loop below would let it through.
  if (conversion.empty() || (single && conversion.size() != 1)) return failure;
  for (int c : conversion.str())
    if (!isOneOf(c, allowed)) return failure;
  return nullptr;
}

std::string formatPiece(const unistring_t& piece) { return std::string(piece.str().begin(), piece.str().end()); }

void* returnFormatted(vessa_thread** slot, const char* text, size_t length) {
  protean word = ascopyBuiltin(slot, string_tag);
  as_object<vessa_string>(word)->text.appendC(text, static_cast<uint32_t>(length));
  return nativeReturn(slot, word);
}

void* returnBytes(vessa_thread** slot, const void* data, size_t length) {
  return nativeReturn(slot, object_word(newBytesOf(slot, {static_cast<const char*>(data), length})));
}

void appendAscii(StringText& out, std::string_view text) { out.append(text.begin(), text.end()); }

// sep must not be out itself, which is resized and overwritten while sep is read.
void appendGrouped(StringText& out, std::string_view digits, const StringText& sep) {
  size_t lead = !digits.empty() && !isDigit(digits[0]) ? 1 : 0;
  size_t count = digits.size() - lead;
  // Subtracting 1 first avoids a separator before a full leading group: 6 digits need 1 separator,
  // 7 need 2. The test of count keeps 0 - 1 from wrapping around.
  size_t groups = count ? (count - 1) / 3 : 0;
  size_t at = out.size();
  // Written in place at the final size: the sign, the digits before the
  // first separator (1 to 3 of them), then a separator before each three.
  auto* to = out.resizeForOverwrite(at + digits.size() + groups * sep.size()) + at;
  const char* from = digits.data();
  for (size_t i = 0; i < lead; ++i) *to++ = *from++;
  // For -1234567 the sign is already copied, count is 7 and groups is 2, so one digit goes here
  // and the loop below adds the separated 234 and 567.
  for (size_t first = count - groups * 3; first; --first) *to++ = *from++;
  for (size_t g = 0; g < groups; ++g) {
    for (auto c : sep) *to++ = c;
    to[0] = from[0], to[1] = from[1], to[2] = from[2];
    to += 3, from += 3;
  }
}

bool padText(StringText& text, int64_t width, const StringText& fill, bool right) {
  // An empty fill has to leave here, or the padding loop would never end. Zero and negative widths
  // leave too, so missing is always positive.
  if (fill.empty() || width <= static_cast<int64_t>(text.size())) return true;
  auto missing = static_cast<size_t>(width - static_cast<int64_t>(text.size()));
  // Both lengths are tested before anything is built, which is what leaves text unchanged on
  // failure.
  if (!repeatedLength(fill.size(), static_cast<int64_t>(missing), kMaxStringLength) ||
      !stringCanGrow(text.size(), missing))
    return false;
  StringText padding;
  // Reserves room for the whole result, since the left-padding case appends text to the padding.
  // The last copy of fill is cut: width 10, a text of 5 and fill "ab" give the padding "ababa".
  padding.reserve(missing + text.size());
  while (padding.size() < missing) padding.append(fill, 0, missing - padding.size());
  if (right) {
    text.append(padding);
  } else {
    padding.append(text);
    text.swap(padding);
  }
  return true;
}

// Compares identity with the one true object, so any other value reads as false.
bool booleanArg(vessa_thread** slot, uint32_t i) { return nativeArg(slot, i) == object_word(global_true_proto); }

std::string lowBytes(const unistring_t& text) {
  std::string out;
  out.reserve(text.size());
  for (int c : text.str()) out += static_cast<char>(c & 0xFF);
  return out;
}

std::string numberText(const unistring_t& text) {
  std::string out;
  out.reserve(text.size());
  // Each character gives exactly one char, so a position in the result is the same position in
  // text. Negative code points become DEL too.
  for (int c : text.str()) out += c >= 0 && c < 0x80 ? static_cast<char>(c) : '\x7F';
  return out;
}
