// What a data-source module reads of its request besides the basics: the
// column arrays, the request words and host settings, the row id, and the
// second forms of column descriptions and rows.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "runtime/calls/vessa9_intparam.h"
#include "runtime/modules/VessaCAPI.h"
#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

// Tells a column element of the wrong shape apart from kInvalid, which covers a null argument or
// an index out of range.
constexpr osError kBadColumn = VESSA_CAPI_BAD_COLUMN;

// The exact type's name of a value: a request's columns are nearly always
// plain strings, arrays and integers, told by this alone; anything else
// falls back on the full type test.
tag* exactKind(protean v) { return typeOfValue(v)->name; }

// The pointer comparison settles the common case; the full test runs only when it fails, and lets
// in values of a derived type.
bool isKind(protean v, tag* name) { return exactKind(v) == name || vessa_isa_tag(v, name); }

// An inline integer, as often a column's value as a string is, is written
// straight in decimal, as its string form would give it.
std::string stringForm(protean v) {
  if (vessa_is_inline_int(v)) {
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the buffer cannot
    // run out. to_chars writes no NUL, which is why the string is built from the returned end.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, vessa_unbox_int(v)).ptr;
    return std::string(digits, end);
  }
  // Only an exact string has its text read directly; a value of a type derived from string goes
  // through _asstring like other values.
  if (exactKind(v) == string_tag) return as_object<vessa_string>(v)->text.toString();
  unistring_t text;
  _asstring(v, text);
  return text.toString();
}

// The element at index of a column array, or why there is none.
osError columnAt(CAPIDBCallState* cs, staticarray* columns, int32_t index, protean* out) {
  // Indexes count from 0, so a three-element array accepts 0 to 2. The null tests come first
  // because the length is computed from the array's own pointers.
  if (!cs || !columns || index < 0 || index >= columns->end - columns->begin) return kInvalid;
  *out = columns->begin[index];
  return kOk;
}

// A [name, operator, value] element of an input or key array.
osError tripleAt(CAPIDBCallState* cs, staticarray* columns, int32_t index, staticarray** out) {
  protean element;
  // Any result other than zero counts as an error and is passed up unchanged, so the caller can
  // still tell a bad index from a bad element.
  if (osError e = columnAt(cs, columns, index, &element)) return e;
  if (!isKind(element, staticarray_tag)) return kBadColumn;
  staticarray* a = as_object<staticarray>(element);
  // Three is a minimum: further elements are ignored, and a shorter array is refused here so that
  // readers can use begin[0] to begin[2] without checking again.
  if (a->end - a->begin < 3) return kBadColumn;
  *out = a;
  return kOk;
}

// The first pass compares exact types only, which is cheap and settles plain values. The second
// finds derived types, taking the first match in table order. Whatever matches nothing is called
// text, in line with readTriple, which hands such a value out in its string form.
uint32_t valueKind(protean v) {
  const std::pair<tag*, uint32_t> kinds[] = {{string_tag, VESSA_TYPE_TEXT},
                                             {bytes_tag, VESSA_TYPE_BLOB},
                                             {integer_tag, VESSA_TYPE_LONG},
                                             {decimal_tag, VESSA_TYPE_DOUB},
                                             {null_tag, VESSA_TYPE_NULL}};
  tag* exact = exactKind(v);
  for (const auto& [name, kind] : kinds)
    if (exact == name) return kind;
  for (const auto& [name, kind] : kinds)
    if (vessa_isa_tag(v, name)) return kind;
  return VESSA_TYPE_TEXT;
}

// The input-column reading shared by both arrays; keys always give the
// value's string form.
osError readTriple(vessa_request_t_* request, staticarray* columns, int32_t index, vessa_value_t* value,
                   uint32_t* valueType, bool stringFormOnly) {
  // Hands out the name and operator with the value: a null gives the name alone, a blob its raw
  // bytes, and the rest their string form. The integer 42 thus arrives as the text "42" with its
  // kind reported as VESSA_TYPE_LONG.
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !value) return kInvalid;
  staticarray* a = nullptr;
  if (osError e = tripleAt(cs, columns, index, &a)) return e;
  protean v = a->begin[2];
  std::string name = stringForm(a->begin[0]);
  uint32_t op = static_cast<uint32_t>(GetIntParam(a->begin[1]));
  uint32_t kind = valueKind(v);
  if (!stringFormOnly && kind == VESSA_TYPE_NULL)
    capiHandOut(request, value, name, false, op);
  else if (!stringFormOnly && kind == VESSA_TYPE_BLOB)
    capiHandOutPair(request, value, name, as_object<vessa_bytes>(v)->buffer, op);
  else
    capiHandOutPair(request, value, name, stringForm(v), op);
  // The kind describes the value in the request, not the form handed out: a null key is given as a
  // string and still reported as VESSA_TYPE_NULL. A caller that does not need the kind passes
  // null.
  if (valueType) *valueType = kind;
  return kOk;
}

