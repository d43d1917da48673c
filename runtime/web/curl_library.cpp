// libcurl's functions bound on first use.
#include "runtime/web/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

CurlApi curlLoaded;
// Stays null until every function is bound and global_init has run, so callers cannot get a partly
// filled curlLoaded.
const CurlApi* curlBound = nullptr;
std::string curlWhy;
std::once_flag curlOnce;

void curlLoad() {
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    curlWhy = dlerror();
    return;
  }
#define VESSA_CURL_BIND(name)                                                                   \
  curlLoaded.name = reinterpret_cast<decltype(curlLoaded.name)>(dlsym(library, "curl_" #name)); \
  if (!curlLoaded.name) {                                                                       \
    curlWhy = "libcurl has no curl_" #name;                                                     \
    return;                                                                                     \
  }
  // The expansion returns from curlLoad at the first missing symbol, leaving its name in curlWhy.
  VESSA_CURL_FUNCTIONS(VESSA_CURL_BIND)
#undef VESSA_CURL_BIND
  curlLoaded.global_init(CURL_GLOBAL_ALL);
  curlBound = &curlLoaded;
}

}  // namespace

const CurlApi* curlApi() {
  // A failed load returns normally, so it counts as done: later calls answer null without trying
  // again.
  std::call_once(curlOnce, &curlLoad);
  return curlBound;
}

const std::string& curlLoadFailure() {
  // Makes sure the load has been tried before its reason is read; the text is empty after a
  // success.
  curlApi();
  return curlWhy;
}
