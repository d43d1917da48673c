// RSA keys from PEM text, RSA operations, SHA-1 signatures and envelopes,
// through OpenSSL's EVP forms. Every path frees what it made and leaves
// OpenSSL's error queue empty, so that a refused key does not show up in the
// next TLS or cipher call's errors.
#include "runtime/data/cipher_rsa.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>

// The names local to this source carry rsa in them, apart from the other
// sources of its unity batch.
namespace {

struct RsaBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct RsaX509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct RsaPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct RsaCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct RsaMdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using RsaPkeyCtx = std::unique_ptr<EVP_PKEY_CTX, RsaPkeyCtxFree>;
using RsaCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, RsaCipherCtxFree>;
using RsaMdCtx = std::unique_ptr<EVP_MD_CTX, RsaMdCtxFree>;

// Pieces of at most this many bytes go through the envelope's cipher.
constexpr size_t kEnvelopePiece = 512;
// K's four bytes and the IV field.
constexpr size_t kEnvelopeLengthField = 4;
constexpr size_t kEnvelopeIvField = 16;

// The reader doesn't copy the text but reads it in place, so the bytes behind the view must
// outlive the reader.
std::unique_ptr<BIO, RsaBioFree> rsaPemReader(std::string_view text) {
  return std::unique_ptr<BIO, RsaBioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Takes null as well, so a failed parse and a key of another kind, such as an elliptic curve one,
// are refused by the same test.
bool isRsaKey(EVP_PKEY* key) { return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

// The size of the modulus in bytes, 256 for a 2048-bit key. It is the length of one RSA result, of
// a signature and of the sealed session key.
size_t rsaKeySize(EVP_PKEY* key) { return static_cast<size_t>(EVP_PKEY_get_size(key)); }

uint8_t* rsaBytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }
const uint8_t* rsaBytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A context for one RSA operation, started by init, with the padding set.
template <class Init>
RsaPkeyCtx rsaContext(EVP_PKEY* key, int padding, Init init) {
  RsaPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  // A padding that OpenSSL refuses for this key or operation ends here as a null context. The
  // errors it queued stay there until the caller goes through rsaFailed.
  if (!ctx || init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) return nullptr;
  return ctx;
}

// Runs one operation of the form f(ctx, out, &outLength, in, inLength) into
// a buffer of the key's size; false when it fails.
template <class Run>
bool rsaRunInto(EVP_PKEY_CTX* ctx, EVP_PKEY* key, std::string_view in, std::string& out, Run run) {
  // The buffer is overwritten before the operation reads its input, so in must not be a view of
  // out.
  out.assign(rsaKeySize(key), '\0');
  // The length goes in as the room available and comes back as the bytes written. A decryption
  // usually gives fewer than the key's size, and the resize below cuts off the rest.
  size_t length = out.size();
  if (run(ctx, rsaBytes(out), &length, rsaBytes(in), in.size()) != 1) return false;
  out.resize(length);
  return true;
}

// Returns false so that a caller can clean up and report failure in one statement.
bool rsaFailed(std::string& out) {
  out.clear();
  ERR_clear_error();
  return false;
}

// Appends what the cipher makes of in, piece by piece, then its final block.
template <class Update, class Final>
bool envelopePieces(EVP_CIPHER_CTX* ctx, std::string_view in, std::string& out, Update update, Final final) {
  const int block = EVP_CIPHER_CTX_get_block_size(ctx);
  // Empty input skips the loop and leaves everything to the final step, which when sealing still
  // writes one whole block of padding.
  for (size_t at = 0; at < in.size(); at += kEnvelopePiece) {
    const size_t piece = std::min(kEnvelopePiece, in.size() - at);
    const size_t start = out.size();
    // One update can write more than it was given, since the cipher may still hold bytes from the
    // piece before. With triple DES's 8-byte block, a 512-byte piece gets room for 520. Opening
    // holds the last block back, so a first piece of 512 yields 504.
    out.resize(start + piece + static_cast<size_t>(block));
    int written = 0;
    // The output address is worked out anew for each piece, because the resize above may have
    // moved the string's storage.
    if (update(ctx, rsaBytes(out) + start, &written, rsaBytes(in) + at, static_cast<int>(piece)) != 1) return false;
    out.resize(start + static_cast<size_t>(written));
  }
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(block));
  int written = 0;
  // When opening, this is where wrong padding or a length that is no whole number of blocks is
  // found, after earlier pieces have already been appended to out.
  if (final(ctx, rsaBytes(out) + start, &written) != 1) return false;
  out.resize(start + static_cast<size_t>(written));
  return true;
}

}  // namespace

