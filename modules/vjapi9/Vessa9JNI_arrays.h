// The member kinds of `java_jnienv` for fields, strings and arrays, on the
// conventions of Vessa9JNI_calls.h: templates over the JNI function, the
// least parameter count and the reported positions.
#ifndef MODULES_VJAPI9_VESSA9JNI_ARRAYS_H
#define MODULES_VJAPI9_VESSA9JNI_ARRAYS_H

#include <cstdlib>
#include <string>
#include <vector>

#include "modules/vjapi9/Vessa9JNI_calls.h"

// The value a setter of JNI type T stores, from a script value.
template <typename T>
T valueFor(const MemberCall& c, int position) {
  // The stored type alone picks the reading, not the type of the script value. A missing parameter
  // gives false or 0 in each branch.
  if constexpr (std::is_same_v<T, jboolean>) {
    return c.truth(position) ? JNI_TRUE : JNI_FALSE;
  } else if constexpr (std::is_same_v<T, jbyte>) {
    uint32_t length = 0;
    const char* text = c.utf8(position, &length);
    // Only the first byte is stored, and empty text stores 0; the jchar branch does the same with
    // the first UTF-16 unit.
    return text && length ? static_cast<jbyte>(text[0]) : 0;
  } else if constexpr (std::is_same_v<T, jchar>) {
    jsize length = 0;
    const jchar* text = c.utf16(position, &length);
    return text && length ? text[0] : 0;
  } else if constexpr (std::is_same_v<T, jfloat>) {
    return static_cast<jfloat>(c.decimal(position));
  } else if constexpr (std::is_same_v<T, jdouble>) {
    return c.decimal(position);
  } else {
    // jshort, jint and jlong end here. The cast keeps the low bits, so 4294967297 stored into an
    // int field becomes 1.
    return static_cast<T>(c.integer(position));
  }
}

// get<type>field(object, field ID), getstatic<type>field(class, field ID)
template <auto Fn, int Least, unsigned Report>
osError getField(vessa_request_t_* request) {
  // The checks run from cheap to specific: begin sets env, then both handles are read, and only
  // then can checkField compare the ID with the object. JNI itself does not verify that they
  // belong together.
  MemberCall c(request);
  jobject object;
  jfieldID field;
  if (osError e = c.begin(Least)) return e;
  using Signature = JniSignature<decltype(Fn)>;
  using Holder = std::tuple_element_t<1, typename Signature::Params>;
  if (osError e = c.object(1, Report, &object, expectFor<Holder>())) return e;
  if (osError e = c.fieldId(2, Report, &field)) return e;
  // Parameter 0 of a JNI function is the environment and parameter 1 the holder. A holder of type
  // jclass marks the static form, as in GetStaticIntField, and jobject the instance form, so one
  // template serves both.
  constexpr bool isStatic = std::is_same_v<Holder, jclass>;
  if (osError e = checkField(c, field, isStatic, resultLetter<typename Signature::Result>(), object)) return e;
  return c.give(VJAPI_JNI(c, Fn)(c.env, static_cast<Holder>(object), field));
}

// set<type>field(object, field ID, value), setstatic<type>field(class,
// field ID, value); an object value that reads null stores null unless its
// position is reported.
template <auto Fn, int Least, unsigned Report>
osError setField(vessa_request_t_* request) {
  // Follows getField up to the field check, then reads the value by the type of the JNI function's
  // fourth parameter. Nothing is stored until each check has passed.
  MemberCall c(request);
  jobject object;
  jfieldID field;
  if (osError e = c.begin(Least)) return e;
  using Params = typename JniSignature<decltype(Fn)>::Params;
  using Holder = std::tuple_element_t<1, Params>;
  if (osError e = c.object(1, Report, &object, expectFor<Holder>())) return e;
  if (osError e = c.fieldId(2, Report, &field)) return e;
  using Value = std::tuple_element_t<3, Params>;
  constexpr bool isStatic = std::is_same_v<Holder, jclass>;
  // Stays null for a field ID the bridge does not know, and the class check of the value is then
  // skipped.
  const MethodShape* shape = nullptr;
  if (osError e = checkField(c, field, isStatic, resultLetter<Value>(), object, &shape)) return e;
  Value value;
  if constexpr (std::is_same_v<Value, jobject>) {
    if (osError e = c.object(3, Report, &value)) return e;
    // JNI does not compare a stored object with the field's declared type, so a misfit is stopped
    // here; a null value passes.
    if (shape && !shape->classes.empty() && !c.fits(value, shape->classes[0])) return c.otherClass(3);
  } else {
    value = valueFor<Value>(c, 3);
  }
  VJAPI_JNI(c, Fn)(c.env, static_cast<Holder>(object), field, value);
  return 0;
}

