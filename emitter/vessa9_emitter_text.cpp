// The emitter's shared text conversions.
#include "emitter/vessa9_emitter_text.h"

#include <unicode/unistr.h>

#include <cctype>

namespace emitter_text {

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: tolower is undefined for negative values, which UTF-8 lead
  // bytes are where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::u16string utf16Of(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(u.getBuffer(), u.getBuffer() + u.length());
}

// A null node fails both casts and gives the empty string, so callers need no test of their own.
std::string typeText(expr::expression_t* node) {
  if (auto* name = dynamic_cast<expr::tagname_t*>(node)) return std::string(textOf(name->name));
  if (auto* op = dynamic_cast<expr::op_t*>(node)) return std::string(textOf(op->op));
  return {};
}

}  // namespace emitter_text
