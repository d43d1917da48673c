// The string type's registration, its shared native rules (new strings, the
// length bound, the truth of arguments, the position check) and the natives that stand alone:
// size, the auto-collect buffer and the HTML and XML escapes.
#include "runtime/text/bi_string.h"

#include <gmp.h>
#include <unicode/uchar.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/vessa9_entities.h"
#include "runtime/text/vessa9_text_length.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_integer_room.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

// The block of a copy of the string prototype, made without the copy's walk,
// its text still to be constructed: only the header needs its zeroes, and
// whatever a larger prototype holds past the text.
vessa_string* anyStringBlock(vessa_thread** slot) {
  // Size and type both come from the live prototype, not from sizeof(vessa_string), so a prototype
  // that has grown gives every new string a block of the grown size.
  const any* proto = global_string_proto;
  // At exactly sizeof(vessa_string), zeroing stops after the sizeof(any) header bytes; at another
  // size the whole block is zeroed, so that the part past the text doesn't start with stale bytes.
  const uint32_t zeroed = proto->size == sizeof(vessa_string) ? sizeof(any) : proto->size;
  auto* s = static_cast<vessa_string*>(allocObjectHead(slot, string_tag, proto->size, zeroed));
  s->hdr.type = proto->type;
  return s;
}

// A null slot, or one without a thread, skips the fast block and goes to anyStringBlock, as does a
// thread whose fastStringBlock gives null. Either way the block passes through withTextOfLength
// before anyone sees it, because anyStringBlock leaves the text unconstructed.
vessa_string* anyStringOfLength(vessa_thread** slot, size_t count) {
  vessa_thread* t = slot ? *slot : nullptr;
  vessa_string* s = t ? fastStringBlock(t) : nullptr;
  return withTextOfLength(s ? s : anyStringBlock(slot), count);
}

vessa_string* newString(vessa_thread** slot) { return newStringOfLength(slot, 0); }

// The length is 1 whatever the code point. The value is stored unchecked in a single element, so
// the range is the caller's to keep.
vessa_string* newCharacterString(vessa_thread** slot, int codePoint) {
  vessa_string* s = newStringOfLength(slot, 1);
  s->text.str()[0] = codePoint;
  return s;
}

void* stringTooLong(vessa_thread** slot) { return textTooLong(slot, u"string", kMaxStringLength); }

// Truth of a native's argument: 0, 0.0, -0.0, false, null and void are false and everything else
// is true, an empty string included. Inline integers and decimals have to be ruled out first, as
// only then is the word read as an object.
bool textArgTruth(protean value) {
  if (vessa_is_inline_int(value)) return vessa_unbox_int(value) != 0;
  // A NaN is unequal to 0.0 and so true.
  if (vessa_is_decimal(value)) return vessa_unbox_decimal(value) != 0.0;
  // False, null and void are recognised by address, each being its prototype object itself; no
  // content is compared.
  const any* o = as_object<any>(value);
  if (o == global_false_proto || o == global_null_proto || o == global_void_proto) return false;
  // An integer held on the heap is judged by its sign alone, so -5 is true and only a zero is
  // false.
  if (vessa_is_integer(value)) return heapSign(as_object<vessa_integer>(value)) != 0;
  return true;
}

// Positions count from 1. Null means the position is valid; otherwise the result is the raised
// failure, which the caller has to return. With length 0 no position passes, not even 1. Position
// 4 in a text of length 3 fails with "The position 4 was out of range. The valid range was 1-3".
void* _check_valid_position(vessa_thread** slot, int64_t position, int64_t length) {
  if (position >= 1 && position <= length) return nullptr;
  char text[128];
  // The first part takes at most 51 characters (a 20-character number) and the longest tail 43, so
  // n stays well below 128 and the room left, sizeof text - n, cannot wrap round. Longer wording
  // needs this sum done again.
  int n = std::snprintf(text, sizeof text, "The position %" PRId64 " was out of range.", position);
  if (length == 0) {
    std::snprintf(text + n, sizeof text - n, " The string was empty.");
  } else if (length == 1) {
    std::snprintf(text + n, sizeof text - n, " The valid position is 1.");
  } else {
    std::snprintf(text + n, sizeof text - n, " The valid range was 1-%" PRId64, length);
  }
  unistring_t message;
  message.appendC(text);
  return raiseFailure(slot, -1, std::move(message));
}

