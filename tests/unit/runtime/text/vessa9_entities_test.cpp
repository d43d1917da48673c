// The entity table and the HTML and XML escape and unescape functions, the
// table checked against libxml2's own HTML 4 entity table.
#include "runtime/text/vessa9_entities.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>

#include <string>
#include <vector>

namespace {

// Elements go in one by one as plain numbers with no UTF-8 step, so a test can feed values that
// are not characters, such as 0xD800 or 0x110000.
unistring_t text(const std::u32string& s) {
  unistring_t t;
  t.str().assign(s.begin(), s.end());
  return t;
}

// Seeds the output with a '>' so that a function that clears or overwrites its output is caught,
// then returns only what follows the seed.
std::u32string run(void (*fn)(const unistring_t&, unistring_t&), const std::u32string& in) {
  unistring_t out;
  out.appendCodePoint('>');
  fn(text(in), out);
  EXPECT_EQ(out.str()[0], '>') << "the output is appended to";
  return std::u32string(out.str().begin() + 1, out.str().end());
}

std::u32string html(const std::u32string& in, bool breaks, bool markup) {
  unistring_t out;
  VPEncodeHTML(text(in), out, breaks, markup);
  return {out.str().begin(), out.str().end()};
}

// Widens char by char, which is right for ASCII only: a UTF-8 sequence would become several
// elements.
std::u32string widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// The check runs both ways: the first loop finds entries that are wrong or unknown to libxml2, the
// second finds entries the table lacks. The ASSERTs stop the test before a null or end result is
// dereferenced.
TEST(Entities, TableIsHtml401WithApos) {
  for (const auto& [name, codePoint] : gEntitiesMap) {
    const std::string ascii(name.begin(), name.end());
    SCOPED_TRACE(ascii);
    const htmlEntityDesc* known = htmlEntityLookup(reinterpret_cast<const xmlChar*>(ascii.c_str()));
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(static_cast<unsigned>(codePoint), known->value);
  }
  for (unsigned value = 0; value <= 0xFFFF; ++value) {
    const htmlEntityDesc* known = htmlEntityValueLookup(value);
    if (!known) continue;
    const std::string ascii(reinterpret_cast<const char*>(known->name));
    const auto found = gEntitiesMap.find(std::u16string(ascii.begin(), ascii.end()));
    ASSERT_NE(found, gEntitiesMap.end()) << ascii;
    EXPECT_EQ(static_cast<unsigned>(found->second), value) << ascii;
  }
}

// Both decoders must know the whole table, and the conversion to XML must write each name as a
// decimal reference, so &eacute; becomes &#233;.
TEST(Entities, EveryNameDecodesAndTurnsNumeric) {
  for (const auto& [name, codePoint] : gEntitiesMap) {
    const std::u32string ref = U"&" + std::u32string(name.begin(), name.end()) + U";";
    EXPECT_EQ(run(VPDecodeHTML, ref), std::u32string(1, static_cast<char32_t>(codePoint)));
    EXPECT_EQ(run(VPDecodeXML, ref), std::u32string(1, static_cast<char32_t>(codePoint)));
    EXPECT_EQ(run(VPEncodeHTMLToXML, ref), widen("&#" + std::to_string(codePoint) + ";"));
  }
}

// Escapes are decimal from U+007F up but hexadecimal for U+0000 to U+0008 and for line breaks,
// which are escaped only when breaks is set. With markup set, the five markup characters pass
// through.
TEST(Entities, EncodeHtmlTable) {
  struct Case {
    std::u32string in;
    bool breaks, markup;
    std::u32string out;
  } cases[] = {
      {U"<>&\"'", false, false, U"&lt;&gt;&amp;&quot;&#39;"},
      {U"<>&\"'", false, true, U"<>&\"'"},
      {U"<>&\"'", true, true, U"<>&\"'"},
      {U"\u00E9", false, false, U"&#233;"},
      {U"\u20AC", false, false, U"&#8364;"},
      {U"\U0001F600", false, false, U"&#128512;"},
      {U"\u007F~", false, false, U"&#127;~"},
      {std::u32string(1, 0), false, false, U"&#x0;"},
      {U"\u0008\u0001", false, false, U"&#x8;&#x1;"},
      {U"\t\v\f\u000E\u001F", false, false, U"\t\v\f\u000E\u001F"},
      {U"a\nb\rc", true, false, U"a&#xA;b&#xD;c"},
      {U"a\nb\rc", false, false, U"a\nb\rc"},
      {U"", true, false, U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.out.begin(), c.out.end()));
    EXPECT_EQ(html(c.in, c.breaks, c.markup), c.out);
  }
}