// newstring(text): an owning wrapper, made also when the VM makes none.
template <auto Fn, int Least, unsigned Report>
osError newString(vessa_request_t_* request) {
  MemberCall c(request);
  if (osError e = c.begin(Least)) return e;
  jsize length = 0;
  const jchar* text = c.utf16(1, &length);
  // NewString needs a pointer even for length 0, so a missing or unreadable text points here and
  // makes an empty Java string.
  static const jchar empty = 0;
  jstring made = VJAPI_JNI(c, Fn)(c.env, text ? text : &empty, length);
  return c.giveWrapper(u"jobject", made, true);
}

// getstringlength(string), getarraylength(array)
template <auto Fn, int Least, unsigned Report>
osError lengthOf(vessa_request_t_* request) {
  MemberCall c(request);
  jobject object;
  if (osError e = c.begin(Least)) return e;
  using Param = std::tuple_element_t<1, typename JniSignature<decltype(Fn)>::Params>;
  // The parameter type decides what is accepted: jstring asks for a java.lang.String, and jarray
  // for an array of any element type.
  if (osError e = c.object(1, Report, &object, expectFor<Param>())) return e;
  return c.give(VJAPI_JNI(c, Fn)(c.env, static_cast<Param>(object)));
}

// getstringchars(string): the characters, taken at once and released.
template <auto Fn, int Least, unsigned Report>
osError stringChars(vessa_request_t_* request) {
  MemberCall c(request);
  jobject object;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &object, Expect::string)) return e;
  auto string = static_cast<jstring>(object);
  // The length is read separately because the characters from the VM need not end in a zero unit.
  jsize length = c.env->GetStringLength(string);
  if (c.env->ExceptionCheck()) return 0;
  const jchar* chars = VJAPI_JNI(c, Fn)(c.env, string, nullptr);
  // Null means the VM could not provide the characters, so there is nothing to release.
  if (!chars) return 0;
  // The code is kept instead of returned at once, so the characters are released also when giving
  // the result failed. The release must come after this call, since it ends the validity of chars.
  osError e = vessa_returnTagValueStringW(request, reinterpret_cast<const char16_t*>(chars), static_cast<uint32_t>(length));
  c.env->ReleaseStringChars(string, chars);
  return e;
}

// newobjectarray(length, element class, initial element)
template <auto Fn, int Least, unsigned Report>
osError newObjectArray(vessa_request_t_* request) {
  MemberCall c(request);
  jobject type, initial;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(2, Report, &type, Expect::classObject)) return e;
  // With kNone and no expected class this call cannot fail, so its result is not looked at; a
  // missing element leaves initial null.
  c.object(3, kNone, &initial);
  // The VM stores the initial element unchecked, so one of another class
  // would break the array's type.
  if (!c.fits(initial, static_cast<jclass>(type))) return c.otherClass(3);
  return c.give(VJAPI_JNI(c, Fn)(c.env, static_cast<jsize>(c.integer(1)), static_cast<jclass>(type), initial));
}

