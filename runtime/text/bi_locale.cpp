// The locale type: one ICU locale per object, its parts and display names,
// the predefined locales, ICU's lists of locales, languages and countries,
// and the process-wide default locale.
#include "runtime/text/bi_locale.h"

#include <strings.h>
#include <unicode/strenum.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/vessa9_icutext.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/types/vessa9_numberformat.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The copy is a separate heap object, so the source and the copy can each go to dispose_locale
// once without freeing the same locale twice.
void* copy_locale(void* data) { return new icu::Locale(*static_cast<icu::Locale*>(data)); }

// The cast back to icu::Locale is needed because deleting through a void pointer would not run the
// destructor. It matches the new in copy_locale and in _getLocale.
void dispose_locale(void* data) { delete static_cast<icu::Locale*>(data); }

// A new locale object holding a copy of locale.
protean newLocale(vessa_thread** slot, const icu::Locale& locale) {
  // The fresh object gets its icu::Locale from _getLocale, which makes a default one on first use.
  // The assignment then overwrites that value in place, so the object owns its own copy and locale
  // may safely refer to one of ICU's static objects.
  protean word = ascopyBuiltin(slot, locale_tag);
  *_getLocale(slot, word) = locale;
  return word;
}

// text must be non-null and end in a zero byte, since strlen measures it. An empty text gives
// length 0.
void* returnText(vessa_thread** slot, const char* text) { return returnFormatted(slot, text, std::strlen(text)); }

// A display name of self in the language of the locale argument; ICU's text
// ends at its first NUL unit.
using DisplayPart = icu::UnicodeString& (icu::Locale::*)(const icu::Locale&, icu::UnicodeString&) const;
// The DisplayPart type also selects the overload: ICU's display getters exist with and without a
// display locale, and only the form taking one matches this pointer type.
void* displayed(vessa_thread** slot, DisplayPart part) {
  const icu::Locale& in = *_getLocale(slot, nativeArg(slot, 0));
  icu::UnicodeString name;
  (selfLocale(slot).*part)(in, name);
  const int32_t nul = name.indexOf(u'\0');
  // indexOf answers -1 when there is no NUL, and the name is then kept whole. With a NUL at index
  // 6, the first 6 units remain.
  if (nul >= 0) name.truncate(nul);
  return returnIcuText(slot, name);
}

// A staticarray of strings from a null-terminated list of ICU's codes.
void* codeList(vessa_thread** slot, const char* const* codes) {
  // The count is taken first because newStringArray wants the size up front. A list that starts
  // with the null pointer gives an empty array.
  size_t n = 0;
  while (codes[n]) ++n;
  staticarray* list = newStringArray(slot, n, [codes](size_t k, unistring_t& text) { text.appendC(codes[k]); });
  return nativeReturn(slot, object_word(list));
}

// ---------------------------------------------------------------------------
// Natives

// Equal locales compare 0; others compare by their language codes alone,
// without regard to case, so en_US and en_GB are 0 too.
void* locale_oncompare(vessa_thread** slot) {
  const icu::Locale& self = selfLocale(slot);
  const icu::Locale& other = *_getLocale(slot, nativeArg(slot, 0));
  // strcasecmp promises only the sign of its result: de against fr is negative, fr against de
  // positive. Callers must not rely on the size of the number.
  const int result = self == other ? 0 : strcasecmp(self.getLanguage(), other.getLanguage());
  return nativeReturn(slot, vessa_box_int(result));
}

// Follows oncompare: locales it finds equal share their language code up to
// case, so the hash covers that code alone, lower-cased. FNV-1a, cut to 48
// bits so that it stays an inline integer.
void* locale_hash(vessa_thread** slot) {
  // An empty language code skips the loop, so its hash is this starting value without its low 16
  // bits, 0xCBF29CE48422.
  uint64_t h = 0xCBF29CE484222325ULL;
  for (const char* p = selfLocale(slot).getLanguage(); *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Adding 32 lower-cases an ASCII capital, so E (69) is hashed as e (101) and codes that
    // strcasecmp finds equal hash alike. The product wraps modulo 2^64, which is well defined for
    // an unsigned type.
    h = (h ^ (c >= 'A' && c <= 'Z' ? c + 32 : c)) * 0x100000001B3ULL;
  }
  // The shift keeps the upper 48 bits, so the result is at most 2^48 - 1 and stays non-negative as
  // a signed integer.
  return nativeReturn(slot, vessa_box_int(static_cast<int64_t>(h >> 16)));
}

