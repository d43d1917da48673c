// The records of looked-up method IDs, kept for the process.
#include "modules/vjapi9/Vessa9JNI_signatures.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace {

// The records of each ID: one for a method, and for an instance field one
// per class declaring a field under it, since HotSpot makes such an ID of
// the field's offset alone, which fields of unrelated classes share.
using Shapes = std::vector<std::unique_ptr<MethodShape>>;
std::shared_mutex shapesLock;
std::unordered_map<const void*, Shapes>& shapes() {
  static auto* table = new std::unordered_map<const void*, Shapes>;
  return *table;
}

// One type of a descriptor at p, its letter ('L' for any reference) in
// *letter; the end of the type, or null for an unreadable one.
const char* readType(const char* p, char* letter) {
  bool array = false;
  while (*p == '[') {
    array = true;
    ++p;
  }
  if (*p == 'L') {
    p = std::strchr(p, ';');
    if (!p) return nullptr;
    *letter = 'L';
    return p + 1;
  }
  if (!*p || !std::strchr("ZBCSIJFDV", *p)) return nullptr;
  *letter = array ? 'L' : *p;
  return p + 1;
}

bool parse(const char* signature, MethodShape* shape) {
  if (!signature || *signature != '(') return false;
  const char* p = signature + 1;
  char letter = 0;
  while (*p && *p != ')') {
    if (!(p = readType(p, &letter)) || letter == 'V') return false;
    shape->references.push_back(letter == 'L');
  }
  if (*p != ')' || !(p = readType(p + 1, &letter)) || *p) return false;
  shape->result = letter;
  return true;
}

// The object a reflection method without parameters answers, a local
// reference; null, with nothing pending, when the VM has none.
jobject ask(JNIEnv* env, jobject reflected, const char* className, const char* name, const char* signature) {
  jclass c = env->FindClass(className);
  jmethodID m = c ? env->GetMethodID(c, name, signature) : nullptr;
  jobject answer = m ? env->CallObjectMethod(reflected, m) : nullptr;
  if (c) env->DeleteLocalRef(c);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return answer;
}

jclass globalClass(JNIEnv* env, jobject c) {
  if (!c) return nullptr;
  auto global = static_cast<jclass>(env->NewGlobalRef(c));
  env->DeleteLocalRef(c);
  return global;
}

// The owner becomes the declaring class of the reflected method or field
// where the VM tells it, and the reference parameters (or the field's
// value) take the classes it gives.
void reflect(JNIEnv* env, jobject reflected, bool isMethod, MethodShape* shape) {
  if (!reflected) {
    env->ExceptionClear();
    return;
  }
  const char* member = isMethod ? "java/lang/reflect/Executable" : "java/lang/reflect/Field";
  if (jclass declaring = globalClass(env, ask(env, reflected, member, "getDeclaringClass", "()Ljava/lang/Class;")))
    shape->owner = declaring;
  if (isMethod) {
    auto types = static_cast<jobjectArray>(ask(env, reflected, member, "getParameterTypes", "()[Ljava/lang/Class;"));
    if (types && static_cast<size_t>(env->GetArrayLength(types)) == shape->references.size()) {
      for (size_t i = 0; i < shape->references.size(); ++i)
        shape->classes.push_back(
            shape->references[i] ? globalClass(env, env->GetObjectArrayElement(types, static_cast<jsize>(i))) : nullptr);
    }
    if (types) env->DeleteLocalRef(types);
  } else if (shape->result == 'L') {
    shape->classes.push_back(globalClass(env, ask(env, reflected, member, "getType", "()Ljava/lang/Class;")));
  }
}

void keep(JNIEnv* env, const void* id, jclass owner, std::unique_ptr<MethodShape> shape) {
  if (!shape->owner && owner) shape->owner = static_cast<jclass>(env->NewGlobalRef(owner));
  if (shape->owner) {
    std::unique_lock<std::shared_mutex> hold(shapesLock);
    Shapes& known = shapes()[id];
    bool recorded = false;
    for (const auto& other : known) recorded = recorded || env->IsSameObject(other->owner, shape->owner);
    if (!recorded) {
      known.push_back(std::move(shape));
      return;
    }
  }
  // Not kept: the ID is recorded for this class already, by another thread
  // meanwhile, or the owner's reference could not be had.
  if (shape->owner) env->DeleteGlobalRef(shape->owner);
  for (jclass c : shape->classes)
    if (c) env->DeleteGlobalRef(c);
}

// The record of an ID from its JNI signature (a field's type alone), kept
// with what its reflected method or field tells; nothing for a signature
// that cannot be read.
void record(JNIEnv* env, const void* id, jclass owner, jobject reflected, bool isMethod, const char* signature,
            bool isStatic, bool isConstructor) {
  auto shape = std::make_unique<MethodShape>();
  if (isMethod) {
    if (!parse(signature, shape.get())) return;
  } else {
    const char* end = signature ? readType(signature, &shape->result) : nullptr;
    if (!end || *end || shape->result == 'V') return;
  }
  shape->isStatic = isStatic;
  shape->isConstructor = isConstructor;
  reflect(env, reflected, isMethod, shape.get());
  keep(env, id, owner, std::move(shape));
}

