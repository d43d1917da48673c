// The C module interface's value functions: type tests, reading values into
// C numbers and text records, making values, pairs, staticarrays, data
// members and thread variables.
#include <unicode/ucnv.h>

#include <cmath>
#include <cstring>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/modules/VessaCAPI.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_icutext.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

bool isaTag(protean v, tag* typeName) { return vessa_isa_tag(v, typeName) != 0; }

// Null for a null handle, for a value held inline in the word, and for an object of another type,
// so callers need one test for all three. The cast trusts the caller to pair T with the matching
// tag.
template <class T>
T* objectOf(const vessa_type_t_* h, tag* typeName) {
  return h && vessa_is_object(h->value) && isaTag(h->value, typeName) ? as_object<T>(h->value) : nullptr;
}

std::string stringFormUtf8(protean v) {
  unistring_t text;
  _asstring(v, text);
  return utf8Of(text);
}

std::u16string stringFormUtf16(protean v) {
  unistring_t text;
  _asstring(v, text);
  // The result is in UTF-16 units, so a character above U+FFFF counts as two.
  icu::UnicodeString units = icuText(text);
  return std::u16string(units.getBuffer(), static_cast<size_t>(units.length()));
}

// Common end of the functions that hand out a value. The handle belongs to the request, which
// keeps the value reachable even when the caller passed no place for it.
osError out(vessa_request_t_* request, vessa_type_t_** place, protean value) {
  vessa_type_t_* h = capiMakeHandle(request, value);
  if (place) *place = h;
  return kOk;
}

// The data-member slot of an instance, or the code that says why there is none.
osError memberSlot(const vessa_type_t_* instance, const vessa_char16_t* name, protean** slotOut) {
  // Failures are told apart: kInvalid means the handle holds no instance of a user type,
  // VESSA_CAPI_NO_MEMBER that the type lacks this member. On success the slot points into the
  // instance itself, so writing through it changes the member.
  if (!instance || !vessa_is_object(instance->value)) return kInvalid;
  struct type* t = object_type(instance->value);
  if (!(t->flags & type_flag_user)) return kInvalid;
  const data_member* m = dataMemberNamed(t, capiTagOfName(name));
  if (!m) return VESSA_CAPI_NO_MEMBER;
  *slotOut = memberSlotOf(as_object<any>(instance->value), *m);
  return kOk;
}

// The name text vessa_typeGetString gives a value: what a pair's elements
// contribute.
std::string firstText(protean v) {
  if (vessa_is_object(v)) {
    if (isaTag(v, bytes_tag)) return as_object<vessa_bytes>(v)->buffer;
    // A nested pair contributes the text of its own first element, however deep: an element that
    // is the pair of "a" and "b" gives "a".
    if (isaTag(v, pair_tag)) return firstText(as_object<pair>(v)->first);
    if (isaTag(v, keyword_tag)) {
      unistring_t name;
      // The hyphen matches the form in which vessa_getTagParam2 and vessa_pairGetFirst present a
      // keyword's name.
      name.appendU(u"-").appendU(as_object<keyword>(v)->name->name);
      return utf8Of(name);
    }
  }
  return stringFormUtf8(v);
}

// NaNs of differing bit patterns are all stored as the one canonical word; other numbers are boxed
// as they are.
protean decimalWord(double d) {
  return std::isnan(d) ? static_cast<protean>(VESSA_CANONICAL_NAN) : vessa_box_decimal(d);
}

protean newStringWord(vessa_request_t_* request, const std::u16string& text) {
  vessa_string* s = newString(requestSlot(request));
  s->text.appendU(text.data(), static_cast<uint32_t>(text.size()));
  return object_word(s);
}

}  // namespace

