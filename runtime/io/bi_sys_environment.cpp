// The process environment: reading a variable under the one lock that every
// native reading or changing the environment takes, so that no change runs
// while another worker reads.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/io/bi_sys.h"
#include "runtime/io/vessa9_osnative.h"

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
