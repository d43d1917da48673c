// The native methods of dsinfo, the data-source request record: its request
// fields, its connection words and its result sets as script code sees them.
#include <cstring>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/modules/VessaCAPI.h"
#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

// Reading has a side effect here: an empty list gains a set, so a script that only asks for
// rowsFound on a fresh record sees numsets go from 0 to 1. The reference points into the vector
// and holds only until the next set is added.
dsinfo::result_set_t& lastSet(dsinfo* d) {
  if (d->resultSets.empty()) d->resultSets.emplace_back();
  return d->resultSets.back();
}

// The new string is not pinned, so a caller has to store or return the word before it allocates
// anything else. The callers here do so by passing it straight to nativeReturn or
// PinnedArray::add.
protean stringOf(vessa_thread** slot, const unistring_t& text) {
  vessa_string* s = newString(slot);
  s->text = text;
  return object_word(s);
}

// ---- fields by kind

template <unistring_t dsinfo::*F>
void* getText(vessa_thread** slot) {
  return nativeReturn(slot, stringOf(slot, selfAs<dsinfo>(slot)->*F));
}

// The field is a template argument, so each registered name gets its own plain function pointer
// with the member fixed in it and no lookup at run time.
template <unistring_t dsinfo::*F>
void* setText(vessa_thread** slot) {
  selfAs<dsinfo>(slot)->*F = stringArg(slot, 0);
  return returnVoid(slot);
}

// The field is widened to 64 bits by its own signedness: an int32_t of -1 reads as -1, while a
// uint32_t with all bits set would read as 4294967295.
template <class Int, Int dsinfo::*F>
void* getInt(vessa_thread** slot) {
  return returnInteger(slot, static_cast<int64_t>(selfAs<dsinfo>(slot)->*F));
}

// The low bits the field holds of the argument.
template <class Int, Int dsinfo::*F>
void* setInt(vessa_thread** slot) {
  // For a 32-bit field, 4294967297 is stored as 1 and no failure is raised; the int64_t fields,
  // connection and prepared, keep the whole value.
  selfAs<dsinfo>(slot)->*F = static_cast<Int>(GetIntParam(nativeArg(slot, 0)));
  return returnVoid(slot);
}

template <bool dsinfo::*F>
void* getFlag(vessa_thread** slot) {
  return returnBoolean(slot, selfAs<dsinfo>(slot)->*F);
}

template <bool dsinfo::*F>
void* setFlag(vessa_thread** slot) {
  selfAs<dsinfo>(slot)->*F = textArgTruth(nativeArg(slot, 0));
  return returnVoid(slot);
}

// A null pointer stands for an array that was not set and reads as void, which script code can
// tell from an empty array.
template <staticarray* dsinfo::*F>
void* getColumns(vessa_thread** slot) {
  staticarray* a = selfAs<dsinfo>(slot)->*F;
  return nativeReturn(slot, a ? object_word(a) : voidWord());
}

// The record keeps the pointer to the script's own array and copies no elements, so a later change
// to that array shows in the record and in what a data-source module reads.
template <staticarray* dsinfo::*F>
void* setColumns(vessa_thread** slot) {
  selfAs<dsinfo>(slot)->*F = as_object<staticarray>(nativeArg(slot, 0));
  return returnVoid(slot);
}

// Hands back the stored word unconverted, whatever its type; this suits refObj and forcedRowID,
// which accept any value.
template <protean dsinfo::*F>
void* getWord(vessa_thread** slot) {
  return nativeReturn(slot, selfAs<dsinfo>(slot)->*F);
}

// ---- the rest

void* vcapids_oncreate(vessa_thread** slot) {
  dsinfo* d = selfAs<dsinfo>(slot);
  // Both words must hold a proper value before getWord can return them, so they start as void,
  // meaning nothing was set.
  d->refObj = d->forcedRowID = voidWord();
  return nativeReturn(slot, (*slot)->self);
}

void* vcapids_setaction(vessa_thread** slot) {
  int64_t action = GetIntParam(nativeArg(slot, 0));
  // The range is tested on the full 64-bit value before the narrowing below; otherwise 4294967297
  // would shrink to 1 and pass. Both -1 and 21 are accepted, 22 fails, and a failure leaves the
  // earlier action in place.
  if (action < -1 || action > 21) return prim_dispatch_failure(slot, -1, u"Unrecognized datasource action keyword");
  selfAs<dsinfo>(slot)->action = static_cast<int32_t>(action);
  return returnVoid(slot);
}

