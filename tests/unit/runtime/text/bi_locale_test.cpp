// The locale type: creation from parts, the parts and display names, the
// predefined locales, comparison and its matching hash, ICU's lists, the
// default locale, and copies.
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/text/icu_test_support.h"

namespace {

class LocaleTest : public IcuNativesTest {
 protected:
  // Empty strings stand for parts that are not given, so the creator is called with four arguments
  // every time.
  protean make(const std::string& language, const std::string& country, const std::string& variant = "",
               const std::string& keywords = "") {
    return unbound(u"locale", {str(language), str(country), str(variant), str(keywords)});
  }
  static bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  }
};

TEST_F(LocaleTest, PartsOfThePredefinedUs) {
  protean us = unbound(u"locale_us");
  ASSERT_EQ(prim_type(us), locale_tag);
  const std::vector<std::pair<const char16_t*, std::string>> parts = {
      {u"name", "en_US"},      {u"language", "en"}, {u"country", "US"}, {u"iso3language", "eng"},
      {u"iso3country", "USA"}, {u"variant", ""},    {u"script", ""},    {u"basename", "en_US"},
  };
  for (const auto& [method, expected] : parts) EXPECT_EQ(text(us, method), expected);
  // A locale created without keywords gives an empty list, not a list with one empty string.
  EXPECT_TRUE(strings(call(us, u"keywords")).empty());
}

TEST_F(LocaleTest, PredefinedLocales) {
  const std::vector<std::pair<const char16_t*, std::string>> rows = {
      {u"locale_english", "en"},
      {u"locale_french", "fr"},
      {u"locale_german", "de"},
      {u"locale_italian", "it"},
      {u"locale_japanese", "ja"},
      {u"locale_korean", "ko"},
      {u"locale_chinese", "zh"},
      {u"locale_simplifiedchinese", "zh_CN"},
      {u"locale_traditionalchinese", "zh_TW"},
      {u"locale_france", "fr_FR"},
      {u"locale_germany", "de_DE"},
      {u"locale_italy", "it_IT"},
      {u"locale_japan", "ja_JP"},
      {u"locale_korea", "ko_KR"},
      {u"locale_china", "zh_CN"},
      {u"locale_prc", "zh_CN"},
      {u"locale_taiwan", "zh_TW"},
      {u"locale_uk", "en_GB"},
      {u"locale_us", "en_US"},
      {u"locale_canada", "en_CA"},
      {u"locale_canadafrench", "fr_CA"},
      {u"locale_default", "en_US"},
  };
  // The first row calls locale_english again, so a shared, cached object would equal this one and
  // fail the check below. Every call has to make its own object.
  protean first = unbound(u"locale_english");
  // Several functions lead to one name: simplifiedchinese, china and prc all give zh_CN. The
  // locale_default row holds only while the process default is en_US, so a test that changes the
  // default must put it back.
  for (const auto& [function, name] : rows) {
    protean made = unbound(function);
    EXPECT_EQ(text(made, u"name"), name);
    EXPECT_NE(made, first);
  }
}

TEST_F(LocaleTest, CreatedFromParts) {
  EXPECT_EQ(text(make("de", "DE"), u"name"), "de_DE");
  // The variant follows the country after another underscore, which makes en, US and POSIX into
  // en_US_POSIX.
  protean posix = make("en", "US", "POSIX");
  EXPECT_EQ(text(posix, u"name"), "en_US_POSIX");
  EXPECT_EQ(text(posix, u"variant"), "POSIX");
  // Keywords follow an @ in the full name, and basename is the same name with that part cut off.
  protean euro = make("de", "DE", "", "currency=EUR");
  EXPECT_EQ(text(euro, u"name"), "de_DE@currency=EUR");
  EXPECT_EQ(text(euro, u"basename"), "de_DE");
  EXPECT_EQ(strings(call(euro, u"keywords")), (std::vector<std::string>{"currency"}));
  protean two = make("de", "", "", "currency=EUR;collation=phonebook");
  // The keywords come back in alphabetical order, not in the order given: currency was passed
  // first but collation is listed first.
  EXPECT_EQ(strings(call(two, u"keywords")), (std::vector<std::string>{"collation", "currency"}));
  // A script can be passed inside the language part. The joined name is parsed again, so sr_Latn
  // splits into the language sr and the script Latn.
  protean script = make("sr_Latn", "RS");
  EXPECT_EQ(text(script, u"script"), "Latn");
  EXPECT_EQ(text(script, u"language"), "sr");
}