// oncreate(language, country, variant, keywords): an empty part is absent;
// keywords are ICU's list form, such as collation=phonebook;currency=EUR.
void* locale_oncreate(vessa_thread** slot) {
  // A non-null answer is returned at once, before any argument is read or self's locale is
  // changed.
  if (void* next = prim_oncreate_prelude(slot, &locale_oncreate)) return next;
  // The strings must outlive the constructor call below, because part hands out pointers into them
  // rather than copies.
  std::string parts[4];
  for (uint32_t k = 0; k < 4; ++k) parts[k] = lowBytes(stringArg(slot, k));
  // ICU takes a null pointer as a part not given. The arguments "de", "", "",
  // "collation=phonebook" thus become de, null, null and the keyword list, which makes
  // de@collation=phonebook.
  auto part = [&](int k) { return parts[k].empty() ? nullptr : parts[k].c_str(); };
  selfLocale(slot) = icu::Locale(part(0), part(1), part(2), part(3));
  return nativeReturn(slot, (*slot)->self);
}

// For a part the locale lacks, ICU answers an empty string and not null, which is what lets
// returnText measure it without a check.
void* locale_language(vessa_thread** slot) { return returnText(slot, selfLocale(slot).getLanguage()); }
void* locale_script(vessa_thread** slot) { return returnText(slot, selfLocale(slot).getScript()); }
void* locale_country(vessa_thread** slot) { return returnText(slot, selfLocale(slot).getCountry()); }
void* locale_variant(vessa_thread** slot) { return returnText(slot, selfLocale(slot).getVariant()); }
// The full name includes the keywords and the base name leaves them out: de_DE@collation=phonebook
// has the base name de_DE.
void* locale_name(vessa_thread** slot) { return returnText(slot, selfLocale(slot).getName()); }
void* locale_basename(vessa_thread** slot) { return returnText(slot, selfLocale(slot).getBaseName()); }
// The three-letter codes are looked up from the two-letter ones, as eng for en and USA for US. ICU
// answers an empty string when it knows none.
void* locale_iso3language(vessa_thread** slot) { return returnText(slot, selfLocale(slot).getISO3Language()); }
void* locale_iso3country(vessa_thread** slot) { return returnText(slot, selfLocale(slot).getISO3Country()); }

// Self is the locale being named and the argument supplies the language of the answer: de is
// "German" when shown in en and "Deutsch" when shown in de.
void* locale_displaylanguage(vessa_thread** slot) { return displayed(slot, &icu::Locale::getDisplayLanguage); }
void* locale_displayscript(vessa_thread** slot) { return displayed(slot, &icu::Locale::getDisplayScript); }
void* locale_displaycountry(vessa_thread** slot) { return displayed(slot, &icu::Locale::getDisplayCountry); }
void* locale_displayvariant(vessa_thread** slot) { return displayed(slot, &icu::Locale::getDisplayVariant); }
void* locale_displayname(vessa_thread** slot) { return displayed(slot, &icu::Locale::getDisplayName); }

// A name ICU fails to give stays an empty string in its slot.
void* locale_keywords(vessa_thread** slot) {
  UErrorCode status = U_ZERO_ERROR;
  // The caller owns the enumeration, so the unique_ptr deletes it. ICU answers null for a locale
  // without keywords, which leads to an empty list here and not to a failure.
  std::unique_ptr<icu::StringEnumeration> keywords(selfLocale(slot).createKeywords(status));
  // The names are copied out first because ICU's pointer is good only until the next call of next,
  // and because the array's size must be known before it is made.
  std::vector<std::string> names;
  if (keywords && U_SUCCESS(status)) {
    const int32_t n = keywords->count(status);
    // Only createKeywords and count write to status, so a failed count stops the loop before its
    // first turn. The separate code for each name keeps one failure from ending the rest.
    for (int32_t k = 0; k < n && U_SUCCESS(status); ++k) {
      int32_t length = 0;
      UErrorCode each = U_ZERO_ERROR;
      const char* name = keywords->next(&length, each);
      names.emplace_back(U_SUCCESS(each) && name ? std::string(name, static_cast<size_t>(length)) : std::string());
    }
  }
  staticarray* list = newStringArray(slot, names.size(), [&](size_t k, unistring_t& text) {
    text.appendC(names[k].data(), static_cast<uint32_t>(names[k].size()));
  });
  return nativeReturn(slot, object_word(list));
}

