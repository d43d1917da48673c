// What the natives over the operating system share.
#include "runtime/io/vessa9_osnative.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

// Moves text and file names between script strings and the bytes that system calls use, and turns
// call results into native returns or raised failures. Names from the system enter through
// appendPathName, which holds undecodable bytes as escape code points, and path arguments leave
// through pathNameBytes, which restores them. utf8Arg and newUtf8String handle plain text and
// bypass that escape. The helpers that make objects work on the calling thread's pool, so what
// they hold across an allocation must be pinned.
std::string utf8Arg(vessa_thread** slot, uint32_t i) {
  std::string out;
  as_object<vessa_string>(nativeArg(slot, i))->text.toUTF8(out, -1, nullptr);
  return out;
}

namespace {

// A byte of a name that no well-formed UTF-8 sequence accounts for is held
// as U+DC00 plus its value: a lone trail surrogate, which well-formed UTF-8
// never decodes to, so that the bytes are told apart from any text.
constexpr int kByteEscape = 0xDC00;

// Bytes below 0x80 always decode as themselves, so U+DC00 to U+DC7F are never escapes.
bool isByteEscape(int c) { return c >= kByteEscape + 0x80 && c <= kByteEscape + 0xFF; }

// The length of the well-formed sequence at s, of the n bytes left, with its
// code point in cp; 0 when it is not one (overlong forms, surrogates and
// values past U+10FFFF are not).
size_t wellFormedAt(const unsigned char* s, size_t n, int& cp) {
  const unsigned lead = s[0];
  if (lead < 0x80) {
    cp = static_cast<int>(lead);
    return 1;
  }
  size_t length;
  // Bounds for the second byte only; some leads narrow them below.
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 with a second byte under A0 would be overlong, and ED with one over 9F would encode a
    // surrogate. Refusing the latter keeps a name's own ED B2 80 from decoding to U+DC80, which
    // would pass for an escaped 0x80.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so s[1] is read only when it exists.
  if (length > n || s[1] < low || s[1] > high) return 0;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3 A9 gives
  // 3, then 3 << 6 | 0x29 = U+00E9.
  cp = static_cast<int>(lead & (0x7Fu >> length));
  for (size_t k = 1; k < length; ++k) {
    if (k > 1 && (s[k] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (s[k] & 0x3F);
  }
  return length;
}

}  // namespace

void appendPathName(unistring_t& to, const char* bytes, size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < length;) {
    int cp;
    const size_t n = wellFormedAt(s + i, length - i, cp);
    if (n == 0) {
      // Only one byte is consumed, so decoding resumes right after it: a cut-off E2 82 at the end
      // becomes U+DCE2, U+DC82.
      to.appendCodePoint(kByteEscape + s[i++]);
    } else {
      to.appendCodePoint(cp);
      i += n;
    }
  }
}

void pathNameBytes(const unistring_t& text, std::string& out) {
  const int* c = text.data();
  const size_t n = text.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!isByteEscape(c[i])) continue;
    // Flushes the ordinary text since the last escape first, so that the raw byte lands in its
    // place.
    unistring_detail::encodeUtf8(out, c + run, i - run, -1);
    out.push_back(static_cast<char>(c[i] - kByteEscape));
    run = i + 1;
  }
  unistring_detail::encodeUtf8(out, c + run, n - run, -1);
}

std::string pathText(vessa_thread** slot, uint32_t i) {
  std::string out;
  pathNameBytes(as_object<vessa_string>(nativeArg(slot, i))->text, out);
  return out;
}

// The path is filled in even when the answer is false.
bool pathArg(vessa_thread** slot, uint32_t i, std::string& path) {
  path = pathText(slot, i);
  return path.find('\0') == std::string::npos;
}

void mergeSlashes(std::string& path) {
  path.erase(std::unique(path.begin(), path.end(), [](char a, char b) { return a == '/' && b == '/'; }), path.end());
}

void normalisePath(std::string& path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  mergeSlashes(path);
}

void collectDeadDescriptors(vessa_thread** slot) { (*slot)->pool.collect(); }

void countDescriptor(vessa_thread** slot) { (*slot)->pool.count_descriptor(); }

protean newUtf8String(vessa_thread** slot, const char* text, size_t length) {
  vessa_string* s = newString(slot);
  s->text.appendC(text, static_cast<uint32_t>(length));
  return object_word(s);
}

protean newPathString(vessa_thread** slot, const char* text, size_t length) {
  vessa_string* s = newString(slot);
  appendPathName(s->text, text, length);
  return object_word(s);
}

void* returnPath(vessa_thread** slot, const char* text, size_t length) {
  return nativeReturn(slot, newPathString(slot, text, length));
}

void appendNamedPair(vessa_thread** slot, staticarray* to, const std::string& name, protean value) {
  gc_pool& pool = (*slot)->pool;
  // Making the key and the pair may each collect, so an object value is pinned across both; an
  // inline value needs no pin.
  if (vessa_is_object(value)) pool.push_pinned(vessa_unbox_object(value));
  protean key = newUtf8String(slot, name);
  pool.push_pinned(vessa_unbox_object(key));
  protean made = ascopyBuiltin(slot, pair_tag);
  pool.pop_pinned();
  if (vessa_is_object(value)) pool.pop_pinned();
  // Nothing is allocated between making the pair and storing it, so the pair itself goes unpinned.
  as_object<pair>(made)->first = key;
  as_object<pair>(made)->second = value;
  *to->end++ = made;
}

void* returnUtf8(vessa_thread** slot, const char* text, size_t length) {
  return nativeReturn(slot, newUtf8String(slot, text, length));
}

void* raiseSystemText(vessa_thread** slot, int error) {
  unistring_t message;
  message.appendC(std::strerror(error));
  return raiseFailure(slot, error, std::move(message));
}

void* returnZeroOrOSError(vessa_thread** slot, int callResult) {
  // Reads errno here, so callers pass the call's result straight on, with nothing between that
  // could overwrite it.
  if (callResult == -1) return raiseOSError(slot, errno);
  return nativeReturn(slot, vessa_box_int(0));
}