// getobjectarrayelement(array, index)
template <auto Fn, int Least, unsigned Report>
osError objectElement(vessa_request_t_* request) {
  MemberCall c(request);
  jobject array;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &array, Expect::objectArray)) return e;
  // The VM checks the index. One out of range leaves an exception pending, which give sees, and
  // the member then has no result.
  return c.give(VJAPI_JNI(c, Fn)(c.env, static_cast<jobjectArray>(array), static_cast<jsize>(c.integer(2))));
}

// setobjectarrayelement(array, index, value)
template <auto Fn, int Least, unsigned Report>
osError setObjectElement(vessa_request_t_* request) {
  MemberCall c(request);
  jobject array, value;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &array, Expect::objectArray)) return e;
  // The value's class is not compared here, unlike in newObjectArray, because the VM checks each
  // store and throws ArrayStoreException for a misfit.
  if (osError e = c.object(3, Report, &value)) return e;
  VJAPI_JNI(c, Fn)(c.env, static_cast<jobjectArray>(array), static_cast<jsize>(c.integer(2)), value);
  return 0;
}

// new<type>array(length): an owning wrapper, made also when the VM makes
// none.
template <auto Fn, int Least, unsigned Report>
osError newArray(vessa_request_t_* request) {
  MemberCall c(request);
  if (osError e = c.begin(Least)) return e;
  // The typed array, such as a jintArray, converts to jarray, so one template serves each element
  // type.
  jarray made = VJAPI_JNI(c, Fn)(c.env, static_cast<jsize>(c.integer(1)));
  return c.giveWrapper(u"jobject", made, true);
}

// The JNI functions of one primitive element type.
template <typename T>
struct ArrayOf;
// Ties an element type to its array type and its release function: for jint they are jintArray and
// ReleaseIntArrayElements. The function that gets the elements is the member's own template
// argument, so only its counterpart is needed here.
#define VJAPI_ARRAY_OF(T, Type)                                                         \
  template <>                                                                           \
  struct ArrayOf<T> {                                                                   \
    using Array = T##Array;                                                             \
    static constexpr auto release = &JNINativeInterface_::Release##Type##ArrayElements; \
  };
VJAPI_ARRAY_OF(jboolean, Boolean)
VJAPI_ARRAY_OF(jbyte, Byte)
VJAPI_ARRAY_OF(jchar, Char)
VJAPI_ARRAY_OF(jshort, Short)
VJAPI_ARRAY_OF(jint, Int)
VJAPI_ARRAY_OF(jlong, Long)
VJAPI_ARRAY_OF(jfloat, Float)
VJAPI_ARRAY_OF(jdouble, Double)
#undef VJAPI_ARRAY_OF

// One element as a script value; region elements of booleans are decimals,
// of bytes and chars one-character strings.
template <typename T>
vessa_type_t_* elementValue(vessa_request_t_* request, T v, bool region) {
  vessa_type_t_* made = nullptr;
  if constexpr (std::is_same_v<T, jboolean>) {
    // A true element thus reads as 1.0 from a region member but as true from an elements member.
    if (region)
      vessa_typeAllocDecimal(request, &made, v);
    else
      vessa_typeAllocBoolean(request, &made, v != 0);
  } else if constexpr (std::is_same_v<T, jbyte>) {
    vessa_typeAllocString(request, &made, reinterpret_cast<const char*>(&v), 1);
  } else if constexpr (std::is_same_v<T, jchar>) {
    vessa_typeAllocStringW(request, &made, reinterpret_cast<const char16_t*>(&v), 1);
  } else if constexpr (std::is_floating_point_v<T>) {
    vessa_typeAllocDecimal(request, &made, static_cast<double>(v));
  } else {
    // Left for jshort, jint and jlong, each of which fits the script integer without loss.
    vessa_typeAllocInteger(request, &made, v);
  }
  return made;
}

