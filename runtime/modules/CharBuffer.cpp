// CharBuffer: construction and ownership, growth, reading, searching,
// editing, and the in-place encoders.
#include "runtime/modules/CharBuffer.h"

#include <unicode/ucnv.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Shared by all buffers that have no array, so that operator[] has a character to refer to after
// ReleaseBuffer.
char emptyChar = 0;

// Null counts as empty whatever length says; a negative length means measure up to the NUL.
int32_t textLength(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? static_cast<int32_t>(std::strlen(text)) : length;
}

int32_t measureUnits(const char16_t* text, int32_t length) {
  if (!text) return 0;
  if (length >= 0) return length;
  int32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// strchr also finds the NUL that ends its list, so byte 0 is ruled out first; without that test it
// would pass unescaped.
bool urlSafe(unsigned char c) { return std::isalnum(c) || (c != 0 && std::strchr("-_.!*()", c)); }

// Lets '/', '?', '&' and '=' through, so a path with a query keeps its structure: "/a b?x=1"
// becomes "/a%20b?x=1".
bool looseUrlSafe(unsigned char c) { return std::isalnum(c) || c == 0x7F || (c != 0 && std::strchr("!&'()*,-./;=?@_", c)); }

// Does not check its input: 'G' gives 23. DecodeURL judges the value of the whole pair instead.
int hexValue(char c) {
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - '0';
}

}  // namespace

// ---- construction and ownership

CharBuffer::CharBuffer() { allocate(25); }

CharBuffer::CharBuffer(int32_t capacity) { allocate(capacity < 0 ? 0 : capacity); }

// Empty or null text gets kIncrement characters of room. Other text gets exactly its own length,
// so the first Append after it has to grow the array.
CharBuffer::CharBuffer(const char* text, int32_t length) {
  int32_t n = textLength(text, length);
  if (n == 0) {
    allocate(kIncrement);
    return;
  }
  allocate(n);
  std::memcpy(text_, text, static_cast<size_t>(n));
  length_ = n;
  text_[n] = 0;
}

CharBuffer::CharBuffer(const CharBuffer& other) : CharBuffer(other.text_, other.length_) {}

CharBuffer::CharBuffer(const char16_t* text, int32_t length, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) {
    // ICU calls return at once when status already holds a failure, so it is cleared before the
    // second attempt.
    status = U_ZERO_ERROR;
    conv = ucnv_open("UTF-8", &status);
  }
  if (U_FAILURE(status)) {
    allocate(0);
    return;
  }
  fromUnits(text, length, conv);
  ucnv_close(conv);
}

CharBuffer::CharBuffer(const char16_t* text, int32_t length, UConverter* converter) {
  fromUnits(text, length, converter);
}

