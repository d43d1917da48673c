// The member conventions of `java_jnienv`: the call's environment, frame
// and parameters, the conversion of script values into JNI arguments, and
// of JNI results into script values.
#include "modules/vjapi9/Vessa9JNI.h"

#include "modules/vjapi9/Vessa9JNI_signatures.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The rows of the argument conversion, by lower-case type name.
enum class Kind { other, object, jchar, jchararray, jbyte, jbytearray, jshort, jint, jfloat, string, bytes, integer,
                  // A name that matches no row ends as other, which vessaObjToJavaObj turns into
                  // an all-zero jvalue, so Java reads null or 0.
                  decimal, boolean };

// vessa_typeIsA answers zero for a match, so the first branch is taken by values that are not of a
// custom type, and the loop inside it returns on the first zero.
Kind kindOf(vessa_request_t_* request, vessa_type_t_* value) {
  // The built-in types by their codes first, which copies no name: only a
  // user-defined type (a subtype under another name among them) goes on to
  // the name.
  if (vessa_typeIsA(request, value, VESSA_TYPE_CUSTOM)) {
    static constexpr struct {
      uint32_t code;
      Kind kind;
    } builtins[] = {{VESSA_TYPE_LONG, Kind::integer}, {VESSA_TYPE_TEXT, Kind::string},
                    {VESSA_TYPE_DOUB, Kind::decimal}, {VESSA_TYPE_BOOL, Kind::boolean},
                    {VESSA_TYPE_BLOB, Kind::bytes}};
    for (const auto& b : builtins)
      if (!vessa_typeIsA(request, value, b.code)) return b.kind;
    return Kind::other;
  }
  vessa_value_w_t name{};
  // The bound of 15 units keeps the copy below within lower[16]. It turns no known type away,
  // since the longest names in the table have 10 characters.
  if (vessa_typeGetNameW(request, value, &name) || !name.name || name.nameLength > 15) return Kind::other;
  char lower[16];
  for (uint32_t i = 0; i < name.nameLength; ++i) {
    char16_t c = name.name[i];
    if (c > 0x7F) return Kind::other;
    // Only ASCII letters are folded, so the locale plays no part: "JInt" becomes "jint" and finds
    // Kind::jint.
    lower[i] = static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c);
  }
  static constexpr struct {
    std::string_view name;
    Kind kind;
  } kinds[] = {{"jobject", Kind::object}, {"jchar", Kind::jchar},   {"jchararray", Kind::jchararray},
               {"jbyte", Kind::jbyte},    {"jbytearray", Kind::jbytearray},
               {"jshort", Kind::jshort},  {"jint", Kind::jint},     {"jfloat", Kind::jfloat},
               {"string", Kind::string},  {"bytes", Kind::bytes},   {"integer", Kind::integer},
               {"decimal", Kind::decimal}, {"boolean", Kind::boolean}};
  // lower is never terminated, so the view takes its length from the name.
  std::string_view typed(lower, name.nameLength);
  for (const auto& k : kinds)
    if (k.name == typed) return k.kind;
  return Kind::other;
}

// The `value` data member of a script-defined jshort, jint or jfloat.
vessa_type_t_* valueMember(vessa_request_t_* request, vessa_type_t_* value) {
  // A failed lookup gives null, which the callers take as "leave the number at 0".
  vessa_type_t_* member = nullptr;
  return vessa_typeGetDataMemberW(request, value, u"value", &member) ? nullptr : member;
}

// Gives null with raised set when the VM threw while making the array. When only the copy threw,
// the array is returned with raised set, so callers must look at raised before using the result.
jbyteArray byteArrayOf(JNIEnv* env, const char* bytes, uint32_t length, bool* raised) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(length));
  if ((*raised = env->ExceptionCheck()) || !array) return nullptr;
  // An empty value skips the copy and still gives a Java array of length 0, not null.
  if (length) env->SetByteArrayRegion(array, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte*>(bytes));
  *raised = env->ExceptionCheck();
  return array;
}

}  // namespace

