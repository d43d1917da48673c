// unescape: backslash escapes turned into the text they stand for. ICU reads
// the hexadecimal, octal and control escapes; names between colons and line
// continuations are read here.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/bi_string.h"

namespace {

// A name is read into 255 bytes and a terminating zero.
constexpr size_t kMaxNameLength = 255;

bool isUWhite(int c) { return c >= 0 && c <= 0x10FFFF && u_isUWhiteSpace(c); }

// ICU reads escapes as UTF-16 units. Elements that are not one unit reach it
// as U+FFFF, which no escape accepts, so that a cut code point can never pass
// for a digit.
UChar unitAt(int32_t offset, void* context) {
  const int c = static_cast<const StringText*>(context)->data()[offset];
  return c >= 0 && c <= 0xFFFF ? static_cast<UChar>(c) : u'\uFFFF';
}

// The failure of an escape: text, then the index of the first code point
// not yet read.
void* escapeFailure(vessa_thread** slot, const char* text, size_t column) {
  char message[96];
  std::snprintf(message, sizeof message, "%s column: %d", text, static_cast<int>(column));
  unistring_t u;
  u.appendC(message);
  return raiseFailure(slot, -1, std::move(u));
}

}  // namespace

void* string_unescape(vessa_thread** slot) {
  const StringText& s = selfText(slot);
  const size_t n = s.size();
  // Built aside, so that a failure leaves nothing behind and no pool
  // allocation happens before the walk is done.
  StringText out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const int c = s[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == n) return escapeFailure(slot, "Invalid escape sequence", n + 1);
    const int d = s[i + 1];
    if (d == ':') {
      char name[kMaxNameLength + 1];
      size_t length = 0;
      size_t j = i + 2;
      for (; j < n && s[j] != ':'; ++j) {
        if (length == kMaxNameLength) return escapeFailure(slot, "Unicode character name was too long", j + 1);
        name[length++] = static_cast<char>(s[j] & 0xFF);
      }
      name[length] = 0;
      const size_t end = j < n ? j + 1 : j;
      if (length == 0) return escapeFailure(slot, "Unicode character name was empty", end);
      UErrorCode status = U_ZERO_ERROR;
      const UChar32 named = u_charFromName(U_UNICODE_CHAR_NAME, name, &status);
      if (U_FAILURE(status)) return escapeFailure(slot, "Invalid Unicode character name", end);
      out.push_back(named);
      i = end;
    } else if (isUWhite(d)) {
      i += 2;
      while (i < n && isUWhite(s[i])) ++i;
    } else if (d < 0 || d > 0xFFFF) {
      // A character beyond one UTF-16 unit stands for itself, as any
      // character without an escape meaning does.
      out.push_back(d);
      i += 2;
    } else {
      int32_t offset = static_cast<int32_t>(i + 1);
      const UChar32 value = u_unescapeAt(unitAt, &offset, static_cast<int32_t>(n), const_cast<StringText*>(&s));
      if (value < 0) return escapeFailure(slot, "Invalid escape sequence", i + 2);
      out.push_back(value);
      i = static_cast<size_t>(offset);
    }
  }
  vessa_string* result = newString(slot);
  result->text.str() = std::move(out);
  return nativeReturn(slot, object_word(result));
}
