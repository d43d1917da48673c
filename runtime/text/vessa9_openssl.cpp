// OpenSSL's one start per process.
#include "runtime/text/vessa9_openssl.h"

#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <mutex>

void vessa9_openssl_start() {
  static std::once_flag started;
  std::call_once(started, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Loaded explicitly so that a digest does not hang on a configuration
    // file that names other providers, and so that the old ciphers (DES,
    // Blowfish, CAST5, RC2, RC4) work without one.
    static OSSL_PROVIDER* const providers[] = {OSSL_PROVIDER_load(nullptr, "default"),
                                               OSSL_PROVIDER_load(nullptr, "legacy")};
    // Given back at exit, before OpenSSL's own clean-up (registered by the
    // start above, so it runs after this), which frees a provider only when
    // nothing else holds it, and so would leave the legacy module loaded.
    std::atexit([] {
      for (OSSL_PROVIDER* provider : providers) {
        if (provider) OSSL_PROVIDER_unload(provider);
      }
    });
  });
}
