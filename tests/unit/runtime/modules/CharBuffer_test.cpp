// CharBuffer: growth, ownership, searching, editing and the encoders.
#include "runtime/modules/CharBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks what a CharBuffer holds after small inputs worked by hand: capacity, ownership of the
// array, searches, edits and encoders. This helper copies by Length instead of stopping at a NUL,
// so a comparison also sees surplus bytes. Several tests carry one buffer through successive
// steps, so changing an early step shifts the expectations after it.
std::string text(const CharBuffer& b) { return std::string(b.GetBuffer(), static_cast<size_t>(b.Length())); }

TEST(CharBuffer, Construction) {
  EXPECT_EQ(CharBuffer().Capacity(), 25);
  EXPECT_EQ(CharBuffer(static_cast<const char*>(nullptr)).Capacity(), 255);
  CharBuffer b("hello");
  EXPECT_EQ(b.Capacity(), 5);
  EXPECT_EQ(text(b), "hello");
  CharBuffer copy(b);
  EXPECT_EQ(text(copy), "hello");
  CharBuffer latin(u"caf\u00e9", -1, "ISO-8859-1");
  EXPECT_EQ(text(latin), "caf\xE9");
  EXPECT_EQ(latin.Capacity(), 4);
  // An unknown charset name falls back to UTF-8, which gives two bytes for the one character.
  CharBuffer fallback(u"\u00e9", 1, "no-such-charset");
  EXPECT_EQ(text(fallback), "\xC3\xA9");
}

TEST(CharBuffer, GrowthDoublesAndRoundsUp) {
  CharBuffer b(10);
  b.Append("0123456789");
  EXPECT_EQ(b.Capacity(), 10);
  // Ten bytes fill the capacity exactly without growth; the eleventh takes it to 275, well past
  // the 11 needed.
  b.Append("x");
  EXPECT_EQ(b.Capacity(), 275);
  EXPECT_EQ(text(b), "0123456789x");
}

TEST(CharBuffer, Ownership) {
  CharBuffer b("abc");
  char* array = b.ReleaseBuffer();
  EXPECT_STREQ(array, "abc");
  EXPECT_EQ(b.Length(), 0);
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_TRUE(b.Blank());
  EXPECT_EQ(b[0], 0);
  // No length is passed, so the claimed array's length comes from its terminated text.
  b.ClaimBuffer(array);
  EXPECT_EQ(text(b), "abc");
  CharBuffer other;
  other.StealBuffer(b);
  EXPECT_EQ(text(other), "abc");
  EXPECT_EQ(b.GetBuffer(), nullptr);
  b = "again";
  EXPECT_EQ(text(b), "again");
  b = -12;
  EXPECT_EQ(text(b), "-12");
  // The largest unsigned 64-bit value; taken as signed it would print as -1.
  b = 18446744073709551615ULL;
  EXPECT_EQ(text(b), "18446744073709551615");
  b = 1.5;
  EXPECT_EQ(text(b), "1.500000");
}

TEST(CharBuffer, Reading) {
  CharBuffer b(" 42abc");
  EXPECT_EQ(b.GetInt32(), 42);
  EXPECT_EQ(b.GetInt64(), 42);
  EXPECT_EQ(CharBuffer("x").GetDouble(), 0.0);
  // Positions out of range are clamped: -3 reads the first character, 99 the last.
  EXPECT_EQ(b.GetChar(-3), ' ');
  EXPECT_EQ(b.GetChar(99), 'c');
  EXPECT_TRUE(CharBuffer("   ").Blank());
  EXPECT_FALSE(CharBuffer(" a ").Blank());
  EXPECT_TRUE(CharBuffer("file.HTML").EndsWith(".html"));
  EXPECT_FALSE(CharBuffer("file.HTML").EndsWith(nullptr));
  std::string longText(300, 'q');
  unsigned char out[300];
  // A Pascal string keeps its length in byte 0, so 300 characters are cut to 255 and the last
  // lands in out[255].
  EXPECT_EQ(CharBuffer(longText.c_str()).GetPStr(out), 255);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[255], 'q');
}

TEST(CharBuffer, Searching) {
  CharBuffer b("Hello World");
  EXPECT_EQ(b.Search('w'), 6);
  EXPECT_EQ(b.Search('o', 5), 7);
  EXPECT_EQ(b.Search('d', 0, 5), -1);
  EXPECT_EQ(b.Search("WORLD"), 6);
  // The match would begin at 6, just outside the searched range.
  EXPECT_EQ(b.Search("world", 0, 6), -1);
  EXPECT_EQ(b.Search('h', 11), -1);
  EXPECT_EQ(b.RevSearch('o'), 7);
  // The backward search starts at 6, so it passes over the o at 7 and finds the one at 4.
  EXPECT_EQ(b.RevSearch('o', 6), 4);
  EXPECT_EQ(b.RevSearch('o', -2), -1);
}