// elements may be null when n is 0, as getRegion passes it; the loop does not run and the result
// is an empty array.
template <typename T>
osError giveElements(const MemberCall& c, const T* elements, jsize n, bool region) {
  std::vector<vessa_type_t_*> handles(static_cast<size_t>(n));
  for (jsize i = 0; i < n; ++i) handles[static_cast<size_t>(i)] = elementValue(c.request, elements[i], region);
  vessa_type_t_* array = nullptr;
  if (osError e = vessa_typeAllocArray(c.request, &array, n, handles.data())) return e;
  return vessa_returnTagValue(c.request, array);
}

// get<type>arrayelements(array): the whole array, taken at once and released
// without writing back; bytes as one bytes value, chars as one string.
template <auto Fn, int Least, unsigned Report>
osError arrayElements(vessa_request_t_* request) {
  using T = std::remove_pointer_t<typename JniSignature<decltype(Fn)>::Result>;
  MemberCall c(request);
  jobject object;
  if (osError e = c.begin(Least)) return e;
  // The array's class must match T exactly, because the VM would read an array of another element
  // type with the wrong width.
  if (osError e = c.object(1, Report, &object, expectFor<typename ArrayOf<T>::Array>())) return e;
  auto array = static_cast<typename ArrayOf<T>::Array>(object);
  T* elements = VJAPI_JNI(c, Fn)(c.env, array, nullptr);
  if (!elements) return 0;
  jsize n = c.env->GetArrayLength(array);
  // No branch below returns, so the release after them is always reached once the elements are
  // held.
  osError e;
  if constexpr (std::is_same_v<T, jbyte>)
    e = vessa_returnTagValueBytes(request, elements, static_cast<uint32_t>(n));
  else if constexpr (std::is_same_v<T, jchar>)
    e = vessa_returnTagValueStringW(request, reinterpret_cast<const char16_t*>(elements), static_cast<uint32_t>(n));
  else
    e = giveElements(c, elements, n, false);
  // JNI_ABORT fits because the elements were only read: a copy is freed without being written over
  // the Java array.
  VJAPI_JNI(c, ArrayOf<T>::release)(c.env, array, elements, JNI_ABORT);
  return e;
}

// The length parameter of a region member: refused below 0.
inline osError regionLength(const MemberCall& c, jsize* length) {
  *length = static_cast<jsize>(c.integer(3));
  // Zero is let through; the region members handle it before they call the VM.
  return *length < 0 ? c.fail("Array length was negative") : 0;
}

// get<type>arrayregion(array, start, length): length elements through one
// zero-filled buffer. A region outside the array is thrown here, before a
// buffer as long as the asked length is had, and the member gives nothing.
template <auto Fn, int Least, unsigned Report>
osError getRegion(vessa_request_t_* request) {
  using T = std::remove_pointer_t<std::tuple_element_t<4, typename JniSignature<decltype(Fn)>::Params>>;
  MemberCall c(request);
  jobject object;
  jsize length;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &object, expectFor<typename ArrayOf<T>::Array>())) return e;
  auto array = static_cast<typename ArrayOf<T>::Array>(object);
  jsize start = static_cast<jsize>(c.integer(2));
  if (osError e = regionLength(c, &length)) return e;
  // An empty region gives an empty array whatever start is, since the bounds test comes later. T
  // is named because it cannot be deduced from nullptr.
  if (length == 0) return giveElements<T>(c, nullptr, 0, true);
  jsize size = c.env->GetArrayLength(array);
  if (c.env->ExceptionCheck()) return 0;
  // Neither size nor length is negative here, so the subtraction cannot overflow as start + length
  // could. With size 10 and length 5, start 5 passes and start 6 is refused.
  if (start < 0 || start > size - length) {
    std::string text = "Array region " + std::to_string(start) + " + " + std::to_string(length) +
                       " is outside an array of " + std::to_string(size);
    jclass bounds = c.env->FindClass("java/lang/ArrayIndexOutOfBoundsException");
    // When the class is not found, FindClass has left an exception of its own pending, so the
    // script sees one either way.
    if (bounds) c.env->ThrowNew(bounds, text.c_str());
    return 0;
  }
  T* buffer = static_cast<T*>(std::calloc(static_cast<size_t>(length), sizeof(T)));
  if (!buffer) return c.fail("Out of memory");
  VJAPI_JNI(c, Fn)(c.env, array, start, length, buffer);
  // Elements are given only if the copy did not throw. The buffer is freed after that on both
  // paths, because giveElements reads from it.
  osError e = c.env->ExceptionCheck() ? 0 : giveElements(c, buffer, length, true);
  std::free(buffer);
  return e;
}

