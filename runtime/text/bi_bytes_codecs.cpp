// The byte encoders and decoders (hex, URL, Base64, quoted-printable, SQL
// escapes, MD5, CRC-32) and the natives that wrap them: each leaves the
// receiver as it is and answers a new bytes or, for crc, an integer.
#include "runtime/text/bi_bytes_codecs.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_openssl.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotBase64 = 64;
constexpr uint8_t kNotHex = 127;

// The value of each byte as a Base64 digit, kNotBase64 for the others.
struct Base64Values {
  uint8_t value[256];
  constexpr Base64Values() : value{} {
    for (uint8_t& v : value) v = kNotBase64;
    for (uint8_t i = 0; i < 64; ++i) value[static_cast<uint8_t>(kBase64Digits[i])] = i;
  }
};
constexpr Base64Values kBase64Values;

// The value of each byte as a hexadecimal digit of either case, kNotHex for
// the others.
struct HexValues {
  uint8_t value[256];
  constexpr HexValues() : value{} {
    for (uint8_t& v : value) v = kNotHex;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) value['A' + i] = value['a' + i] = static_cast<uint8_t>(10 + i);
  }
};
constexpr HexValues kHexValues;

void putEscape(std::string& out, char lead, uint8_t c) {
  out += lead;
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 15];
}

bool isByteSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bytes outside both sets are escaped in either mode.
bool keptByUrl(uint8_t c, bool strict) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (strict) return std::char_traits<char>::find("-_.!*()", 7, static_cast<char>(c)) != nullptr;
  return c >= 0x21 && c <= 0x7F &&
         std::char_traits<char>::find("\"`#$%+:<>[\\]^{|}~", 17, static_cast<char>(c)) == nullptr;
}

// Digits as the URL decoder weighs them: letters A-F of either case count
// 10-15, every other byte its value less '0', so that non-digits push the
// escape's value out of the byte range.
int urlDigit(uint8_t c) {
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - '0';
}

}  // namespace

void VPEncodeHex(const uint8_t* data, int64_t length, std::string& out) {
  out.reserve(out.size() + static_cast<size_t>(length) * 2);
  for (int64_t i = 0; i < length; ++i) {
    out += kHexDigits[data[i] >> 4];
    out += kHexDigits[data[i] & 15];
  }
}

void VPDecodeHex(const uint8_t* data, int64_t length, std::string& out) {
  if (length % 2) return;
  out.reserve(out.size() + static_cast<size_t>(length / 2));
  auto digit = [](uint8_t c) { return kHexValues.value[c] == kNotHex ? 0 : kHexValues.value[c]; };
  for (int64_t i = 0; i < length; i += 2) out += static_cast<char>(digit(data[i]) << 4 | digit(data[i + 1]));
}

void VPEncodeURL(const std::string& in, std::string& out, bool strict) {
  out.reserve(out.size() + in.size() + in.size() / 10);
  for (char ch : in) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (keptByUrl(c, strict)) {
      out += ch;
    } else {
      putEscape(out, '%', c);
    }
  }
}

void VPDecodeURL(const std::string& in, std::string& out) {
  const size_t n = in.size();
  // Past the end the decoder reads zero bytes, as from a terminated buffer.
  auto at = [&](size_t i) { return i < n ? static_cast<uint8_t>(in[i]) : uint8_t{0}; };
  for (size_t i = 0; i < n;) {
    const char c = in[i];
    if (c == '+') {
      out += ' ';
      ++i;
      continue;
    }
    if (c == '%') {
      const int value = urlDigit(at(i + 1)) * 16 + urlDigit(at(i + 2));
      if (static_cast<unsigned>(value) <= 255) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += c;
    ++i;
  }
}

void VPEncodeBase64(const std::string& in, std::string& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  const size_t n = in.size();
  out.reserve(out.size() + (n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t group = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Digits[group >> shift & 63];
  }
  if (n - i == 1) {
    out += kBase64Digits[p[i] >> 2];
    out += kBase64Digits[(p[i] & 3) << 4];
    out += "==";
  } else if (n - i == 2) {
    out += kBase64Digits[p[i] >> 2];
    out += kBase64Digits[(p[i] & 3) << 4 | p[i + 1] >> 4];
    out += kBase64Digits[(p[i + 1] & 15) << 2];
    out += '=';
  }
}

void VPDecodeBase64(const std::string& in, std::string& out) {
  std::string digits;
  digits.reserve(in.size());
  for (char ch : in) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c == 0) break;
    if (isByteSpace(c)) continue;
    const uint8_t v = kBase64Values.value[c];
    if (v == kNotBase64) break;
    digits += static_cast<char>(v);
  }
  const size_t n = digits.size();
  out.reserve(out.size() + n / 4 * 3 + 2);
  // A missing digit counts as kNotBase64, which is what gives a lone final
  // digit its low bits.
  auto d = [&](size_t i) { return i < n ? static_cast<uint8_t>(digits[i]) : kNotBase64; };
  for (size_t i = 0; i < n; i += 4) {
    out += static_cast<char>(d(i) << 2 | d(i + 1) >> 4);
    if (i + 2 < n) out += static_cast<char>(d(i + 1) << 4 | d(i + 2) >> 2);
    if (i + 3 < n) out += static_cast<char>(d(i + 2) << 6 | d(i + 3));
  }
}