// The pieces other files of the interface build on.
protean capiIntegerWord(vessa_request_t_* request, int64_t number) {
  return MakeIntProtean(requestSlot(request), number);
}
protean capiUnsignedIntegerWord(vessa_request_t_* request, uint64_t number) {
  // Values up to 9223372036854775807 fit the signed path. From 9223372036854775808 on, a cast to
  // int64_t would turn negative, so the number goes through 128 bits instead.
  if (number <= static_cast<uint64_t>(INT64_MAX)) return capiIntegerWord(request, static_cast<int64_t>(number));
  return MakeWideIntProtean(requestSlot(request), static_cast<__int128>(number));
}
protean capiDecimalWord(double number) { return decimalWord(number); }
protean capiStringWordUtf16(vessa_request_t_* request, const std::u16string& text) {
  return newStringWord(request, text);
}
// A null text makes an empty string and length is ignored.
protean capiStringWordC(vessa_request_t_* request, const char* text, uint32_t length) {
  vessa_string* s = newString(requestSlot(request));
  if (text) s->text.appendC(text, length);
  return object_word(s);
}
// Unlike capiStringWordC this does not look at a null pointer, so callers pass a length of 0 with
// one.
protean capiBytesWord(vessa_request_t_* request, const void* bytes, uint32_t length) {
  vessa_bytes* b = newBytes(requestSlot(request));
  prim_bytes_setptr(b, static_cast<const uint8_t*>(bytes), length);
  return object_word(b);
}

