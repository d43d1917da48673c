// The parameter shapes of looked-up method IDs, kept for the process.
#include "modules/vjapi9/Vessa9JNI_signatures.h"

#include <memory>
#include <string>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {

std::shared_mutex shapesLock;
std::unordered_map<jmethodID, std::unique_ptr<MethodShape>>& shapes() {
  static auto* table = new std::unordered_map<jmethodID, std::unique_ptr<MethodShape>>;
  return *table;
}

// The parameters of a signature such as "(I[JLjava/lang/String;)V"; an
// unreadable one gives no shape.
bool parse(const char* signature, MethodShape* shape) {
  if (!signature || *signature != '(') return false;
  const char* p = signature + 1;
  while (*p && *p != ')') {
    bool reference = false;
    while (*p == '[') {
      reference = true;
      ++p;
    }
    if (*p == 'L') {
      while (*p && *p != ';') ++p;
      if (!*p) return false;
      reference = true;
    } else if (!*p || !std::char_traits<char>::find("ZBCSIJFD", 8, *p)) {
      return false;
    }
    ++p;
    shape->push_back(reference);
  }
  return *p == ')';
}

}  // namespace

void rememberSignature(jmethodID method, const char* signature) {
  auto shape = std::make_unique<MethodShape>();
  if (!method || !parse(signature, shape.get())) return;
  std::unique_lock<std::shared_mutex> hold(shapesLock);
  shapes().try_emplace(method, std::move(shape));
}

const MethodShape* shapeOf(jmethodID method) {
  // A loop calls one method again and again: the thread's last answer is
  // kept, which records that live for the process keep valid.
  thread_local jmethodID lastMethod = nullptr;
  thread_local const MethodShape* lastShape = nullptr;
  if (method && method == lastMethod) return lastShape;
  std::shared_lock<std::shared_mutex> hold(shapesLock);
  auto it = shapes().find(method);
  if (it == shapes().end()) return nullptr;
  lastMethod = method;
  lastShape = it->second.get();
  return lastShape;
}
