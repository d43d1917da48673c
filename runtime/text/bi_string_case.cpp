// Case mapping and normalisation of strings in place. The whole-string
// operations are ICU's full, context-sensitive mappings on the UTF-16 form
// and may change the length; the one-character ones are the simple,
// one-to-one mappings and never do.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <memory>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_icutext.h"
#include "runtime/types/vessa9_numberformat.h"

namespace {

// Self's text becomes the UTF-16 units as code points.
void replaceSelf(vessa_thread** slot, const char16_t* units, int32_t length) {
  unistring_t& text = as_object<vessa_string>((*slot)->self)->text;
  text.clear();
  text.appendU(units, static_cast<uint32_t>(length));
}

icu::UnicodeString selfUnits(vessa_thread** slot) { return icuText(as_object<vessa_string>((*slot)->self)->text); }

// Applies a mapping of ICU's UnicodeString to self in place.
template <class Map>
void* mapSelf(vessa_thread** slot, Map map) {
  icu::UnicodeString units = selfUnits(slot);
  map(units);
  replaceSelf(slot, units.getBuffer(), units.length());
  return returnVoidResult(slot);
}

// Runs a preflighting ICU transform of units, self's UTF-16 form (a call with
// no room answers the length), and puts the result back; a length of 0
// leaves self as it was.
template <class Transform>
void* transformSelf(vessa_thread** slot, const icu::UnicodeString& units, Transform transform) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = transform(units, nullptr, 0, &status);
  if (length <= 0) return returnVoidResult(slot);
  auto buffer = std::make_unique<char16_t[]>(static_cast<size_t>(length) + 1);
  status = U_ZERO_ERROR;
  const int32_t written = transform(units, buffer.get(), length + 1, &status);
  if (U_SUCCESS(status)) replaceSelf(slot, buffer.get(), written);
  return returnVoidResult(slot);
}

int32_t normalizeInto(const UNormalizer2* form, const icu::UnicodeString& units, char16_t* dest, int32_t capacity,
                      UErrorCode* status) {
  return unorm2_normalize(form, units.getBuffer(), units.length(), dest, capacity, status);
}

// Replaces the code point at the position argument by its simple mapping.
void* mapOneCodePoint(vessa_thread** slot, UChar32 (*map)(UChar32)) {
  StringText& text = selfText(slot);
  const int64_t position = GetIntParam(nativeArg(slot, 0));
  if (void* failure = _check_valid_position(slot, position, static_cast<int64_t>(text.size()))) return failure;
  int& c = text[static_cast<size_t>(position - 1)];
  c = map(c);
  return returnVoidResult(slot);
}

}  // namespace

void* string_uppercase(vessa_thread** slot) {
  return mapSelf(slot, [](icu::UnicodeString& u) { u.toUpper(); });
}

void* string_lowercase(vessa_thread** slot) {
  return mapSelf(slot, [](icu::UnicodeString& u) { u.toLower(); });
}

void* string_titlecase(vessa_thread** slot) {
  return mapSelf(slot, [](icu::UnicodeString& u) { u.toTitle(nullptr); });
}

// titlecase(language, country): the locale is named by the two texts cut to
// 8 bits, with no variant and no keywords.
void* string_titlecase2(vessa_thread** slot) {
  const icu::Locale locale(lowBytes(stringArg(slot, 0)).c_str(), lowBytes(stringArg(slot, 1)).c_str());
  return mapSelf(slot, [&](icu::UnicodeString& u) { u.toTitle(nullptr, locale); });
}

void* string_foldcase(vessa_thread** slot) {
  return transformSelf(
      slot, selfUnits(slot), [](const icu::UnicodeString& units, char16_t* dest, int32_t capacity, UErrorCode* status) {
        return u_strFoldCase(dest, capacity, units.getBuffer(), units.length(), U_FOLD_CASE_DEFAULT, status);
      });
}

// Text already in form C is left alone, unpaired surrogates included.
void* string_normalize(vessa_thread** slot) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return returnVoidResult(slot);
  const icu::UnicodeString units = selfUnits(slot);
  if (unorm2_isNormalized(nfc, units.getBuffer(), units.length(), &status) || U_FAILURE(status))
    return returnVoidResult(slot);
  return transformSelf(slot, units,
                       [nfc](const icu::UnicodeString& u, char16_t* dest, int32_t capacity, UErrorCode* s) {
                         return normalizeInto(nfc, u, dest, capacity, s);
                       });
}

void* string_decompose(vessa_thread** slot) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return returnVoidResult(slot);
  return transformSelf(slot, selfUnits(slot),
                       [nfd](const icu::UnicodeString& u, char16_t* dest, int32_t capacity, UErrorCode* s) {
                         return normalizeInto(nfd, u, dest, capacity, s);
                       });
}

void* string_tolower(vessa_thread** slot) { return mapOneCodePoint(slot, u_tolower); }
void* string_toupper(vessa_thread** slot) { return mapOneCodePoint(slot, u_toupper); }
void* string_totitle(vessa_thread** slot) { return mapOneCodePoint(slot, u_totitle); }