extern "C" {

// ---- tests

VESSA_CAPI osError vessa_typeIsA(vessa_request_t_*, vessa_type_t_* handle, uint32_t code) {
  if (!handle) return kInvalid;
  protean v = handle->value;
  tag* name = nullptr;
  switch (code) {
    case VESSA_TYPE_TEXT:
      name = string_tag;
      break;
    case VESSA_TYPE_LONG:
      name = integer_tag;
      break;
    case VESSA_TYPE_DOUB:
      name = decimal_tag;
      break;
    case VESSA_TYPE_BOOL:
      name = boolean_tag;
      break;
    case VESSA_TYPE_NULL:
      name = null_tag;
      break;
    case VESSA_TYPE_BLOB:
      name = bytes_tag;
      break;
    case VESSA_TYPE_ARRY:
      name = staticarray_tag;
      break;
    case VESSA_TYPE_PAIR:
      name = pair_tag;
      break;
    case VESSA_TYPE_CODE:
      name = signature_tag;
      break;
    case VESSA_TYPE_CUSTOM:
      // Custom means any type flagged as a user type, not a particular one; vessa_typeIsA2W tests
      // for a type by name. Values held inline have no such type and fail first.
      return vessa_is_object(v) && (object_type(v)->flags & type_flag_user) ? kOk : kInvalid;
    default:
      return kInvalid;
  }
  return isaTag(v, name) ? kOk : kInvalid;
}

VESSA_CAPI osError vessa_typeIsA2W(vessa_request_t_*, vessa_type_t_* handle, const vessa_char16_t* typeName) {
  if (!handle || !typeName) return kInvalid;
  return isaTag(handle->value, capiTagOfName(typeName)) ? kOk : kInvalid;
}

VESSA_CAPI osError vessa_typeIsA2(vessa_request_t_* request, vessa_type_t_* handle, const char* typeName) {
  if (!typeName) return kInvalid;
  return vessa_typeIsA2W(request, handle, capiUtf16FromUtf8(typeName).c_str());
}

VESSA_CAPI osError vessa_typeIsA3(vessa_request_t_*, vessa_type_t_*) { return kOk; }

// ---- reading

VESSA_CAPI osError vessa_typeGetInteger(vessa_request_t_*, vessa_type_t_* handle, int64_t* result) {
  if (!handle || !result) return kInvalid;
  *result = GetIntParam(handle->value);
  return kOk;
}

// Reads without converting: a decimal may be held inline or as an object, and both are handled.
// Anything else, the integer 3 included, gives 0.0 with a success code, so test the type first
// where the difference matters.
VESSA_CAPI osError vessa_typeGetDecimal(vessa_request_t_*, vessa_type_t_* handle, double* result) {
  if (!handle || !result) return kInvalid;
  protean v = handle->value;
  if (vessa_is_decimal(v))
    *result = vessa_unbox_decimal(v);
  else if (vessa_is_object(v) && isaTag(v, decimal_tag))
    *result = as_object<vessa_decimal>(v)->value;
  else
    *result = 0.0;
  return kOk;
}

VESSA_CAPI osError vessa_typeGetBoolean(vessa_request_t_*, vessa_type_t_* handle, uint8_t* result) {
  if (!handle || !result) return kInvalid;
  protean v = handle->value;
  // Values without a rule below stay true, so a string is true even when empty. The zero of each
  // number type, null, void and false give false. A NaN is true, because it compares unequal to
  // 0.0.
  bool truth = true;
  if (vessa_is_inline_int(v))
    truth = vessa_unbox_int(v) != 0;
  else if (vessa_is_decimal(v))
    truth = vessa_unbox_decimal(v) != 0.0;
  else if (v == object_word(global_null_proto) || v == object_word(global_void_proto))
    truth = false;
  else if (isaTag(v, boolean_tag))
    truth = v == object_word(global_true_proto);
  else if (isaTag(v, integer_tag))
    truth = heapSign(as_object<vessa_integer>(v)) != 0;
  else if (isaTag(v, decimal_tag))
    truth = as_object<vessa_decimal>(v)->value != 0.0;
  *result = truth ? 1 : 0;
  return kOk;
}

// Fills a record with one text or with a name and a value, depending on the type. Bytes pass
// through unconverted, pairs and keywords are split in two, and other values give their string
// form in UTF-8.
VESSA_CAPI osError vessa_typeGetString(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_t* value) {
  if (!handle || !value) return kInvalid;
  protean v = handle->value;
  if (auto* b = objectOf<vessa_bytes>(handle, bytes_tag)) {
    capiHandOut(request, value, b->buffer, true);
  } else if (auto* p = objectOf<pair>(handle, pair_tag)) {
    // Each side goes through firstText, so an element that is itself a pair is reduced to its
    // first text: a pair of "k" and the pair of "a" and "b" hands out "k" and "a".
    capiHandOutPair(request, value, firstText(p->first), firstText(p->second));
  } else if (auto* k = objectOf<keyword>(handle, keyword_tag)) {
    unistring_t name;
    name.appendU(u"-").appendU(k->name->name);
    capiHandOutPair(request, value, utf8Of(name), stringFormUtf8(k->value));
  } else {
    capiHandOut(request, value, stringFormUtf8(v), true);
  }
  return kOk;
}

// Gives the string form for each type alike, with no special treatment of bytes, pairs or
// keywords.
VESSA_CAPI osError vessa_typeGetStringW(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_w_t* value) {
  if (!handle || !value) return kInvalid;
  capiHandOutW(request, value, stringFormUtf16(handle->value), true);
  return kOk;
}

VESSA_CAPI osError vessa_typeGetName(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_t* value) {
  if (!handle || !value) return kInvalid;
  std::string name;
  // Each UTF-16 unit is cut to its low byte, so characters up to U+00FF keep their number while
  // U+0142 becomes 0x42. The W variant hands out the units unchanged.
  for (const char16_t* c = typeOfValue(handle->value)->name->name; *c; ++c) name += static_cast<char>(*c & 0xFF);
  capiHandOut(request, value, name, false);
  return kOk;
}

VESSA_CAPI osError vessa_typeGetNameW(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_w_t* value) {
  if (!handle || !value) return kInvalid;
  capiHandOutW(request, value, typeOfValue(handle->value)->name->name, false);
  return kOk;
}

// The handle receives the member's current value. Assigning the member later does not change what
// the handle holds.
VESSA_CAPI osError vessa_typeGetDataMemberW(vessa_request_t_* request, vessa_type_t_* instance,
                                            const vessa_char16_t* name, vessa_type_t_** result) {
  protean* slot = nullptr;
  if (!name || !result) return kInvalid;
  if (osError e = memberSlot(instance, name, &slot)) return e;
  return out(request, result, *slot);
}

VESSA_CAPI osError vessa_typeGetDataMember(vessa_request_t_* request, vessa_type_t_* instance, const char* name,
                                           vessa_type_t_** result) {
  if (!name) return kInvalid;
  return vessa_typeGetDataMemberW(request, instance, capiUtf16FromUtf8(name).c_str(), result);
}

// ---- pairs and staticarrays

VESSA_CAPI osError vessa_pairGetFirst(vessa_request_t_* request, vessa_type_t_* handle, vessa_type_t_** result) {
  // A keyword reads like a pair whose first element is its name with a hyphen. That string is made
  // anew on each call, so changing it does not rename the keyword.
  if (auto* p = objectOf<pair>(handle, pair_tag)) return out(request, result, p->first);
  if (auto* k = objectOf<keyword>(handle, keyword_tag))
    return out(request, result, newStringWord(request, u"-" + std::u16string(k->name->name)));
  return kInvalid;
}

VESSA_CAPI osError vessa_pairGetSecond(vessa_request_t_* request, vessa_type_t_* handle, vessa_type_t_** result) {
  if (auto* p = objectOf<pair>(handle, pair_tag)) return out(request, result, p->second);
  if (auto* k = objectOf<keyword>(handle, keyword_tag)) return out(request, result, k->value);
  return kInvalid;
}

// Changes the pair in place, so other holders of the same pair see the new element. Keywords can
// be read like pairs but not written, and are refused here.
VESSA_CAPI osError vessa_pairSetFirst(vessa_request_t_*, vessa_type_t_* handle, vessa_type_t_* value) {
  auto* p = objectOf<pair>(handle, pair_tag);
  if (!p || !value) return kInvalid;
  p->first = value->value;
  return kOk;
}

VESSA_CAPI osError vessa_pairSetSecond(vessa_request_t_*, vessa_type_t_* handle, vessa_type_t_* value) {
  auto* p = objectOf<pair>(handle, pair_tag);
  if (!p || !value) return kInvalid;
  p->second = value->value;
  return kOk;
}

VESSA_CAPI osError vessa_arrayGetSize(vessa_request_t_*, vessa_type_t_* handle, int32_t* result) {
  auto* a = objectOf<staticarray>(handle, staticarray_tag);
  if (!a || !result) return kInvalid;
  *result = static_cast<int32_t>(a->end - a->begin);
  return kOk;
}

VESSA_CAPI osError vessa_arrayGetElement(vessa_request_t_* request, vessa_type_t_* handle, int32_t index,
                                         vessa_type_t_** result) {
  auto* a = objectOf<staticarray>(handle, staticarray_tag);
  // The bound is the number of elements in use, not the capacity, so space reserved past the end
  // cannot be read.
  if (!a || index < 0 || index >= a->end - a->begin) return kInvalid;
  return out(request, result, a->begin[index]);
}

// Writing past the end extends the array. The element is stored in place while the index lies
// within the capacity; beyond that the handle is switched to a larger array, so the caller must
// use this handle afterwards to see the change.
VESSA_CAPI osError vessa_arraySetElement(vessa_request_t_* request, vessa_type_t_* array, int32_t index,
                                         vessa_type_t_* value) {
  auto* a = objectOf<staticarray>(array, staticarray_tag);
  if (!a || !value || index < 0) return kInvalid;
  if (index >= a->limit - a->begin) {
    // Other holders of the old array keep seeing it; the handle moves on.
    staticarray* grown = prim_alloc_staticarray(requestSlot(request), static_cast<uint32_t>(index) + 1);
    a = as_object<staticarray>(array->value);
    for (protean* p = a->begin; p != a->end; ++p) *grown->end++ = *p;
    array->value = object_word(grown);
    a = grown;
  }
  // The gap is filled with void before the value is stored. In that example positions 2, 3 and 4
  // become void, then 4 takes the value, so elements that were skipped never hold unset words.
  protean voidWord = object_word(global_void_proto);
  while (a->end - a->begin <= index) *a->end++ = voidWord;
  a->begin[index] = value->value;
  return kOk;
}

// ---- making values

VESSA_CAPI osError vessa_typeAllocW(vessa_request_t_* request, const vessa_char16_t* typeName, void*, void*,
                                    vessa_type_t_** result) {
  if (!request || !typeName) return kInvalid;
  tag* name = prim_gettag(typeName);
  // An index of 0 means no type is registered under the name.
  if (!name->type_index) return kInvalid;
  return out(request, result, prim_ascopy_name(requestSlot(request), name));
}

VESSA_CAPI osError vessa_typeAlloc(vessa_request_t_* request, const char* typeName, void* first, void* second,
                                   vessa_type_t_** result) {
  if (!typeName) return kInvalid;
  return vessa_typeAllocW(request, capiUtf16FromUtf8(typeName).c_str(), first, second, result);
}

// The text is decoded as UTF-8, and length is given in bytes.
VESSA_CAPI osError vessa_typeAllocString(vessa_request_t_* request, vessa_type_t_** result, const char* text,
                                         uint32_t length) {
  return out(request, result, newStringWord(request, capiUtf16FromUtf8(text, static_cast<int32_t>(length))));
}

VESSA_CAPI osError vessa_typeAllocStringW(vessa_request_t_* request, vessa_type_t_** result, const vessa_char16_t* text,
                                          uint32_t length) {
  return out(request, result, newStringWord(request, text ? std::u16string(text, length) : std::u16string()));
}

VESSA_CAPI osError vessa_typeAllocStringConv(vessa_request_t_* request, vessa_type_t_** result, const char* text,
                                             uint32_t length, const char* charset) {
  // The charset name BINARY, in any letter case, asks for a bytes object holding the input
  // unchanged instead of a string. Other names decode the text, and a null charset means UTF-8.
  if (charset && strcasecmp(charset, "BINARY") == 0)
    return out(request, result, capiBytesWord(request, text, text ? length : 0));
  std::u16string units = capiUtf16FromCharset(text, static_cast<int32_t>(length), charset ? charset : "UTF-8");
  return out(request, result, newStringWord(request, units));
}

VESSA_CAPI osError vessa_typeAllocInteger(vessa_request_t_* request, vessa_type_t_** result, int64_t number) {
  return out(request, result, capiIntegerWord(request, number));
}

// Large numbers keep their positive value instead of wrapping to a negative one.
VESSA_CAPI osError vessa_typeAllocUnsignedInteger(vessa_request_t_* request, vessa_type_t_** result, uint64_t number) {
  return out(request, result, capiUnsignedIntegerWord(request, number));
}

VESSA_CAPI osError vessa_typeAllocDecimal(vessa_request_t_* request, vessa_type_t_** result, double number) {
  return out(request, result, decimalWord(number));
}

VESSA_CAPI osError vessa_typeAllocDecimal2(vessa_request_t_* request, vessa_type_t_** result, double number) {
  return vessa_typeAllocDecimal(request, result, number);
}

VESSA_CAPI osError vessa_typeAllocBoolean(vessa_request_t_* request, vessa_type_t_** result, uint8_t flag) {
  return out(request, result, object_word(flag ? global_true_proto : global_false_proto));
}

VESSA_CAPI osError vessa_typeAllocNull(vessa_request_t_* request, vessa_type_t_** result) {
  return out(request, result, object_word(global_null_proto));
}

// A null handles array, or a null entry in it, gives void elements: three handles with the middle
// one null make an array of value, void, value. A count of 0 makes an empty array.
VESSA_CAPI osError vessa_typeAllocArray(vessa_request_t_* request, vessa_type_t_** result, int32_t count,
                                        vessa_type_t_** handles) {
  if (count < 0) return kInvalid;
  staticarray* a = prim_alloc_staticarray(requestSlot(request), static_cast<uint32_t>(count));
  protean voidWord = object_word(global_void_proto);
  // A new array starts with end at begin, so end serves as the write position. The capacity
  // requested is count, which the loop fills exactly.
  for (int32_t i = 0; i < count; ++i) *a->end++ = handles && handles[i] ? handles[i]->value : voidWord;
  return out(request, result, object_word(a));
}

VESSA_CAPI osError vessa_typeAllocPair(vessa_request_t_* request, vessa_type_t_** result, vessa_type_t_* first,
                                       vessa_type_t_* second) {
  // Both elements are required here, unlike in vessa_typeAllocArray; a caller wanting an empty
  // side passes a handle of null.
  if (!first || !second) return kInvalid;
  protean p = ascopyBuiltin(requestSlot(request), pair_tag);
  as_object<pair>(p)->first = first->value;
  as_object<pair>(p)->second = second->value;
  return out(request, result, p);
}

// Hands back the same handle, not a new one, so both names refer to one place and a value set
// through either is seen through the other.
VESSA_CAPI osError vessa_typeAllocReference(vessa_request_t_*, vessa_type_t_** result, vessa_type_t_* handle) {
  if (!result) return kInvalid;
  *result = handle;
  return kOk;
}

// ---- changing values

VESSA_CAPI osError vessa_typeSetString(vessa_request_t_*, vessa_type_t_* handle, const char* text, uint32_t length) {
  if (auto* s = objectOf<vessa_string>(handle, string_tag)) {
    s->text = unistring_t();
    if (text) s->text.appendC(text, length);
    return kOk;
  }
  if (auto* b = objectOf<vessa_bytes>(handle, bytes_tag)) {
    prim_bytes_setptr(b, reinterpret_cast<const uint8_t*>(text), text ? length : 0);
    return kOk;
  }
  return kInvalid;
}

VESSA_CAPI osError vessa_typeSetStringW(vessa_request_t_*, vessa_type_t_* handle, const vessa_char16_t* text,
                                        uint32_t length) {
  auto* s = objectOf<vessa_string>(handle, string_tag);
  if (!s) return kInvalid;
  s->text = unistring_t();
  if (text) s->text.appendU(text, length);
  return kOk;
}

// Adds to the string in place; a null text leaves it unchanged and still succeeds. Bytes objects
// are not accepted.
VESSA_CAPI osError vessa_typeAppendStringW(vessa_request_t_*, vessa_type_t_* handle, const vessa_char16_t* text,
                                           uint32_t length) {
  auto* s = objectOf<vessa_string>(handle, string_tag);
  if (!s) return kInvalid;
  if (text) s->text.appendU(text, length);
  return kOk;
}

// ---- thread variables

VESSA_CAPI osError vessa_setVariableW(vessa_request_t_* request, const vessa_char16_t* name,
                                      const vessa_char16_t* value) {
  // Variables live on the thread, so a request without one, as in an initializer, is refused
  // before anything is made.
  vessa_thread** slot = requestSlot(request);
  if (!slot || !*slot || !name) return kInvalid;
  // Modules set the same few variables on every request (a row count):
  // the kept names spare interning each one anew.
  prim_threadvar_set2(slot, capiTagOfName(name), newStringWord(request, capiUtf16(value)), nullptr);
  return kOk;
}

VESSA_CAPI osError vessa_setVariable(vessa_request_t_* request, const char* name, const char* value) {
  vessa_thread** slot = requestSlot(request);
  if (!slot || !*slot || !name) return kInvalid;
  // The name goes through ICU's default converter, as the interface always did.
  std::u16string wide = capiUtf16FromCharset(name, static_cast<int32_t>(std::strlen(name)), nullptr);
  // A null value sets the variable to an empty string; it does not remove it.
  protean text = capiStringWordC(request, value, value ? static_cast<uint32_t>(std::strlen(value)) : 0);
  prim_threadvar_set2(slot, capiTagOfName(wide.c_str()), text, nullptr);
  return kOk;
}

// ---- conversions into a named charset, traits, copies

VESSA_CAPI osError vessa_typeGetStringConv(vessa_request_t_* request, vessa_type_t_* handle, vessa_value_t* value,
                                           const char* charset) {
  if (!handle || !value) return kInvalid;
  if (auto* b = objectOf<vessa_bytes>(handle, bytes_tag)) {
    capiHandOut(request, value, b->buffer, true);
    return kOk;
  }
  // Stays empty when the converter cannot be opened; the caller then receives an empty text with a
  // success code.
  std::string converted;
  std::u16string units = stringFormUtf16(handle->value);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_SUCCESS(status)) {
    const auto* source = reinterpret_cast<const UChar*>(units.data());
    // The first call has no buffer and only measures the output.
    int32_t size = ucnv_fromUChars(conv, nullptr, 0, source, static_cast<int32_t>(units.size()), &status);
    // One byte more is reserved for the terminating NUL that ICU writes, and cut off again
    // afterwards. An é converted to UTF-8 measures 2, gets a buffer of 3 and ends as 2 bytes.
    converted.resize(static_cast<size_t>(size) + 1);
    // Measuring leaves a buffer overflow code in status, and ICU functions do nothing when entered
    // with a failing status. Without the reset the second call would write no text.
    status = U_ZERO_ERROR;
    ucnv_fromUChars(conv, converted.data(), size + 1, source, static_cast<int32_t>(units.size()), &status);
    converted.resize(static_cast<size_t>(size));
    ucnv_close(conv);
  }
  capiHandOut(request, value, converted, true);
  return kOk;
}