TEST(CharBuffer, Editing) {
  CharBuffer b("abcdef");
  b.Remove(1, 2);
  EXPECT_EQ(text(b), "adef");
  b.Remove(2, -1);
  EXPECT_EQ(text(b), "ad");
  CharBuffer other("XYZ");
  b.Merge(1, other, 0, 2);
  EXPECT_EQ(text(b), "aXYd");
  // Unlike Merge, Insert drops what stood behind the position: XYd goes, and a count of 0 takes
  // the rest of other from offset 1, YZ.
  b.Insert(1, other, 1, 0);
  EXPECT_EQ(text(b), "aYZ");
  b.Append(other, 0, 0);
  EXPECT_EQ(text(b), "aYZXYZ");
  CharBuffer cab("cab");
  cab.Replace("ab", CharBuffer("xyz"));
  // The text keeps its length of 3, so only xy of the replacement fits after the c.
  EXPECT_EQ(text(cab), "cxy");
  CharBuffer starts("abc");
  starts.Replace("ab", CharBuffer("xyz"));
  EXPECT_EQ(text(starts), "abc");
  CharBuffer spaces("  a\t\nb");
  spaces.CollapseWhiteSpace();
  EXPECT_EQ(text(spaces), " a b");
  spaces.RemoveWhiteSpace();
  EXPECT_EQ(text(spaces), "ab");
  spaces.UpperCase();
  EXPECT_EQ(text(spaces), "AB");
  spaces.AppendNum(-7);
  EXPECT_EQ(text(spaces.LowerCase()), "ab-7");
}

TEST(CharBuffer, AppendingItsOwnTextAsItGrows) {
  CharBuffer b("abc");
  ASSERT_EQ(b.Capacity(), 3);
  // The buffer is exactly full, so this append must grow it while the source points into the old
  // array; those bytes have to stay readable until they are copied.
  b.Append(b.GetBuffer(), b.Length());
  EXPECT_EQ(text(b), "abcabc");
  b.Append(b.GetBuffer() + 1);
  EXPECT_EQ(text(b), "abcabcbcabc");
}

TEST(CharBuffer, ExtractWord) {
  CharBuffer b("  <name \"quoted \\\" word\" key=value  ;rest");
  int32_t at = 0;
  CharBuffer word;
  b.ExtractWord(at, word, 0);
  EXPECT_EQ(text(word), "name");
  word.Reset();
  b.ExtractWord(at, word, 0);
  EXPECT_EQ(text(word), "quoted \" word");
  ++at;
  word.Reset();
  b.ExtractWord(at, word, ';');
  // The equals sign does not end a word. The spaces after it are passed, and at stops on the
  // delimiter without consuming it.
  EXPECT_EQ(text(word), "key=value");
  EXPECT_EQ(b[at], ';');
}

TEST(CharBuffer, Encoders) {
  CharBuffer html("a<\r\nb\xE9");
  html.EncodeHTML(true, true);
  EXPECT_EQ(text(html), "a&#60;<br>b&#233;");
  CharBuffer plain("<\xA0>");
  // With both flags off the < stays, but the byte above ASCII is still escaped.
  plain.EncodeHTML(false, false);
  EXPECT_EQ(text(plain), "<&#160;>");
  CharBuffer url("a b/c");
  EXPECT_EQ(text(url.EncodeURL()), "a%20b%2fc");
  CharBuffer loose("a b/c");
  EXPECT_EQ(text(loose.EncodeShittyURL()), "a%20b/c");
  // A NUL byte is escaped like any other unsafe byte, never kept raw.
  CharBuffer nul("a\0b", 3);
  EXPECT_EQ(text(nul.EncodeURL()), "a%00b");
  CharBuffer looseNul("a\0b", 3);
  EXPECT_EQ(text(looseNul.EncodeShittyURL()), "a%00b");
  CharBuffer decoded("%2F+%zz%4");
  // Only a % with two hex digits is decoded; %zz and the cut-off %4 stay as they are, and +
  // becomes a space.
  EXPECT_EQ(text(decoded.DecodeURL()), "/ %zz%4");
}

TEST(CharBuffer, ValidateHTTPHeader) {
  CharBuffer header("xxHTTP/1.1 200 OK\n  Content-Type: text/plain\n\nLast: line");
  header.ValidateHTTPHeader();
  // Text before HTTP is dropped, line ends become CRLF, a line's leading spaces go, and the blank
  // line ends the header.
  EXPECT_EQ(text(header), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n");
  CharBuffer none("no header");
  EXPECT_EQ(text(none.ValidateHTTPHeader()), "no header");
}

}  // namespace