// Converts in two passes: the first only measures, the second writes into an array of the measured
// size. 'é' in UTF-8 measures 2, so 3 bytes are allocated. The converter is left open for whoever
// opened it.
void CharBuffer::fromUnits(const char16_t* text, int32_t length, UConverter* converter) {
  int32_t units = measureUnits(text, length);
  if (!converter) {
    allocate(0);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  const auto* source = reinterpret_cast<const UChar*>(text ? text : u"");
  int32_t size = ucnv_fromUChars(converter, nullptr, 0, source, units, &status);
  allocate(size);
  // The measuring pass leaves a buffer overflow in status, which would stop the second call.
  status = U_ZERO_ERROR;
  ucnv_fromUChars(converter, text_, size + 1, source, units, &status);
  length_ = size;
  text_[size] = 0;
}

CharBuffer::~CharBuffer() { delete[] text_; }

// Does not free an earlier array, so it may be called only while text_ is null. The capacity
// leaves out the byte for the NUL.
void CharBuffer::allocate(int32_t capacity) {
  text_ = new char[static_cast<size_t>(capacity) + 1];
  text_[0] = 0;
  capacity_ = capacity;
  length_ = 0;
}

// The buffer stays usable: the next Append finds no array and makeRoom allocates one.
char* CharBuffer::ReleaseBuffer() {
  char* array = text_;
  text_ = nullptr;
  capacity_ = length_ = 0;
  return array;
}

// The NUL goes to index length, so the array needs length + 1 bytes. Capacity is set to the length
// even when the array is larger, so the next Append reallocates.
char* CharBuffer::ClaimBuffer(char* array, int32_t length) {
  if (!array) return nullptr;
  delete[] text_;
  text_ = array;
  capacity_ = length_ = textLength(array, length);
  text_[length_] = 0;
  return text_;
}

void CharBuffer::StealBuffer(CharBuffer& other) {
  if (&other == this) return;
  delete[] text_;
  text_ = other.text_;
  length_ = other.length_;
  capacity_ = other.capacity_;
  increment_ = other.increment_;
  // Keeps other's destructor from deleting the array that now belongs here.
  other.text_ = nullptr;
  other.capacity_ = other.length_ = 0;
}

CharBuffer& CharBuffer::operator=(const CharBuffer& other) {
  if (&other == this) return *this;
  if (other.length_ == 0) {
    Reset();
    return *this;
  }
  replaceWith(other.text_, other.length_);
  increment_ = other.increment_;
  return *this;
}

CharBuffer& CharBuffer::operator=(const char* text) {
  // replaceWith starts by writing a NUL at index 0, which would wipe the text if it were assigned
  // to itself. A pointer further into the text works: it is measured before that, fits without
  // growing, and is moved with memmove.
  if (text && text == text_) return *this;
  replaceWith(text ? text : "", textLength(text, -1));
  return *this;
}

CharBuffer& CharBuffer::operator=(int value) { return setFormatted("%d", value), *this; }
CharBuffer& CharBuffer::operator=(short value) { return setFormatted("%d", static_cast<int>(value)), *this; }
CharBuffer& CharBuffer::operator=(unsigned value) { return setFormatted("%u", value), *this; }
CharBuffer& CharBuffer::operator=(unsigned short value) {
  return setFormatted("%u", static_cast<unsigned>(value)), *this;
}
CharBuffer& CharBuffer::operator=(long long value) { return setFormatted("%lld", value), *this; }
CharBuffer& CharBuffer::operator=(unsigned long long value) { return setFormatted("%llu", value), *this; }
CharBuffer& CharBuffer::operator=(double value) { return setFormatted("%f", value), *this; }

void CharBuffer::setFormatted(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have, so it is cut to the 511 characters
  // actually written. A negative result means an error and gives empty text.
  replaceWith(buffer, n < 0 ? 0 : (n >= static_cast<int>(sizeof buffer) ? sizeof buffer - 1 : n));
}

void CharBuffer::replaceWith(const char* text, int32_t length) {
  if (!text_) allocate(length);
  length_ = 0;
  // Needed because Append returns early for a length of 0 and would leave the old text in place.
  text_[0] = 0;
  Append(text, length);
}

// ---- growth

void CharBuffer::IncreaseBufferSize(int32_t extra) {
  int32_t capacity = capacity_ + extra;
  char* array = new char[static_cast<size_t>(capacity) + 1];
  array[capacity] = 0;
  if (text_)
    std::memcpy(array, text_, static_cast<size_t>(length_) + 1);
  else
    array[0] = 0;
  // The old array goes last: if new throws above, the buffer still has its text and capacity.
  delete[] text_;
  text_ = array;
  capacity_ = capacity;
}

// Adds the present capacity plus needed rounded up to whole increments, so repeated appends cost
// few copies. With capacity 100, needed 10 and increment_ 255 it adds 100 + 255, giving 455. With
// capacity 0 it adds only what is needed.
void CharBuffer::GrowBufferSize(int32_t needed) {
  if (capacity_ == 0 || increment_ < 1) {
    IncreaseBufferSize(needed);
    return;
  }
  IncreaseBufferSize(capacity_ + increment_ * ((needed + increment_ - 1) / increment_));
}

void CharBuffer::makeRoom(int32_t count) {
  // After ReleaseBuffer or StealBuffer there may be no array, and the callers write through text_
  // next.
  if (!text_) allocate(0);
  if (length_ + count > capacity_) GrowBufferSize(length_ + count - capacity_);
}

// ---- reading

char& CharBuffer::operator[](int32_t position) { return text_ ? text_[position] : emptyChar; }

// Positions are clamped: on "abc", -5 reads 'a' and 9 reads 'c'. An empty buffer gives 0.
char CharBuffer::GetChar(int32_t position) const {
  if (!text_ || length_ == 0) return 0;
  if (position < 0) return text_[0];
  if (position >= length_) return text_[length_ - 1];
  return text_[position];
}

// Writes a length byte and then the text, without a NUL, so out needs up to 256 bytes. 300
// characters are cut to 255, the most that byte can hold.
int32_t CharBuffer::GetPStr(unsigned char* out) const {
  int32_t n = length_ > 255 ? 255 : length_;
  out[0] = static_cast<unsigned char>(n);
  if (n) std::memcpy(out + 1, text_, static_cast<size_t>(n));
  return n;
}

// Reads the leading number and ignores what follows: "12abc" gives 12, "abc" gives 0.
long CharBuffer::GetInt32() const { return text_ ? std::strtol(text_, nullptr, 10) : 0; }
long long CharBuffer::GetInt64() const { return text_ ? std::strtoll(text_, nullptr, 10) : 0; }
double CharBuffer::GetDouble() const { return text_ ? std::strtod(text_, nullptr) : 0.0; }

// Only the space character counts, so a tab makes the text non-blank; empty text is blank.
bool CharBuffer::Blank() const {
  if (!text_) return length_ == 0;
  for (int32_t i = 0; i < length_; ++i)
    if (text_[i] != ' ') return false;
  return true;
}

bool CharBuffer::EndsWith(const char* text) const {
  if (!text || !text_) return false;
  int32_t n = textLength(text, -1);
  return n <= length_ && strncasecmp(text_ + length_ - n, text, static_cast<size_t>(n)) == 0;
}

// ---- searching

int32_t CharBuffer::Search(char c, int32_t from, int32_t count) const {
  if (from < 0) from = 0;
  if (!text_ || length_ == 0 || from >= length_) return -1;
  // count limits how many positions are tested, and 0 or less means to the end: from 2 with count
  // 3 tests indexes 2 to 4.
  int32_t end = count > 0 && from + count < length_ ? from + count : length_;
  int wanted = std::tolower(static_cast<unsigned char>(c));
  for (int32_t i = from; i < end; ++i)
    if (std::tolower(static_cast<unsigned char>(text_[i])) == wanted) return i;
  return -1;
}

int32_t CharBuffer::Search(const char* text, int32_t from, int32_t count) const {
  if (from < 0) from = 0;
  if (!text || !text_ || length_ == 0 || from >= length_) return -1;
  int32_t n = textLength(text, -1);
  int32_t lastStart = length_ - n;
  // count limits where a match may start, not where it ends. Searching "abcdef" for "cd" from 0
  // with count 3 allows starts 0 to 2 and finds it at 2, though the match runs to index 3.
  if (count > 0 && from + count - 1 < lastStart) lastStart = from + count - 1;
  for (int32_t i = from; i <= lastStart; ++i)
    if (strncasecmp(text_ + i, text, static_cast<size_t>(n)) == 0) return i;
  return -1;
}

int32_t CharBuffer::RevSearch(char c, int32_t from) const {
  if (!text_) return -1;
  // Starts at the NUL, which is part of the array, so a search for character 0 finds the
  // terminator. Other negative starts find nothing.
  if (from == -1 || from > length_) from = length_;
  if (from < 0) return -1;
  int wanted = std::tolower(static_cast<unsigned char>(c));
  for (int32_t i = from; i >= 0; --i)
    if (std::tolower(static_cast<unsigned char>(text_[i])) == wanted) return i;
  return -1;
}

// ---- editing

CharBuffer& CharBuffer::Append(const char* text) { return Append(text, textLength(text, -1)); }

CharBuffer& CharBuffer::Append(const char* bytes, int32_t count) {
  if (!bytes || count <= 0) return *this;
  // Bytes of this buffer's own text go with the old array when it grows:
  // they are taken first.
  auto at = reinterpret_cast<uintptr_t>(bytes), own = reinterpret_cast<uintptr_t>(text_);
  if (text_ && at >= own && at <= own + static_cast<uintptr_t>(length_) && length_ + count > capacity_) {
    std::string piece(bytes, static_cast<size_t>(count));
    // Recurses only once, since piece lies outside this array.
    return Append(piece.data(), count);
  }
  makeRoom(count);
  // Without growth the source may still lie in this array, so the ranges can overlap.
  std::memmove(text_ + length_, bytes, static_cast<size_t>(count));
  length_ += count;
  text_[length_] = 0;
  return *this;
}

// At length_ Insert has nothing to cut off, so this only adds. Insert's rule for to applies: 0, 0
// appends all of other.
CharBuffer& CharBuffer::Append(const CharBuffer& other, int32_t from, int32_t to) {
  return to >= from ? Insert(length_, other, from, to) : *this;
}

CharBuffer& CharBuffer::AppendNum(int value) {
  char buffer[16];
  int n = std::snprintf(buffer, sizeof buffer, "%d", value);
  return Append(buffer, n);
}

CharBuffer& CharBuffer::Copy(const char* text) { return Reset().Append(text); }
CharBuffer& CharBuffer::Copy(const char* bytes, int32_t count) { return Reset().Append(bytes, count); }

// Drops everything from position on and puts the range there; Merge is the one that keeps the
// tail. to is inclusive, and 0 or a value past the end means the last character. "abcdef" at
// position 2 with "XYZ", 0, 0 becomes "abXYZ".
CharBuffer& CharBuffer::Insert(int32_t position, const CharBuffer& other, int32_t from, int32_t to) {
  if (from < 0 || position < 0 || other.length_ == 0 || (to != 0 && to < from)) return *this;
  if (to == 0 || to >= other.length_) to = other.length_ - 1;
  if (to < from || position > length_) return *this;
  int32_t count = to - from + 1;
  // The other may be this buffer: take its characters before changing it.
  std::string piece(other.text_ + from, static_cast<size_t>(count));
  // No NUL is written at the cut; count is at least 1 here, so Append gets to write it.
  length_ = position;
  Append(piece.data(), count);
  return *this;
}

CharBuffer& CharBuffer::Merge(int32_t position, const CharBuffer& other, int32_t from, int32_t to) {
  if (length_ == 0) return Append(other, from, to);
  // From here on to is exclusive: "abcd" at position 2 with "XYZ", 0, 2 becomes "abXYcd".
  if (to == 0) to = other.length_;
  if (from < 0 || to > other.length_ || to <= from) return *this;
  if (position < 0) position = 0;
  if (position > length_) position = length_;
  std::string piece(other.text_ + from, static_cast<size_t>(to - from));
  splice(position, 0, piece.data(), static_cast<int32_t>(piece.size()));
  return *this;
}

// text must lie outside this array, because growing it or moving the tail would spoil it, and
// position + count must not exceed length_. Replacing the '&' in "a&b" by five characters moves 2
// bytes, 'b' and the NUL, from index 2 to 6 and makes the length 7.
void CharBuffer::splice(int32_t position, int32_t count, const char* text, int32_t length) {
  int32_t tail = length_ - position - count;
  if (length > count) makeRoom(length - count);
  std::memmove(text_ + position + length, text_ + position + count, static_cast<size_t>(tail) + 1);
  if (length) std::memcpy(text_ + position, text, static_cast<size_t>(length));
  length_ += length - count;
}

CharBuffer& CharBuffer::Remove(int32_t position, int32_t count) {
  if (!text_ || length_ == 0 || position < 0 || position > length_) return *this;
  // A negative count, or one reaching past the end, removes everything from position on.
  if (count < 0 || position + count > length_) count = length_ - position;
  splice(position, count, nullptr, 0);
  return *this;
}

CharBuffer& CharBuffer::Replace(const char* text, const CharBuffer& with) {
  int32_t at = Search(text, 0, 0);
  if (at <= 0) return *this;
  int32_t n = textLength(text, -1);
  // Overwrites the match in place, so the length does not change: over four characters, "Al" is
  // padded with two spaces and "Robert" is cut to "Robe".
  for (int32_t i = 0; i < n; ++i) text_[at + i] = i < with.length_ ? with.text_[i] : ' ';
  return *this;
}

// Keeps the array and its capacity, so Copy and assignment can refill it without allocating.
CharBuffer& CharBuffer::Reset() {
  length_ = 0;
  if (text_) text_[0] = 0;
  return *this;
}

CharBuffer& CharBuffer::UpperCase() {
  for (int32_t i = 0; i < length_; ++i)
    text_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[i])));
  return *this;
}