VESSA_CAPI osError vessa_typeGetTrait(vessa_request_t_* request, vessa_type_t_* handle, vessa_type_t_** result) {
  if (!handle || !result) return kInvalid;
  trait* t = typeOfValue(handle->value)->trait_obj;
  // A type without a trait gives the null object, so the caller still receives a valid handle.
  return out(request, result, t ? object_word(t) : object_word(global_null_proto));
}

// Copies the value held by the handle, so any instance can serve as the pattern, not just a type's
// prototype.
VESSA_CAPI osError vessa_typeAllocFromProto(vessa_request_t_* request, vessa_type_t_* handle, vessa_type_t_** result) {
  if (!request || !handle) return kInvalid;
  return out(request, result, prim_ascopy(requestSlot(request), handle->value));
}

// ---- C pointers in opaque data members

VESSA_CAPI osError vessa_getPtrMemberW(vessa_request_t_*, vessa_type_t_* instance, const vessa_char16_t* name,
                                       void** result) {
  // A member that does not hold an opaque gives a null pointer with a success code. That is the
  // normal state before vessa_setPtrMemberW has been called, so null need not mean failure.
  protean* slot = nullptr;
  if (!name || !result) return kInvalid;
  if (osError e = memberSlot(instance, name, &slot)) return e;
  *result = vessa_is_object(*slot) && isaTag(*slot, opaque_tag) ? as_object<opaque_lt>(*slot)->data : nullptr;
  return kOk;
}

