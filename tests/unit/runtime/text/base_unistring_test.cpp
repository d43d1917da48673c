// Tests for unistring_t: decoding from UTF-16 and UTF-8, and conversion into
// charsets checked against whole-text ICU conversions.
#include "runtime/text/base_unistring.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Copies the stored elements out unchanged, so a decoding test sees lone surrogates and U+FFFD as
// they are held, before any conversion into bytes could replace them.
std::vector<int> codePoints(const unistring_t& s) { return std::vector<int>(s.data(), s.data() + s.size()); }

// Appends element by element, which lets the conversion tests store values that are no characters,
// such as 0xD800, 0x110000 or -1, and check what the encoder makes of them.
unistring_t fromCodePoints(const std::vector<int>& cps) {
  unistring_t s;
  for (int cp : cps) {
    s.appendCodePoint(cp);
  }
  return s;
}

// Takes int so that values from 0x80 up can stand in a braced list without a narrowing error. The
// result carries its length, so zero bytes inside it survive.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int b : values) {
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// Inputs live in heap blocks of exactly their size so that AddressSanitizer
// reports any read past the end.
template <class T>
std::unique_ptr<T[]> exactCopy(const std::basic_string<T>& text, bool terminated) {
  // Without the terminator the block ends right after the last unit, so even a peek at the next
  // one, say after a final lead surrogate, is out of bounds.
  std::unique_ptr<T[]> copy(new T[text.size() + (terminated ? 1 : 0)]);
  std::copy(text.begin(), text.end(), copy.get());
  if (terminated) {
    copy[text.size()] = T(0);
  }
  return copy;
}

// Owns an ICU converter and closes it when it goes out of scope. A converter keeps state between
// calls, so tests that share one across cases also check that each conversion starts afresh. A
// failed open is reported, but does not stop the test.
struct Converter {
  explicit Converter(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    conv_.adoptInstead(ucnv_open(name, &status));
    EXPECT_TRUE(U_SUCCESS(status)) << name << ": " << u_errorName(status);
  }
  UConverter* get() { return conv_.getAlias(); }
  icu::LocalUConverterPointer conv_;
};