// The change reaches later calls of locale_default and the locales _getLocale makes by default
// construction. Locale objects that already hold a value keep it.
void* locale_setdefault(vessa_thread** slot) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(*_getLocale(slot, nativeArg(slot, 0)), status);
  if (U_FAILURE(status)) {
    char message[160];
    // snprintf cuts the message to the buffer and still ends it with a zero byte, which appendC
    // needs.
    std::snprintf(message, sizeof message, "Error from ICU while setting default locale: %d %s",
                  static_cast<int>(status), u_errorName(status));
    unistring_t text;
    text.appendC(message);
    return raiseFailure(slot, -1, std::move(text));
  }
  return returnVoidResult(slot);
}

// ICU's arrays end in a null pointer, as codeList requires, and they belong to ICU, so nothing is
// freed.
void* locale_isocountries(vessa_thread** slot) { return codeList(slot, icu::Locale::getISOCountries()); }
void* locale_isolanguages(vessa_thread** slot) { return codeList(slot, icu::Locale::getISOLanguages()); }

// One new locale object for each of ICU's available locales.
void* locale_availablelocales(vessa_thread** slot) {
  int32_t count = 0;
  // ICU keeps ownership of this array and sets count; newLocale copies each element into an object
  // of its own.
  const icu::Locale* locales = icu::Locale::getAvailableLocales(count);
  staticarray* list = prim_alloc_staticarray(slot, static_cast<uint32_t>(count));
  vessa_thread* th = *slot;
  // newLocale allocates on every turn, so the list is pinned to keep it and the objects already
  // stored in it reachable if the pool collects.
  th->pool.push_pinned(list);
  for (int32_t k = 0; k < count; ++k) {
    // The object is complete before the list's end moves, so the list never counts a slot that is
    // still unfilled.
    protean made = newLocale(slot, locales[k]);
    *list->end++ = made;
  }
  // The loop has no early exit, so this pop matches the push above. An exit added later would need
  // its own pop.
  th->pool.pop_pinned();
  return nativeReturn(slot, object_word(list));
}

// The predefined locales: each native makes a new object of one of them.
// clang-format off
#define VESSA_PREDEFINED_LOCALES(X)                                                                \
  X(english, getEnglish) X(french, getFrench) X(german, getGerman) X(italian, getItalian)         \
  X(japanese, getJapanese) X(korean, getKorean) X(chinese, getChinese)                            \
  X(simplifiedchinese, getSimplifiedChinese) X(traditionalchinese, getTraditionalChinese)         \
  X(france, getFrance) X(germany, getGermany) X(italy, getItaly) X(japan, getJapan)               \
  X(korea, getKorea) X(china, getChina) X(prc, getPRC) X(taiwan, getTaiwan) X(uk, getUK)          \
  X(us, getUS) X(canada, getCanada) X(canadafrench, getCanadaFrench) X(default, getDefault)
// clang-format on

#define VESSA_DEFINE_PREDEFINED(name, getter) \
  void* locale_##name(vessa_thread** slot) { return nativeReturn(slot, newLocale(slot, icu::Locale::getter())); }
// The pair (us, getUS) becomes locale_us, which answers a new object holding a copy of
// icu::Locale::getUS(). The default entry reads ICU's default on each call, so it follows
// locale_setdefault. A pair added to the list also needs a row in locale_init_builtins.
VESSA_PREDEFINED_LOCALES(VESSA_DEFINE_PREDEFINED)
#undef VESSA_DEFINE_PREDEFINED

}  // namespace

