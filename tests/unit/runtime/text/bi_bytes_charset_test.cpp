// Charset detection of bytes as ICU's detector answers it, and text appended
// to bytes in a named charset.
#include <string>
#include <vector>

#include "tests/unit/runtime/text/bytes_test_support.h"

namespace {

using namespace std::string_literals;

using BytesCharsetTest = BytesNativesTest;

// Checks charset detection, the choice of one best charset and encoding into a named charset. One
// table of sample texts feeds both detectcharset, which returns ranked entries, and bestcharset,
// which returns a single name or the caller's fallback, so the two are held to the same first
// answer. The importas tests go the other way, from text to appended bytes, and also look at the
// converter kept on the thread. In these samples, a letter that is also a hex digit is written as
// an escape when it follows one, since \xFC followed by a plain b would be read as one longer
// escape.
const std::string kGerman =
    "Dies ist ein deutscher Text \xFC\x62\x65r die Stra\xDF\x65 und die Gr\xF6\xDF\x65 der Welt, \xE4hnlich wie immer.";
// The accented letters are two-byte UTF-8 sequences with no byte order mark, so detection has to
// work from the bytes themselves.
const std::string kFrenchUtf8 =
    "Ceci est un texte fran\xC3\xA7\x61is tr\xC3\xA8s \xC3\xA9l\xC3\xA9gant et tr\xC3\xA8s long pour \xC3\xAAtre "
    "d\xC3\xA9tect\xC3\xA9.";

// The charset ICU's detector ranks first for each text.
struct Detection {
  // Several samples are little more than a byte order mark. FF FE 00 00 begins with the UTF-16LE
  // mark too, so that sample also checks that the longer UTF-32LE mark wins.
  std::string data;
  std::string charset;
} const kDetections[] = {
    {"\xEF\xBB\xBFhello world, this is text", "UTF-8"},
    {"\xFE\xFF\0h\0i"s, "UTF-16BE"},
    {"\xFF\xFEh\0i\0"s, "UTF-16LE"},
    {"\x00\x00\xFE\xFF\x00\x00\x00\x61"s, "UTF-32BE"},
    {"\xFF\xFE\x00\x00\x61\x00\x00\x00"s, "UTF-32LE"},
    {kGerman, "ISO-8859-1"},
    {kFrenchUtf8, "UTF-8"},
    {"\x1B$B", "ISO-2022-JP"},
    {"", "UTF-8"},  // ICU 72 gives an empty text UTF-8 with confidence 15
};

TEST_F(BytesCharsetTest, DetectListsTripletsBestFirst) {
  for (const Detection& d : kDetections) {
    SCOPED_TRACE(hex(d.data));
    protean self = bytes(d.data);
    protean r = call(self, u"detectcharset");
    expectNoFailure();
    // Stops the test here if the result is no staticarray, because the code below reads it through
    // that type's begin and end.
    ASSERT_TRUE(vessa_is_object(r) && object_type(r)->name == staticarray_tag);
    const auto* list = as_object<staticarray>(r);
    ASSERT_GT(list->end - list->begin, 0);
    // ICU's confidence runs from 0 to 100, so starting at 100 checks the first entry's upper limit
    // as well. Equal neighbours are allowed, since the order only has to be non-increasing.
    int64_t previous = 100;
    for (const protean* e = list->begin; e < list->end; ++e) {
      const auto* entry = as_object<staticarray>(*e);
      // An entry holds the charset name, the language and the confidence, in that order. The reads
      // below rely on all three being there.
      ASSERT_EQ(entry->end - entry->begin, 3);
      EXPECT_TRUE(isString(entry->begin[0]));
      EXPECT_TRUE(isString(entry->begin[1]));
      ASSERT_TRUE(vessa_is_inline_int(entry->begin[2]));
      const int64_t confidence = vessa_unbox_int(entry->begin[2]);
      EXPECT_LE(confidence, previous);
      previous = confidence;
    }
    EXPECT_EQ(utf8(as_object<staticarray>(list->begin[0])->begin[0]), d.charset);
    EXPECT_EQ(content(self), d.data);
  }
}

// The language is the second item of the first entry. The Latin-1 German text gets "de", while
// UTF-8 carries no language and leaves an empty string rather than a missing item.
TEST_F(BytesCharsetTest, DetectNamesTheLanguageWhereIcuHasOne) {
  protean r = call(bytes(kGerman), u"detectcharset");
  const auto* first = as_object<staticarray>(as_object<staticarray>(r)->begin[0]);
  EXPECT_EQ(utf8(first->begin[1]), "de");
  r = call(bytes("\xEF\xBB\xBFhello"), u"detectcharset");
  first = as_object<staticarray>(as_object<staticarray>(r)->begin[0]);
  EXPECT_EQ(utf8(first->begin[1]), "");
}

TEST_F(BytesCharsetTest, BestIsTheFirstDetectionAboveConfidenceTen) {
  for (const Detection& d : kDetections) {
    SCOPED_TRACE(hex(d.data));
    protean fallback = str("x");
    protean r = call(bytes(d.data), u"bestcharset", {fallback});
    EXPECT_TRUE(isString(r));
    // Compares the words themselves, not the text, so this shows that the answer came from
    // detection and not from the argument handed back.
    EXPECT_NE(r, fallback);
    EXPECT_EQ(utf8(r), d.charset);
  }
  // ICU's best guess for these has confidence 10 or none at all.
  for (const std::string& weak : {"\x80\x80\x80\x80"s, "\xC3\x28\xC3\x28\xA0\xA1\x00\x00\x9F"s}) {
    SCOPED_TRACE(hex(weak));
    protean fallback = str("x");
    // The very string passed in must come back, not a copy with the same text.
    EXPECT_EQ(call(bytes(weak), u"bestcharset", {fallback}), fallback);
  }
}

// Charset names match without regard to case and through aliases such as latin1. The euro sign,
// U+20AC, becomes AC 20 in UTF-16LE, but ISO-8859-1 has no place for it, so 1A is appended and the
// call still succeeds.
TEST_F(BytesCharsetTest, ImportAsAppendsTheEncodedText) {
  struct Case {
    std::string text, charset, appended;
  } cases[] = {
      {"\xC3\xA9", "UTF-8", "\xC3\xA9"},
      {"\xC3\xA9", "utf-8", "\xC3\xA9"},
      {"\xC3\xA9", "ISO-8859-1", "\xE9"},
      {"\xC3\xA9", "latin1", "\xE9"},
      {"a\xE2\x82\xAC", "UTF-16LE", "a\0\xAC\x20"s},
      {"\xE2\x82\xAC", "ISO-8859-1", "\x1A"},  // the converter's substitute
      {"", "UTF-8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset + " " + hex(c.text));
    protean self = bytes("<");
    // Places the marker at the end of the old content, so an append that also advanced it would be
    // noticed.
    as_object<vessa_bytes>(self)->marker = 1;
    EXPECT_EQ(call(self, u"importas", {str(c.text), str(c.charset)}), voidWord());
    expectNoFailure();
    EXPECT_EQ(hex(content(self)), hex("<" + c.appended));
    EXPECT_EQ(marker(self), 1);
  }
}

TEST_F(BytesCharsetTest, ImportAsAppendsEachTimeAndKeepsTheThreadsConverter) {
  protean self = bytes("");
  call(self, u"importas", {str("a"), str("UTF-8")});
  // The first UTF-8 import leaves a converter on the thread. The second must find the same pointer
  // there, and its output must follow the first instead of replacing it.
  UConverter* conv = h.thread()->utf8_converter;
  ASSERT_NE(conv, nullptr);
  call(self, u"importas", {str("b"), str("UTF-8")});
  EXPECT_EQ(h.thread()->utf8_converter, conv);
  EXPECT_EQ(content(self), "ab");
}

// The charset is unknown, so the call must fail without leaving part of the text behind.
TEST_F(BytesCharsetTest, ImportAsOfAnUnknownCharsetChangesNothing) {
  protean self = bytes("keep");
  call(self, u"importas", {str("abc"), str("no-such-charset")});
  expectFailure("Converter was not found for the specified encoding");
  EXPECT_EQ(content(self), "keep");
}

}  // namespace
