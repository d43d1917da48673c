// libFuzzer target: envelopes opened against one RSA key made at start, and
// PEM texts read as certificates and as private keys. The first input byte
// chooses which; the rest is the envelope or the text. An envelope either
// opens to no more bytes than it carries or fails with nothing made, and a
// key that reads works.
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/data/cipher_rsa.h"

namespace {

EVP_PKEY* fixedKey() {
  static EVP_PKEY* const key = EVP_RSA_gen(1024);
  return key;
}

void openEnvelope(std::string_view envelope) {
  std::string out;
  const CipherOpenStatus status = cipherOpen(fixedKey(), envelope, out);
  if (status != CipherOpenStatus::kOk && !out.empty()) std::abort();
  if (status == CipherOpenStatus::kOk && out.size() > envelope.size()) std::abort();
  if (status != CipherOpenStatus::kOk && !cipherOpenMessage(status)) std::abort();
}

void readCertificate(std::string_view pem) {
  CipherKeyStatus status;
  CipherKey key = cipherCertificateKey(pem, status);
  if (!key) return;
  std::string envelope;
  if (!cipherSeal(key.get(), "data", envelope)) std::abort();
}

void readPrivateKey(std::string_view pem) {
  CipherKey key = cipherPrivateKey(pem, "fuzz");
  if (!key) return;
  std::string signature;
  if (!cipherSign(key.get(), "data", signature)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || !fixedKey()) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      openEnvelope(rest);
      break;
    case 1:
      readCertificate(rest);
      break;
    default:
      readPrivateKey(rest);
      break;
  }
  return 0;
}