jvalue vessaObjToJavaObj(JNIEnv* env, vessa_request_t_* request, vessa_type_t_* value, bool* raised,
                         bool* primitive) {
  jvalue v;
  // The whole union is cleared because most cases write only a few of its bytes, and a failed or
  // unmatched conversion must read as null or 0 through whichever member the VM picks by the
  // descriptor.
  std::memset(&v, 0, sizeof v);
  *raised = false;
  vessa_value_t text{};
  vessa_value_w_t wide{};
  Kind kind = kindOf(request, value);
  // Kind::other is left out on purpose: its zero value is a valid null reference, so it may stand
  // for an object parameter.
  if (primitive)
    *primitive = kind == Kind::jchar || kind == Kind::jbyte || kind == Kind::jshort || kind == Kind::jint ||
                 kind == Kind::jfloat || kind == Kind::integer || kind == Kind::decimal || kind == Kind::boolean;
  switch (kind) {
    case Kind::object:
      v.l = getObjectFromWrapper(request, value);
      break;
    case Kind::jchar:
      // Only the first UTF-16 unit is taken, so a supplementary character gives its high
      // surrogate; empty text leaves 0.
      if (!vessa_typeGetStringW(request, value, &wide) && wide.nameLength) v.c = wide.name[0];
      break;
    case Kind::jchararray: {
      vessa_typeGetStringW(request, value, &wide);
      jcharArray array = env->NewCharArray(static_cast<jsize>(wide.nameLength));
      // Leaving here keeps v.l null, and raised tells the caller whether an exception is pending.
      if ((*raised = env->ExceptionCheck()) || !array) break;
      if (wide.nameLength)
        env->SetCharArrayRegion(array, 0, static_cast<jsize>(wide.nameLength), reinterpret_cast<const jchar*>(wide.name));
      *raised = env->ExceptionCheck();
      v.l = array;
      break;
    }
    case Kind::jbyte:
      // The first byte of the text, not its first character: "é" is C3 A9 in UTF-8 and gives 0xC3,
      // which is -61 as a jbyte.
      if (!vessa_typeGetString(request, value, &text) && text.nameLength) v.b = static_cast<jbyte>(text.name[0]);
      break;
    case Kind::jbytearray:
    case Kind::bytes:
      vessa_typeGetString(request, value, &text);
      v.l = byteArrayOf(env, text.name, text.nameLength, raised);
      break;
    case Kind::jshort:
    case Kind::jint: {
      // n stays 0 when the object has no `value` member, so such a jshort or jint passes 0.
      int64_t n = 0;
      if (vessa_type_t_* member = valueMember(request, value)) vessa_typeGetInteger(request, member, &n);
      // The cast keeps the low bits: 70000 given as a jshort becomes 70000 - 65536 = 4464.
      if (kind == Kind::jshort)
        v.s = static_cast<jshort>(n);
      else
        v.i = static_cast<jint>(n);
      break;
    }
    case Kind::jfloat: {
      double d = 0;
      if (vessa_type_t_* member = valueMember(request, value)) vessa_typeGetDecimal(request, member, &d);
      v.f = static_cast<jfloat>(d);
      break;
    }
    case Kind::string:
      vessa_typeGetStringW(request, value, &wide);
      v.l = env->NewString(reinterpret_cast<const jchar*>(wide.name), static_cast<jsize>(wide.nameLength));
      *raised = env->ExceptionCheck();
      break;
    case Kind::integer: {
      int64_t n = 0;
      vessa_typeGetInteger(request, value, &n);
      // A plain integer fills the 64-bit member. The VM reads the member its descriptor names,
      // which is why int and short parameters have the jint and jshort types.
      v.j = n;
      break;
    }
    case Kind::decimal:
      // This fills the double member; a Java float parameter reads v.f instead, which only the
      // jfloat type sets.
      vessa_typeGetDecimal(request, value, &v.d);
      break;
    case Kind::boolean: {
      uint8_t flag = 0;
      vessa_typeGetBoolean(request, value, &flag);
      v.z = flag ? JNI_TRUE : JNI_FALSE;
      break;
    }
    case Kind::other:
      break;
  }
  return v;
}

namespace {
// No member runs inside another on one thread (Java cannot call back into
// a script), so one array per thread serves every call.
thread_local jvalue threadArguments[kMaxArguments];
}  // namespace