VESSA_CAPI osError vessa_getPtrMember(vessa_request_t_* request, vessa_type_t_* instance, const char* name,
                                      void** result) {
  if (!name) return kInvalid;
  // Each byte widened as a signed value, as modules have always passed names.
  std::u16string wide;
  // An ASCII byte such as 0x41 becomes U+0041, while 0xE9 counts as negative and becomes U+FFE9.
  // At most 1024 bytes of the name are used.
  for (size_t i = 0; name[i] && i < 1024; ++i)
    wide += static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(name[i])));
  return vessa_getPtrMemberW(request, instance, wide.c_str(), result);
}

// Stores a C pointer by putting a newly made opaque into the member, together with the finalizer
// meant for it. The previous value of the member is replaced, not updated, so an opaque held
// elsewhere keeps its old pointer.
VESSA_CAPI osError vessa_setPtrMemberW(vessa_request_t_* request, vessa_type_t_* instance, const vessa_char16_t* name,
                                       void* pointer, vessa_ptr_finalizer finalizer) {
  protean* slot = nullptr;
  vessa_thread** thread = requestSlot(request);
  if (!thread || !*thread || !name) return kInvalid;
  if (osError e = memberSlot(instance, name, &slot)) return e;
  // The instance is held by its handle while the opaque is made.
  protean made = ascopyBuiltin(thread, opaque_tag);
  auto* o = as_object<opaque_lt>(made);
  o->data = pointer;
  o->finalizer = finalizer;
  *slot = made;
  return kOk;
}

VESSA_CAPI osError vessa_setPtrMember(vessa_request_t_* request, vessa_type_t_* instance, const char* name,
                                      void* pointer, vessa_ptr_finalizer finalizer) {
  if (!name) return kInvalid;
  return vessa_setPtrMemberW(request, instance, capiUtf16FromUtf8(name).c_str(), pointer, finalizer);
}

// Calls the finalizer with a handle of the object that is linked nowhere.
void vcapi_custom_finalizer(void* object, void (*finalizer)(vessa_type_t_*)) {
  // The handle lives on the stack for the length of this call, so the finalizer may read the
  // object through it but must not keep it.
  vessa_type_t_ root{};
  root.value = object_word(object);
  finalizer(&root);
}

}  // extern "C"
