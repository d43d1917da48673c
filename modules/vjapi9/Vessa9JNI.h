// The conventions every member of `java_jnienv` follows: one MemberCall per
// call (the environment of the OS thread it runs on, a local frame, the
// parameter count, handle parameters reported by position), the conversion
// of script values into JNI arguments, and of JNI results into script
// values.
#ifndef MODULES_VJAPI9_VESSA9JNI_H
#define MODULES_VJAPI9_VESSA9JNI_H

#include <jni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "modules/vjapi9/vjapi9.h"

struct MethodShape;

// The result and parameter types of a JNI function table member.
template <typename F>
struct JniSignature;
template <typename C, typename R, typename... A>
struct JniSignature<R (*C::*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
};

// The positions (1-based) whose null handle a member reports, as a mask.
inline constexpr unsigned P1 = 1u << 1, P2 = 1u << 2, P3 = 1u << 3, kNone = 0;

// The most arguments a Java method takes (its descriptor holds at most 255
// parameter slots), so the most the VM can read from an argument array.
inline constexpr int kMaxArguments = 255;

// The class a handle parameter must be of, by the JNI type it is passed as.
enum class Expect {
  any, classObject, string, throwable, objectArray, booleanArray, byteArray, charArray, shortArray, intArray,
  longArray, floatArray, doubleArray, executable, field,
  array  // any array, of objects or primitives
};
template <typename P>
constexpr Expect expectFor() {
  if constexpr (std::is_same_v<P, jclass>) return Expect::classObject;
  else if constexpr (std::is_same_v<P, jstring>) return Expect::string;
  else if constexpr (std::is_same_v<P, jthrowable>) return Expect::throwable;
  else if constexpr (std::is_same_v<P, jobjectArray>) return Expect::objectArray;
  else if constexpr (std::is_same_v<P, jbooleanArray>) return Expect::booleanArray;
  else if constexpr (std::is_same_v<P, jbyteArray>) return Expect::byteArray;
  else if constexpr (std::is_same_v<P, jcharArray>) return Expect::charArray;
  else if constexpr (std::is_same_v<P, jshortArray>) return Expect::shortArray;
  else if constexpr (std::is_same_v<P, jintArray>) return Expect::intArray;
  else if constexpr (std::is_same_v<P, jlongArray>) return Expect::longArray;
  else if constexpr (std::is_same_v<P, jfloatArray>) return Expect::floatArray;
  else if constexpr (std::is_same_v<P, jdoubleArray>) return Expect::doubleArray;
  else if constexpr (std::is_same_v<P, jarray>) return Expect::array;
  else return Expect::any;
}

// The class an expectation names, found once and kept; null when the VM
// cannot find it, and for any array, which no one class names.
jclass expectedClass(JNIEnv* env, Expect expect);

class MemberCall {
 public:
  explicit MemberCall(vessa_request_t_* request) : request(request) {}
  MemberCall(const MemberCall&) = delete;
  MemberCall& operator=(const MemberCall&) = delete;

  // The environment of this thread and a local frame; fails with -9956 when
  // the value holds no environment, with fewer than least parameters, and
  // (unless whilePending) while a Java exception is pending.
  osError begin(int32_t least, bool whilePending = false);

  // Parameter at a 1-based position; null past the last.
  vessa_type_t_* param(int position) const;
  // A handle parameter: a `jobject` reference, or the ID of a `jmethodid`
  // or `jfieldid`; a null one fails when report holds its position, and an
  // object not of the expected class fails always, since JNI leaves its use
  // undefined.
  osError object(int position, unsigned report, jobject* out, Expect expect = Expect::any) const;
  osError methodId(int position, unsigned report, jmethodID* out) const;
  osError fieldId(int position, unsigned report, jfieldID* out) const;
  osError nullParameter(int position) const;
  osError otherClass(int position) const;
  // Whether an object may stand where the class is asked for: null and an
  // unknown class always may.
  bool fits(jobject object, jclass type) const;

  // Value parameters, converted as the C interface gives them.
  int64_t integer(int position) const;
  double decimal(int position) const;
  bool truth(int position) const;
  // The UTF-8 text (raw bytes of a bytes value); null for no parameter.
  const char* utf8(int position, uint32_t* length = nullptr) const;
  // The UTF-16 text and its length in units.
  const jchar* utf16(int position, jsize* length) const;
  // The text in JNI's modified UTF-8, the form in which the VM reads names,
  // signatures and exception messages: each UTF-16 unit encoded on its own
  // (a supplementary character as its two surrogates) and NUL as two bytes;
  // none for no parameter.
  std::optional<std::string> modifiedUtf8(int position) const;