void* vcapids_setrefobj(vessa_thread** slot) {
  selfAs<dsinfo>(slot)->refObj = nativeArg(slot, 0);
  return returnVoid(slot);
}

// A script sets the forced row id to ask for one row, 'any ' for a random one.
void* vcapids_setforcedrowid(vessa_thread** slot) {
  selfAs<dsinfo>(slot)->forcedRowID = nativeArg(slot, 0);
  return returnVoid(slot);
}

// The field is an unsigned 32-bit word, so setting lop to -1 reads back as 4294967295.
void* vcapids_lop(vessa_thread** slot) { return returnInteger(slot, selfAs<dsinfo>(slot)->lop); }

void* vcapids_rowsfound(vessa_thread** slot) { return returnInteger(slot, lastSet(selfAs<dsinfo>(slot)).found); }

// The count belongs to the newest result set and is not derived from its rows: addrow leaves it
// alone, and a script may give a total larger than the rows it adds.
void* vcapids_setrowsfound(vessa_thread** slot) {
  lastSet(selfAs<dsinfo>(slot)).found = GetIntParam(nativeArg(slot, 0));
  return returnVoid(slot);
}

void* vcapids_hosttableencoding(vessa_thread** slot) {
  return nativeReturn(slot, newUtf8String(slot, selfAs<dsinfo>(slot)->hosttableencoding));
}

void* vcapids_sethosttableencoding(vessa_thread** slot) {
  std::string bytes;
  // The field is a byte string, so each character gives one byte, its low eight bits; ASCII text
  // passes through unchanged.
  for (int c : stringArg(slot, 0).str()) bytes += static_cast<char>(c & 0xFF);
  selfAs<dsinfo>(slot)->hosttableencoding = bytes;
  return returnVoid(slot);
}

void* vcapids_hostextra(vessa_thread** slot) {
  vessa_bytes* b = newBytes(slot);
  const std::string& extra = selfAs<dsinfo>(slot)->hostextra;
  // The length is passed along with the pointer because the bytes may hold a NUL, which must not
  // end them.
  prim_bytes_setptr(b, reinterpret_cast<const uint8_t*>(extra.data()), static_cast<uint32_t>(extra.size()));
  return nativeReturn(slot, object_word(b));
}

void* vcapids_sethostextra(vessa_thread** slot) {
  selfAs<dsinfo>(slot)->hostextra = as_object<vessa_bytes>(nativeArg(slot, 0))->buffer;
  return returnVoid(slot);
}

// Later addcolumninfo, addrow and rowsFound= calls go to the set added here. The first set needs
// no addset, since lastSet makes it on demand; calling addset before any of them gives one set,
// not two.
void* vcapids_addset(vessa_thread** slot) {
  selfAs<dsinfo>(slot)->resultSets.emplace_back();
  return returnVoid(slot);
}

void* vcapids_numsets(vessa_thread** slot) {
  return returnInteger(slot, static_cast<int64_t>(selfAs<dsinfo>(slot)->resultSets.size()));
}

// The row array is kept by pointer, and getset later returns that same array rather than a copy.
// Its length is not checked against the set's columns.
void* vcapids_addrow(vessa_thread** slot) {
  lastSet(selfAs<dsinfo>(slot)).rows.push_back(as_object<staticarray>(nativeArg(slot, 0)));
  return returnVoid(slot);
}

void* vcapids_addcolumninfo(vessa_thread** slot) {
  // The reference stays good to the end of the method because nothing below adds another column or
  // set.
  dsinfo::columninfo_t& column = lastSet(selfAs<dsinfo>(slot)).columns.emplace_back();
  column.name = stringArg(slot, 0);
  protean encoding = nativeArg(slot, 1);
  // toString gives a temporary, so the characters need a copy of their own that outlives this
  // statement. An argument that is not a string leaves the encoding as the new column had it.
  if (vessa_isa_tag(encoding, string_tag))
    column.encoding = strdup(as_object<vessa_string>(encoding)->text.toString().c_str());
  column.type = static_cast<uint32_t>(GetIntParam(nativeArg(slot, 2)));
  column.protection = static_cast<uint32_t>(GetIntParam(nativeArg(slot, 3)));
  column.nullable = textArgTruth(nativeArg(slot, 4));
  protean values = nativeArg(slot, 5);
  // Only string elements are kept, so [u"a", 5, u"b"] allows "a" and "b". A value that is not an
  // array, or an array with no strings in it, leaves the list empty, and getset then reports void
  // for it.
  if (vessa_isa_tag(values, staticarray_tag)) {
    staticarray* a = as_object<staticarray>(values);
    for (protean* v = a->begin; v != a->end; ++v)
      if (vessa_isa_tag(*v, string_tag)) column.allowed.push_back(as_object<vessa_string>(*v)->text);
  }
  return returnVoid(slot);
}