TEST_F(LocaleTest, DisplayNames) {
  protean english = unbound(u"locale_english");
  protean french = unbound(u"locale_french");
  protean us = unbound(u"locale_us");
  // The receiver is the locale being described and the argument is the one whose language the
  // answer is written in, so English described for French is anglais.
  EXPECT_EQ(text(english, u"displaylanguage", {french}), "anglais");
  EXPECT_EQ(text(us, u"displayname", {us}), "English (United States)");
  EXPECT_EQ(text(unbound(u"locale_germany"), u"displaycountry", {english}), "Germany");
  EXPECT_EQ(text(make("sr_Latn", "RS"), u"displayscript", {english}), "Latin");
  // The wording comes from ICU's locale data, so a different ICU release may need other expected
  // texts in this test.
  EXPECT_EQ(text(make("en", "US", "POSIX"), u"displayvariant", {english}), "Computer");
  EXPECT_EQ(text(unbound(u"locale_germany"), u"displayname", {french}), "allemand (Allemagne)");
}

// Locales of one language compare 0, and so must hash alike.
TEST_F(LocaleTest, ComparisonAndHash) {
  protean us = unbound(u"locale_us");
  protean uk = unbound(u"locale_uk");
  protean fr = unbound(u"locale_france");
  protean posix = make("en", "US", "POSIX");
  EXPECT_EQ(call(us, u"oncompare", {uk}), i(0));
  // Only the sign is checked, since the size of a nonzero result is not part of the rule. en sorts
  // before fr, and swapping the operands must flip the sign.
  EXPECT_LT(vessa_unbox_int(call(us, u"oncompare", {fr})), 0);
  EXPECT_GT(vessa_unbox_int(call(fr, u"oncompare", {us})), 0);
  // A copy is a different object, so a result of 0 shows that the contents are compared and not
  // the identity.
  EXPECT_EQ(call(us, u"oncompare", {h.keep(prim_ascopy(h.slot(), us))}), i(0));
  // Country, variant and the letter case of the language must all stay out of the hash. If one of
  // them were mixed in, en_US and en_GB would compare equal yet land in different hash buckets.
  for (protean same : {uk, posix, unbound(u"locale_english"), make("EN", "")}) {
    EXPECT_EQ(call(us, u"oncompare", {same}), i(0));
    EXPECT_EQ(call(same, u"hash"), call(us, u"hash"));
  }
  // Equal comparison does not demand this, but it catches a hash that is the same for every
  // locale.
  EXPECT_NE(call(us, u"hash"), call(fr, u"hash"));
  EXPECT_TRUE(vessa_is_inline_int(call(us, u"hash")));
}

TEST_F(LocaleTest, Lists) {
  const std::vector<std::string> languages = strings(unbound(u"locale_isolanguages"));
  const std::vector<std::string> countries = strings(unbound(u"locale_isocountries"));
  EXPECT_TRUE(contains(languages, "en") && contains(languages, "de"));
  EXPECT_TRUE(contains(countries, "US") && contains(countries, "DE"));
  // Language codes are lower case and country codes upper case, so finding en here would mean the
  // two lists were mixed up.
  EXPECT_FALSE(contains(countries, "en"));
  protean available = unbound(u"locale_availablelocales");
  std::vector<std::string> names;
  // This list holds locale objects and not strings, so each element's tag is checked before its
  // name is asked for. The end pointer is one past the last element.
  for (protean* v = as_object<staticarray>(available)->begin; v != as_object<staticarray>(available)->end; ++v) {
    ASSERT_EQ(prim_type(*v), locale_tag);
    names.push_back(text(*v, u"name"));
  }
  EXPECT_TRUE(contains(names, "en_US") && contains(names, "fr"));
}

TEST_F(LocaleTest, SettingTheDefault) {
  EXPECT_EQ(unbound(u"locale_setdefault", {unbound(u"locale_germany")}), voidWord());
  EXPECT_FALSE(lastCall().failed);
  // Both names are read into plain strings while the German default is in force, so the checks can
  // wait until the default has been restored.
  const std::string changed = text(unbound(u"locale_default"), u"name");
  const std::string fresh = text(h.instance(locale_tag), u"name");
  // The default outlasts this test. Without this line, PredefinedLocales would find de_DE for
  // locale_default if it ran later.
  unbound(u"locale_setdefault", {unbound(u"locale_us")});
  EXPECT_EQ(changed, "de_DE");
  EXPECT_EQ(fresh, "de_DE") << "an object without a locale takes the default";
  EXPECT_EQ(text(unbound(u"locale_default"), u"name"), "en_US");
}

TEST_F(LocaleTest, CopiesAreIndependent) {
  protean original = make("de", "DE");
  // Shallow and deep copies must behave alike here, so both go through the same steps.
  for (protean copy : {h.keep(prim_ascopy(h.slot(), original)), h.keep(prim_ascopydeep(h.slot(), original))}) {
    EXPECT_EQ(text(copy, u"name"), "de_DE");
    // Running oncreate again replaces the locale inside the existing copy. If the copy shared its
    // locale with the original, the original would now read fr_CA.
    call(copy, u"oncreate", {str("fr"), str("CA"), str(""), str("")});
    EXPECT_EQ(text(copy, u"name"), "fr_CA");
    EXPECT_EQ(text(original, u"name"), "de_DE");
  }
}

}  // namespace