namespace {

// Serves both size and length, which are registered to this one function.
void* string_Size(vessa_thread** slot) {
  return nativeReturn(slot, vessa_box_int(static_cast<int64_t>(selfText(slot).size())));
}

// Each call gives a fresh empty string, so two collectors never share a buffer.
void* _autocollect_getbuffer(vessa_thread** slot) { return nativeReturn(slot, object_word(newString(slot))); }

// A new string filled from self's text by one of the escape functions.
template <class Fill>
void* escaped(vessa_thread** slot, Fill fill) {
  // The allocation comes before self is read from the slot, so no reference into self's text is
  // held across it. The fill reads self's text as const and writes to the new string, leaving self
  // unchanged.
  vessa_string* result = newString(slot);
  fill(as_object<vessa_string>((*slot)->self)->text, result->text);
  return nativeReturn(slot, object_word(result));
}

void* string_encodehtml(vessa_thread** slot) {
  const bool breaks = textArgTruth(nativeArg(slot, 0));
  const bool markup = textArgTruth(nativeArg(slot, 1));
  // VPEncodeHTML takes two flags more than escaped passes, hence the lambda. Capturing them by
  // reference holds because escaped runs the fill before it returns.
  return escaped(slot, [&](const unistring_t& in, unistring_t& out) { VPEncodeHTML(in, out, breaks, markup); });
}
void* string_decodehtml(vessa_thread** slot) { return escaped(slot, VPDecodeHTML); }
void* string_encodexml(vessa_thread** slot) { return escaped(slot, VPEncodeXML); }
void* string_decodexml(vessa_thread** slot) { return escaped(slot, VPDecodeXML); }
void* string_encodehtmltoxml(vessa_thread** slot) { return escaped(slot, VPEncodeHTMLToXML); }

// A name and value pair to be registered as a constant; the name is UTF-16 because prim_gettag is
// given it directly.
struct StringConstant {
  const char16_t* name;
  int32_t value;
};

// Each entry of the .def file expands to its own name as text and as value: an entry X becomes
// {u"X", X}, so the two cannot drift apart. Every name must be a compile-time constant that fits
// 32 bits, or the braces refuse it as a narrowing.
constexpr StringConstant kConstants[] = {
#define VESSA_STRING_CONSTANT(name) {u## #name, name},
#include "runtime/text/bi_string_constants.def"
#undef VESSA_STRING_CONSTANT
};

}  // namespace

