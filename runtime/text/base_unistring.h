// Text held as UTF-32, one signed 32-bit element per code point, with decoding
// from UTF-16 and UTF-8 and conversion into any ICU charset.
#ifndef VESSA_RUNTIME_BASE_UNISTRING_H
#define VESSA_RUNTIME_BASE_UNISTRING_H

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/text/vessa9_text_allocator.h"
#include "runtime/text/vessa9_text_store.h"

namespace unistring_detail {

// Converts units[0..count) with conv, appending the bytes to out. Kept out of
// line because it does not depend on the allocator.
void convertUnits(std::string& out, UConverter* conv, const char16_t* units, size_t count);

// Appends code points[0..count) as UTF-8, stopping once unitLimit UTF-16
// units (negative: no limit) are spent; writes exactly what the ICU UTF-8
// converter writes for the text's UTF-16 view, U+FFFD included.
void encodeUtf8(std::string& out, const int* codePoints, size_t count, int64_t unitLimit);

}  // namespace unistring_detail

template <class Alloc>
class base_unistring_t {
 public:
  using string_type = text_store<Alloc>;

  base_unistring_t() = default;

  // count copies of one code point.
  base_unistring_t(size_t count, int codePoint) : str_(count, codePoint) {}

  // A negative len means the text runs up to its first zero unit.
  base_unistring_t(const char16_t* text, int32_t len) {
    if (len < 0) {
      appendU(text);
    } else {
      appendU(text, static_cast<uint32_t>(len));
    }
  }

  string_type& str() { return str_; }
  const string_type& str() const { return str_; }
  // Where the text keeps its code points while they are inline, from its start.
  static size_t inlineRoomAt() { return string_type::inlineRoomAt(); }
  const int* data() const { return str_.data(); }
  size_t size() const { return str_.size(); }
  bool empty() const { return str_.empty(); }
  void clear() { str_.clear(); }

  base_unistring_t& appendCodePoint(int cp) {
    str_.push_back(cp);
    return *this;
  }

  bool operator==(const base_unistring_t& other) const { return str_ == other.str_; }