// The reference result: ICU converts the whole text in a single call, with no steps whose seams
// could show. Eight bytes per unit plus 16 leave room for escape sequences and a byte order mark.
std::string oneShot(const char* charset, const std::u16string& units) {
  Converter conv(charset);
  std::string out(units.size() * 8 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), units.data(),
                                    static_cast<int32_t>(units.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << charset << ": " << u_errorName(status);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The count is of code points, not units: every fifth one is a surrogate pair, so 5000 give 6000
// units. The first five are U+1F600, U+4E01, U+3043, 'd' and 'e', which mixes UTF-8 lengths of
// four, three and one bytes.
std::u16string mixedUnits(size_t count) {
  std::u16string units;
  for (size_t i = 0; i < count; ++i) {
    switch (i % 5) {
      case 0: units += u"\U0001F600"; break;
      case 1: units += static_cast<char16_t>(0x4E00 + i % 0x5200); break;
      case 2: units += static_cast<char16_t>(0x3041 + i % 80); break;
      default: units += static_cast<char16_t>('a' + i % 26); break;
    }
  }
  return units;
}

// Only a lead directly followed by a trail is joined; any other surrogate stays an element of its
// own. In D83D D83D DE00 the first lead has no trail after it and is kept, while the second one
// pairs up to 0x1F600.
TEST(UnistringDecode, Utf16Table) {
  struct Case {
    std::u16string units;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {u"", {}},
      {u"A\u00E9", {0x41, 0xE9}},
      {{0xD83D, 0xDE00}, {0x1F600}},
      {{0xDBFF, 0xDFFF}, {0x10FFFF}},
      {{0xD83D, 0x0041}, {0xD83D, 0x41}},
      {{0x0041, 0xD83D}, {0x41, 0xD83D}},
      {{0xDE00}, {0xDE00}},
      {{0xDE00, 0xD83D}, {0xDE00, 0xD83D}},
      {{0xD83D, 0xD83D, 0xDE00}, {0xD83D, 0x1F600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(c.units.begin(), c.units.end())));
    const auto sized = exactCopy(c.units, false);
    const auto terminated = exactCopy(c.units, true);
    const uint32_t len = static_cast<uint32_t>(c.units.size());

    // The '>' put in first shows that decoding adds behind existing content instead of replacing
    // it. The address check shows that the call returns the object itself, which chained appends
    // rely on.
    unistring_t appended;
    appended.appendCodePoint('>');
    EXPECT_EQ(&appended.appendU(sized.get(), len), &appended);
    std::vector<int> withPrefix = {'>'};
    withPrefix.insert(withPrefix.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(codePoints(appended), withPrefix);

    EXPECT_EQ(codePoints(unistring_t(sized.get(), static_cast<int32_t>(len))), c.expected);
    // A length of -1 makes the constructor find the end by the zero unit, so this needs the
    // terminated copy.
    EXPECT_EQ(codePoints(unistring_t(terminated.get(), -1)), c.expected);
    EXPECT_EQ(codePoints(unistring_t().appendU(terminated.get())), c.expected);
  }
}

// The table pins a lenient decoder: trail bytes are masked, not checked, so E2 41 42 gives 0x2000
// + 0x40 + 0x02 = 0x2042, and C0 80 and ED A0 80 decode to 0 and 0xD800. A byte that cannot start
// a sequence gives one U+FFFD, and so does a whole sequence cut off by the end of the input: 61 F0
// 9F 98 gives 0x61 and a single 0xFFFD.
TEST(UnistringDecode, Utf8Table) {
  struct Case {
    std::string text;
    std::vector<int> expected;
    bool alsoTerminated;  // false when the input holds a zero byte
  };
  const std::vector<Case> cases = {
      {"", {}, true},
      {"A", {0x41}, true},
      {bytes({0xC3, 0xA9}), {0xE9}, true},
      {bytes({0xE2, 0x82, 0xAC}), {0x20AC}, true},
      {bytes({0xF0, 0x9F, 0x98, 0x80}), {0x1F600}, true},
      {bytes({0xC0, 0x80}), {0x0}, true},
      {bytes({0xED, 0xA0, 0x80}), {0xD800}, true},
      {bytes({0xE2, 0x41, 0x42}), {0x2042}, true},
      {bytes({0xE2, 0x00, 0x80}), {0x2000}, false},
      {bytes({0x80}), {0xFFFD}, true},
      {bytes({0xFF}), {0xFFFD}, true},
      {bytes({0xF5, 0x41}), {0xFFFD, 0x41}, true},
      {bytes({0x61, 0x80, 0x62}), {0x61, 0xFFFD, 0x62}, true},
      {bytes({0xE2, 0x82}), {0xFFFD}, true},
      {bytes({0xC3}), {0xFFFD}, true},
      {bytes({0x61, 0xF0, 0x9F, 0x98}), {0x61, 0xFFFD}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto sized = exactCopy(c.text, false);
    unistring_t appended;
    appended.appendCodePoint('>');
    EXPECT_EQ(&appended.appendC(sized.get(), static_cast<uint32_t>(c.text.size())), &appended);
    std::vector<int> withPrefix = {'>'};
    withPrefix.insert(withPrefix.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(codePoints(appended), withPrefix);

    if (c.alsoTerminated) {
      const auto terminated = exactCopy(c.text, true);
      // For the cut sequences this also checks that the terminator is not taken for a trail byte:
      // E2 82 must still give U+FFFD.
      EXPECT_EQ(codePoints(unistring_t().appendC(terminated.get())), c.expected);
    }
  }
}

TEST(UnistringDecode, AppendIntegerTable) {
  // INT32_MIN is listed because its magnitude does not fit in int32_t, so negating it before
  // printing the digits would overflow.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {-12, "-12"}, {0, "0"}, {7, "7"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}};
  for (const auto& [value, text] : cases) {
    unistring_t s;
    s.appendC("n=").appendI(value).appendC(";");
    EXPECT_EQ(s.toString(), "n=" + text + ";");
  }
}

TEST(UnistringDecode, LongInputKeepsEveryCodePointInOrder) {
  const std::u16string units = mixedUnits(5000);
  std::vector<int> expected;
  // A pair uses up two units, hence the extra step of i. Reading units[i + 1] stays in range
  // because mixedUnits writes only whole pairs.
  for (size_t i = 0; i < units.size(); ++i) {
    const bool pair = U16_IS_LEAD(units[i]);
    expected.push_back(pair ? U16_GET_SUPPLEMENTARY(units[i], units[i + 1]) : units[i]);
    i += pair ? 1 : 0;
  }
  // Checks the expectation itself before it is used: the 6000 units must fold back into 5000 code
  // points.
  ASSERT_EQ(expected.size(), 5000u);
  const std::string utf8 = oneShot("UTF-8", units);
  const auto sized16 = exactCopy(units, false);
  const auto sized8 = exactCopy(utf8, false);

  EXPECT_EQ(codePoints(unistring_t(sized16.get(), static_cast<int32_t>(units.size()))), expected);
  EXPECT_EQ(codePoints(unistring_t().appendC(sized8.get(), static_cast<uint32_t>(utf8.size()))), expected);
}

// Elements that are no scalar values must come out as EF BF BD, the UTF-8 form of U+FFFD, by each
// of the three calls. The "pre:" prefix shows that output is appended to what the string already
// holds.
TEST(UnistringConvert, Utf8Table) {
  const std::vector<std::pair<std::vector<int>, std::string>> cases = {
      {{}, ""},
      {{0x41, 0xE9}, bytes({0x41, 0xC3, 0xA9})},
      {{0x0}, std::string(1, '\0')},
      {{0x1F600}, bytes({0xF0, 0x9F, 0x98, 0x80})},
      {{0x10FFFF}, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {{0xD800}, bytes({0xEF, 0xBF, 0xBD})},
      {{0x41, 0xDFFF, 0x42}, bytes({0x41, 0xEF, 0xBF, 0xBD, 0x42})},
      {{0x110000}, bytes({0xEF, 0xBF, 0xBD})},
      {{-1}, bytes({0xEF, 0xBF, 0xBD})},
  };
  Converter utf8("UTF-8");
  for (const auto& [cps, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(cps));
    const unistring_t s = fromCodePoints(cps);
    EXPECT_EQ(s.toString(), expected);
    std::string out = "pre:";
    EXPECT_EQ(&s.toUTF8(out, -1, nullptr), &out);
    EXPECT_EQ(out, "pre:" + expected);
    out = "pre:";
    s.chunkedConvertFromUChars(out, utf8.get(), -1);
    EXPECT_EQ(out, "pre:" + expected);
  }
}

// The count is in UTF-16 units although the text holds code points: three elements here make four
// units. A count of 2 takes 'a' and half of the pair, and that half becomes U+FFFD. A count past
// the end, or -1, takes the whole text.
TEST(UnistringConvert, CountSelectsUtf16Units) {
  const unistring_t s = fromCodePoints({'a', 0x1F600, 'b'});
  const std::string full = bytes({'a', 0xF0, 0x9F, 0x98, 0x80, 'b'});
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, ""},
      {1, "a"},
      {2, bytes({'a', 0xEF, 0xBF, 0xBD})},
      {3, bytes({'a', 0xF0, 0x9F, 0x98, 0x80})},
      {4, full},
      {100, full},
      {-1, full},
  };
  Converter utf8("UTF-8");
  for (const auto& [count, expected] : cases) {
    SCOPED_TRACE(count);
    std::string own = "pre:";
    s.toUTF8(own, count, nullptr);
    EXPECT_EQ(own, "pre:" + expected);
    std::string given = "pre:";
    s.toUTF8(given, count, utf8.get());
    EXPECT_EQ(given, "pre:" + expected);
  }
}

TEST(UnistringConvert, LargeTextMatchesWholeTextConversion) {
  std::u16string cjk;
  for (int i = 0; i < 3000; ++i) {
    cjk += static_cast<char16_t>(0x4E00 + i * 7 % 0x1200);
  }
  // Each of the 3000 characters lies between U+4E00 and U+5FFF and takes three bytes in UTF-8,
  // hence 9000.
  EXPECT_EQ(unistring_t(cjk.data(), static_cast<int32_t>(cjk.size())).toString().size(), 9000u);

  // Stateful and multi-byte charsets show any state lost or flushed between
  // steps as extra or altered bytes.
  const std::u16string mixed = mixedUnits(7000);
  const unistring_t text(mixed.data(), static_cast<int32_t>(mixed.size()));
  for (const char* charset : {"UTF-8", "UTF-16", "UTF-32", "ISO-2022-JP", "GB18030", "Shift_JIS"}) {
    SCOPED_TRACE(charset);
    Converter conv(charset);
    std::string out;
    text.toUTF8(out, -1, conv.get());
    EXPECT_EQ(out, oneShot(charset, mixed));
  }
  // With -1 the length comes from the terminator that u16string keeps behind its data; the text
  // itself holds no zero unit.
  EXPECT_EQ(unistring_t(cjk.data(), -1).toString(), oneShot("UTF-8", cjk));
}

TEST(UnistringConvert, PairAtStepBoundaryStaysWhole) {
  const std::string smiley = bytes({0xF0, 0x9F, 0x98, 0x80});
  // The number of letters is the unit index of the lead surrogate. With 2047 or 4095 before it, a
  // step that ends at a multiple of 2048 units would fall between lead and trail, and a split pair
  // would show as replacement characters. The letters behind it keep the conversion going past
  // that point.
  for (size_t before : {2046u, 2047u, 2048u, 4095u}) {
    SCOPED_TRACE(before);
    unistring_t s;
    s.str().append(before, 'a');
    s.appendCodePoint(0x1F600);
    s.str().append(3000, 'z');
    EXPECT_EQ(s.toString(), std::string(before, 'a') + smiley + std::string(3000, 'z'));
  }
}

TEST(UnistringConvert, Utf16ConverterWritesOneBomAtStart) {
  std::u16string units;
  for (int i = 0; i < 5000; ++i) {
    // Every value fits one unit and none is a surrogate, so unit i sits at byte 2 + 2 * i of the
    // output.
    units += static_cast<char16_t>(i % 3 ? 'a' + i % 26 : 0x4E00 + i);
  }
  const unistring_t s(units.data(), static_cast<int32_t>(units.size()));
  Converter conv("UTF-16");
  // The second round uses the same converter again: the mark must reappear, which it does only if
  // the conversion starts from a reset state.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string out;
    s.toUTF8(out, -1, conv.get());
    // The exact size rules out a second mark at a later step, and it keeps the indexing below
    // within the output.
    ASSERT_EQ(out.size(), 2 + 2 * units.size());
    const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(out[i]); };
    // ICU's "UTF-16" may write either byte order, so the test reads it from the mark. In
    // little-endian order 'b' is stored as 62 00, with the high byte second.
    const bool little = byteAt(0) == 0xFF && byteAt(1) == 0xFE;
    ASSERT_TRUE(little || (byteAt(0) == 0xFE && byteAt(1) == 0xFF));
    for (size_t i = 0; i < units.size(); ++i) {
      const unsigned hi = byteAt(2 + 2 * i + (little ? 1 : 0));
      const unsigned lo = byteAt(2 + 2 * i + (little ? 0 : 1));
      ASSERT_EQ(static_cast<char16_t>(hi << 8 | lo), units[i]) << "unit " << i;
    }
  }
}

TEST(UnistringConvert, ConverterIsResetAndErrorsKeepEarlierBytes) {
  Converter utf8("UTF-8");
  // Leave a lead surrogate pending inside the caller's converter.
  const char16_t lead = 0xD83D;
  const char16_t* src = &lead;
  char scratch[8];
  char* target = scratch;
  UErrorCode status = U_ZERO_ERROR;
  // With flush false, ICU keeps the lone lead as state instead of reporting it. If the next
  // conversion did not reset the converter, that lead would spoil the output before "b".
  ucnv_fromUnicode(utf8.get(), &target, scratch + sizeof scratch, &src, &lead + 1, nullptr, false, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  std::string out;
  unistring_t(u"b", -1).toUTF8(out, -1, utf8.get());
  EXPECT_EQ(out, "b");

  // The 3000 letters put the character that US-ASCII lacks well into the text, so bytes are
  // already written when it is met.
  std::vector<int> cps(3000, 'a');
  cps.push_back(0xE9);
  for (char c : std::string("tail")) {
    cps.push_back(c);
  }
  const unistring_t text = fromCodePoints(cps);
  Converter ascii("US-ASCII");
  out.clear();
  text.chunkedConvertFromUChars(out, ascii.get(), -1);
  // The converter's default callback writes the substitution byte 1A for 0xE9 and goes on with the
  // tail.
  EXPECT_EQ(out, std::string(3000, 'a') + "\x1A" + "tail");

  ucnv_setFromUCallBack(ascii.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  out.clear();
  text.chunkedConvertFromUChars(out, ascii.get(), -1);
  // The stop callback ends the conversion at 0xE9: what came before it stays in the output, and
  // the tail is not written.
  EXPECT_EQ(out, std::string(3000, 'a'));
}

TEST(Unistring, CopiesAreIndependentValues) {
  unistring_t original;
  original.appendC("abc");
  unistring_t copy = original;
  EXPECT_TRUE(copy == original);
  // str() gives direct access to the elements, so these edits would reach the original if the two
  // shared storage. "abc" becomes "Xbc", then gains the emoji, then the dash at index 1.
  copy.str()[0] = 'X';
  copy.appendCodePoint(0x1F600);
  copy.str().insert(1, 1, '-');
  EXPECT_EQ(original.toString(), "abc");
  EXPECT_EQ(copy.toString(), "X-bc\xF0\x9F\x98\x80");
  EXPECT_FALSE(copy == original);

  copy.clear();
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.toString(), "");
  EXPECT_EQ(original.size(), 3u);
}

}  // namespace

namespace {

// The UTF-16 form a converter is given for the code points: elements that
// are no scalar values as U+FFFD.
std::u16string utf16Of(const std::vector<int>& cps) {
  std::u16string units;
  for (int cp : cps) {
    // The cast turns negative values into large unsigned ones, so a single comparison catches both
    // -1 and 0x110000.
    const uint32_t c = static_cast<uint32_t>(cp) > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp;
    if (c < 0x10000) {
      units += static_cast<char16_t>(c);
    } else {
      units += static_cast<char16_t>(U16_LEAD(c));
      units += static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  return units;
}

// Without a converter the text is encoded straight from its code points;
// with one, through ICU, but for a whole text and a UTF-8 converter, which
// takes the direct road too: every road must give the bytes ICU's one-shot
// conversion gives, for every text and every unit count, invalid elements
// and cut pairs included, whatever callback the converter has.
TEST(UnistringConvert, DirectEncoderMatchesTheConverter) {
  // The values sit on both sides of each change in UTF-8 length (0x7F and 0x80, 0x7FF and 0x800,
  // 0xFFFF and 0x10000) and at the edges of the surrogate range. A lead element followed by a
  // trail element must give two U+FFFD, not one joined character.
  const std::vector<int> pool = {'a', 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000,
                                 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF, 0x110000, -1, INT_MIN, 0};
  Converter utf8("UTF-8");
  Converter stopUtf8("UTF-8");
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(stopUtf8.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  // A fixed seed makes each run build the same texts, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::vector<int> cps;
    const int length = round % 13;
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Takes the upper bits, because the low bits of such a generator repeat after short cycles.
      cps.push_back(pool[(seed >> 16) % pool.size()]);
    }
    const unistring_t s = fromCodePoints(cps);
    SCOPED_TRACE(testing::PrintToString(cps));
    const std::string whole = "pre:" + oneShot("UTF-8", utf16Of(cps));
    std::string stopping = "pre:";
    s.chunkedConvertFromUChars(stopping, stopUtf8.get(), -1);
    // The text often holds invalid elements, yet the stop callback must not cut it short: a whole
    // text must come out complete.
    ASSERT_EQ(stopping, whole);
    // A code point has at most two units, so the last count always lies past the end: for three
    // elements it is 7 against at most 6 units.
    for (int32_t count = -1; count <= 2 * length + 1; ++count) {
      std::string direct = "pre:";
      std::string converted = "pre:";
      s.toUTF8(direct, count, nullptr);
      s.toUTF8(converted, count, utf8.get());
      ASSERT_EQ(direct, converted) << "count " << count;
      // The one-shot reference covers the whole text only; for the other counts the two ways are
      // checked against each other.
      if (count < 0) ASSERT_EQ(direct, whole);
    }
  }
}

}  // namespace
