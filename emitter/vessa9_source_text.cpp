// Source text reading shared by the compiler driver and compile-time includes.
#include "emitter/vessa9_source_text.h"

#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

#include <iterator>
#include <string_view>

std::string readSourceText(std::istream& in) {
  std::string first;
  std::getline(in, first);
  std::string text;
  if (first.rfind("#!", 0) != 0) text = first + "\n";
  text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return text;
}

bool sourceTextToUTF8(const std::string& bytes, std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* detector = ucsdet_open(&status);
  ucsdet_setText(detector, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  const UCharsetMatch* match = ucsdet_detect(detector, &status);
  const char* charset = match ? ucsdet_getName(match, &status) : nullptr;
  if (U_FAILURE(status) || !charset) {
    ucsdet_close(detector);
    return false;
  }
  std::string_view body(bytes);
  if (std::string_view(charset) == "UTF-8" && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  icu::UnicodeString decoded(body.data(), static_cast<int32_t>(body.size()), charset);
  ucsdet_close(detector);
  utf8.clear();
  decoded.toUTF8String(utf8);
  return true;
}