// Gives the value as a typed handle instead of bytes, so the value structure receives only the
// name and the operator. Unlike the kind in readTriple, the handle is required, and it is left
// unwritten on an error.
osError readTripleHandle(vessa_request_t_* request, staticarray* columns, int32_t index, vessa_value_t* value,
                         vessa_type_t_** handle) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !value || !handle) return kInvalid;
  staticarray* a = nullptr;
  if (osError e = tripleAt(cs, columns, index, &a)) return e;
  capiHandOut(request, value, stringForm(a->begin[0]), false, static_cast<uint32_t>(GetIntParam(a->begin[1])));
  *handle = capiMakeHandle(request, a->begin[2]);
  return kOk;
}

// The member pointer picks which array of the record to count. An array that was never set counts
// as 0 and is not an error.
osError countOf(vessa_request_t_* request, staticarray* dsinfo::*columns, int32_t* out) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !out) return kInvalid;
  staticarray* a = cs->record->*columns;
  *out = a ? static_cast<int32_t>(a->end - a->begin) : 0;
  return kOk;
}

// The call state is tested here, so callers may pass an empty string when they have none and still
// get kInvalid. A null value is accepted: the call succeeds and writes nothing.
osError textField(vessa_request_t_* request, const std::string& text, vessa_value_t* value) {
  if (!dbCallState(request)) return kInvalid;
  if (value) capiHandOut(request, value, text, true);
  return kOk;
}

// Code points of a UTF-16 name, a valid surrogate pair read as one.
std::vector<int32_t> codePoints(const std::u16string& units) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t c = units[i];
    // The next unit is read only after the bounds test. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, and the increment in that sum skips the second half. A surrogate without
    // its partner is kept as its own number.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      out.push_back(0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00));
    else
      out.push_back(c);
  }
  return out;
}

// Lower-cases one code point at a time, which never changes the length, so names of different
// lengths cannot match: "ß" does not equal "SS". The wanted name has to be in code points already,
// as codePoints gives it, for the positions to line up.
bool sameNameCaseless(protean name, const std::vector<int32_t>& wanted) {
  unistring_t text;
  _asstring(name, text);
  const auto& have = text.str();
  if (have.size() != wanted.size()) return false;
  for (size_t i = 0; i < have.size(); ++i)
    if (u_tolower(have[i]) != u_tolower(wanted[i])) return false;
  return true;
}

}  // namespace

extern "C" {

// ---- columns

VESSA_CAPI osError vessa_getInputColumn2(vessa_request_t_* request, int32_t index, vessa_value_t* value,
                                         uint32_t* valueType) {
  // Without a call state the array is passed as null, and readTriple makes its own test before it
  // looks at the array, so the result is kInvalid.
  CAPIDBCallState* cs = dbCallState(request);
  return readTriple(request, cs ? cs->record->inputColumns : nullptr, index, value, valueType, false);
}

VESSA_CAPI osError vessa_getInputColumn(vessa_request_t_* request, int32_t index, vessa_value_t* value) {
  return vessa_getInputColumn2(request, index, value, nullptr);
}

VESSA_CAPI osError vessa_getInputColumn3(vessa_request_t_* request, int32_t index, vessa_value_t* value,
                                         vessa_type_t_** handle) {
  CAPIDBCallState* cs = dbCallState(request);
  return readTripleHandle(request, cs ? cs->record->inputColumns : nullptr, index, value, handle);
}

VESSA_CAPI osError vessa_getPrimaryKeyColumn2(vessa_request_t_* request, int32_t index, vessa_value_t* value,
                                              uint32_t* valueType) {
  CAPIDBCallState* cs = dbCallState(request);
  // The last argument asks for string forms throughout, so even a blob or null key arrives as
  // text.
  return readTriple(request, cs ? cs->record->keyColumns : nullptr, index, value, valueType, true);
}

VESSA_CAPI osError vessa_getPrimaryKeyColumn3(vessa_request_t_* request, int32_t index, vessa_value_t* value,
                                              vessa_type_t_** handle) {
  CAPIDBCallState* cs = dbCallState(request);
  return readTripleHandle(request, cs ? cs->record->keyColumns : nullptr, index, value, handle);
}

// Reads the first key column only; a request with a composite key needs the indexed forms.
VESSA_CAPI osError vessa_getPrimaryKeyColumn(vessa_request_t_* request, vessa_value_t* value) {
  return vessa_getPrimaryKeyColumn2(request, 0, value, nullptr);
}

VESSA_CAPI osError vessa_getReturnColumn(vessa_request_t_* request, int32_t index, vessa_value_t* value) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !value) return kInvalid;
  protean element;
  if (osError e = columnAt(cs, cs->record->returnColumns, index, &element)) return e;
  // A return column is a bare name, not a triple, so the element itself must be a string.
  if (!vessa_isa_tag(element, string_tag)) return kBadColumn;
  capiHandOut(request, value, as_object<vessa_string>(element)->text.toString(), true);
  return kOk;
}

