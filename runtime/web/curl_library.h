// libcurl, loaded the first time a transfer or a curl_* native needs it
// rather than with every program: the library and the many it depends on
// would cost each start some milliseconds. Its global initialisation (all
// features) runs once, right after the load.
#pragma once

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <string>

// The functions the binding calls, each under its libcurl name less "curl_".
#define VESSA_CURL_FUNCTIONS(X)                                                                                     \
  X(global_init)                                                                                                    \
  X(easy_init) X(easy_cleanup) X(easy_duphandle) X(easy_reset) X(easy_pause) X(easy_setopt) X(easy_getinfo)       \
      X(easy_strerror)                                                                                              \
      X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_info_read) \
          X(multi_strerror) X(multi_timeout) X(slist_append) X(slist_free_all) X(getdate) X(version) X(version_info)

struct CurlApi {
#define VESSA_CURL_MEMBER(name) decltype(&::curl_##name) name;
  VESSA_CURL_FUNCTIONS(VESSA_CURL_MEMBER)
#undef VESSA_CURL_MEMBER
};

// The loaded functions, or null when libcurl could not be loaded; the
// loader's text then says why. Any thread may call it.
const CurlApi* curlApi();
const std::string& curlLoadFailure();
// The functions, for callers that hold a handle or checked curlApi().
inline const CurlApi& curlLib() { return *curlApi(); }
