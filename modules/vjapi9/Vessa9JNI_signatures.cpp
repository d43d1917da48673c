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

void keep(JNIEnv* env, const void* id, jclass owner, std::unique_ptr<MethodShape> shape) {
  shape->owner = static_cast<jclass>(env->NewGlobalRef(owner));
  if (!shape->owner) return;
  std::unique_lock<std::shared_mutex> hold(shapesLock);
  // Another thread may have recorded the ID meanwhile.
  jclass made = shape->owner;
  if (!shapes().try_emplace(id, std::move(shape)).second) env->DeleteGlobalRef(made);
}

}  // namespace

void rememberMethod(JNIEnv* env, jmethodID method, jclass owner, const char* name, const char* signature,
                    bool isStatic) {
  if (!method || !owner || shapeOf(method)) return;
  auto shape = std::make_unique<MethodShape>();
  if (!parse(signature, shape.get())) return;
  shape->isStatic = isStatic;
  shape->isConstructor = name && std::strcmp(name, "<init>") == 0;
  keep(env, method, owner, std::move(shape));
}

void rememberField(JNIEnv* env, jfieldID field, jclass owner, const char* signature, bool isStatic) {
  if (!field || !owner || !signature || shapeOf(field)) return;
  auto shape = std::make_unique<MethodShape>();
  const char* end = readType(signature, &shape->result);
  if (!end || *end || shape->result == 'V') return;
  shape->isStatic = isStatic;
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
