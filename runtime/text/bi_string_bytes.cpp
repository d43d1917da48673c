// The string creators that take bytes, by byte-order mark or by a named
// charset, and the creator that takes any value's string form.
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/types/vessa9_numberformat.h"
#include "runtime/value/vessa9_asstring.h"

namespace {

// Results of up to this many UTF-16 units, with room for a terminator, are
// converted on the stack.
constexpr int32_t kStackUnits = 2048;

struct ByteOrderMark {
  std::string_view bytes;
  const char* charset;
  UConverterType type;
};

// In the order string(bytes) tests them: the UTF-32LE mark begins with the
// UTF-16LE one, so it comes first.
constexpr ByteOrderMark kMarks[] = {
    {{"\xEF\xBB\xBF", 3}, "UTF-8", UCNV_UTF8},
    {{"\xFF\xFE\x00\x00", 4}, "UTF-32LE", UCNV_UTF32_LittleEndian},
    {{"\xFF\xFE", 2}, "UTF-16LE", UCNV_UTF16_LittleEndian},
    {{"\xFE\xFF", 2}, "UTF-16BE", UCNV_UTF16_BigEndian},
    {{"\x00\x00\xFE\xFF", 4}, "UTF-32BE", UCNV_UTF32_BigEndian},
};

bool startsWith(const std::string& content, std::string_view mark) {
  return content.size() >= mark.size() && std::string_view(content).substr(0, mark.size()) == mark;
}

UConverter* openConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(name, &status);
  return U_FAILURE(status) ? nullptr : conv;
}

void* converterNotFound(vessa_thread** slot) {
  return prim_dispatch_failure(slot, -1, u"Couldn't find the specified converter");
}

// A new string holding text as the caller's result.
void* returnText(vessa_thread** slot, unistring_t&& text) {
  vessa_string* s = newString(slot);
  s->text = std::move(text);
  return nativeReturn(slot, object_word(s));
}

void* tooLongText(vessa_thread** slot) {
  return prim_dispatch_failure(slot, -1, u"The text was longer than the longest string");
}

}  // namespace

// ASCII text is its own UTF-8 decoding. Otherwise two passes: the first
// measures, the second fills one buffer of the final size.
namespace {

// What the UTF-8 decoding of bytes that are all ASCII answers, their own
// code points appended; nothing, and nothing appended, for any other bytes.
std::optional<bool> decodedAscii(const char* source, size_t length, unistring_t& out) {
  if (!std::all_of(source, source + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  if (length > kMaxStringLength) return false;
  out.appendC(source, static_cast<uint32_t>(length));
  return true;
}

}  // namespace

bool decodeText(UConverter* conv, const std::string& content, size_t skip, unistring_t& out) {
  const char* source = content.data() + skip;
  const auto sourceLength = static_cast<int32_t>(content.size() - skip);
  if (ucnv_getType(conv) == UCNV_UTF8)
    if (std::optional<bool> done = decodedAscii(source, static_cast<size_t>(sourceLength), out)) return *done;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t units = ucnv_toUChars(conv, nullptr, 0, source, sourceLength, &status);
  if (static_cast<size_t>(units) > kMaxStringLength) return false;
  char16_t stackBuffer[kStackUnits];
  std::unique_ptr<char16_t[]> heapBuffer;
  char16_t* buffer = stackBuffer;
  if (units > kStackUnits - 2) {
    heapBuffer.reset(new char16_t[static_cast<size_t>(units) + 1]);
    buffer = heapBuffer.get();
  }
  status = U_ZERO_ERROR;
  ucnv_resetToUnicode(conv);
  ucnv_toUChars(conv, buffer, units, source, sourceLength, &status);
  out.appendU(buffer, static_cast<uint32_t>(units));
  return true;
}

bool decodeUTF8Text(vessa_thread* thread, const std::string& content, unistring_t& out) {
  // ASCII bytes hold no mark and need no converter.
  if (std::optional<bool> done = decodedAscii(content.data(), content.size(), out)) return *done;
  UConverter* conv = threadUtf8Converter(thread);
  return conv && decodeText(conv, content, startsWith(content, kMarks[0].bytes) ? kMarks[0].bytes.size() : 0, out);
}

void* string_oncreate_bytes(vessa_thread** slot) {
  const std::string& content = as_object<vessa_bytes>(nativeArg(slot, 0))->buffer;
  const char* charset = nullptr;  // ICU's default converter
  size_t skip = 0;
  for (const ByteOrderMark& mark : kMarks) {
    if (startsWith(content, mark.bytes)) {
      charset = mark.charset;
      skip = mark.bytes.size();
      break;
    }
  }
  UConverter* conv = openConverter(charset);
  if (!conv) return converterNotFound(slot);
  unistring_t text;
  const bool decoded = decodeText(conv, content, skip, text);
  ucnv_close(conv);
  return decoded ? returnText(slot, std::move(text)) : tooLongText(slot);
}

// A mark is skipped only when it is the converter's own; the generic UTF-16
// and UTF-32 converters read and drop theirs themselves.
void* string_oncreate_bytes_encoding(vessa_thread** slot) {
  const std::string& content = as_object<vessa_bytes>(nativeArg(slot, 0))->buffer;
  const std::string charset = lowBytes(stringArg(slot, 1));
  const bool cached = charset == "UTF-8";
  UConverter* conv = cached ? threadUtf8Converter(*slot) : openNamedConverter(charset);
  if (!conv) return converterNotFound(slot);
  const UConverterType type = ucnv_getType(conv);
  size_t skip = 0;
  for (const ByteOrderMark& mark : kMarks) {
    if (mark.type == type && startsWith(content, mark.bytes)) skip = mark.bytes.size();
  }
  unistring_t text;
  const bool decoded = decodeText(conv, content, skip, text);
  if (!cached) ucnv_close(conv);
  return decoded ? returnText(slot, std::move(text)) : tooLongText(slot);
}

void* string_oncreate_any(vessa_thread** slot) {
  vessa_string* s = newString(slot);
  prim_asstringtype(slot, &s->text, nativeArg(slot, 0));
  return nativeReturn(slot, object_word(s));
}