// Makes the string type usable from scripts: the escape tables, then the constants, then the
// natives. The type tags are read from their globals here, so they have to be set before this
// runs.
void string_init_builtins() {
  // The bytes family sets this up first once it exists; until then the
  // strings' escapes are the first to need it.
  VPEncodingInit();
  for (const StringConstant& c : kConstants) prim_registerconstant(prim_gettag(c.name), vessa_box_int(c.value));
  tag* s = string_tag;
  tag* integer = integer_tag;
  tag* boolean = boolean_tag;
  // A row gives the owner type, name, function and parameter types. A function reads its arguments
  // by index, so a row's parameter order must match it: encodehtml's two booleans are arguments 0
  // and 1. One name may have several rows that differ in parameters: remove with two integers
  // calls string_remove, without any string_removeall.
  vessa9_register_natives({
      {unbound_tag, u"_autocollect_getbuffer", _autocollect_getbuffer, {}},
      {unbound_tag, u"string", string_oncreate_bytes, {bytes_tag}},
      {unbound_tag, u"string", string_oncreate_bytes_encoding, {bytes_tag, s}},
      {unbound_tag, u"string", string_oncreate_any, {any_tag}},
      {unbound_tag, u"string_nativeRepeat", string_nativerepeat, {s, integer}},
      {s, u"oncompare", string_oncompare, {s}},
      {s, u"hash", string_hash, {}},
      {s, u"append", string_Append, {s}},
      {s, u"appendChar", string_appendchar, {integer}},
      {s, u"private_find", string_private_find, {s, integer, integer, integer, integer, boolean}},
      {s, u"private_findlast", string_private_findlast, {s, integer, integer, integer, integer, boolean}},
      {s, u"size", string_Size, {}},
      {s, u"length", string_Size, {}},
      {s, u"chardigitvalue", string_chardigitvalue, {integer}},
      {s, u"private_compare", string_private_compare, {s, integer, integer, integer, integer, boolean, boolean}},
      {s, u"remove", string_remove, {integer, integer}},
      {s, u"remove", string_removeall, {}},
      {s, u"charname", string_charname, {integer}},
      {s, u"chartype", string_chartype, {integer}},
      {s, u"decompose", string_decompose, {}},
      {s, u"normalize", string_normalize, {}},
      {s, u"digit", string_digit, {integer, integer}},
      {s, u"foldcase", string_foldcase, {}},
      {s, u"sub", string_substring, {integer, integer}},
      {s, u"integer", string_integer, {integer}},
      {s, u"private_merge", string_private_merge, {s, integer, integer}},
      {s, u"private_replace", string_private_replace, {s, s, boolean}},
      {s, u"private_repeat", string_private_repeat, {integer}},
      {s, u"private_reserve", string_private_reserve, {integer}},
      {s, u"unescape", string_unescape, {}},
      {s, u"trim", string_trim, {}},
      {s, u"titlecase", string_titlecase, {}},
      {s, u"titlecase", string_titlecase2, {s, s}},
      {s, u"reverse", string_reverse, {}},
      {s, u"getisocomment", string_getisocomment, {integer}},
      {s, u"getnumericvalue", string_getnumericvalue, {integer}},
      {s, u"totitle", string_totitle, {integer}},
      {s, u"toupper", string_toupper, {integer}},
      {s, u"tolower", string_tolower, {integer}},
      {s, u"lowercase", string_lowercase, {}},
      {s, u"uppercase", string_uppercase, {}},
      {s, u"isalnum", string_isalnum, {integer}},
      {s, u"isalpha", string_isalpha, {integer}},
      {s, u"isbase", string_isbase, {integer}},
      {s, u"iscntrl", string_iscntrl, {integer}},
      {s, u"isdigit", string_isdigit, {integer}},
      {s, u"isxdigit", string_isxdigit, {integer}},
      {s, u"islower", string_islower, {integer}},
      {s, u"isprint", string_isprint, {integer}},
      {s, u"isspace", string_isspace, {integer}},
      {s, u"istitle", string_istitle, {integer}},
      {s, u"ispunct", string_ispunct, {integer}},
      {s, u"isgraph", string_isgraph, {integer}},
      {s, u"isblank", string_isblank, {integer}},
      {s, u"isUAlphabetic", string_isUAlphabetic, {integer}},
      {s, u"isULowercase", string_isULowercase, {integer}},
      {s, u"isupper", string_isupper, {integer}},
      {s, u"isUUppercase", string_isUUppercase, {integer}},
      {s, u"isUWhiteSpace", string_isUWhiteSpace, {integer}},
      {s, u"isWhitespace", string_isWhitespace, {integer}},
      {s, u"encodehtml", string_encodehtml, {boolean, boolean}},
      {s, u"decodehtml", string_decodehtml, {}},
      {s, u"encodexml", string_encodexml, {}},
      {s, u"decodexml", string_decodexml, {}},
      {s, u"encodehtmltoxml", string_encodehtmltoxml, {}},
      {s, u"getpropertyvalue", string_getpropertyvalue, {integer, integer}},
      {s, u"hasbinaryproperty", string_hasbinaryproperty, {integer, integer}},
      {s, u"appendJSON", string_appendjson, {s}},
  });
}