// A staticarray under construction, pinned while later allocations fill it.
class PinnedArray {
 public:
  // The size is a capacity: the array starts with no elements and add moves its end forward. add
  // makes no bounds check, so n has to be at least the number of add calls.
  PinnedArray(vessa_thread** slot, size_t n) : slot_(slot), a_(prim_alloc_staticarray(slot, static_cast<uint32_t>(n))) {
    (*slot_)->pool.push_pinned(a_);
  }
  // Pins come off in the reverse order of going on, as on a stack. Instances must therefore be
  // scoped locals, which C++ destroys last made, first gone.
  ~PinnedArray() { (*slot_)->pool.pop_pinned(); }
  void add(protean v) { *a_->end++ = v; }
  protean word() const { return object_word(a_); }

 private:
  vessa_thread** slot_;
  staticarray* a_;
};

// Builds [name, encoding, type, protection, nullable, allowed values], the same order
// addcolumninfo takes its arguments in. The pin ends on return, so the caller must store the word
// before its next allocation, as getset does.
protean columnDescription(vessa_thread** slot, const dsinfo::columninfo_t& c) {
  PinnedArray d(slot, 6);
  d.add(stringOf(slot, c.name));
  d.add(c.encoding ? newUtf8String(slot, c.encoding, std::strlen(c.encoding)) : voidWord());
  d.add(MakeIntProtean(slot, c.type));
  d.add(MakeIntProtean(slot, c.protection));
  d.add(booleanWord(c.nullable));
  if (c.allowed.empty()) {
    d.add(voidWord());
  } else {
    // The inner array is pinned while its strings are allocated and is stored in d before its
    // scope ends, so it stays reachable through d once its own pin is gone.
    PinnedArray values(slot, c.allowed.size());
    for (const unistring_t& v : c.allowed) values.add(stringOf(slot, v));
    d.add(values.word());
  }
  return d.word();
}

// Answers [columns, rows, found] for one set. Sets are numbered from 1: with two sets, 2 reads
// resultSets[1], while 0 and 3 give void rather than a failure.
void* vcapids_getset(vessa_thread** slot) {
  int64_t n = GetIntParam(nativeArg(slot, 0));
  dsinfo* record = selfAs<dsinfo>(slot);
  if (n < 1 || n > static_cast<int64_t>(record->resultSets.size())) return returnVoid(slot);
  const dsinfo::result_set_t& set = record->resultSets[static_cast<size_t>(n - 1)];
  // The outer array is made first and so unpinned last; columns and rows stay pinned until the
  // method ends, and the return value is handed over while all three still are.
  PinnedArray result(slot, 3);
  PinnedArray columns(slot, set.columns.size());
  for (const dsinfo::columninfo_t& c : set.columns) columns.add(columnDescription(slot, c));
  result.add(columns.word());
  PinnedArray rows(slot, set.rows.size());
  for (staticarray* row : set.rows) rows.add(object_word(row));
  result.add(rows.word());
  result.add(MakeIntProtean(slot, set.found));
  return nativeReturn(slot, result.word());
}

}  // namespace

