// The natives of the call class: each reads the request from the object's
// nativeRef (its full 64-bit address; 0, no request, answers -11000),
// forwards to one data-source function of the C interface and fills the
// VessaValue and IntValue out-objects from its results.
#include "modules/vjapi9/jdbcdatasource.h"

#include "modules/vjapi9/jdbc_text.h"
#include "modules/vjapi9/vjapi9.h"

#include <string>
#include <vector>

namespace {

// The codes below come from the bridge itself, not from the C interface, whose own codes the
// natives pass on unchanged. This one is answered when a required argument is null, in most
// natives before the request is looked at.
constexpr jint kNullArgument = -10999;
constexpr jint kNoRequest = -11000;
// The Java text could not be read or converted.
constexpr jint kNoText = -9995;
constexpr jint kCodeIgnored = -9939;
constexpr jint kNotStatementOnly = -9956;

// The field is a Java long, so it goes through intptr_t to become a pointer. The data-source
// action sets it back to 0 when the Java method returns, and a call object kept beyond that yields
// null here.
vessa_request_t_* requestOf(JNIEnv* env, jobject call) {
  return reinterpret_cast<vessa_request_t_*>(static_cast<intptr_t>(env->GetLongField(call, sTokenNativeRefFieldID)));
}

// Null bytes set the field to null, while a non-null pointer with length 0 gives an empty string.
// When making the string threw, the field keeps its old value.
void setString(JNIEnv* env, jobject out, jfieldID field, const char* bytes, uint32_t length) {
  jstring text = bytes ? stringOfUtf8(env, bytes, length) : nullptr;
  if (!env->ExceptionCheck()) env->SetObjectField(out, field, text);
  if (text) env->DeleteLocalRef(text);
}

// The fills of a VessaValue from a value record, all decoding UTF-8 by its
// length; the data-only fill leaves the name as it was.
enum class Fill { full, dataOnly };
// A null out is skipped, so natives with several optional out-objects can pass each one on
// untested. The data field is overwritten even when the record has no data, so a reused VessaValue
// does not show an earlier result.
void fill(JNIEnv* env, jobject out, const vessa_value_t& value, Fill how) {
  if (!out) return;
  // A record without a name leaves the old name in place even for a full fill.
  if (how == Fill::full && value.name) setString(env, out, sVessaValueNameFieldID, value.name, value.nameLength);
  setString(env, out, sVessaValueDataFieldID, value.data, value.dataLength);
  env->SetIntField(out, sVessaValueTypeFieldID, static_cast<jint>(value.type));
  if (env->ExceptionCheck()) env->ExceptionDescribe();
}

// The Java field is a long, so the value is written at 64 bits. Unlike fill, this needs a non-null
// out.
void setInt(JNIEnv* env, jobject out, int64_t value) { env->SetLongField(out, sIntValueFieldID, value); }

// The common steps of a native with one required out-object.
template <typename Call>
jint withOut(JNIEnv* env, jobject self, jobject out, Call call) {
  // The argument is tested before the request, so a null out-object answers -10999 even when the
  // request has ended. The call runs just when both are present, and its code is returned as it
  // is.
  if (!out) return kNullArgument;
  vessa_request_t_* request = requestOf(env, self);
  return request ? call(request) : kNoRequest;
}

// The C function is a template argument, not a captured value, so each use is a plain function
// with the exact parameters JNI passes and can stand in the table.
template <typename T, osError (*F)(vessa_request_t_*, T*)>
jint JNICALL intOut(JNIEnv* env, jobject self, jobject out) {
  return withOut(env, self, out, [&](vessa_request_t_* request) {
    T value{};
    osError code = F(request, &value);
    // Going through int32_t gives unsigned results the value a Java int would have: 0xFFFFFFFF is
    // stored as -1, not as 4294967295. On an error the out-object is left untouched.
    if (!code) setInt(env, out, static_cast<int64_t>(static_cast<int32_t>(value)));
    return code;
  });
}

// The fill is chosen per table entry: with dataOnly the object's name stays as Java left it, with
// full it takes the record's name if there is one.
template <osError (*F)(vessa_request_t_*, vessa_value_t*), Fill how>
jint JNICALL valueOut(JNIEnv* env, jobject self, jobject out) {
  return withOut(env, self, out, [&](vessa_request_t_* request) {
    vessa_value_t value{};
    osError code = F(request, &value);
    if (!code) fill(env, out, value, how);
    return code;
  });
}

template <osError (*F)(vessa_request_t_*, int32_t, vessa_value_t*), Fill how>
jint JNICALL indexedValueOut(JNIEnv* env, jobject self, jint index, jobject out) {
  return withOut(env, self, out, [&](vessa_request_t_* request) {
    vessa_value_t value{};
    // The index is passed on without a range check, so the answer to one out of range is the C
    // function's code.
    osError code = F(request, index, &value);
    if (!code) fill(env, out, value, how);
    return code;
  });
}

// A Java int cannot be null, so the request is the one thing to test here.
template <osError (*F)(vessa_request_t_*, int32_t)>
jint JNICALL intIn(JNIEnv* env, jobject self, jint n) {
  vessa_request_t_* request = requestOf(env, self);
  return request ? F(request, n) : kNoRequest;
}

// The converted copy lives until F has returned. Null text answers -10999, an ended request -11000
// and text that cannot be read -9995, in that order.
template <osError (*F)(vessa_request_t_*, const vessa_char16_t*)>
jint JNICALL utf16In(JNIEnv* env, jobject self, jstring text) {
  if (!text) return kNullArgument;
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  std::u16string units;
  if (!utf16OfString(env, text, &units)) return kNoText;
  return F(request, units.c_str());
}

// The value Java passes is not used. The answer tells whether there is a request: -9939 with one,
// -11000 without.
jint JNICALL setResultCode(JNIEnv* env, jobject self, jint) { return requestOf(env, self) ? kCodeIgnored : kNoRequest; }

jint JNICALL addDataSourceResult(JNIEnv* env, jobject self, jstring text) {
  if (!text) return kNullArgument;
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  std::string bytes;
  if (!utf8OfString(env, text, &bytes)) return kNoText;
  return vessa_addDataSourceResultUTF8(request, bytes.c_str());
}

jint JNICALL getDataSourceName(JNIEnv* env, jobject self, jobject name, jobject flag, jobject auth) {
  // One out-object is enough and the others may be null, so Java can ask for just the part it
  // wants.
  if (!name && !flag && !auth) return kNullArgument;
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  vessa_value_t first{}, second{};
  uint8_t dynamic = 0;
  osError code = vessa_getDataSourceName(request, &first, &dynamic, &second);
  if (code) return code;
  // Tested here because setInt does not accept null, while fill skips a null object by itself.
  if (flag) setInt(env, flag, dynamic);
  fill(env, name, first, Fill::full);
  fill(env, auth, second, Fill::full);
  return 0;
}

jint JNICALL getDataHost(JNIEnv* env, jobject self, jobject host, jobject auth) {
  if (!host && !auth) return kNullArgument;
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  vessa_value_t h{}, a{};
  osError code = vessa_getDataHost(request, &h, &a);
  if (code) return code;
  fill(env, host, h, Fill::full);
  fill(env, auth, a, Fill::full);
  return 0;
}

jint JNICALL getDataHost2(JNIEnv* env, jobject self, jobject host, jobject auth, jobject schema) {
  if (!host && !auth && !schema) return kNullArgument;
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  vessa_value_t h{}, s{}, a{};
  // The C function answers host, schema, authorization, whereas the Java method takes host,
  // authorization, schema. The fills below match them by variable, so the order here must not be
  // changed to follow the Java one.
  osError code = vessa_getDataHost2(request, &h, &s, &a);
  if (code) return code;
  fill(env, host, h, Fill::full);
  fill(env, auth, a, Fill::full);
  fill(env, schema, s, Fill::full);
  return 0;
}

jint JNICALL getDataHostID(JNIEnv* env, jobject self, jobject out) {
  return withOut(env, self, out, [&](vessa_request_t_* request) {
    int32_t id = 0;
    osError code = vessa_getDataHostID(request, &id);
    if (!code) setInt(env, out, id);
    return code;
  });
}

// Leaves out the fourth parameter by passing null, so the function has the shape indexedValueOut
// expects.
osError primaryKeyColumn2(vessa_request_t_* request, int32_t index, vessa_value_t* value) {
  return vessa_getPrimaryKeyColumn2(request, index, value, nullptr);
}

jint JNICALL findInputColumn(JNIEnv* env, jobject self, jstring name, jobject out) {
  // Both are required: the name to search for and the object that receives the match. The object
  // is filled only when the C function reports success.
  if (!name || !out) return kNullArgument;
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  std::u16string units;
  if (!utf16OfString(env, name, &units)) return kNoText;
  vessa_value_t value{};
  osError code = vessa_findInputColumnW(request, units.c_str(), &value);
  if (!code) fill(env, out, value, Fill::full);
  return code;
}

jint JNICALL addColumnInfo2(JNIEnv* env, jobject self, jstring name, jint nullable, jint type, jint protection,
                            jobjectArray values) {
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  std::string column;
  // A null name is caught here, as the conversion answers false, so it gives -9995 and not the
  // null-argument code.
  if (!latin1OfString(env, name, &column)) return kNoText;
  jsize count = values ? env->GetArrayLength(values) : 0;
  // Sized once and never grown afterwards. Moving the strings would leave the entries of pointers
  // dangling, above all for short texts, which are usually stored inside the string object itself.
  std::vector<std::string> texts(static_cast<size_t>(count));
  std::vector<const char*> pointers(static_cast<size_t>(count), nullptr);
  for (jsize i = 0; i < count; ++i) {
    auto element = static_cast<jstring>(env->GetObjectArrayElement(values, i));
    // A null element, or one that cannot be converted, keeps its null pointer, so the positions of
    // the other values do not shift.
    if (element && latin1OfString(env, element, &texts[static_cast<size_t>(i)]))
      pointers[static_cast<size_t>(i)] = texts[static_cast<size_t>(i)].c_str();
    if (element) env->DeleteLocalRef(element);
  }
  // A null array gives count 0, and the list pointer then has nothing behind it.
  return vessa_addColumnInfo2(request, column.c_str(), nullable, static_cast<uint32_t>(type),
                              static_cast<uint32_t>(protection), pointers.data(), count);
}

jint JNICALL addColumnInfo(JNIEnv* env, jobject self, jstring name, jint nullable, jint type, jint protection) {
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  std::string column;
  if (!latin1OfString(env, name, &column)) return kNoText;
  return vessa_addColumnInfo(request, column.c_str(), nullable, static_cast<uint32_t>(type),
                             static_cast<uint32_t>(protection));
}

// One row of fields, each made by field(element, &bytes) (false: a null
// field).
template <typename Field>
jint addRow(JNIEnv* env, jobject self, jobjectArray row, Field field) {
  // The shared part of both addResultRow overloads: it checks the row and the request, has field
  // turn each element into bytes, and sends the whole row in one call.
  if (!row) return kNullArgument;
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  jsize count = env->GetArrayLength(row);
  // As the vector keeps its size, the pointers taken from these strings stay valid until the row
  // has been handed over.
  std::vector<std::string> bytes(static_cast<size_t>(count));
  std::vector<const char*> fields(static_cast<size_t>(count), nullptr);
  std::vector<uint32_t> lengths(static_cast<size_t>(count), 0);
  for (jsize i = 0; i < count; ++i) {
    jobject element = env->GetObjectArrayElement(row, i);
    auto at = static_cast<size_t>(i);
    // A null field keeps a null pointer, while an empty one has a real pointer with length 0. The
    // row "ab", null, "" gives the lengths 2, 0, 0, and just the middle pointer is null.
    if (element && field(element, &bytes[at])) {
      fields[at] = bytes[at].data();
      lengths[at] = static_cast<uint32_t>(bytes[at].size());
    }
    // Released for each element, so a wide row does not pile up local references.
    if (element) env->DeleteLocalRef(element);
  }
  return vessa_addResultRow(request, fields.data(), lengths.data(), count);
}

// The fields go out as UTF-8 with their lengths in bytes, so a field with a single U+00E9 has
// length 2.
jint JNICALL addResultRowStrings(JNIEnv* env, jobject self, jobjectArray row) {
  return addRow(env, self, row,
                [env](jobject element, std::string* out) { return utf8OfString(env, static_cast<jstring>(element), out); });
}

jint JNICALL addResultRowBytes(JNIEnv* env, jobject self, jobjectArray row) {
  return addRow(env, self, row, [env](jobject element, std::string* out) {
    auto array = static_cast<jbyteArray>(element);
    // The string is given its full size first, because the copy below writes straight into it. The
    // bytes are taken over unchanged, zeros included, since the length travels with them.
    out->resize(static_cast<size_t>(env->GetArrayLength(array)));
    env->GetByteArrayRegion(array, 0, static_cast<jsize>(out->size()), reinterpret_cast<jbyte*>(out->data()));
    return true;
  });
}

jobject JNICALL getDSConnection(JNIEnv* env, jobject self) {
  vessa_request_t_* request = requestOf(env, self);
  int64_t word = 0;
  if (!request || vessa_getDSConnection(request, &word) || !word) return nullptr;
  // Java gets a reference of its own, which stays valid even if setDSConnection or the closing of
  // the connection deletes the stored global one. An ended request, an error and an empty slot all
  // answer null.
  return env->NewLocalRef(reinterpret_cast<jobject>(static_cast<intptr_t>(word)));
}

// A new object replaces the stored one, whose global reference goes at
// once, so a connection replaced mid-way is not kept for the process.
jint JNICALL setDSConnection(JNIEnv* env, jobject self, jobject connection) {
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  int64_t old = 0;
  // If this fails, old stays 0 and nothing is deleted at the end.
  vessa_getDSConnection(request, &old);
  // The argument is a local reference that ends with this native, so a global one is made to be
  // stored. A null connection stores 0, which empties the slot.
  jobject global = connection ? env->NewGlobalRef(connection) : nullptr;
  osError code = vessa_setDSConnection(request, static_cast<int64_t>(reinterpret_cast<intptr_t>(global)));
  // On failure the slot still holds the old reference, so the new one goes and the old one stays.
  if (code) {
    if (global) env->DeleteGlobalRef(global);
    return code;
  }
  // Deleted only after the new one is in place. Setting the same object again works too, because
  // the new reference already keeps it alive.
  if (old) env->DeleteGlobalRef(reinterpret_cast<jobject>(static_cast<intptr_t>(old)));
  return 0;
}

jint JNICALL getIsStatementOnly(JNIEnv* env, jobject self) {
  vessa_request_t_* request = requestOf(env, self);
  if (!request) return kNoRequest;
  uint8_t only = 0;
  osError code = vessa_getIsStatementOnly(request, &only);
  if (code) return code;
  // Yes and no are told through the code, without an out-object: 0 when the request is for the
  // statement only, -9956 when it is not.
  return only ? 0 : kNotStatementOnly;
}

template <typename F>
void* native(F* function) {
  return reinterpret_cast<void*>(function);
}

#define VV "Lcom/vessasoft/vessapro/VessaValue;"
#define IV "Lcom/vessasoft/vessapro/IntValue;"
#define STR "Ljava/lang/String;"
// JNINativeMethod takes non-const char pointers, hence the casts. Entries that name a template
// with several arguments are put in parentheses in the table, because the preprocessor would
// otherwise split them at the comma.
#define CALL_NATIVE(name, signature, function) {const_cast<char*>(name), const_cast<char*>(signature), native(function)}

}  // namespace