VESSA_CAPI osError vessa_getSortColumn(vessa_request_t_* request, int32_t index, vessa_value_t* value) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !value) return kInvalid;
  protean element;
  if (osError e = columnAt(cs, cs->record->sortColumns, index, &element)) return e;
  // A sort column is a pair of a name and an integer; the integer is handed out in the place where
  // input columns carry their operator.
  if (!vessa_isa_tag(element, pair_tag)) return kBadColumn;
  auto* p = as_object<pair>(element);
  capiHandOut(request, value, stringForm(p->first), true, static_cast<uint32_t>(GetIntParam(p->second)));
  return kOk;
}

// Compares names without regard to case and hands out the first match through
// vessa_getInputColumn. A missing name, an empty array and an unset array all give kInvalid.
VESSA_CAPI osError vessa_findInputColumnW(vessa_request_t_* request, const vessa_char16_t* name, vessa_value_t* value) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !name) return kInvalid;
  staticarray* columns = cs->record->inputColumns;
  if (!columns || columns->end == columns->begin) return kInvalid;
  std::vector<int32_t> wanted = codePoints(name);
  for (int32_t i = 0; i < columns->end - columns->begin; ++i) {
    staticarray* a = nullptr;
    // An element of the wrong shape ends the search with kBadColumn, even if a later element would
    // have matched.
    if (osError e = tripleAt(cs, columns, i, &a)) return e;
    if (sameNameCaseless(a->begin[0], wanted)) return vessa_getInputColumn(request, i, value);
  }
  return kInvalid;
}

VESSA_CAPI osError vessa_findInputColumn(vessa_request_t_* request, const char* name, vessa_value_t* value) {
  // Has to come before strlen, which may not be given a null pointer.
  if (!name) return kInvalid;
  std::u16string wide = capiUtf16FromCharset(name, static_cast<int32_t>(std::strlen(name)), nullptr);
  return vessa_findInputColumnW(request, wide.c_str(), value);
}

// The getters accept indexes from 0 to one less than this count.
VESSA_CAPI osError vessa_getInputColumnCount(vessa_request_t_* request, int32_t* out) {
  return countOf(request, &dsinfo::inputColumns, out);
}
VESSA_CAPI osError vessa_getPrimaryKeyColumnCount(vessa_request_t_* request, int32_t* out) {
  return countOf(request, &dsinfo::keyColumns, out);
}
VESSA_CAPI osError vessa_getSortColumnCount(vessa_request_t_* request, int32_t* out) {
  return countOf(request, &dsinfo::sortColumns, out);
}
VESSA_CAPI osError vessa_getReturnColumnCount(vessa_request_t_* request, int32_t* out) {
  return countOf(request, &dsinfo::returnColumns, out);
}

// ---- request words and host settings

VESSA_CAPI osError vessa_getIsStatementOnly(vessa_request_t_* request, uint8_t* out) {
  return dsRead(request, out, &dsinfo::statementOnly);
}

VESSA_CAPI osError vessa_getLogicalOp(vessa_request_t_* request, uint32_t* out) {
  return dsRead(request, out, &dsinfo::lop, false);
}

VESSA_CAPI osError vessa_getDataHostIsDynamic(vessa_request_t_* request, uint8_t* out) {
  return dsRead(request, out, &dsinfo::hostIsDynamic, false);
}

VESSA_CAPI osError vessa_getDataHostID(vessa_request_t_* request, int32_t* out) {
  return dsRead(request, out, &dsinfo::hostid);
}