// The JNI descriptor of a class ("I", "Ljava/lang/String;", "[J"), whose
// local reference it takes; empty when the VM gives none.
std::string descriptorOf(JNIEnv* env, jobject type) {
  std::string text;
  if (!type) return text;
  auto s = static_cast<jstring>(ask(env, type, "java/lang/Class", "descriptorString", "()Ljava/lang/String;"));
  env->DeleteLocalRef(type);
  if (!s) return text;
  if (const char* chars = env->GetStringUTFChars(s, nullptr)) {
    text = chars;
    env->ReleaseStringUTFChars(s, chars);
  }
  env->DeleteLocalRef(s);
  return text;
}

bool isStaticMember(JNIEnv* env, jobject reflected) {
  constexpr jint kStatic = 0x0008;  // java.lang.reflect.Modifier.STATIC
  jclass member = env->FindClass("java/lang/reflect/Member");
  jmethodID modifiers = member ? env->GetMethodID(member, "getModifiers", "()I") : nullptr;
  const jint bits = modifiers ? env->CallIntMethod(reflected, modifiers) : 0;
  if (member) env->DeleteLocalRef(member);
  env->ExceptionClear();
  return (bits & kStatic) != 0;
}

}  // namespace

void rememberMethod(JNIEnv* env, jmethodID method, jclass owner, const char* name, const char* signature,
                    bool isStatic) {
  if (!method || !owner || shapeOf(method)) return;
  jobject reflected = env->ToReflectedMethod(owner, method, isStatic ? JNI_TRUE : JNI_FALSE);
  record(env, method, owner, reflected, true, signature, isStatic, name && std::strcmp(name, "<init>") == 0);
  if (reflected) env->DeleteLocalRef(reflected);
}

void rememberField(JNIEnv* env, jfieldID field, jclass owner, const char* signature, bool isStatic) {
  bool known = false;
  if (!field || !owner || fieldShapeOf(env, field, owner, true, &known)) return;
  jobject reflected = env->ToReflectedField(owner, field, isStatic ? JNI_TRUE : JNI_FALSE);
  record(env, field, owner, reflected, false, signature, isStatic, false);
  if (reflected) env->DeleteLocalRef(reflected);
}

void rememberReflected(JNIEnv* env, const void* id, jobject reflected, bool isMethod) {
  if (!id || !reflected || (isMethod && shapeOf(id))) return;
  std::string signature;
  bool isConstructor = false;
  if (isMethod) {
    auto types = static_cast<jobjectArray>(
        ask(env, reflected, "java/lang/reflect/Executable", "getParameterTypes", "()[Ljava/lang/Class;"));
    if (!types) return;
    signature = "(";
    for (jsize i = 0, n = env->GetArrayLength(types); i < n; ++i)
      signature += descriptorOf(env, env->GetObjectArrayElement(types, i));
    env->DeleteLocalRef(types);
    jclass constructor = env->FindClass("java/lang/reflect/Constructor");
    isConstructor = constructor && env->IsInstanceOf(reflected, constructor);
    if (constructor) env->DeleteLocalRef(constructor);
    signature += ")";
    signature += isConstructor ? "V"
                               : descriptorOf(env, ask(env, reflected, "java/lang/reflect/Method", "getReturnType",
                                                       "()Ljava/lang/Class;"));
  } else {
    signature = descriptorOf(env, ask(env, reflected, "java/lang/reflect/Field", "getType", "()Ljava/lang/Class;"));
  }
  env->ExceptionClear();
  record(env, id, nullptr, reflected, isMethod, signature.c_str(), isStaticMember(env, reflected), isConstructor);
}

const MethodShape* shapeOf(const void* method) {
  // A loop calls one method again and again: the thread's last answer is
  // kept, which records that live for the process keep valid.
  thread_local const void* lastMethod = nullptr;
  thread_local const MethodShape* lastShape = nullptr;
  if (method && method == lastMethod) return lastShape;
  std::shared_lock<std::shared_mutex> hold(shapesLock);
  auto it = shapes().find(method);
  if (it == shapes().end() || it->second.empty()) return nullptr;
  lastMethod = method;
  lastShape = it->second.front().get();
  return lastShape;
}

const MethodShape* fieldShapeOf(JNIEnv* env, const void* field, jobject holder, bool isClass, bool* known) {
  std::shared_lock<std::shared_mutex> hold(shapesLock);
  auto it = shapes().find(field);
  *known = it != shapes().end() && !it->second.empty();
  if (!*known) return nullptr;
  for (const auto& shape : it->second) {
    if (isClass ? env->IsAssignableFrom(static_cast<jclass>(holder), shape->owner)
                : env->IsInstanceOf(holder, shape->owner))
      return shape.get();
  }
  return nullptr;
}