// The result is borrowed: the opaque keeps ownership, so callers may assign through the pointer
// but must not delete it.
icu::Locale* _getLocale(vessa_thread** slot, protean object) {
  opaque_lt* o = nativeBackedOpaque(slot, object, &dispose_locale);
  // The locale is made on first use, starting as the process default of that moment. The copy and
  // dispose functions are set together with the data, so a filled opaque has the pair that fits
  // its type.
  if (!o->data) {
    o->data = new icu::Locale();
    o->copy = &copy_locale;
    o->finalizer = &dispose_locale;
  }
  return static_cast<icu::Locale*>(o->data);
}

void locale_init_builtins() {
  tag* l = locale_tag;
  registerNativeBackedType(l);
  tag* s = string_tag;
  tag* integer = integer_tag;
  tag* decimal = decimal_tag;
  // This tag is looked up by name, unlike the others, which come from variables.
  tag* ucal = prim_gettag(u"ucal");
  tag* unbound = unbound_tag;
  // Each row gives the receiver type, the script name, the function and the parameter types, whose
  // order matches the indexes the natives read: the four strings of oncreate are its arguments 0
  // to 3. Rows that share a name, such as the three for formatAs, differ in their parameter types.
  // Rows under unbound carry the locale_ prefix in the name itself.
  vessa9_register_natives({
      {l, u"oncompare", locale_oncompare, {l}},
      {l, u"oncreate", locale_oncreate, {s, s, s, s}},
      {l, u"hash", locale_hash, {}},
      {l, u"language", locale_language, {}},
      {l, u"script", locale_script, {}},
      {l, u"country", locale_country, {}},
      {l, u"variant", locale_variant, {}},
      {l, u"name", locale_name, {}},
      {l, u"displaylanguage", locale_displaylanguage, {l}},
      {l, u"displayscript", locale_displayscript, {l}},
      {l, u"displaycountry", locale_displaycountry, {l}},
      {l, u"displayvariant", locale_displayvariant, {l}},
      {l, u"displayname", locale_displayname, {l}},
      {l, u"basename", locale_basename, {}},
      {l, u"keywords", locale_keywords, {}},
      {l, u"iso3language", locale_iso3language, {}},
      {l, u"iso3country", locale_iso3country, {}},
      {l, u"formatAs", locale_formatas_decimal, {decimal, s}},
      {l, u"formatAs", locale_formatas_integer, {integer}},
      {l, u"formatAs", locale_formatas_date, {ucal, integer, integer, integer}},
      {l, u"formatnumber", locale_formatnumber_integer, {integer, integer}},
      {l, u"formatnumber", locale_formatnumber_decimal, {integer, decimal}},
      {l, u"parsenumber", locale_parsenumber, {integer, s}},
      {l, u"parseAs", locale_parseas, {s, s}},
      {unbound, u"locale_english", locale_english, {}},
      {unbound, u"locale_french", locale_french, {}},
      {unbound, u"locale_german", locale_german, {}},
      {unbound, u"locale_italian", locale_italian, {}},
      {unbound, u"locale_japanese", locale_japanese, {}},
      {unbound, u"locale_korean", locale_korean, {}},
      {unbound, u"locale_chinese", locale_chinese, {}},
      {unbound, u"locale_simplifiedchinese", locale_simplifiedchinese, {}},
      {unbound, u"locale_traditionalchinese", locale_traditionalchinese, {}},
      {unbound, u"locale_france", locale_france, {}},
      {unbound, u"locale_germany", locale_germany, {}},
      {unbound, u"locale_italy", locale_italy, {}},
      {unbound, u"locale_japan", locale_japan, {}},
      {unbound, u"locale_korea", locale_korea, {}},
      {unbound, u"locale_china", locale_china, {}},
      {unbound, u"locale_prc", locale_prc, {}},
      {unbound, u"locale_taiwan", locale_taiwan, {}},
      {unbound, u"locale_uk", locale_uk, {}},
      {unbound, u"locale_us", locale_us, {}},
      {unbound, u"locale_canada", locale_canada, {}},
      {unbound, u"locale_canadafrench", locale_canadafrench, {}},
      {unbound, u"locale_default", locale_default, {}},
      {unbound, u"locale_setdefault", locale_setdefault, {l}},
      {unbound, u"locale_isocountries", locale_isocountries, {}},
      {unbound, u"locale_isolanguages", locale_isolanguages, {}},
      {unbound, u"locale_availablelocales", locale_availablelocales, {}},
  });
}