// The id goes into the same word the script reads and writes as forcedRowID, so the latest writer
// on either side wins.
VESSA_CAPI osError vessa_setRowID(vessa_request_t_* request, int32_t id) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  cs->record->forcedRowID = vessa_box_int(id);
  return kOk;
}

// Takes the low 32 bits of the stored word as it stands, with no type test or conversion;
// vessa_getRowID64 converts the value instead.
VESSA_CAPI osError vessa_getRowID(vessa_request_t_* request, int32_t* out) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !out) return kInvalid;
  *out = static_cast<int32_t>(cs->record->forcedRowID & 0xFFFFFFFFu);
  return kOk;
}

VESSA_CAPI osError vessa_setRowID64(vessa_request_t_* request, int64_t id) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  // The field holds a runtime value, not a raw number, so a 64-bit id has to be turned into an
  // integer word first.
  cs->record->forcedRowID = capiIntegerWord(request, id);
  return kOk;
}

// Kept apart from the signed form because an id above 9223372036854775807 would turn negative if
// cast to int64_t.
VESSA_CAPI osError vessa_setRowIDUnsigned64(vessa_request_t_* request, uint64_t id) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  cs->record->forcedRowID = capiUnsignedIntegerWord(request, id);
  return kOk;
}

VESSA_CAPI osError vessa_getRowID64(vessa_request_t_* request, int64_t* out) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs || !out) return kInvalid;
  *out = GetIntParamSaturated(cs->record->forcedRowID);
  return kOk;
}

VESSA_CAPI osError vessa_getSchemaName(vessa_request_t_* request, vessa_value_t* value) {
  CAPIDBCallState* cs = dbCallState(request);
  return textField(request, cs ? cs->record->schemaname.toString() : std::string(), value);
}

VESSA_CAPI osError vessa_getTableEncoding(vessa_request_t_* request, vessa_value_t* value) {
  CAPIDBCallState* cs = dbCallState(request);
  return textField(request, cs ? cs->record->hosttableencoding : std::string(), value);
}

// The extra data is raw bytes that the script sets through hostextra=. It travels as a std::string
// with its length, so a NUL inside does not cut it short.
VESSA_CAPI osError vessa_getDataHostExtra(vessa_request_t_* request, vessa_value_t* value) {
  CAPIDBCallState* cs = dbCallState(request);
  return textField(request, cs ? cs->record->hostextra : std::string(), value);
}

// Each output may be null on its own, so a module can ask for the host or the login alone. The
// port is the second half of the host pair and is text, not a number.
VESSA_CAPI osError vessa_getDataHost(vessa_request_t_* request, vessa_value_t* host, vessa_value_t* auth) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  const dsinfo* d = cs->record;
  if (host) capiHandOutPair(request, host, d->hostname.toString(), d->hostport.toString());
  if (auth) capiHandOutPair(request, auth, d->hostusername.toString(), d->hostpassword.toString());
  return kOk;
}

VESSA_CAPI osError vessa_getDataHost2(vessa_request_t_* request, vessa_value_t* host, vessa_value_t* schema,
                                      vessa_value_t* auth) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  // Only the schema is added here; the host and login come from vessa_getDataHost, which skips
  // null outputs in the same way.
  if (schema) capiHandOut(request, schema, cs->record->hostschema.toString(), true);
  return vessa_getDataHost(request, host, auth);
}

// The name comes from databasename, not from hostdatasource, and the flag, where asked for, is set
// to 0 whatever the request holds.
VESSA_CAPI osError vessa_getDataSourceName(vessa_request_t_* request, vessa_value_t* value, uint8_t* flag,
                                           vessa_value_t* auth) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  const dsinfo* d = cs->record;
  if (value) capiHandOut(request, value, d->databasename.toString(), true);
  if (flag) *flag = 0;
  if (auth) capiHandOutPair(request, auth, d->hostusername.toString(), d->hostpassword.toString());
  return kOk;
}

VESSA_CAPI osError vessa_setActionStatementW(vessa_request_t_* request, const vessa_char16_t* text) {
  CAPIDBCallState* cs = dbCallState(request);
  if (!cs) return kInvalid;
  // The old text is cleared first because appendU adds to what is there. A null text therefore
  // leaves the statement empty, and the script sees the outcome through its statement getter.
  cs->record->statement.clear();
  if (text) cs->record->statement.appendU(text);
  return kOk;
}

}  // extern "C"
