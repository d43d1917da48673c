// Questions about the one character at a position of a string, answered
// from ICU's character database: its code point, category, name, digit and
// numeric values, Unicode properties and the classic class tests. None
// changes the string.
#include <unicode/uchar.h>

#include <cstring>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/text/bi_string.h"
#include "runtime/value/vessa9_globals.h"

namespace {

// ICU writes names and comments into a buffer of this size.
constexpr int32_t kNameBuffer = 1024;

// Runs answer on the code point at the position argument, or raises the
// position failure. Every native here reads its other arguments first, as
// the failure overwrites them.
template <class Answer>
void* atPosition(vessa_thread** slot, Answer answer) {
  const StringText& text = selfText(slot);
  const int64_t position = GetIntParam(nativeArg(slot, 0));
  if (void* failure = _check_valid_position(slot, position, static_cast<int64_t>(text.size()))) return failure;
  return answer(text[static_cast<size_t>(position - 1)]);
}

void* returnUtf8(vessa_thread** slot, const char* text, int32_t length) {
  vessa_string* result = newString(slot);
  result->text.appendC(text, static_cast<uint32_t>(length < 0 ? 0 : length));
  return nativeReturn(slot, object_word(result));
}

// Numbers ICU's property enumeration can hold; ICU itself answers 0 or false
// for the unknown ones among them, and so does the caller for the rest.
bool isPropertyNumber(int32_t property) { return property >= INT16_MIN && property <= INT16_MAX; }

void* characterTest(vessa_thread** slot, UBool (*test)(UChar32)) {
  return atPosition(slot, [&](int c) { return returnBoolean(slot, test(c)); });
}

void* integerAnswer(vessa_thread** slot, int32_t (*answer)(UChar32)) {
  return atPosition(slot, [&](int c) { return nativeReturn(slot, vessa_box_int(answer(c))); });
}

// Names by u_charType's value; 0, the unassigned category, is not among them.
constexpr const char16_t* kCategoryNames[] = {
    u"GENERAL_OTHER_TYPES",
    u"UPPERCASE_LETTER",
    u"LOWERCASE_LETTER",
    u"TITLECASE_LETTER",
    u"MODIFIER_LETTER",
    u"OTHER_LETTER",
    u"NON_SPACING_MARK",
    u"ENCLOSING_MARK",
    u"COMBINING_SPACING_MARK",
    u"DECIMAL_DIGIT_NUMBER",
    u"LETTER_NUMBER",
    u"OTHER_NUMBER",
    u"SPACE_SEPARATOR",
    u"LINE_SEPARATOR",
    u"PARAGRAPH_SEPARATOR",
    u"CONTROL_CHAR",
    u"FORMAT_CHAR",
    u"PRIVATE_USE_CHAR",
    u"SURROGATE",
    u"DASH_PUNCTUATION",
    u"START_PUNCTUATION",
    u"END_PUNCTUATION",
    u"CONNECTOR_PUNCTUATION",
    u"OTHER_PUNCTUATION",
    u"MATH_SYMBOL",
    u"CURRENCY_SYMBOL",
    u"MODIFIER_SYMBOL",
    u"OTHER_SYMBOL",
    u"INITIAL_PUNCTUATION",
    u"FINAL_PUNCTUATION",
    u"CHAR_CATEGORY_COUNT",
};

}  // namespace

void* string_integer(vessa_thread** slot) {
  return atPosition(slot, [&](int c) { return nativeReturn(slot, vessa_box_int(c)); });
}

void* string_chartype(vessa_thread** slot) {
  return atPosition(slot, [&](int c) {
    const int8_t category = u_charType(c);
    const bool named = category > 0 && category < static_cast<int8_t>(std::size(kCategoryNames));
    vessa_string* result = newString(slot);
    result->text.appendU(kCategoryNames[named ? category : 0]);
    return nativeReturn(slot, object_word(result));
  });
}

void* string_charname(vessa_thread** slot) {
  return atPosition(slot, [&](int c) {
    char name[kNameBuffer];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_charName(c, U_UNICODE_CHAR_NAME, name, kNameBuffer, &status);
    if (U_FAILURE(status)) return prim_dispatch_failure(slot, status, u"Invalid character");
    return returnUtf8(slot, name, length);
  });
}

void* string_chardigitvalue(vessa_thread** slot) { return integerAnswer(slot, u_charDigitValue); }

// The radix goes to ICU as its low eight bits, signed.
void* string_digit(vessa_thread** slot) {
  const auto radix = static_cast<int8_t>(GetIntParam(nativeArg(slot, 1)));
  return atPosition(slot, [&](int c) { return nativeReturn(slot, vessa_box_int(u_digit(c, radix))); });
}

// Boxing keeps every NaN as the one canonical quiet NaN.
void* string_getnumericvalue(vessa_thread** slot) {
  return atPosition(slot, [&](int c) { return nativeReturn(slot, vessa_box_decimal(u_getNumericValue(c))); });
}

// ICU keeps the function for compatibility and answers empty comments; an
// error leaves the result empty too.
void* string_getisocomment(vessa_thread** slot) {
  return atPosition(slot, [&](int c) {
    char comment[kNameBuffer];
    UErrorCode status = U_ZERO_ERROR;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const int32_t length = u_getISOComment(c, comment, kNameBuffer, &status);
#pragma GCC diagnostic pop
    return returnUtf8(slot, comment, U_SUCCESS(status) ? length : 0);
  });
}

// ICU answers 0 or false for a property number it does not know.
void* string_getpropertyvalue(vessa_thread** slot) {
  const int32_t property = static_cast<int32_t>(GetIntParam(nativeArg(slot, 1)));
  return atPosition(slot, [&](int c) {
    const int32_t value = isPropertyNumber(property) ? u_getIntPropertyValue(c, static_cast<UProperty>(property)) : 0;
    return nativeReturn(slot, vessa_box_int(value));
  });
}

void* string_hasbinaryproperty(vessa_thread** slot) {
  const int32_t property = static_cast<int32_t>(GetIntParam(nativeArg(slot, 1)));
  return atPosition(slot, [&](int c) {
    return returnBoolean(slot, isPropertyNumber(property) && u_hasBinaryProperty(c, static_cast<UProperty>(property)));
  });
}

#define VESSA_DEFINE_CHAR_TEST(name) \
  void* string_##name(vessa_thread** slot) { return characterTest(slot, u_##name); }
VESSA_STRING_CHAR_TESTS(VESSA_DEFINE_CHAR_TEST)
#undef VESSA_DEFINE_CHAR_TEST