CipherKey cipherCertificateKey(std::string_view pem, CipherKeyStatus& status) {
  auto reader = rsaPemReader(pem);
  // With no callback, OpenSSL takes a non-null last argument as the passphrase. A null one would
  // make it ask for a passphrase at the terminal.
  char none[] = "";
  std::unique_ptr<X509, RsaX509Free> certificate(reader ? PEM_read_bio_X509(reader.get(), nullptr, nullptr, none)
                                                        : nullptr);
  if (!certificate) {
    status = CipherKeyStatus::kNotCertificate;
    ERR_clear_error();
    return nullptr;
  }
  // X509_get_pubkey hands over a reference of its own, so the key stays valid after the
  // certificate is freed on return.
  CipherKey key(X509_get_pubkey(certificate.get()));
  if (!isRsaKey(key.get())) {
    status = CipherKeyStatus::kNotPublicKey;
    ERR_clear_error();
    return nullptr;
  }
  status = CipherKeyStatus::kOk;
  return key;
}

CipherKey cipherPrivateKey(std::string_view pem, std::string_view passphrase) {
  auto reader = rsaPemReader(pem);
  // OpenSSL's own passphrase handling reads a zero-terminated text.
  std::string text(passphrase.substr(0, passphrase.find('\0')));
  CipherKey key(reader ? PEM_read_bio_PrivateKey(reader.get(), nullptr, nullptr, text.data()) : nullptr);
  if (!isRsaKey(key.get())) {
    ERR_clear_error();
    return nullptr;
  }
  return key;
}

// Codes other than -1 pass through as OpenSSL's own numbers, and rsaContext fails on one that
// OpenSSL does not accept.
int cipherRsaPadding(int64_t padding) {
  if (padding == -1) return RSA_PKCS1_OAEP_PADDING;
  return static_cast<int>(padding);
}

bool cipherRsaEncrypt(EVP_PKEY* key, bool withPrivate, int padding, std::string_view in, std::string& out) {
  // With the private key the raw operation is a signature without a digest.
  RsaPkeyCtx ctx = rsaContext(key, padding, withPrivate ? EVP_PKEY_sign_init : EVP_PKEY_encrypt_init);
  // The size is compared only after the run, which has by then cut out to what was written.
  if (!ctx || !rsaRunInto(ctx.get(), key, in, out, withPrivate ? EVP_PKEY_sign : EVP_PKEY_encrypt) ||
      out.size() != rsaKeySize(key)) {
    return rsaFailed(out);
  }
  return true;
}

bool cipherRsaDecrypt(EVP_PKEY* key, bool withPrivate, int padding, std::string_view in, std::string& out) {
  // Here withPrivate tells which key is at hand, not which one encrypted. A public key undoes the
  // private key's raw signature through verify-recover, which gives back the signed bytes
  // themselves.
  RsaPkeyCtx ctx = rsaContext(key, padding, withPrivate ? EVP_PKEY_decrypt_init : EVP_PKEY_verify_recover_init);
  if (!ctx || !rsaRunInto(ctx.get(), key, in, out, withPrivate ? EVP_PKEY_decrypt : EVP_PKEY_verify_recover)) {
    return rsaFailed(out);
  }
  return true;
}

bool cipherSign(EVP_PKEY* key, std::string_view data, std::string& signature) {
  RsaMdCtx ctx(EVP_MD_CTX_new());
  size_t length = rsaKeySize(key);
  signature.assign(length, '\0');
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), rsaBytes(signature), &length, rsaBytes(data), data.size()) != 1) {
    return rsaFailed(signature);
  }
  signature.resize(length);
  return true;
}