  // The call's result, by JNI type; an object becomes an owning `jobject`
  // (no result when null).
  osError give(jboolean v) const { return vessa_returnTagValueBoolean(request, v != 0); }
  osError give(jbyte v) const { return vessa_returnTagValueBytes(request, &v, 1); }
  osError give(jchar v) const { return vessa_returnTagValueStringW(request, reinterpret_cast<const char16_t*>(&v), 1); }
  osError give(jshort v) const { return vessa_returnTagValueInteger(request, v); }
  osError give(jint v) const { return vessa_returnTagValueInteger(request, v); }
  osError give(jlong v) const { return vessa_returnTagValueInteger(request, v); }
  osError give(jfloat v) const { return vessa_returnTagValueDecimal(request, static_cast<double>(v)); }
  osError give(jdouble v) const { return vessa_returnTagValueDecimal(request, v); }
  osError give(jobject v) const;
  // A wrapper made also for a null pointer.
  osError giveWrapper(const vessa_char16_t* type, void* pointer, bool own) const;
  // The result of invoke, none for a void JNI function.
  template <typename Invoke>
  osError giveFrom(Invoke invoke) const {
    if constexpr (std::is_void_v<decltype(invoke())>) {
      invoke();
      return 0;
    } else {
      return give(invoke());
    }
  }
  osError fail(const char* message) const;

  vessa_request_t_* request;
  JNIEnv* env = nullptr;
  int32_t count = 0;

 private:
  std::optional<StLocalFrame> frame_;
};

// The descriptor letter of a JNI result type ('L' for any reference).
template <typename R>
constexpr char resultLetter() {
  if constexpr (std::is_void_v<R>) return 'V';
  else if constexpr (std::is_same_v<R, jboolean>) return 'Z';
  else if constexpr (std::is_same_v<R, jbyte>) return 'B';
  else if constexpr (std::is_same_v<R, jchar>) return 'C';
  else if constexpr (std::is_same_v<R, jshort>) return 'S';
  else if constexpr (std::is_same_v<R, jint>) return 'I';
  else if constexpr (std::is_same_v<R, jlong>) return 'J';
  else if constexpr (std::is_same_v<R, jfloat>) return 'F';
  else if constexpr (std::is_same_v<R, jdouble>) return 'D';
  else return 'L';
}

enum class CallKind { instance, statics, constructor };

// Refuses (-9956, the message set) a method ID the bridge knows (one it
// looked up or made from a reflected method) that does not fit the call: an
// instance method for a static call or the reverse, a method that is no
// constructor for newobject, another result type, an object that is not of
// the method's class, or a class (of a static, constructor or nonvirtual
// call; null for none) that is neither the method's nor one of its
// subclasses. IDs it knows nothing of pass.
osError checkMethod(const MemberCall& call, jmethodID method, CallKind kind, char result, jobject object,
                    jclass type);

// Refuses a field ID the bridge knows that does not fit the member: a
// static field for an instance member or the reverse, another type, or an
// object (the class, for a static field) that is not of the field's class.
// The record that fits the object goes to fitted when asked for, null for
// an ID the bridge does not know.
osError checkField(const MemberCall& call, jfieldID field, bool isStatic, char type, jobject object,
                   const MethodShape** fitted = nullptr);

// Refuses a method or field ID the bridge knows that toreflectedmethod or
// toreflectedfield cannot reflect as given: a static one said not to be or
// the reverse, or a class that is not the ID's or one of its subclasses.
osError checkReflected(const MemberCall& call, const void* id, bool isMethod, jclass type, bool isStatic);

// One script value as a JNI argument, by its type name; raised is set when
// the VM threw while making a string or an array, primitive when the value
// gave a number, truth value or character rather than a reference or null.
jvalue vessaObjToJavaObj(JNIEnv* env, vessa_request_t_* request, vessa_type_t_* value, bool* raised,
                         bool* primitive = nullptr);

// The extra parameters from a 1-based position on as an argument array of
// room for kMaxArguments, zero past those given, so that a method given too
// few reads null and 0. Where the method's shape is known, a primitive value
// for a reference parameter is refused.
// The array is the thread's own, kept zero between calls, so that a call
// zeroes again only the elements it wrote.
class Arguments {
 public:
  Arguments(const MemberCall& call, int first, jmethodID method);
  ~Arguments();
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  // Non-zero when an argument was refused (the message set); zero with
  // ready() false when making one raised a Java exception, which stays
  // pending: the member then calls nothing.
  osError refused() const { return refused_; }
  bool ready() const { return ready_; }
  const jvalue* values() const { return values_; }

 private:
  jvalue* values_;
  int written_ = 0;
  bool ready_ = true;
  osError refused_ = 0;
};

#endif