// Script positions count from 1 and slots from 0: with first = 3 and five parameters, positions 3,
// 4 and 5 go to slots 0, 1 and 2. Conversion stops at the first argument that raises or is
// refused, and parameters beyond kMaxArguments are not read.
Arguments::Arguments(const MemberCall& call, int first, jmethodID method) : values_(threadArguments) {
  const MethodShape* shape = shapeOf(method);
  const std::vector<bool>* references = shape ? &shape->references : nullptr;
  for (int position = first; position <= call.count && written_ < kMaxArguments; ++position) {
    bool raised = false, primitive = false;
    int slot = written_;
    // written_ grows before the outcome is looked at, so the destructor also clears the slot of an
    // argument that raised or was refused.
    values_[written_++] = vessaObjToJavaObj(call.env, call.request, call.param(position), &raised, &primitive);
    // refused_ stays 0 here: the pending Java exception is the report, and ready() tells the
    // member not to call.
    if (raised) {
      ready_ = false;
      return;
    }
    const auto at = static_cast<size_t>(slot);
    // Without a known shape, or past the method's own parameters, reference is false and the
    // argument goes through unchecked.
    const bool reference = references && at < references->size() && (*references)[at];
    const char* refusal = nullptr;
    // The primitive test must come first. The bits of a number would otherwise be read through .l
    // as a reference, both by fits below and by the VM.
    if (primitive && reference)
      refusal = "Java argument %d was not an object";
    else if (reference && at < shape->classes.size() && !call.fits(values_[slot].l, shape->classes[at]))
      refusal = "Java argument %d is of another class";
    if (refusal) {
      char message[128];
      // The number counts Java arguments, not script parameters: the value at position 3 is
      // argument 1 when first is 3.
      std::snprintf(message, sizeof message, refusal, slot + 1);
      refused_ = call.fail(message);
      ready_ = false;
      return;
    }
  }
}

bool MemberCall::fits(jobject object, jclass type) const {
  return !object || !type || env->IsInstanceOf(object, type);
}

Arguments::~Arguments() { std::memset(values_, 0, static_cast<size_t>(written_) * sizeof(jvalue)); }

// Must succeed before any other use of the call, since it sets env and count. The order matters:
// the frame needs env, and the exception check comes last so that too few parameters are reported
// even while an exception is pending.
osError MemberCall::begin(int32_t least, bool whilePending) {
  vessa_type_t_* self = nullptr;
  vessa_getTagSelf(request, &self);
  // The environment stored in the value is only a sign that the value came
  // from the bridge: a script thread may resume on another OS thread, whose
  // own environment is the one JNI allows.
  void* stored = nullptr;
  // Self of a member is a `java_jnienv`, so only its member is read.
  if (!self || vessa_getPtrMemberW(request, self, u"_private_jnienv_", &stored) || !stored ||
      !(env = currentThreadEnv()))
    return fail("The JNIEnv was not set");
  // The frame is a member of the call, so it lasts until the MemberCall goes out of scope, after
  // the result has been given.
  frame_.emplace(env);
  vessa_getTagParamCount(request, &count);
  if (count < least) return VESSA_CAPI_INVALID;
  // JNI permits only a few functions while an exception is pending, so a member goes on in that
  // state only when it asks to with whilePending.
  if (!whilePending && env->ExceptionCheck()) return fail("A Java exception is pending");
  return 0;
}

vessa_type_t_* MemberCall::param(int position) const {
  vessa_type_t_* handle = nullptr;
  // count is 0 until begin has read it, so before that every position gives null. The C interface
  // counts from 0, hence position - 1.
  if (position < 1 || position > count || vessa_getTagParam2(request, position - 1, &handle)) return nullptr;
  return handle;
}

osError MemberCall::nullParameter(int position) const {
  char message[128];
  std::memset(message, 0, sizeof message);
  std::snprintf(message, sizeof message, "Java object parameter %d was null", position);
  return fail(message);
}

