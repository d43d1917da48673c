// The cipher family's public-key half: RSA encryption and decryption with
// either key, SHA-1 signatures and sealed envelopes, as unbound natives
// with fixed parameter lists, and the family's start-up. Keys arrive as PEM
// text in bytes; cipher_rsa.cpp does the work on plain byte strings.
#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/data/CipherTagCAPI.h"
#include "runtime/data/cipher_rsa.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/vessa9_openssl.h"
#include "runtime/value/vessa9_globals.h"

namespace {

std::string_view pkeyArg(vessa_thread** slot, uint32_t i) { return bytesArg(slot, i)->buffer; }

void* pkeyFailure(vessa_thread** slot, const char* message) {
  unistring_t text;
  text.appendC(message);
  return raiseFailure(slot, -1, std::move(text));
}

// The bytes of a successful operation, void otherwise.
void* pkeyAnswer(vessa_thread** slot, bool ok, std::string& out) {
  return ok ? returnNewBytes(slot, std::move(out)) : returnVoid(slot);
}

// Runs use with the certificate's key of argument 0, or fails as the key
// asks.
template <class Use>
void* withCertificate(vessa_thread** slot, Use use) {
  vessa9_openssl_start();
  CipherKeyStatus status;
  CipherKey key = cipherCertificateKey(pkeyArg(slot, 0), status);
  if (!key) return pkeyFailure(slot, cipherKeyMessage(status));
  return use(key.get());
}

// Runs use with the private key of argument 0 under the passphrase of
// argument 1.
template <class Use>
void* withPrivateKey(vessa_thread** slot, Use use) {
  vessa9_openssl_start();
  CipherKey key = cipherPrivateKey(pkeyArg(slot, 0), pkeyArg(slot, 1));
  if (!key) return pkeyFailure(slot, cipherKeyMessage(CipherKeyStatus::kNotPublicKey));
  return use(key.get());
}

void* cipher_seal(vessa_thread** slot) {
  return withCertificate(slot, [&](EVP_PKEY* key) {
    std::string envelope;
    if (!cipherSeal(key, pkeyArg(slot, 1), envelope)) return pkeyFailure(slot, "Error in EVP_SealInit");
    return returnNewBytes(slot, std::move(envelope));
  });
}

void* cipher_open(vessa_thread** slot) {
  return withPrivateKey(slot, [&](EVP_PKEY* key) {
    std::string data;
    const CipherOpenStatus status = cipherOpen(key, pkeyArg(slot, 2), data);
    if (status != CipherOpenStatus::kOk) return pkeyFailure(slot, cipherOpenMessage(status));
    return returnNewBytes(slot, std::move(data));
  });
}

void* cipher_sign(vessa_thread** slot) {
  return withPrivateKey(slot, [&](EVP_PKEY* key) {
    std::string signature;
    return pkeyAnswer(slot, cipherSign(key, pkeyArg(slot, 2), signature), signature);
  });
}

void* cipher_verify(vessa_thread** slot) {
  return withCertificate(slot, [&](EVP_PKEY* key) {
    return nativeReturn(slot, vessa_box_int(cipherVerify(key, pkeyArg(slot, 1), pkeyArg(slot, 2))));
  });
}

// The RSA operations: the data and padding follow the key's arguments.
template <bool Encrypt>
void* rsaWithPrivate(vessa_thread** slot) {
  return withPrivateKey(slot, [&](EVP_PKEY* key) {
    const int padding = cipherRsaPadding(GetIntParam(nativeArg(slot, 3)));
    std::string out;
    const bool ok = Encrypt ? cipherRsaEncrypt(key, true, padding, pkeyArg(slot, 2), out)
                            : cipherRsaDecrypt(key, true, padding, pkeyArg(slot, 2), out);
    return pkeyAnswer(slot, ok, out);
  });
}

template <bool Encrypt>
void* rsaWithCertificate(vessa_thread** slot) {
  return withCertificate(slot, [&](EVP_PKEY* key) {
    const int padding = cipherRsaPadding(GetIntParam(nativeArg(slot, 2)));
    std::string out;
    const bool ok = Encrypt ? cipherRsaEncrypt(key, false, padding, pkeyArg(slot, 1), out)
                            : cipherRsaDecrypt(key, false, padding, pkeyArg(slot, 1), out);
    return pkeyAnswer(slot, ok, out);
  });
}

}  // namespace

void cipher_init_builtins() {
  CipherTag_register();
  tag* u = unbound_tag;
  tag* b = bytes_tag;
  tag* i = integer_tag;
  vessa9_register_natives({
      {u, u"cipher_seal", cipher_seal, {b, b}},
      {u, u"cipher_open", cipher_open, {b, b, b}},
      {u, u"cipher_sign", cipher_sign, {b, b, b}},
      {u, u"cipher_verify", cipher_verify, {b, b, b}},
      {u, u"cipher_decryptprivate", rsaWithPrivate<false>, {b, b, b, i}},
      {u, u"cipher_decryptpublic", rsaWithCertificate<false>, {b, b, i}},
      {u, u"cipher_encryptprivate", rsaWithPrivate<true>, {b, b, b, i}},
      {u, u"cipher_encryptpublic", rsaWithCertificate<true>, {b, b, i}},
  });
}
