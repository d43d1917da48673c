// The checks of printf conversion pieces shared by the integer and decimal
// asString natives, the 8-bit form of texts they parse, and their string and
// bytes results.
#include "runtime/types/vessa9_numberformat.h"

#include <cstring>

#include "runtime/registry/vessa9_native.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

static_assert(kMaxFormatField == 4096, "the failure texts below name the bound");

bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool isOneOf(int c, const char* set) { return c > 0 && c < 0x80 && std::strchr(set, c) != nullptr; }

}  // namespace

const char16_t* checkFormatFlags(const unistring_t& flags) {
  for (int c : flags.str())
    if (!isOneOf(c, "0-+ #'")) return u"Flags can contain only: \"0-+ #'\"";
  return nullptr;
}

const char16_t* checkFieldSize(const int* begin, const int* end, FormatField field) {
  bool width = field == FormatField::kWidth;
  int64_t size = 0;
  for (const int* p = begin; p < end; ++p) {
    if (!isDigit(*p))
      return width ? u"Width can contain only digits and one point" : u"Precision can contain only digits";
    // Saturates: only whether the size passes the bound matters.
    if (size <= kMaxFormatField) size = size * 10 + (*p - '0');
  }
  if (size <= kMaxFormatField) return nullptr;
  return width ? u"Width can be at most 4096" : u"Precision can be at most 4096";
}

const char16_t* checkConversion(const unistring_t& conversion, const char* allowed, bool single,
                                const char16_t* failure) {
  if (conversion.empty() || (single && conversion.size() != 1)) return failure;
  for (int c : conversion.str())
    if (!isOneOf(c, allowed)) return failure;
  return nullptr;
}

std::string formatPiece(const unistring_t& piece) { return std::string(piece.str().begin(), piece.str().end()); }

const unistring_t& stringArg(vessa_thread** slot, uint32_t i) {
  return as_object<vessa_string>(nativeArg(slot, i))->text;
}

void* returnFormatted(vessa_thread** slot, const char* text, size_t length) {
  protean word = prim_ascopy_name(slot, string_tag);
  as_object<vessa_string>(word)->text.appendC(text, static_cast<uint32_t>(length));
  return nativeReturn(slot, word);
}

void* returnBytes(vessa_thread** slot, const void* data, size_t length) {
  protean word = prim_ascopy_name(slot, bytes_tag);
  as_object<vessa_bytes>(word)->buffer.assign(static_cast<const char*>(data), length);
  return nativeReturn(slot, word);
}

std::string lowBytes(const unistring_t& text) {
  std::string out;
  out.reserve(text.size());
  for (int c : text.str()) out += static_cast<char>(c & 0xFF);
  return out;
}