CharBuffer& CharBuffer::LowerCase() {
  for (int32_t i = 0; i < length_; ++i)
    text_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[i])));
  return *this;
}

// Writes over the array it reads, as out never gets ahead of c. Whitespace at either end shrinks
// to one space rather than vanishing. The scan stops at the first NUL, so text behind an embedded
// one is dropped.
CharBuffer& CharBuffer::CollapseWhiteSpace() {
  if (!text_) return *this;
  int32_t out = 0;
  bool inRun = false;
  for (const char* c = text_; *c; ++c) {
    if (std::isspace(static_cast<unsigned char>(*c))) {
      if (!inRun) text_[out++] = ' ';
      inRun = true;
    } else {
      text_[out++] = *c;
      inRun = false;
    }
  }
  length_ = out;
  text_[out] = 0;
  return *this;
}

CharBuffer& CharBuffer::RemoveWhiteSpace() {
  if (!text_) return *this;
  int32_t out = 0;
  for (const char* c = text_; *c; ++c)
    if (!std::isspace(static_cast<unsigned char>(*c))) text_[out++] = *c;
  length_ = out;
  text_[out] = 0;
  return *this;
}

// Appends the word to out without clearing it first, and leaves position on the character that
// ended the word, so a caller reading on must step over a delimiter or closing quote itself.
void CharBuffer::ExtractWord(int32_t& position, CharBuffer& out, char delimiter) const {
  if (length_ == 0 || position >= length_) return;
  while (position < length_ && (text_[position] == '\t' || text_[position] == ' ' || text_[position] == '<'))
    ++position;
  if (delimiter) {
    while (position < length_ && text_[position] != delimiter) out.Append(text_ + position++, 1);
    // Trims what stood before the delimiter: "key  =" with '=' gives "key".
    while (out.length_ > 0 && (out.text_[out.length_ - 1] == ' ' || out.text_[out.length_ - 1] == '\t'))
      out.text_[--out.length_] = 0;
    return;
  }
  // After '"' or ':' the word runs to the next quote, spaces included; otherwise it ends at
  // whitespace, '"' or '>'.
  if (position < length_ && (text_[position] == '"' || text_[position] == ':')) {
    ++position;
    while (position < length_ && text_[position] != '"') {
      // Steps over the backslash, so an escaped quote joins the word instead of ending it.
      if (text_[position] == '\\' && position + 1 < length_ && text_[position + 1] == '"') ++position;
      out.Append(text_ + position++, 1);
    }
    return;
  }
  while (position < length_ && !std::strchr("\t\n\r \">", text_[position])) out.Append(text_ + position++, 1);
}