// The names stand in the order of the Expect enumerators, which index them. A new enumerator needs
// its name at the same place, or null when no single class stands for it.
jclass expectedClass(JNIEnv* env, Expect expect) {
  static constexpr const char* kNames[] = {
      nullptr, "java/lang/Class", "java/lang/String", "java/lang/Throwable", "[Ljava/lang/Object;", "[Z", "[B",
      "[C",    "[S",              "[I",               "[J",                  "[F",                  "[D", "java/lang/reflect/Executable",
      "java/lang/reflect/Field", nullptr};
  // The entries are shared by all threads, so they hold global references: a local one is valid
  // only on its own thread and until its frame ends.
  static std::atomic<jclass> kept[sizeof kNames / sizeof kNames[0]];
  auto index = static_cast<size_t>(expect);
  if (!kNames[index]) return nullptr;
  if (jclass c = kept[index].load(std::memory_order_acquire)) return c;
  jclass found = env->FindClass(kNames[index]);
  if (!found) return nullptr;
  auto global = static_cast<jclass>(env->NewGlobalRef(found));
  env->DeleteLocalRef(found);
  jclass none = nullptr;
  // Two threads may look up the same class at once. The first to store wins; the other deletes its
  // own global reference and returns the winner's. If no global reference could be made, the entry
  // stays null and the next call tries again.
  if (!kept[index].compare_exchange_strong(none, global)) env->DeleteGlobalRef(global);
  return kept[index].load(std::memory_order_acquire);
}

namespace {
// Whether the object is an array, of any element type.
bool isArray(JNIEnv* env, jobject object) {
  // Threads that race here look up and store the same ID, so a plain store is enough. The ID stays
  // valid because java.lang.Class is never unloaded.
  static std::atomic<jmethodID> kept{nullptr};
  jmethodID isArrayId = kept.load(std::memory_order_acquire);
  if (!isArrayId) {
    jclass classClass = expectedClass(env, Expect::classObject);
    if (!classClass || !(isArrayId = env->GetMethodID(classClass, "isArray", "()Z"))) return false;
    kept.store(isArrayId, std::memory_order_release);
  }
  jclass type = env->GetObjectClass(object);
  // The exception check follows the call because the boolean means nothing when the call threw.
  const bool array = type && env->CallBooleanMethod(type, isArrayId) && !env->ExceptionCheck();
  if (type) env->DeleteLocalRef(type);
  return array;
}
}  // namespace

osError MemberCall::object(int position, unsigned report, jobject* out, Expect expect) const {
  *out = getObjectFromWrapper(request, param(position));
  // With report = P1 | P3, which is 2 + 8 = 10, a null at position 3 fails (10 & 8) while one at
  // position 2 passes (10 & 4 is 0). A caller that leaves a position out must expect *out to be
  // null.
  if (!*out) return (report & (1u << position)) ? nullParameter(position) : 0;
  if (expect == Expect::any) return 0;
  if (expect == Expect::array) return isArray(env, *out) ? 0 : otherClass(position);
  jclass expected = expectedClass(env, expect);
  // When the expected class could not be found the object is refused too, since its type cannot be
  // confirmed.
  return expected && env->IsInstanceOf(*out, expected) ? 0 : otherClass(position);
}

osError MemberCall::otherClass(int position) const {
  char message[128];
  std::snprintf(message, sizeof message, "Java object parameter %d is of another class", position);
  return fail(message);
}

osError MemberCall::methodId(int position, unsigned report, jmethodID* out) const {
  *out = static_cast<jmethodID>(getPtrFromWrapper(request, u"jmethodID", param(position)));
  return !*out && (report & (1u << position)) ? nullParameter(position) : 0;
}

osError MemberCall::fieldId(int position, unsigned report, jfieldID* out) const {
  *out = static_cast<jfieldID>(getPtrFromWrapper(request, u"jfieldid", param(position)));
  return !*out && (report & (1u << position)) ? nullParameter(position) : 0;
}

int64_t MemberCall::integer(int position) const {
  int64_t n = 0;
  // A missing parameter reads as 0, as it does in decimal and, as false, in truth.
  if (vessa_type_t_* p = param(position)) vessa_typeGetInteger(request, p, &n);
  return n;
}

double MemberCall::decimal(int position) const {
  double d = 0;
  if (vessa_type_t_* p = param(position)) vessa_typeGetDecimal(request, p, &d);
  return d;
}

bool MemberCall::truth(int position) const {
  uint8_t flag = 0;
  if (vessa_type_t_* p = param(position)) vessa_typeGetBoolean(request, p, &flag);
  return flag != 0;
}

const char* MemberCall::utf8(int position, uint32_t* length) const {
  vessa_value_t text{};
  vessa_type_t_* p = param(position);
  // length is not written on this path, so callers start theirs at 0; utf16 clears it itself.
  if (!p || vessa_typeGetString(request, p, &text)) return nullptr;
  if (length) *length = text.nameLength;
  return text.name;
}

