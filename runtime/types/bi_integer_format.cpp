// Integer conversions: the creators integer(), integer(text, base) and
// integer(decimal), hash, asString and its keyword form's native, bytes, the byte-order conversions and
// dereferencepointer.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/types/bi_decimal.h"
#include "runtime/types/bi_integer.h"
#include "runtime/types/vessa9_numberformat.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

static_assert(std::endian::native == std::endian::little, "bytes and the byte-order conversions assume it");

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// GMP reads the text only up to a NUL, which would end it as if nothing
// followed: a NUL is refused as any other character that is no digit.
bool parse(mpz_ptr value, const std::string& text, int32_t base) {
  bool validBase = base == 0 || (base >= 2 && base <= 62);
  return validBase && text.find('\0') == std::string::npos && mpz_set_str(value, text.c_str(), base) == 0;
}

// What is left of a text GMP rejected: its sign and the decimal digits that
// follow it; empty when there is neither.
std::string salvaged(const std::string& text) {
  size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  size_t end = start;
  while (end < text.size() && isDigit(text[end])) ++end;
  if (end == 0) return {};
  return (text[0] == '-' ? "-" : "") + text.substr(start, end - start);
}

// The heap format: GMP pads with zeros where C ignores the 0 flag (with "-"
// it even appends them, printing another number), so the flag is dropped
// where C would drop it. Leading zeros of the width are 0 flags too.
std::string gmpFormat(std::string flags, const std::string& width, const std::string& conversion) {
  size_t dot = width.find('.');
  std::string field = width.substr(0, dot);
  size_t zeros = field.find_first_not_of('0');
  zeros = zeros == std::string::npos ? field.size() : zeros;
  if (zeros) flags += '0', field.erase(0, zeros);
  bool zeroIgnored = flags.find('-') != std::string::npos || dot != std::string::npos;
  if (zeroIgnored) flags.erase(std::remove(flags.begin(), flags.end(), '0'), flags.end());
  std::string precision = dot == std::string::npos ? "" : width.substr(dot);
  return "%" + flags + field + precision + "Z" + conversion;
}

void* formatHeap(vessa_thread** slot, mpz_srcptr value, const std::string& format) {
  char* text = nullptr;
  int n = gmp_asprintf(&text, format.c_str(), value);
  if (n < 0) return returnFormatted(slot, "", 0);
  void* next = returnFormatted(slot, text, static_cast<size_t>(n));
  // The buffer came from GMP's allocation functions.
  void (*release)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(text, static_cast<size_t>(n) + 1);
  return next;
}

void* byteOrder16(vessa_thread** slot) {
  return returnInteger(slot, __builtin_bswap16(static_cast<uint16_t>(GetIntParam(nativeSelf(slot)))));
}

void* byteOrder32(vessa_thread** slot) {
  return returnInteger(slot, __builtin_bswap32(static_cast<uint32_t>(GetIntParam(nativeSelf(slot)))));
}

void* byteOrder64(vessa_thread** slot) {
  uint64_t v = static_cast<uint64_t>(GetIntParam(nativeSelf(slot)));
  return returnInteger(slot, static_cast<int64_t>(__builtin_bswap64(v)));
}

template <class T>
int64_t readAt(int64_t address) {
  T v;
  std::memcpy(&v, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof v);
  return v;
}

}  // namespace

std::string integerText(protean value) {
  if (int64_t v; int64ValueOf(value, &v)) return std::to_string(v);
  IntegerOperand z(heapInteger(value));
  char* text = mpz_get_str(nullptr, 10, z);
  std::string result = text;
  void (*release)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(text, result.size() + 1);
  return result;
}

extern "C" void* type_init_integer(vessa_thread** slot) { return creatorHandOff(slot, vessa_box_int(0)); }

extern "C" void* integer_hash(vessa_thread** slot) { return nativeReturn(slot, nativeSelf(slot)); }

// asString(flags, width, conversion): width is digits, optionally a point
// and digits (the precision).
extern "C" void* integer_asstring(vessa_thread** slot) {
  const unistring_t& flags = stringArg(slot, 0);
  const unistring_t& width = stringArg(slot, 1);
  const unistring_t& conversion = stringArg(slot, 2);
  const int* begin = width.data();
  const int* end = begin + width.size();
  const int* dot = std::find(begin, end, '.');
  const char16_t* failure = checkFormatFlags(flags);
  if (!failure) failure = checkFieldSize(begin, dot, FormatField::kWidth);
  if (!failure && dot != end) failure = checkFieldSize(dot + 1, end, FormatField::kPrecision);
  if (!failure)
    failure = checkConversion(conversion, "diouxX", true, u"Formatting type must be one of: d, i, o, u, x, X");
  if (failure) return prim_dispatch_failure(slot, -1, failure);

  std::string f = formatPiece(flags), w = formatPiece(width), c = formatPiece(conversion);
  protean value = nativeSelf(slot);
  if (!vessa_is_inline_int(value)) {
    IntegerOperand z(heapInteger(value));
    return formatHeap(slot, z, gmpFormat(f, w, c));
  }
  std::string format = "%" + f + w + "ll" + c;
  char buffer[256];
  int n = std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<long long>(vessa_unbox_int(value)));
  return returnFormatted(slot, buffer, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1)));
}