// ---- encoders

CharBuffer& CharBuffer::EncodeHTML(bool lineBreaks, bool markup) {
  for (int32_t i = 0; i < length_;) {
    auto c = static_cast<unsigned char>(text_[i]);
    // A byte is encoded by its own value, as in Latin-1: 0xE9 becomes the reference numbered 233.
    if (c >= 0xA0 || (markup && (c == '"' || c == '&' || c == '<' || c == '>'))) {
      // Adding a little room here keeps splice from asking for the larger growth of
      // GrowBufferSize. The longest reference has 6 characters and replaces 1, so 5 are enough.
      if (capacity_ - length_ < 7) IncreaseBufferSize(7);
      char reference[8];
      int n = std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(c));
      splice(i, 1, reference, n);
      // Steps past the whole reference; otherwise its own '&' would be encoded again.
      i += n;
    } else if (lineBreaks && (c == '\r' || c == '\n')) {
      // A '\n' that follows is replaced together with c, so "\r\n" becomes one tag and the text
      // grows by 2.
      int32_t replaced = i + 1 < length_ && text_[i + 1] == '\n' ? 2 : 1;
      int32_t growth = 4 - replaced;
      if (capacity_ - length_ < growth) IncreaseBufferSize(growth);
      splice(i, replaced, "<br>", 4);
      i += 4;
    } else {
      ++i;
    }
  }
  return *this;
}