const jchar* MemberCall::utf16(int position, jsize* length) const {
  vessa_value_w_t text{};
  *length = 0;
  vessa_type_t_* p = param(position);
  if (!p || vessa_typeGetStringW(request, p, &text)) return nullptr;
  *length = static_cast<jsize>(text.nameLength);
  return reinterpret_cast<const jchar*>(text.name);
}

std::optional<std::string> MemberCall::modifiedUtf8(int position) const {
  // Only a missing parameter gives none. Text that cannot be read has length 0 and gives an empty
  // string, and the loop never touches units.
  if (!param(position)) return std::nullopt;
  jsize length = 0;
  const jchar* units = utf16(position, &length);
  std::string text;
  text.reserve(static_cast<size_t>(length));
  for (jsize i = 0; i < length; ++i) {
    const jchar u = units[i];
    // NUL fails this test and falls to the two-byte branch as C0 80, so the result has no zero
    // byte inside it. U+00E9 becomes C3 A9 there.
    if (u != 0 && u < 0x80) {
      text += static_cast<char>(u);
    } else if (u < 0x800) {
      text += static_cast<char>(0xC0 | (u >> 6));
      text += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      // U+20AC becomes E2 82 AC. The surrogate D83D takes the same branch and becomes ED A0 BD.
      text += static_cast<char>(0xE0 | (u >> 12));
      text += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return text;
}

osError MemberCall::give(jobject v) const {
  // A call that raised answers null; its exception must be seen before the
  // VM is asked for anything but the exception.
  if (env->ExceptionCheck() || !v) return 0;
  return giveWrapper(u"jobject", v, true);
}

osError MemberCall::giveWrapper(const vessa_char16_t* type, void* pointer, bool own) const {
  vessa_type_t_* wrapper = createPtrWrapper(env, request, type, pointer, own);
  return wrapper ? vessa_returnTagValue(request, wrapper) : fail("Out of memory");
}

osError MemberCall::fail(const char* message) const {
  vessa_setResultMessage(request, message);
  return VESSA_CAPI_INVALID;
}

osError checkMethod(const MemberCall& call, jmethodID method, CallKind kind, char result, jobject object,
                    jclass type) {
  const MethodShape* shape = shapeOf(method);
  if (!shape) return 0;
  // An instance call refuses constructors as well as static methods, because isConstructor must
  // equal whether a constructor is being called. Each later test runs only while the earlier ones
  // hold.
  bool fits = kind == CallKind::statics ? shape->isStatic
                                        : !shape->isStatic && shape->isConstructor == (kind == CallKind::constructor);
  // A constructor's descriptor returns V while the JNI function returns an object, so the letters
  // are not compared for it.
  if (fits && kind != CallKind::constructor) fits = shape->result == result;
  if (fits && kind == CallKind::instance) fits = call.env->IsInstanceOf(object, shape->owner);
  // The direction matters: type must be the owner or a subclass of it, not a superclass.
  if (fits && type) fits = call.env->IsAssignableFrom(type, shape->owner);
  return fits ? 0 : call.fail("The Java method does not fit this call");
}

osError checkField(const MemberCall& call, jfieldID field, bool isStatic, char type, jobject object,
                   const MethodShape** fitted) {
  bool known = false;
  // known separates two cases of a null shape: an ID with no record passes, while a known ID with
  // no record that fits this object is refused.
  const MethodShape* shape = fieldShapeOf(call.env, field, object, isStatic, &known);
  if (fitted) *fitted = shape;
  if (!known) return 0;
  const bool fits = shape && shape->isStatic == isStatic && shape->result == type;
  return fits ? 0 : call.fail("The Java field does not fit this call");
}

osError checkReflected(const MemberCall& call, const void* id, bool isMethod, jclass type, bool isStatic) {
  bool known = false;
  // The field is looked up as static whatever isStatic says, because type is the class itself and
  // not an instance; the real kind is compared below.
  const MethodShape* shape = isMethod ? shapeOf(id) : fieldShapeOf(call.env, id, type, true, &known);
  // shapeOf has no such flag, so a method counts as known when it has a record.
  if (isMethod) known = shape != nullptr;
  if (!known || (shape && shape->isStatic == isStatic && call.env->IsAssignableFrom(type, shape->owner))) return 0;
  return call.fail(isMethod ? "The Java method does not fit this call" : "The Java field does not fit this call");
}
