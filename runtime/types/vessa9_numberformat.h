// What the integer and decimal natives share about text and bytes: the
// checks of the printf pieces their asString takes from script strings, the
// bound on field sizes, the grouping and filling of their keyword forms, the
// 8-bit form of a parsed text, and their string and bytes results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/text/base_unistring.h"
#include "runtime/text/bi_string.h"
#include "runtime/value/vessa9_object.h"

// The widest field and the longest precision a script may ask for: far
// beyond any real layout, and small enough that no request can make the
// formatter allocate more than a few pages.
constexpr int64_t kMaxFormatField = 4096;

// Each check answers null when the piece is well formed, else the text of
// the failure (code -1) to raise.

// Flags: only space, "#", "'", "+", "-" and "0".
const char16_t* checkFormatFlags(const unistring_t& flags);
// A field size: digits only (none at all is allowed), at most
// kMaxFormatField.
enum class FormatField { kWidth, kPrecision };
const char16_t* checkFieldSize(const int* begin, const int* end, FormatField field);
// A conversion: not empty, each character one of allowed; or exactly one
// character of allowed when single.
const char16_t* checkConversion(const unistring_t& conversion, const char* allowed, bool single,
                                const char16_t* failure);

// A precision given as a number: none below 0 ("only digits", as its text
// would fail) and none above kMaxFormatField.
const char16_t* checkPrecision(int64_t precision);

// The text of a piece that passed its check (ASCII only).
std::string formatPiece(const unistring_t& piece);

// The string argument at position i of the pending call.
const unistring_t& stringArg(vessa_thread** slot, uint32_t i);

// The keyword forms' text steps. Digits are ASCII, a sign at most before
// them; sizes count characters.

// Appends the ASCII text as characters.
void appendAscii(StringText& out, std::string_view text);
// Appends the digits with sep between groups of three counted from the
// right; a leading sign stays before the first group.
void appendGrouped(StringText& out, std::string_view digits, const StringText& sep);
// Fills text to width characters with fill repeated from its first
// character and cut to what is missing, before the text or, when right,
// after it; a text at or past the width, or an empty fill, stays as it is.
// False, with text unchanged, when the fill or the result would be longer
// than a string holds.
bool padText(StringText& text, int64_t width, const StringText& fill, bool right);

// The argument at position i of the pending call, declared ::boolean.
bool booleanArg(vessa_thread** slot, uint32_t i);

// The text with each character cut to its low 8 bits, as names of locales
// and character sets are read.
std::string lowBytes(const unistring_t& text);

// The text as the number parsers read it: ASCII characters as they are and
// every other character as DEL, which no parser takes for a digit, a sign or
// white space, so that a character beyond ASCII ends a number as any other
// non-digit does (cut to its low 8 bits, U+0131 would read as the digit 1).
std::string numberText(const unistring_t& text);

// Store a new string of the UTF-8 text, or new bytes holding the data, as
// the caller's result.
void* returnFormatted(vessa_thread** slot, const char* text, size_t length);
void* returnBytes(vessa_thread** slot, const void* data, size_t length);
