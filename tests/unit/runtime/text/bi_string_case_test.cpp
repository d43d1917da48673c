// Case mapping and normalisation in place: the full mappings that change the
// length, the locale-dependent title case, folding, forms C and D, and the
// one-character simple mappings with their position check.
#include <unicode/locid.h>

#include <string>
#include <vector>

#include "runtime/text/bi_string.h"
#include "tests/unit/runtime/text/string_test_support.h"

namespace {

class StringCaseTest : public StringNativesTest {
 protected:
  // Default-locale mappings must not depend on the machine's settings.
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    ASSERT_TRUE(U_SUCCESS(status));
  }
};

struct CaseRow {
  const char16_t* method;
  std::vector<int> self;
  std::vector<int> after;
};

TEST_F(StringCaseTest, WholeStringMappings) {
  const std::vector<CaseRow> rows = {
      {u"uppercase", {'s', 't', 'r', 'a', 0xDF, 'e'}, {'S', 'T', 'R', 'A', 'S', 'S', 'E'}},
      {u"uppercase", {}, {}},
      {u"lowercase", {'A', 'B', 'C'}, {'a', 'b', 'c'}},
      // A final capital sigma lower-cases to the final form: the mapping
      // looks at context.
      {u"lowercase", {0x391, 0x3A3}, {0x3B1, 0x3C2}},
      {u"titlecase",
       {'h', 'E', 'L', 'L', 'O', ' ', 'w', 'o', 'r', 'l', 'd'},
       {'H', 'e', 'l', 'l', 'o', ' ', 'W', 'o', 'r', 'l', 'd'}},
      {u"titlecase", {}, {}},
      {u"foldcase", {0xDF, 'A'}, {'s', 's', 'a'}},
      {u"foldcase", {}, {}},
      {u"normalize", {'e', 0x301}, {0xE9}},
      {u"normalize", {0xE9, 0x1F600}, {0xE9, 0x1F600}},
      {u"decompose", {0xE9}, {'e', 0x301}},
      {u"decompose", {}, {}},
      // Not scalar values: form C leaves the already normal text alone,
      // form D passes it through the UTF-16 form.
      {u"normalize", {'a', 0xD800}, {'a', 0xD800}},
      {u"decompose", {'a', 0xD800}, {'a', 0xFFFD}},
      {u"uppercase", {'a', 0x110000}, {'A', 0xFFFD}},
  };
  for (const CaseRow& r : rows) {
    SCOPED_TRACE(std::string(r.method, r.method + std::char_traits<char16_t>::length(r.method)));
    protean s = codePoints(r.self);
    EXPECT_EQ(call(s, r.method), voidWord());
    EXPECT_FALSE(lastCall().failed);
    EXPECT_EQ(elements(s), r.after);
  }
}

TEST_F(StringCaseTest, NormalFormsRoundTrip) {
  const std::vector<int> composed = {'C', 'a', 'f', 0xE9, ' ', 0x1E69, 0xC5};
  protean s = codePoints(composed);
  call(s, u"decompose");
  EXPECT_EQ(elements(s), (std::vector<int>{'C', 'a', 'f', 'e', 0x301, ' ', 's', 0x323, 0x307, 'A', 0x30A}));
  call(s, u"normalize");
  EXPECT_EQ(elements(s), composed);
}

TEST_F(StringCaseTest, TitlecaseInAGivenLocale) {
  protean s = str("istanbul");
  call(s, u"titlecase", {str("tr"), str("")});
  EXPECT_EQ(elements(s), (std::vector<int>{0x130, 's', 't', 'a', 'n', 'b', 'u', 'l'}));
  protean english = str("istanbul");
  call(english, u"titlecase", {str("en"), str("US")});
  EXPECT_EQ(utf8(english), "Istanbul");
}

TEST_F(StringCaseTest, UppercaseFollowsTheDefaultLocale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr"), status);
  protean s = str("i");
  call(s, u"uppercase");
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  EXPECT_EQ(elements(s), (std::vector<int>{0x130}));
}

TEST_F(StringCaseTest, OneCodePointMappings) {
  struct Row {
    const char16_t* method;
    std::vector<int> self;
    int64_t position;
    std::vector<int> after;
  } rows[] = {
      {u"tolower", {'A', 'B'}, 1, {'a', 'B'}},
      {u"toupper", {0x1C6}, 1, {0x1C4}},
      {u"totitle", {0x1C6}, 1, {0x1C5}},
      // Simple mappings never change the length.
      {u"toupper", {'a', 0xDF}, 2, {'a', 0xDF}},
      {u"toupper", {'x', 0x1F600, 'y'}, 3, {'x', 0x1F600, 'Y'}},
  };
  for (const Row& r : rows) {
    protean s = codePoints(r.self);
    EXPECT_EQ(call(s, r.method, {i(r.position)}), voidWord());
    EXPECT_EQ(elements(s), r.after);
  }
}

TEST_F(StringCaseTest, OneCodePointMappingsCheckThePosition) {
  for (const char16_t* method : {u"tolower", u"toupper", u"totitle"}) {
    protean s = str("ab");
    call(s, method, {i(0)});
    expectFailure("The position 0 was out of range. The valid range was 1-2");
    call(s, method, {i(3)});
    expectFailure("The position 3 was out of range. The valid range was 1-2");
    EXPECT_EQ(utf8(s), "ab");
  }
}

}  // namespace