int cipherVerify(EVP_PKEY* key, std::string_view data, std::string_view signature) {
  RsaMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1) {
    ERR_clear_error();
    return -1;
  }
  // A signature that does not match can also leave errors queued, so the queue is cleared whatever
  // the answer.
  const int answer = EVP_DigestVerify(ctx.get(), rsaBytes(signature), signature.size(), rsaBytes(data), data.size());
  ERR_clear_error();
  return answer == 1 ? 1 : answer == 0 ? 0 : -1;
}

bool cipherSeal(EVP_PKEY* key, std::string_view data, std::string& envelope) {
  RsaCipherCtx ctx(EVP_CIPHER_CTX_new());
  const size_t k = rsaKeySize(key);
  // For a 2048-bit key the header takes 4 + 256 + 16 = 276 bytes: session key at 4, IV at 260,
  // data from 276. Filling with zeros first leaves the unused half of the IV field zero.
  envelope.assign(kEnvelopeLengthField + k + kEnvelopeIvField, '\0');
  uint8_t* sessionKey = rsaBytes(envelope) + kEnvelopeLengthField;
  uint8_t* iv = sessionKey + k;
  int sessionKeyLength = 0;
  // SealInit makes the session key and IV and writes them straight into the envelope. Both
  // pointers go stale once envelopePieces grows the string, so they must not be used after that.
  if (!ctx || EVP_SealInit(ctx.get(), EVP_des_ede3_cbc(), &sessionKey, &sessionKeyLength, iv, &key, 1) != 1 ||
      static_cast<size_t>(sessionKeyLength) != k) {
    return rsaFailed(envelope);
  }
  // The shifts run 24, 16, 8, 0, so a size of 256 is stored as 0, 0, 1, 0.
  for (int i = 0; i < 4; ++i) envelope[static_cast<size_t>(i)] = static_cast<char>(k >> (24 - 8 * i));
  if (!envelopePieces(ctx.get(), data, envelope, EVP_EncryptUpdate, EVP_SealFinal)) return rsaFailed(envelope);
  return true;
}

CipherOpenStatus cipherOpen(EVP_PKEY* key, std::string_view envelope, std::string& out) {
  out.clear();
  // Must come before the length bytes are read, and it also keeps the subtraction further down
  // from wrapping below zero.
  if (envelope.size() < kEnvelopeLengthField + kEnvelopeIvField) return CipherOpenStatus::kHeaderTooSmall;
  const uint8_t* p = rsaBytes(envelope);
  const size_t stored = size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | size_t{p[3]};
  const size_t k = rsaKeySize(key);
  // From here on the offsets use the key's own size, which the envelope's claim has to equal.
  if (stored != k) return CipherOpenStatus::kKeylengthMismatch;
  if (envelope.size() - kEnvelopeLengthField < k + kEnvelopeIvField) return CipherOpenStatus::kRemainingTooSmall;
  const uint8_t* sessionKey = p + kEnvelopeLengthField;
  const uint8_t* iv = sessionKey + k;
  RsaCipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_OpenInit(ctx.get(), EVP_des_ede3_cbc(), sessionKey, static_cast<int>(k), iv, key) != 1 ||
      !envelopePieces(ctx.get(), envelope.substr(kEnvelopeLengthField + k + kEnvelopeIvField), out, EVP_DecryptUpdate,
                      EVP_OpenFinal)) {
    // Drops any pieces already decrypted, so that a failure in the final block leaves no partial
    // data in out.
    rsaFailed(out);
    return CipherOpenStatus::kCouldNotOpen;
  }
  return CipherOpenStatus::kOk;
}

const char* cipherKeyMessage(CipherKeyStatus status) {
  return status == CipherKeyStatus::kNotCertificate ? "First parameter was not valid public key data"
                                                    : "First parameter must be public key data";
}

const char* cipherOpenMessage(CipherOpenStatus status) {
  switch (status) {
    case CipherOpenStatus::kHeaderTooSmall:
      return "Input data was not valid (header too small)";
    case CipherOpenStatus::kKeylengthMismatch:
      return "Input data was not valid (keylength mismatch)";
    case CipherOpenStatus::kRemainingTooSmall:
      return "Input data was not valid (remaining buffer too small)";
    default:
      return "Input data was not valid (could not open)";
  }
}
