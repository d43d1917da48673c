// Texts between Java strings and the C interface, converted with ICU.
#include "modules/vjapi9/jdbc_text.h"

#include "runtime/modules/CharBuffer.h"

#include <unicode/ustring.h>

// Copies the units out before releasing them, so the result does not depend on the VM's buffer. An
// empty string answers true with out empty, which lets callers tell it from null, which answers
// false.
bool utf16OfString(JNIEnv* env, jstring text, std::u16string* out) {
  out->clear();
  if (!text) return false;
  jsize length = env->GetStringLength(text);
  const jchar* units = env->GetStringChars(text, nullptr);
  if (!units) return false;
  out->assign(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(length));
  env->ReleaseStringChars(text, units);
  return true;
}

bool utf8OfString(JNIEnv* env, jstring text, std::string* out) {
  std::u16string units;
  out->clear();
  if (!utf16OfString(env, text, &units)) return false;
  if (units.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  // This first pass has no buffer and only counts the bytes: one unit U+00E9 gives needed 2. ICU
  // reports that as a buffer overflow in status, and its functions do nothing when entered with a
  // failure, so status is reset before the second pass.
  u_strToUTF8WithSub(nullptr, 0, &needed, units.data(), static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  out->resize(static_cast<size_t>(needed));
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out->data(), needed, &needed, units.data(), static_cast<int32_t>(units.size()), 0xFFFD, nullptr,
                     &status);
  // The buffer is exactly as long as the text, with no room for a terminating zero, so a complete
  // conversion ends in the not-terminated warning.
  return U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
}

jstring stringOfUtf8(JNIEnv* env, const char* bytes, size_t length) {
  std::u16string units;
  // With length 0 the bytes are not read, so a null pointer is allowed there and gives an empty
  // Java string.
  if (length) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8WithSub(nullptr, 0, &needed, bytes, static_cast<int32_t>(length), 0xFFFD, nullptr, &status);
    units.resize(static_cast<size_t>(needed));
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), needed, &needed, bytes, static_cast<int32_t>(length), 0xFFFD, nullptr,
                         &status);
  }
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

bool latin1OfString(JNIEnv* env, jstring text, std::string* out) {
  std::u16string units;
  out->clear();
  if (!utf16OfString(env, text, &units)) return false;
  CharBuffer converted(units.data(), static_cast<int32_t>(units.size()), "ISO-8859-1");
  if (!converted.GetBuffer() && !units.empty()) return false;
  // The C interface reads a name as UTF-8, so each ISO-8859-1 byte past
  // ASCII goes as its two bytes there, not as a lead byte that takes the
  // next ones with it.
  for (int32_t i = 0; i < converted.Length(); ++i) {
    const auto byte = static_cast<unsigned char>(converted.GetBuffer()[i]);
    // For example, the byte 0xE9 becomes 0xC3 0xA9: its top two bits go into the first byte and
    // its low six into the second.
    if (byte < 0x80) {
      *out += static_cast<char>(byte);
    } else {
      *out += static_cast<char>(0xC0 | (byte >> 6));
      *out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return true;
}
