// Escapes both ways: unescape, backslash escapes turned into the text they
// stand for (ICU reads the hexadecimal, octal and control escapes; names
// between colons and line continuations are read here), and appendJSON, a
// text appended as a quoted JSON string.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text_growth.h"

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
      // Character names are ASCII. A NUL would end the name ICU reads, and a
      // code point past ASCII would pass for its low byte, so that a name
      // holding either could find the character of another name.
      bool ascii = true;
      for (; j < n && s[j] != ':'; ++j) {
        if (length == kMaxNameLength) return escapeFailure(slot, "Unicode character name was too long", j + 1);
        ascii = ascii && s[j] > 0 && s[j] < 0x80;
        name[length++] = static_cast<char>(s[j] & 0xFF);
      }
      name[length] = 0;
      const size_t end = j < n ? j + 1 : j;
      if (length == 0) return escapeFailure(slot, "Unicode character name was empty", end);
      UErrorCode status = U_ZERO_ERROR;
      const UChar32 named = ascii ? u_charFromName(U_UNICODE_CHAR_NAME, name, &status) : -1;
      if (!ascii || U_FAILURE(status)) return escapeFailure(slot, "Invalid Unicode character name", end);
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

// appendJSON: a text appended as one quoted JSON string, the road of
// json_serialize's strings. Quote, backslash and the controls are escaped
// (the short escapes where JSON has them, \u00xx otherwise), U+2028 and
// U+2029 as \u2028 and \u2029 so the text stays a script literal too, every
// other code point as it is. An element that is no Unicode scalar value (a
// surrogate, a negative value or one past U+10FFFF) has no UTF-8: then
// nothing is appended and the answer is false, for the caller to fail with
// its own words.
namespace {

bool isScalar(int32_t c) { return c >= 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void appendEscape(StringText& out, int32_t c) {
  out.push_back('\\');
  switch (c) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '\n': out.push_back('n'); return;
    case '\r': out.push_back('r'); return;
    case '\t': out.push_back('t'); return;
    case '\b': out.push_back('b'); return;
    case '\f': out.push_back('f'); return;
    default: break;
  }
  static const char kHex[] = "0123456789abcdef";
  out.push_back('u');
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

bool needsEscape(int32_t c) { return c < 32 || c == '"' || c == '\\' || c == 0x2028 || c == 0x2029; }

}  // namespace

void* string_appendjson(vessa_thread** slot) {
  StringText& text = selfText(slot);
  // A copy when the text is appended to itself, which grows as it is read.
  const StringText& argument = stringArgText(slot, 0);
  const StringText other = &argument == &text ? StringText(argument) : StringText();
  const StringText& source = &argument == &text ? other : argument;
  size_t escaped = 0;
  for (const int32_t c : source) {
    if (!isScalar(c)) return returnBoolean(slot, false);
    if (needsEscape(c)) ++escaped;
  }
  // Each escape is at most six elements where the text had one.
  if (!stringCanGrow(text.size(), source.size() + 2 + escaped * 5)) return stringTooLong(slot);
  textMakeRoom(text, source.size() + 2 + escaped * 5);
  text.push_back('"');
  if (escaped == 0) {
    text.append(source);
  } else {
    for (const int32_t c : source) {
      if (needsEscape(c))
        appendEscape(text, c);
      else
        text.push_back(c);
    }
  }
  text.push_back('"');
  return returnBoolean(slot, true);
}