// extra must be at least 2, which is what one escape adds, and format must yield exactly three
// characters, as splice and the step of 3 count on that.
CharBuffer& CharBuffer::percentEscape(bool (*safe)(unsigned char), int32_t extra, const char* format) {
  for (int32_t i = 0; i < length_;) {
    auto c = static_cast<unsigned char>(text_[i]);
    if (safe(c)) {
      ++i;
      continue;
    }
    if (capacity_ - length_ < 2) IncreaseBufferSize(extra);
    char escape[4];
    std::snprintf(escape, sizeof escape, format, c);
    splice(i, 1, escape, 3);
    i += 3;
  }
  return *this;
}

// Escapes '/', '?', '&' and '=' too, as a single name or value needs: "a b/c" becomes "a%20b%2fc".
CharBuffer& CharBuffer::EncodeURL() { return percentEscape(urlSafe, 20, "%%%02x"); }

CharBuffer& CharBuffer::EncodeShittyURL() { return percentEscape(looseUrlSafe, 2, "%%%02X"); }

// Works within the same array, since the result is never longer: "a%20b+c" becomes "a b c".
CharBuffer& CharBuffer::DecodeURL() {
  int32_t out = 0;
  for (int32_t i = 0; i < length_;) {
    char c = text_[i];
    if (c == '+') {
      text_[out++] = ' ';
      ++i;
    } else if (c == '%' && i + 2 < length_) {
      int value = hexValue(text_[i + 1]) * 16 + hexValue(text_[i + 2]);
      // A pair out of range leaves the '%' as text: "%ZZ" computes 42 * 16 + 42 = 714.
      if (value >= 0 && value <= 255) {
        text_[out++] = static_cast<char>(value);
        i += 3;
      } else {
        text_[out++] = text_[i++];
      }
    } else {
      text_[out++] = text_[i++];
    }
  }
  length_ = out;
  if (text_) text_[out] = 0;
  return *this;
}

// Rebuilds the text from the first "HTTP" on, dropping what stands before it and ending each line
// with "\r\n". Without "HTTP" nothing changes.
CharBuffer& CharBuffer::ValidateHTTPHeader() {
  int32_t at = Search("HTTP", 0, 0);
  if (at < 0) return *this;
  CharBuffer fixed(length_ + 16);
  int32_t i = at;
  while (i < length_) {
    int32_t end = i;
    while (end < length_ && text_[end] != '\r' && text_[end] != '\n') ++end;
    if (end >= length_) break;  // a last line without its end is dropped
    fixed.Append(text_ + i, end - i);
    fixed.Append("\r\n", 2);
    // The whitespace skipped next covers the line end, blank lines and the next line's
    // indentation, so the result has no blank line.
    i = end;
    while (i < length_ && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
  }
  StealBuffer(fixed);
  return *this;
}
