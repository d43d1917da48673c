// The key stretching of the security registry's passwords done by OpenSSL:
// security_pbkdf2_native(password::bytes, salt::bytes, iterations::integer)
// answers the 32 bytes of PBKDF2 over HMAC-SHA256, the same bytes as the
// registry's own script form, which at 100 000 rounds costs a sign-in check
// some 0.4 s where this costs a few milliseconds.
#include <openssl/evp.h>

#include <cstdint>

#include "runtime/public/vessa9_capi.h"

namespace {

constexpr int kHashLength = 32;

osError pbkdf2(vessa_request_t_* request, int32_t) {
  int32_t count = 0;
  vessa_getTagParamCount(request, &count);
  vessa_value_t password{}, salt{};
  vessa_type_t_* rounds = nullptr;
  int64_t iterations = 0;
  if (count != 3 || vessa_getTagParam(request, 0, &password) != VESSA_CAPI_OK ||
      vessa_getTagParam(request, 1, &salt) != VESSA_CAPI_OK || vessa_getTagParam2(request, 2, &rounds) != VESSA_CAPI_OK ||
      vessa_typeGetInteger(request, rounds, &iterations) != VESSA_CAPI_OK || iterations < 1 || iterations > INT32_MAX) {
    vessa_setResultMessage(request, "security_pbkdf2_native takes a password, a salt and a count of rounds from 1");
    return VESSA_CAPI_INVALID;
  }
  unsigned char out[kHashLength];
  if (PKCS5_PBKDF2_HMAC(password.data, static_cast<int>(password.dataLength),
                        reinterpret_cast<const unsigned char*>(salt.data), static_cast<int>(salt.dataLength),
                        static_cast<int>(iterations), EVP_sha256(), kHashLength, out) != 1) {
    vessa_setResultMessage(request, "PBKDF2 failed");
    return -1;
  }
  return vessa_returnTagValueBytes(request, out, kHashLength);
}

}  // namespace

extern "C" VESSA_CAPI void registerVessaModule() {
  vessa_registerTagModule("security", "pbkdf2_native", pbkdf2, 1026,
                          "Usage: security_pbkdf2_native(password::bytes, salt::bytes, iterations::integer)");
}
