// Escape processing of quoted string literals.
#include "parser/vessa9_literal_text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

namespace expr {

namespace {

constexpr int32_t kMaxCharacterName = 255;

// Resolves "\:NAME:" starting just after the colon; answers the message of a
// failure or null, and moves `at` past the name and its closing colon.
const char* namedCharacter(const icu::UnicodeString& s, int32_t& at, icu::UnicodeString& out) {
  char name[kMaxCharacterName + 1];
  int32_t length = 0;
  // Character names are ASCII: a NUL would end the name ICU reads, and a
  // code point past ASCII would pass for its low byte.
  bool ascii = true;
  while (at < s.length()) {
    UChar32 c = s.char32At(at);
    at += U16_LENGTH(c);
    if (c == ':') break;
    if (length == kMaxCharacterName) return "Unicode character name was too long";
    ascii = ascii && c > 0 && c < 0x80;
    name[length++] = static_cast<char>(c & 0xFF);
  }
  if (length == 0) return "Unicode character name was empty";
  name[length] = '\0';
  UErrorCode status = U_ZERO_ERROR;
  UChar32 c = ascii ? u_charFromName(U_UNICODE_CHAR_NAME, name, &status) : -1;
  if (!ascii || U_FAILURE(status)) return "Invalid Unicode character name";
  out.append(c);
  return nullptr;
}

}  // namespace

void UnescapeStringLiteral(gcstring* text, const Position& position, gcstring& errorText, Position& errorPosition) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text->data(), int32_t(text->size())));
  icu::UnicodeString out;
  out.getBuffer(s.length());
  out.releaseBuffer(0);

  const char* failure = nullptr;
  int32_t at = 0;
  while (at < s.length() && !failure) {
    UChar32 c = s.char32At(at);
    at += U16_LENGTH(c);
    if (c != '\\') {
      out.append(c);
      continue;
    }
    UChar32 f = at < s.length() ? s.char32At(at) : U_SENTINEL;
    if (f == ':') {
      ++at;
      failure = namedCharacter(s, at, out);
    } else if (f != U_SENTINEL && u_isUWhiteSpace(f)) {
      // A line continuation: the backslash and the white space after it go.
      while (at < s.length() && u_isUWhiteSpace(s.char32At(at))) at += U16_LENGTH(s.char32At(at));
    } else {
      UChar32 value = s.unescapeAt(at);
      if (value == U_SENTINEL) {
        failure = "Invalid escape sequence";
      } else {
        out.append(value);
      }
    }
  }
  if (failure) {
    errorText.append(failure);
    errorPosition = position;
    return;
  }
  std::string utf8;
  out.toUTF8String(utf8);
  text->assign(utf8.data(), utf8.size());
}

}  // namespace expr
