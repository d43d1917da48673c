// RSA keys read from PEM text, the RSA operations with either key, SHA-1
// signatures and the sealed envelope, on plain byte strings. Nothing here
// touches the runtime, so that the fuzz target links it alone.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct CipherKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using CipherKey = std::unique_ptr<EVP_PKEY, CipherKeyFree>;

// Why a key could not be had; each has its own failure text.
enum class CipherKeyStatus { kOk, kNotCertificate, kNotPublicKey };

// The RSA key of the first PEM certificate in pem. A text without one is
// kNotCertificate; a certificate whose key cannot be had, or is no RSA key,
// is kNotPublicKey.
CipherKey cipherCertificateKey(std::string_view pem, CipherKeyStatus& status);

// A PEM private key, encrypted with passphrase (read up to its first zero
// byte) or not. Null, also for a wrong passphrase or a key that is no RSA
// key.
CipherKey cipherPrivateKey(std::string_view pem, std::string_view passphrase);

// The padding code a script gives, -1 meaning OAEP.
int cipherRsaPadding(int64_t padding);

// One RSA operation over the whole of in. Encryption with the public key or
// the private key succeeds only when it yields exactly the key's size;
// decryption with either key whenever the operation succeeds. False, with
// out empty, otherwise.
bool cipherRsaEncrypt(EVP_PKEY* key, bool withPrivate, int padding, std::string_view in, std::string& out);
bool cipherRsaDecrypt(EVP_PKEY* key, bool withPrivate, int padding, std::string_view in, std::string& out);

// The PKCS #1 v1.5 signature of data's SHA-1 digest; false when signing
// fails.
bool cipherSign(EVP_PKEY* key, std::string_view data, std::string& signature);
// 1 valid, 0 not valid, -1 when the check could not be made.
int cipherVerify(EVP_PKEY* key, std::string_view data, std::string_view signature);

// The envelope: K (the key's size) as four big-endian bytes, the session
// key encrypted to the public key, a 16-byte field holding the 8-byte IV and
// 8 zero bytes, then the data under triple DES in CBC mode.
bool cipherSeal(EVP_PKEY* key, std::string_view data, std::string& envelope);

enum class CipherOpenStatus { kOk, kHeaderTooSmall, kKeylengthMismatch, kRemainingTooSmall, kCouldNotOpen };

// Checks the envelope's header against the private key, then opens it; out
// holds the data only when the status is kOk.
CipherOpenStatus cipherOpen(EVP_PKEY* key, std::string_view envelope, std::string& out);

// The failure text of a status other than kOk.
const char* cipherKeyMessage(CipherKeyStatus status);
const char* cipherOpenMessage(CipherOpenStatus status);