namespace QuotedPrintable {

// Writes quoted-printable lines of at most 75 columns before a soft break.
class QpEncoder {
 public:
  explicit QpEncoder(bool spaceAfterBreak) : spaceAfterBreak_(spaceAfterBreak) {}

  void Filter(std::string& out, const uint8_t* first, const uint8_t* last) {
    for (const uint8_t* p = first; p < last; ++p) {
      const uint8_t c = *p;
      if (c == '\r' || c == '\n') {
        if (c == '\r' && p + 1 < last && p[1] == '\n') ++p;
        lineBreak(out, "\r\n");
        continue;
      }
      const bool lineStart = c == '.' || c == 'F' || c == 'f';
      if ((lineStart && column_ == 0) || (c < 0x20 && c != '\t') || c == '=' || c == '_' || c >= 0x7F) {
        putEscape(out, '=', c);
        column_ += 3;
      } else {
        out += static_cast<char>(c);
        column_ += 1;
      }
      if (column_ > 74) lineBreak(out, "=\r\n");
    }
  }

 private:
  void lineBreak(std::string& out, const char* text) {
    out += text;
    if (spaceAfterBreak_) out += ' ';
    column_ = 0;
  }

  int32_t column_ = 0;
  bool spaceAfterBreak_;
};

// Decodes "=" escapes; "=" before a line feed is a soft break.
class QpDecoder {
 public:
  void Filter(std::string& out, const uint8_t* first, const uint8_t* last) {
    for (const uint8_t* p = first; p < last; ++p) {
      const uint8_t c = *p;
      if (pending_ == 0) {
        if (c == '=') {
          pending_ = 1;
        } else {
          out += static_cast<char>(c);
        }
        continue;
      }
      if (c == '\n') {
        pending_ = 0;
        continue;
      }
      escape_[pending_++ - 1] = c;
      if (pending_ < 3) continue;
      const uint8_t value = static_cast<uint8_t>(kHexValues.value[escape_[0]] * 16 + kHexValues.value[escape_[1]]);
      if (value != '\r') out += static_cast<char>(value);
      pending_ = 0;
    }
  }

  // An escape cut off by the end of the input writes nothing.
  void Finish() { pending_ = 0; }

 private:
  int pending_ = 0;
  uint8_t escape_[2] = {0, 0};
};

}  // namespace QuotedPrintable

void VPEncodeQP(const std::string& in, std::string& out, bool spaceAfterBreak) {
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  QuotedPrintable::QpEncoder(spaceAfterBreak).Filter(out, p, p + in.size());
}

void VPDecodeQP(const std::string& in, std::string& out, bool) {
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  QuotedPrintable::QpDecoder decoder;
  decoder.Filter(out, p, p + in.size());
  decoder.Finish();
}

bool VPEncodeMD5(const uint8_t* data, int64_t length, uint8_t digest[16]) {
  // The fetched method is immutable and shared by every thread.
  static EVP_MD* const md5 = [] {
    vessa9_openssl_start();
    return EVP_MD_fetch(nullptr, "MD5", nullptr);
  }();
  unsigned int size = 0;
  uint8_t result[EVP_MAX_MD_SIZE];
  if (!md5 || EVP_Digest(data, static_cast<size_t>(length), result, &size, md5, nullptr) != 1 || size != 16) {
    return false;
  }
  std::copy(result, result + 16, digest);
  return true;
}