// private_format(hexaDecimal, padding, padChar, padRight, groupChar): the
// keyword form's whole text, with the digits asString(flags, '', 'd' or
// 'x') prints; hexadecimal digits are never grouped.
extern "C" void* integer_private_format(vessa_thread** slot) {
  bool hex = booleanArg(slot, 0);
  int base = hex ? 16 : 10;
  protean value = nativeSelf(slot);
  char buffer[72];
  std::string wide;
  std::string_view digits;
  int64_t v;
  if (int64ValueOf(value, &v) && (vessa_is_inline_int(value) || !hex || v >= 0)) {
    // Hexadecimal shows an inline integer's 64-bit two's complement, as
    // "%llx" does; a negative heap integer's is GMP's, sign and magnitude.
    std::to_chars_result r = hex ? std::to_chars(buffer, std::end(buffer), static_cast<uint64_t>(v), base)
                                 : std::to_chars(buffer, std::end(buffer), v, base);
    digits = {buffer, static_cast<size_t>(r.ptr - buffer)};
  } else {
    IntegerOperand z(heapInteger(value));
    wide.resize(mpz_sizeinbase(z, base) + 2);
    mpz_get_str(wide.data(), base, z);
    wide.resize(std::strlen(wide.data()));
    digits = wide;
  }
  vessa_string* result = newString(slot);
  StringText& text = result->text.str();
  const StringText& group = stringArgText(slot, 4);
  if (!hex && !group.empty()) {
    appendGrouped(text, digits, group);
  } else {
    appendAscii(text, digits);
  }
  if (!padText(text, GetIntParamSaturated(nativeArg(slot, 1)), stringArgText(slot, 2), booleanArg(slot, 3)))
    return stringTooLong(slot);
  return nativeReturn(slot, object_word(result));
}

protean integerOfText(vessa_thread** slot, const unistring_t& digits, int32_t base) {
  std::string text = numberText(digits);
  GmpTemp value;
  if (!parse(value, text, base)) {
    std::string rest = salvaged(text);
    if (rest.empty() || !parse(value, rest, base)) mpz_set_ui(value, 0);
  }
  return normalisedInteger(slot, value);
}

extern "C" void* integer_fromstring(vessa_thread** slot) {
  return nativeReturn(slot, integerOfText(slot, stringArg(slot, 0), static_cast<int32_t>(GetIntParam(nativeArg(slot, 1)))));
}

extern "C" void* integer_fromdecimal(vessa_thread** slot) {
  double d = decimalValue(nativeArg(slot, 0));
  if (std::isnan(d)) return prim_dispatch_failure(slot, -1, u"Can not convert NaN into an integer");
  if (std::isinf(d)) return prim_dispatch_failure(slot, -1, u"Can not convert Inf into an integer");
  GmpTemp value;
  // Half away from zero, exactly: adding 0.5 first would round the sum,
  // taking 0.49999999999999994 to 1 and 2^52 + 1 to 2^52 + 2.
  mpz_set_d(value, std::round(d));
  return _finish_result(slot, value);
}

extern "C" void* integer_bytes(vessa_thread** slot) {
  int64_t v = GetIntParam(nativeSelf(slot));
  return returnBytes(slot, &v, sizeof v);
}

extern "C" void* integer_hosttonet16(vessa_thread** slot) { return byteOrder16(slot); }
extern "C" void* integer_nettohost16(vessa_thread** slot) { return byteOrder16(slot); }
extern "C" void* integer_hosttonet32(vessa_thread** slot) { return byteOrder32(slot); }
extern "C" void* integer_nettohost32(vessa_thread** slot) { return byteOrder32(slot); }
extern "C" void* integer_hosttonet64(vessa_thread** slot) { return byteOrder64(slot); }
extern "C" void* integer_nettohost64(vessa_thread** slot) { return byteOrder64(slot); }

// The size is the width of the read in bytes. The caller vouches that the
// address is readable for that width.
extern "C" void* integer_dereferencepointer(vessa_thread** slot) {
  int64_t address = GetIntParam(nativeSelf(slot));
  int64_t size = GetIntParam(nativeArg(slot, 0));
  if (address == 0) return prim_dispatch_failure(slot, -1, u"Can not dereference zero");
  switch (size) {
    case 1:
      return returnInteger(slot, readAt<int8_t>(address));
    case 2:
      return returnInteger(slot, readAt<int16_t>(address));
    case 4:
      return returnInteger(slot, readAt<int32_t>(address));
    case 8:
      return returnInteger(slot, readAt<int64_t>(address));
  }
  return prim_dispatch_failure(slot, -1, u"Dereference size was invalid. Valid values are 1, 2, 4 and 8.");
}