// getDataHost and addResultRow each appear twice: they are Java overloads, told apart by signature
// alone. Each signature must match the parameters of its C++ function, since the cast to void*
// removes the compiler's check.
const JNINativeMethod vessacallMethods[] = {
    CALL_NATIVE("setResultCode", "(I)I", setResultCode),
    CALL_NATIVE("setResultMessage", "(" STR ")I", utf16In<vessa_setResultMessageW>),
    CALL_NATIVE("addDataSourceResult", "(" STR ")I", addDataSourceResult),
    CALL_NATIVE("getDataSourceName", "(" VV IV VV ")I", getDataSourceName),
    CALL_NATIVE("getTableName", "(" VV ")I", (valueOut<vessa_getTableName, Fill::dataOnly>)),
    CALL_NATIVE("getSchemaName", "(" VV ")I", (valueOut<vessa_getSchemaName, Fill::dataOnly>)),
    CALL_NATIVE("getDataHost", "(" VV VV ")I", getDataHost),
    CALL_NATIVE("getDataHost", "(" VV VV VV ")I", getDataHost2),
    CALL_NATIVE("getDataHostID", "(" IV ")I", getDataHostID),
    CALL_NATIVE("getSkipRows", "(" IV ")I", (intOut<int32_t, vessa_getSkipRows>)),
    CALL_NATIVE("getMaxRows", "(" IV ")I", (intOut<int32_t, vessa_getMaxRows>)),
    CALL_NATIVE("getRowID", "(" IV ")I", (intOut<int32_t, vessa_getRowID>)),
    CALL_NATIVE("setRowID", "(I)I", intIn<vessa_setRowID>),
    CALL_NATIVE("getPrimaryKeyColumn", "(" VV ")I", (valueOut<vessa_getPrimaryKeyColumn, Fill::full>)),
    CALL_NATIVE("getPrimaryKeyColumn2", "(I" VV ")I", (indexedValueOut<primaryKeyColumn2, Fill::full>)),
    CALL_NATIVE("getInputColumnCount", "(" IV ")I", (intOut<int32_t, vessa_getInputColumnCount>)),
    CALL_NATIVE("getSortColumnCount", "(" IV ")I", (intOut<int32_t, vessa_getSortColumnCount>)),
    CALL_NATIVE("getInputColumn", "(I" VV ")I", (indexedValueOut<vessa_getInputColumn, Fill::full>)),
    CALL_NATIVE("getSortColumn", "(I" VV ")I", (indexedValueOut<vessa_getSortColumn, Fill::full>)),
    CALL_NATIVE("findInputColumn", "(" STR VV ")I", findInputColumn),
    CALL_NATIVE("getLogicalOp", "(" IV ")I", (intOut<uint32_t, vessa_getLogicalOp>)),
    CALL_NATIVE("getReturnColumnCount", "(" IV ")I", (intOut<int32_t, vessa_getReturnColumnCount>)),
    CALL_NATIVE("getReturnColumn", "(I" VV ")I", (indexedValueOut<vessa_getReturnColumn, Fill::dataOnly>)),
    CALL_NATIVE("addColumnInfo", "(" STR "III)I", addColumnInfo),
    CALL_NATIVE("addColumnInfo2", "(" STR "III[" STR ")I", addColumnInfo2),
    CALL_NATIVE("addResultRow", "([" STR ")I", addResultRowStrings),
    CALL_NATIVE("addResultRow", "([[B)I", addResultRowBytes),
    CALL_NATIVE("setNumRowsFound", "(I)I", intIn<vessa_setNumRowsFound>),
    CALL_NATIVE("getDataSourceModuleName", "(" VV ")I", (valueOut<vessa_getDataSourceModuleName, Fill::dataOnly>)),
    CALL_NATIVE("getDSConnection", "()Ljava/lang/Object;", getDSConnection),
    CALL_NATIVE("setDSConnection", "(Ljava/lang/Object;)I", setDSConnection),
    CALL_NATIVE("setActionStatement", "(" STR ")I", utf16In<vessa_setActionStatementW>),
    CALL_NATIVE("getIsStatementOnly", "()I", getIsStatementOnly),
};
const jint vessacallMethodCount = sizeof(vessacallMethods) / sizeof(vessacallMethods[0]);
// Stops the build when an entry is added or dropped without changing this number, so the table
// cannot change size unnoticed.
static_assert(sizeof(vessacallMethods) / sizeof(vessacallMethods[0]) == 33);