  base_unistring_t& appendU(const char16_t* text) {
    return appendU(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
  }

  // Unpaired surrogates are kept as they are, so nothing in the input is lost.
  base_unistring_t& appendU(const char16_t* text, uint32_t len) {
    Collector out(str_);
    for (uint32_t i = 0; i < len;) {
      int cp = text[i++];
      if (cp >= 0xD800 && cp <= 0xDBFF && i < len && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        cp = 0x10000 + (cp - 0xD800) * 0x400 + (text[i++] - 0xDC00);
      }
      out.push(cp);
    }
    out.finish();
    return *this;
  }

  // The terminating zero is the end of the input, so a zero byte is never
  // taken as a trail byte.
  base_unistring_t& appendC(const char* text) {
    return appendC(text, static_cast<uint32_t>(std::strlen(text)));
  }

  // No validation beyond what keeps reads inside the input: overlong forms and
  // encoded surrogates decode to whatever their bits say.
  base_unistring_t& appendC(const char* text, uint32_t len) {
    // A leading run of ASCII, the whole of most texts, widens straight into
    // the text, eight bytes at a time while it lasts (no byte gives more
    // than one code point, so len is room enough).
    uint32_t i = 0;
    if (len) {
      const size_t at = str_.size();
      int* ascii = str_.resizeForOverwrite(at + len) + at;
      for (uint64_t word; i + 8 <= len; i += 8) {
        std::memcpy(&word, text + i, 8);
        if (word & 0x8080808080808080u) break;
        for (uint32_t k = 0; k < 8; ++k) ascii[i + k] = static_cast<unsigned char>(text[i + k]);
      }
      for (; i < len && static_cast<unsigned char>(text[i]) < 0x80; ++i) ascii[i] = static_cast<unsigned char>(text[i]);
      str_.resize(at + i);
    }
    Collector out(str_);
    while (i < len) {
      const unsigned lead = static_cast<unsigned char>(text[i++]);
      if (lead < 0x80) {
        out.push(static_cast<int>(lead));
        continue;
      }
      const uint32_t trail = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF5 ? 3 : 0;
      if (trail == 0) {
        out.push(kReplacement);
        continue;
      }
      if (trail > len - i) {
        out.push(kReplacement);
        break;
      }
      int cp = static_cast<int>(lead & (0x3Fu >> trail));
      for (uint32_t k = 0; k < trail; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
      }
      out.push(cp);
    }
    out.finish();
    return *this;
  }

  base_unistring_t& appendI(int32_t value) {
    char buf[12];
    const int n = std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    return appendC(buf, static_cast<uint32_t>(n));
  }

  std::string toString() const {
    std::string out;
    toUTF8(out, -1, nullptr);
    return out;
  }

  // A negative count means every unit of the UTF-16 form. A caller's converter
  // stays the caller's; without one the text is encoded straight from its
  // code points, with no UTF-16 view in between.
  std::string& toUTF8(std::string& out, int32_t count, UConverter* conv) const {
    if (conv != nullptr) {
      chunkedConvertFromUChars(out, conv, count);
      return out;
    }
    unistring_detail::encodeUtf8(out, str_.data(), str_.size(), count);
    return out;
  }

  // conv is required; it is reset first, so state left from earlier use cannot
  // leak into the output, while its callbacks and substitution stay in force.
  // The whole text's UTF-16 view holds scalar values only, which a UTF-8
  // converter writes as their own bytes without calling back: so such a
  // conversion is encoded straight from the code points instead.
  void chunkedConvertFromUChars(std::string& out, UConverter* conv, int32_t count) const {
    if (count < 0 && ucnv_getType(conv) == UCNV_UTF8) {
      unistring_detail::encodeUtf8(out, str_.data(), str_.size(), -1);
      return;
    }
    const auto view = utf16View();
    const size_t units = count < 0 ? view.size() : std::min(static_cast<size_t>(count), view.size());
    unistring_detail::convertUnits(out, conv, view.data(), units);
  }

 private:
  static constexpr int kReplacement = 0xFFFD;
  static constexpr size_t kDecodeChunk = 1024;

  // Gathers decoded code points on the stack so the string grows once per
  // chunk instead of once per character.
  class Collector {
   public:
    explicit Collector(string_type& dest) : dest_(dest) {}
    void push(int cp) {
      buf_[count_++] = cp;
      if (count_ == kDecodeChunk) {
        finish();
      }
    }
    void finish() {
      dest_.append(buf_, count_);
      count_ = 0;
    }

   private:
    string_type& dest_;
    int buf_[kDecodeChunk];
    size_t count_ = 0;
  };

  using view_type = std::basic_string<char16_t, std::char_traits<char16_t>,
                                      typename std::allocator_traits<Alloc>::template rebind_alloc<char16_t>>;

  // Elements that are not Unicode scalar values cannot be encoded, so they
  // become U+FFFD here rather than reaching the converter.
  view_type utf16View() const {
    view_type view(str_.get_allocator());
    view.reserve(str_.size());
    for (int cp : str_) {
      if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
      }
      if (cp < 0x10000) {
        view.push_back(static_cast<char16_t>(cp));
      } else {
        view.push_back(static_cast<char16_t>(0xD7C0 + (cp >> 10)));
        view.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
      }
    }
    return view;
  }

  string_type str_;
};

using unistring_t = base_unistring_t<text_allocator<int>>;

// The text in UTF-8; a null text gives the empty string.
inline std::string utf8Of(const unistring_t& text) { return text.toString(); }
inline std::string utf8Of(const char16_t* text) {
  unistring_t u;
  if (text) u.appendU(text);
  return u.toString();
}

#endif  // VESSA_RUNTIME_BASE_UNISTRING_H