// ---- natives

namespace {

const std::string& selfBuffer(vessa_thread** slot) { return selfBytes(slot)->buffer; }
const uint8_t* selfData(vessa_thread** slot) { return reinterpret_cast<const uint8_t*>(selfBuffer(slot).data()); }
int64_t selfSize(vessa_thread** slot) { return static_cast<int64_t>(selfBuffer(slot).size()); }

// A new bytes filled from self's content by one of the plain functions.
template <class Fill>
void* encoded(vessa_thread** slot, Fill fill) {
  std::string out;
  fill(selfBuffer(slot), out);
  return returnNewBytes(slot, std::move(out));
}

void* urlEncoded(vessa_thread** slot, bool strict) {
  return encoded(slot, [&](const std::string& in, std::string& out) { VPEncodeURL(in, out, strict); });
}
void* qpEncoded(vessa_thread** slot, bool spaceAfterBreak) {
  return encoded(slot, [&](const std::string& in, std::string& out) { VPEncodeQP(in, out, spaceAfterBreak); });
}
void* qpDecoded(vessa_thread** slot) {
  return encoded(slot, [](const std::string& in, std::string& out) { VPDecodeQP(in, out, false); });
}

// Each byte of the set is preceded by escape; a zero byte becomes escape
// and zero, when zero is given.
template <size_t N>
void escapeBytes(const std::string& in, std::string& out, const char (&set)[N], char escape, char zero) {
  out.reserve(in.size());
  for (char c : in) {
    if (c == '\0' && zero) {
      out += escape;
      out += zero;
    } else {
      if (std::char_traits<char>::find(set, N - 1, c)) out += escape;
      out += c;
    }
  }
}

}  // namespace

void* bytes_encodehex(vessa_thread** slot) {
  return encoded(slot, [&](const std::string&, std::string& out) { VPEncodeHex(selfData(slot), selfSize(slot), out); });
}
void* bytes_decodehex(vessa_thread** slot) {
  return encoded(slot, [&](const std::string&, std::string& out) { VPDecodeHex(selfData(slot), selfSize(slot), out); });
}
void* bytes_encodeurl(vessa_thread** slot) { return urlEncoded(slot, textArgTruth(nativeArg(slot, 0))); }
void* bytes_encodeurl2(vessa_thread** slot) { return urlEncoded(slot, true); }
void* bytes_decodeurl(vessa_thread** slot) { return encoded(slot, VPDecodeURL); }
void* bytes_encodebase64(vessa_thread** slot) { return encoded(slot, VPEncodeBase64); }
void* bytes_decodebase64(vessa_thread** slot) { return encoded(slot, VPDecodeBase64); }
void* bytes_encodeqp(vessa_thread** slot) { return qpEncoded(slot, false); }
void* bytes_encodeqp2(vessa_thread** slot) { return qpEncoded(slot, textArgTruth(nativeArg(slot, 0))); }
void* bytes_decodeqp(vessa_thread** slot) { return qpDecoded(slot); }
void* bytes_decodeqp2(vessa_thread** slot) { return qpDecoded(slot); }

void* bytes_encodesql(vessa_thread** slot) {
  return encoded(slot, [](const std::string& in, std::string& out) { escapeBytes(in, out, "\"'\\", '\\', '0'); });
}
void* bytes_encodesql92(vessa_thread** slot) {
  return encoded(slot, [](const std::string& in, std::string& out) { escapeBytes(in, out, "'", '\'', '\0'); });
}

void* bytes_encodemd5(vessa_thread** slot) {
  uint8_t digest[16];
  if (!VPEncodeMD5(selfData(slot), selfSize(slot), digest)) {
    return prim_dispatch_failure(slot, -1, u"MD5 is not available from OpenSSL");
  }
  return returnNewBytes(slot, std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// zlib's CRC-32 is the definition the checksum follows.
void* bytes_crc(vessa_thread** slot) {
  const uLong crc = crc32_z(0L, selfData(slot), static_cast<z_size_t>(selfSize(slot)));
  return nativeReturn(slot, MakeIntProtean(slot, static_cast<int64_t>(crc)));
}