// Ties each script name to its native: a name ending in "=" is the setter, and the braces list the
// argument tags. The tags are read when this runs, so they must exist by then. A setter such as
// setColumns casts its argument without a test of its own, so the tag listed here has to match
// that cast.
void vcapids_init_builtins() {
  tag* d = dsinfo_tag;
  tag* i = integer_tag;
  tag* s = string_tag;
  tag* sa = staticarray_tag;
  tag* b = boolean_tag;
  tag* a = any_tag;
  vessa9_register_natives({
      {d, u"oncreate", vcapids_oncreate, {}},
      {d, u"action=", vcapids_setaction, {i}},
      {d, u"action", getInt<int32_t, &dsinfo::action>, {}},
      {d, u"statement=", setText<&dsinfo::statement>, {s}},
      {d, u"statement", getText<&dsinfo::statement>, {}},
      {d, u"inputColumns=", setColumns<&dsinfo::inputColumns>, {sa}},
      {d, u"inputColumns", getColumns<&dsinfo::inputColumns>, {}},
      {d, u"keyColumns=", setColumns<&dsinfo::keyColumns>, {sa}},
      {d, u"keyColumns", getColumns<&dsinfo::keyColumns>, {}},
      {d, u"returnColumns=", setColumns<&dsinfo::returnColumns>, {sa}},
      {d, u"returnColumns", getColumns<&dsinfo::returnColumns>, {}},
      {d, u"sortColumns=", setColumns<&dsinfo::sortColumns>, {sa}},
      {d, u"sortColumns", getColumns<&dsinfo::sortColumns>, {}},
      {d, u"skipRows=", setInt<int32_t, &dsinfo::skipRows>, {i}},
      {d, u"skipRows", getInt<int32_t, &dsinfo::skipRows>, {}},
      {d, u"maxRows=", setInt<int32_t, &dsinfo::maxRows>, {i}},
      {d, u"maxRows", getInt<int32_t, &dsinfo::maxRows>, {}},
      {d, u"rowsFound=", vcapids_setrowsfound, {i}},
      {d, u"rowsFound", vcapids_rowsfound, {}},
      {d, u"statementOnly=", setFlag<&dsinfo::statementOnly>, {b}},
      {d, u"statementOnly", getFlag<&dsinfo::statementOnly>, {}},
      {d, u"lop=", setInt<uint32_t, &dsinfo::lop>, {i}},
      {d, u"lop", vcapids_lop, {}},
      {d, u"databasename", getText<&dsinfo::databasename>, {}},
      {d, u"databasename=", setText<&dsinfo::databasename>, {s}},
      {d, u"tablename", getText<&dsinfo::tablename>, {}},
      {d, u"tablename=", setText<&dsinfo::tablename>, {s}},
      {d, u"schemaname", getText<&dsinfo::schemaname>, {}},
      {d, u"schemaname=", setText<&dsinfo::schemaname>, {s}},
      {d, u"hostid", getInt<int32_t, &dsinfo::hostid>, {}},
      {d, u"hostid=", setInt<int32_t, &dsinfo::hostid>, {i}},
      {d, u"hostdatasource", getText<&dsinfo::hostdatasource>, {}},
      {d, u"hostdatasource=", setText<&dsinfo::hostdatasource>, {s}},
      {d, u"hostname", getText<&dsinfo::hostname>, {}},
      {d, u"hostname=", setText<&dsinfo::hostname>, {s}},
      {d, u"hostport", getText<&dsinfo::hostport>, {}},
      {d, u"hostport=", setText<&dsinfo::hostport>, {s}},
      {d, u"hostusername", getText<&dsinfo::hostusername>, {}},
      {d, u"hostusername=", setText<&dsinfo::hostusername>, {s}},
      {d, u"hostpassword", getText<&dsinfo::hostpassword>, {}},
      {d, u"hostpassword=", setText<&dsinfo::hostpassword>, {s}},
      {d, u"hostschema", getText<&dsinfo::hostschema>, {}},
      {d, u"hostschema=", setText<&dsinfo::hostschema>, {s}},
      {d, u"hosttableencoding", vcapids_hosttableencoding, {}},
      {d, u"hosttableencoding=", vcapids_sethosttableencoding, {s}},
      {d, u"hostextra", vcapids_hostextra, {}},
      {d, u"hostextra=", vcapids_sethostextra, {bytes_tag}},
      {d, u"hostisdynamic", getFlag<&dsinfo::hostIsDynamic>, {}},
      {d, u"hostisdynamic=", setFlag<&dsinfo::hostIsDynamic>, {b}},
      {d, u"refObj", getWord<&dsinfo::refObj>, {}},
      {d, u"refObj=", vcapids_setrefobj, {a}},
      {d, u"connection", getInt<int64_t, &dsinfo::connection>, {}},
      {d, u"connection=", setInt<int64_t, &dsinfo::connection>, {i}},
      {d, u"prepared", getInt<int64_t, &dsinfo::prepared>, {}},
      {d, u"prepared=", setInt<int64_t, &dsinfo::prepared>, {i}},
      {d, u"getset", vcapids_getset, {i}},
      {d, u"addset", vcapids_addset, {}},
      {d, u"numsets", vcapids_numsets, {}},
      {d, u"addrow", vcapids_addrow, {sa}},
      {d, u"addcolumninfo", vcapids_addcolumninfo, {s, a, i, i, b, a}},
      {d, u"forcedRowID", getWord<&dsinfo::forcedRowID>, {}},
      {d, u"forcedRowID=", vcapids_setforcedrowid, {a}},
  });
}
