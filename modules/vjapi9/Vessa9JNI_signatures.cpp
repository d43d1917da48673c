// The records of looked-up method IDs, kept for the process.
#include "modules/vjapi9/Vessa9JNI_signatures.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace {

std::shared_mutex shapesLock;
std::unordered_map<const void*, std::unique_ptr<MethodShape>>& shapes() {
  static auto* table = new std::unordered_map<const void*, std::unique_ptr<MethodShape>>;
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
  env->DeleteLocalRef(reflected);
}

void keep(JNIEnv* env, const void* id, jclass owner, std::unique_ptr<MethodShape> shape) {
  if (!shape->owner) shape->owner = static_cast<jclass>(env->NewGlobalRef(owner));
  if (shape->owner) {
    std::unique_lock<std::shared_mutex> hold(shapesLock);
    if (shapes().try_emplace(id, std::move(shape)).second) return;
  }
  // Not kept: another thread recorded the ID meanwhile, or the owner's
  // reference could not be had.
  if (shape->owner) env->DeleteGlobalRef(shape->owner);
  for (jclass c : shape->classes)
    if (c) env->DeleteGlobalRef(c);
}

}  // namespace

void rememberMethod(JNIEnv* env, jmethodID method, jclass owner, const char* name, const char* signature,
                    bool isStatic) {
  if (!method || !owner || shapeOf(method)) return;
  auto shape = std::make_unique<MethodShape>();
  if (!parse(signature, shape.get())) return;
  shape->isStatic = isStatic;
  shape->isConstructor = name && std::strcmp(name, "<init>") == 0;
  reflect(env, env->ToReflectedMethod(owner, method, isStatic ? JNI_TRUE : JNI_FALSE), true, shape.get());
  keep(env, method, owner, std::move(shape));
}

void rememberField(JNIEnv* env, jfieldID field, jclass owner, const char* signature, bool isStatic) {
  if (!field || !owner || !signature || shapeOf(field)) return;
  auto shape = std::make_unique<MethodShape>();
  const char* end = readType(signature, &shape->result);
  if (!end || *end || shape->result == 'V') return;
  shape->isStatic = isStatic;
  reflect(env, env->ToReflectedField(owner, field, isStatic ? JNI_TRUE : JNI_FALSE), false, shape.get());
  keep(env, field, owner, std::move(shape));
}

const MethodShape* shapeOf(const void* method) {
  // A loop calls one method again and again: the thread's last answer is
  // kept, which records that live for the process keep valid.
  thread_local const void* lastMethod = nullptr;
  thread_local const MethodShape* lastShape = nullptr;
  if (method && method == lastMethod) return lastShape;
  std::shared_lock<std::shared_mutex> hold(shapesLock);
  auto it = shapes().find(method);
  if (it == shapes().end()) return nullptr;
  lastMethod = method;
  lastShape = it->second.get();
  return lastShape;
}