// set<type>arrayregion(array, start, length, values): at most length
// elements, from a staticarray (anything else writes nothing), or from the
// text of any value for bytes and chars.
template <auto Fn, int Least, unsigned Report>
osError setRegion(vessa_request_t_* request) {
  using T = std::remove_const_t<
      std::remove_pointer_t<std::tuple_element_t<4, typename JniSignature<decltype(Fn)>::Params>>>;
  MemberCall c(request);
  jobject object;
  jsize length;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &object, expectFor<typename ArrayOf<T>::Array>())) return e;
  auto array = static_cast<typename ArrayOf<T>::Array>(object);
  jsize start = static_cast<jsize>(c.integer(2));
  if (osError e = regionLength(c, &length)) return e;
  // Nothing is written for length 0, and start is not looked at.
  if (length == 0) return 0;
  if constexpr (std::is_same_v<T, jbyte>) {
    uint32_t size = 0;
    const char* text = c.utf8(4, &size);
    // Compared as 64-bit values, so a large unsigned size is not cut before the comparison. Length
    // 10 with 3 bytes of text writes 3 elements and leaves the others as they were.
    jsize n = static_cast<jsize>(std::min<uint64_t>(static_cast<uint64_t>(length), size));
    VJAPI_JNI(c, Fn)(c.env, array, start, n, reinterpret_cast<const jbyte*>(text));
  } else if constexpr (std::is_same_v<T, jchar>) {
    jsize size = 0;
    const jchar* text = c.utf16(4, &size);
    VJAPI_JNI(c, Fn)(c.env, array, start, std::min(length, size), text);
  } else {
    vessa_type_t_* values = c.param(4);
    int32_t size = 0;
    // vessa_typeIsA2 is non-zero for a value of another type. The member then ends with success
    // and the Java array unchanged.
    if (!values || vessa_typeIsA2(request, values, "staticarray") || vessa_arrayGetSize(request, values, &size))
      return 0;
    jsize n = std::min(length, static_cast<jsize>(size));
    // At least one element is asked for, because calloc may answer null for a size of 0 and that
    // would look like lack of memory.
    T* buffer = static_cast<T*>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T)));
    if (!buffer) return c.fail("Out of memory");
    for (jsize i = 0; i < n; ++i) {
      vessa_type_t_* element = nullptr;
      vessa_arrayGetElement(request, values, i, &element);
      // A missing element keeps the zero from calloc, so a 1, a gap and a 3 are written as 1, 0,
      // 3.
      if (!element) continue;
      if constexpr (std::is_same_v<T, jboolean>) {
        uint8_t flag = 0;
        vessa_typeGetBoolean(request, element, &flag);
        buffer[i] = flag ? JNI_TRUE : JNI_FALSE;
      } else if constexpr (std::is_floating_point_v<T>) {
        double d = 0;
        vessa_typeGetDecimal(request, element, &d);
        buffer[i] = static_cast<T>(d);
      } else {
        int64_t number = 0;
        vessa_typeGetInteger(request, element, &number);
        // The cast keeps the low bits, so 70000 goes into a short array as 4464.
        buffer[i] = static_cast<T>(number);
      }
    }
    // Bounds are left to the VM. If start and n do not fit the array, its exception stays pending
    // for the script, and the buffer is still freed below.
    VJAPI_JNI(c, Fn)(c.env, array, start, n, buffer);
    std::free(buffer);
  }
  return 0;
}

#endif
