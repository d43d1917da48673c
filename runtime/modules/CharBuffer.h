// CharBuffer: the growable, NUL-terminated 8-bit text buffer the runtime
// library exports for native modules, with searching, editing, number
// conversions and in-place HTML and URL encoders.
#pragma once

#include <cstdint>

struct UConverter;

// Owns its array (allocated as an array); text[length] is always 0 while
// there is one. Allocation failure throws std::bad_alloc. Not thread-safe.
class __attribute__((visibility("default"))) CharBuffer {
 public:
  static constexpr int32_t kIncrement = 255;

  CharBuffer();
  explicit CharBuffer(int32_t capacity);
  // length -1: up to the NUL.
  CharBuffer(const char* text, int32_t length = -1);
  CharBuffer(const CharBuffer& other);
  // UTF-16 converted into the named charset ("UTF-8" when it cannot be
  // opened; empty with capacity 0 when neither opens). length -1: up to the
  // zero unit.
  CharBuffer(const char16_t* text, int32_t length, const char* charset);
  // The same with the caller's converter, which stays the caller's.
  CharBuffer(const char16_t* text, int32_t length, UConverter* converter);
  ~CharBuffer();

  // Hands the array to the caller, who frees it with delete[].
  char* ReleaseBuffer();
  // Takes an array allocated with new[]; null changes nothing.
  char* ClaimBuffer(char* array, int32_t length = -1);
  void StealBuffer(CharBuffer& other);

  CharBuffer& operator=(const CharBuffer& other);
  CharBuffer& operator=(const char* text);
  CharBuffer& operator=(int value);
  CharBuffer& operator=(short value);
  CharBuffer& operator=(unsigned value);
  CharBuffer& operator=(unsigned short value);
  CharBuffer& operator=(long long value);
  CharBuffer& operator=(unsigned long long value);
  CharBuffer& operator=(double value);

  char& operator[](int32_t position);
  char GetChar(int32_t position) const;
  int32_t GetPStr(unsigned char* out) const;
  long GetInt32() const;
  long long GetInt64() const;
  double GetDouble() const;
  bool Blank() const;
  bool EndsWith(const char* text) const;

  int32_t Length() const { return length_; }
  int32_t Capacity() const { return capacity_; }
  const char* GetBuffer() const { return text_; }

  // Case-insensitive; -1 when not found.
  int32_t Search(char c, int32_t from = 0, int32_t count = 0) const;
  int32_t Search(const char* text, int32_t from = 0, int32_t count = 0) const;
  int32_t RevSearch(char c, int32_t from = -1) const;

  CharBuffer& Append(const char* text);
  CharBuffer& Append(const char* bytes, int32_t count);
  CharBuffer& Append(const CharBuffer& other, int32_t from, int32_t to);
  CharBuffer& AppendNum(int value);
  CharBuffer& Copy(const char* text);
  CharBuffer& Copy(const char* bytes, int32_t count);
  CharBuffer& Insert(int32_t position, const CharBuffer& other, int32_t from, int32_t to);
  CharBuffer& Merge(int32_t position, const CharBuffer& other, int32_t from, int32_t to);
  CharBuffer& Remove(int32_t position, int32_t count);
  CharBuffer& Replace(const char* text, const CharBuffer& with);
  CharBuffer& Reset();
  CharBuffer& UpperCase();
  CharBuffer& LowerCase();
  CharBuffer& CollapseWhiteSpace();
  CharBuffer& RemoveWhiteSpace();
  void ExtractWord(int32_t& position, CharBuffer& out, char delimiter) const;

  CharBuffer& EncodeHTML(bool lineBreaks, bool markup);
  CharBuffer& EncodeURL();
  CharBuffer& EncodeShittyURL();
  CharBuffer& DecodeURL();
  CharBuffer& ValidateHTTPHeader();

  void GrowBufferSize(int32_t needed);
  void IncreaseBufferSize(int32_t extra);

 private:
  void allocate(int32_t capacity);
  void fromUnits(const char16_t* text, int32_t length, UConverter* converter);
  void makeRoom(int32_t count);  // grows so that count more characters fit
  void replaceWith(const char* text, int32_t length);
  void setFormatted(const char* format, ...);
  // Replaces the character range [position, position + count) by text.
  void splice(int32_t position, int32_t count, const char* text, int32_t length);
  // Replaces every byte that safe() refuses by a percent escape written with
  // format ("%%%02x" or "%%%02X"), growing by extra when the room runs low.
  CharBuffer& percentEscape(bool (*safe)(unsigned char), int32_t extra, const char* format);

  char* text_ = nullptr;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  int32_t increment_ = kIncrement;
};