// Code points that XML 1.0 does not allow are dropped, not escaped. Other non-ASCII stays literal,
// unlike in the HTML encoder.
TEST(Entities, EncodeXmlTable) {
  const std::vector<std::pair<std::u32string, std::u32string>> cases = {
      {std::u32string{0, 'a', 0xB, 'b', 0xFFFE, 0xFFFF, 0xD800, 0x110000}, U"ab"},
      {U"\t'\"<>&", U"\t&apos;&quot;&lt;&gt;&amp;"},
      {U"\n\r", U"&#xA;&#xD;"},
      {U"\u00E9\uE000\uFFFD\U00010000\U0010FFFF", U"\u00E9\uE000\uFFFD\U00010000\U0010FFFF"},
      {U"", U""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(run(VPEncodeXML, in), out);
}

// Only a known name closed by a semicolon changes, and case counts. In "&&lt;" the first ampersand
// stays and must not hide the reference after it.
TEST(Entities, HtmlToXmlKeepsWhatDoesNotResolve) {
  const std::vector<std::pair<std::u32string, std::u32string>> cases = {
      {U"x &copy; y &#65; &bogus; &amp", U"x &#169; y &#65; &bogus; &amp"},
      {U"&nbsp;&amp;<", U"&#160;&#38;<"},
      {U"&AMP;&;&", U"&AMP;&;&"},
      {U"&&lt;", U"&&#60;"},
      {U"&lt", U"&lt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(run(VPEncodeHTMLToXML, in), out);
}

// A numeric reference runs to its semicolon or the end of the text, and whatever follows its
// digits is swallowed: "&#65 is A; end" gives "A end". No digits give 0, and a value above
// 2147483647 gives U+FFFD. Decoding is a single pass, so "&amp;amp;" stops at "&amp;".
TEST(Entities, DecodeTable) {
  const std::vector<std::pair<std::u32string, std::u32string>> cases = {
      {U"&lt;&#65;&#x42;&#X43;", U"<ABC"},
      {U"&AMP;", U"&AMP;"},
      {U"&#;", std::u32string(1, 0)},
      {U"&#65 is A; end", U"A end"},
      {U"AT&T", U"AT&T"},
      {U"&;", U"&;"},
      {U"&", U"&"},
      {U"&#", std::u32string(1, 0)},
      {U"&#66", U"B"},
      {U"&#x", std::u32string(1, 0)},
      {U"&# 67;&#+68;&#x0x45;&#x 46z;", U"CDEF"},
      {U"&#-1;", std::u32string(1, static_cast<char32_t>(-1))},
      {U"&#1114112;", std::u32string(1, 0x110000)},
      {U"&#2147483647;", std::u32string(1, 0x7FFFFFFF)},
      {U"&#2147483648;&#99999999999999999999;", U"\uFFFD\uFFFD"},
      // Each character of a numeric reference counts by its low 8 bits:
      // U+0131 reads as the digit 1.
      {U"&#6\u0131;", U"="},
      {U"&eacute;t&eacute;", U"\u00E9t\u00E9"},
      {U"&thetasym;&thetasymx;", U"\u03D1&thetasymx;"},
      {U"&amp;amp;", U"&amp;"},
      {U"&\u00E9;", U"&\u00E9;"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(std::string(in.begin(), in.end()));
    EXPECT_EQ(run(VPDecodeHTML, in), out);
  }
}

// Looking for a semicolon afresh from each ampersand to the end would take about 20 billion steps
// here, so a quadratic scan shows up as a very slow test.
TEST(Entities, ManyAmpersandsWithoutSemicolonStayAsTheyAre) {
  const std::u32string in(200000, '&');
  EXPECT_EQ(run(VPDecodeHTML, in), in);
  EXPECT_EQ(run(VPEncodeHTMLToXML, in), in);
}

}  // namespace
