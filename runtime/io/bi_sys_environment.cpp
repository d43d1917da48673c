// The process environment: reading, setting and removing variables and
// listing them, all under the one lock that every native reading or changing
// the environment takes, so that no change runs while another worker reads.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/io/bi_sys.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

extern char** environ;

namespace {

std::mutex environmentLock;

}  // namespace

// The value is copied out under the lock: a later change may free it.
void* sys_getenv(vessa_thread** slot) {
  std::string name = utf8Arg(slot, 0);
  std::string value;
  {
    std::lock_guard<std::mutex> hold(environmentLock);
    const char* found = std::getenv(name.c_str());
    if (!found) return returnVoid(slot);
    value.assign(found, std::strlen(found));
  }
  return returnUtf8(slot, value);
}

// A value already set is replaced. A name the system refuses (empty, or
// holding "=") answers -1 and raises nothing.
void* sys_setenv(vessa_thread** slot) {
  std::string name = utf8Arg(slot, 0);
  std::string value = utf8Arg(slot, 1);
  int result;
  {
    std::lock_guard<std::mutex> hold(environmentLock);
    result = setenv(name.c_str(), value.c_str(), 1);
  }
  return returnInteger(slot, result);
}

void* sys_unsetenv(vessa_thread** slot) {
  std::string name = utf8Arg(slot, 0);
  {
    std::lock_guard<std::mutex> hold(environmentLock);
    unsetenv(name.c_str());
  }
  return returnVoid(slot);
}

// The entries are copied out under the lock; the strings are made after it,
// since making them may collect.
void* sys_environ(vessa_thread** slot) {
  std::vector<std::string> entries;
  {
    std::lock_guard<std::mutex> hold(environmentLock);
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  }
  vessa_thread* th = *slot;
  staticarray* a = prim_alloc_staticarray(slot, static_cast<uint32_t>(entries.size()));
  th->pool.push_pinned(a);
  for (const std::string& entry : entries) *a->end++ = newUtf8String(slot, entry);
  th->pool.pop_pinned();
  return nativeReturn(slot, object_word(a));
}
