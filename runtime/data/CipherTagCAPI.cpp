// The cipher family's symmetric half, written against the C module interface
// like a C module's tags: encryption and decryption with any cipher OpenSSL
// names, digests, HMACs, the cipher and digest listings, key lengths and the
// Blowfish pair. Each tag starts OpenSSL on its first use rather than at
// registration, so that a program that never calls one does not read
// OpenSSL's configuration.
#include "runtime/data/CipherTagCAPI.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/modules/VessaCAPI.h"
#include "runtime/public/vessa9_capi.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_bytes_codecs.h"
#include "runtime/text/vessa9_openssl.h"

// Names local to this source stay apart from the other sources of its
// unity batch.
namespace {
namespace ctag {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The zero IV both directions use; a cipher reads its own IV length of it.
constexpr unsigned char kZeroIv[32] = {};

// A parameter's bytes, or none when the call has no such parameter.
struct Param {
  bool present = false;
  std::string_view bytes;
};

// Keyword parameter name (leading dash optional, any case): its value.
Param keywordParam(vessa_request_t_* request, const char* name) {
  vessa_value_t v{};
  if (vessa_findTagParam(request, name, &v) != VESSA_CAPI_OK) return {};
  return {true, std::string_view(v.data, v.dataLength)};
}

// Positional parameter index: its name text (a value's bytes, or a
// keyword's name with its dash) and its value text. A bytes value is read
// in place rather than copied, since the data may be large: the call's
// parameters keep it alive, and the pool never moves an object.
struct Arg {
  bool present = false;
  std::string_view name, value;
};
Arg argAt(vessa_request_t_* request, int32_t index) {
  vessa_type_t_* handle = nullptr;
  if (vessa_getTagParam2(request, index, &handle) != VESSA_CAPI_OK) return {};
  if (vessa_is_object(handle->value) && vessa_isa_tag(handle->value, bytes_tag)) {
    const std::string& buffer = as_object<vessa_bytes>(handle->value)->buffer;
    return {true, buffer, buffer};
  }
  vessa_value_t v{};
  vessa_typeGetString(request, handle, &v);
  return {true, std::string_view(v.name, v.nameLength), std::string_view(v.data, v.dataLength)};
}
Param positionalParam(vessa_request_t_* request, int32_t index) {
  Arg arg = argAt(request, index);
  return {arg.present, arg.name};
}

int32_t paramCount(vessa_request_t_* request) {
  int32_t count = 0;
  vessa_getTagParamCount(request, &count);
  return count;
}

bool sameText(std::string_view a, const char* b) {
  std::string_view other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i]))) {
      return false;
    }
  }
  return true;
}

// A failure leaves OpenSSL's error queue of the worker empty, so that it
// does not show up in the next TLS call's errors there.
osError fail(vessa_request_t_* request, osError code, const char* message) {
  ERR_clear_error();
  if (message) vessa_setResultMessage(request, message);
  return code;
}

osError returnBytes(vessa_request_t_* request, const void* data, size_t length) {
  return vessa_returnTagValueBytes(request, data, static_cast<uint32_t>(length));
}

// A result made in out becomes the new bytes' content without a copy.
osError returnOwnedBytes(vessa_request_t_* request, std::string&& out) {
  vessa_bytes* result = newBytes(requestSlot(request));
  result->buffer = std::move(out);
  countBytesBuffer(requestSlot(request), result->buffer);
  return vessa_returnTagValue(request, capiMakeHandle(request, object_word(result)));
}

// Room for a result of size bytes, every byte of it writable.
std::string resultBuffer(vessa_request_t_* request, size_t size) {
  std::string out = newBytesBuffer(requestSlot(request), size);
  out.resize(size);
  return out;
}

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The key of a passphrase: its 16-byte MD5 digest.
std::string cipher_set_key_string(std::string_view passphrase) {
  uint8_t digest[16];
  if (!VPEncodeMD5(bytesOf(passphrase), static_cast<int64_t>(passphrase.size()), digest)) return {};
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// -key, else the key of -passphrase; absent when neither is given.
bool readKey(vessa_request_t_* request, std::string& key) {
  if (Param k = keywordParam(request, "key"); k.present) {
    key.assign(k.bytes);
    return true;
  }
  if (Param p = keywordParam(request, "passphrase"); p.present) {
    key = cipher_set_key_string(p.bytes);
    return true;
  }
  return false;
}

// OpenSSL's lookups read a name only up to a NUL, so a name holding one
// names nothing rather than the cipher or digest before it.
bool holdsNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

const EVP_CIPHER* cipherByName(std::string_view name) {
  return holdsNul(name) ? nullptr : EVP_get_cipherbyname(std::string(name).c_str());
}

// -cipher, else -name; DES in CBC mode when absent or empty, null when
// OpenSSL knows no cipher of that name.
const EVP_CIPHER* readCipher(vessa_request_t_* request) {
  Param name = keywordParam(request, "cipher");
  if (!name.present) name = keywordParam(request, "name");
  if (name.bytes.empty()) return EVP_des_cbc();
  return cipherByName(name.bytes);
}

// An authenticating cipher (GCM, CCM, OCB, ChaCha20-Poly1305) seals with a
// tag that neither direction's bytes carry: what it encrypted could never be
// decrypted, so it fails as a cipher that cannot start.
bool sealsWithTag(const EVP_CIPHER* cipher) { return (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0; }

const EVP_MD* digestByName(std::string_view name) {
  return holdsNul(name) ? nullptr : EVP_get_digestbyname(std::string(name).c_str());
}

constexpr const char* kNoCipher = "No ciphers available with this name";
constexpr const char* kNoData = "Data or key parameters are missing";
constexpr const char* kNoKey = "Key or passphrase is missing";
constexpr const char* kUnknownDigest = "Unknown digest name.";

osError cipher_encrypt(vessa_request_t_* request, int32_t) {
  vessa9_openssl_start();
  const EVP_CIPHER* cipher = readCipher(request);
  if (!cipher) return fail(request, -1, kNoCipher);
  std::string key;
  if (!readKey(request, key)) return fail(request, -2, kNoKey);
  Param data = positionalParam(request, 0);
  if (!data.present) return fail(request, -7, kNoData);
  const int keyLength = EVP_CIPHER_get_key_length(cipher);
  if (key.size() < static_cast<size_t>(keyLength)) {
    char message[128];
    std::snprintf(message, sizeof message, "The key is too short (%d characters long, must be at least %d [%d bits])",
                  static_cast<int>(key.size()), keyLength, keyLength * 8);
    return fail(request, -3, message);
  }
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || sealsWithTag(cipher) || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, bytesOf(key), kZeroIv) != 1) {
    return fail(request, -4, "Error in EVP_EncryptInit_ex");
  }
  std::string out = resultBuffer(request, data.bytes.size() + 32);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int written = 0, last = 0;
  if (EVP_EncryptUpdate(ctx.get(), o, &written, bytesOf(data.bytes), static_cast<int>(data.bytes.size())) != 1) {
    return fail(request, -5, "Error in EVP_EncryptUpdate");
  }
  if (EVP_EncryptFinal_ex(ctx.get(), o + written, &last) != 1) return fail(request, -6, "Error in EVP_EncryptFinal_ex");
  out.resize(static_cast<size_t>(written + last));
  return returnOwnedBytes(request, std::move(out));
}

osError cipher_decrypt(vessa_request_t_* request, int32_t) {
  vessa9_openssl_start();
  const EVP_CIPHER* cipher = readCipher(request);
  if (!cipher) return fail(request, -1, kNoCipher);
  std::string given;
  if (!readKey(request, given)) return VESSA_CAPI_INVALID;
  Param data = positionalParam(request, 0);
  if (!data.present) return fail(request, -5, kNoData);
  // The cipher reads its whole key length: a shorter key is padded with
  // zero bytes and then fails as a wrong key does.
  std::string key(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)), '\0');
  given.copy(key.data(), key.size());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || sealsWithTag(cipher) || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, bytesOf(key), kZeroIv) != 1) {
    return fail(request, -2, "Error in EVP_DecryptInit_ex");
  }
  std::string out = resultBuffer(request, data.bytes.size() + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher)));
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int written = 0, last = 0;
  if (EVP_DecryptUpdate(ctx.get(), o, &written, bytesOf(data.bytes), static_cast<int>(data.bytes.size())) != 1) {
    return fail(request, -3, "Error in EVP_DecryptUpdate");
  }
  if (EVP_DecryptFinal_ex(ctx.get(), o + written, &last) != 1) return fail(request, -4, "Error in EVP_DecryptFinal_ex");
  out.resize(static_cast<size_t>(written + last));
  return returnOwnedBytes(request, std::move(out));
}

osError cipher_digest(vessa_request_t_* request, int32_t) {
  vessa9_openssl_start();
  Param data, name;
  bool hex = false;
  const int32_t count = paramCount(request);
  for (int32_t i = 0; i < count; ++i) {
    Arg arg = argAt(request, i);
    if (sameText(arg.name, "-name") || sameText(arg.name, "-digest")) {
      name = {true, arg.value};
    } else if (sameText(arg.name, "-hex")) {
      hex = true;
    } else {
      data = {true, arg.name};
    }
  }
  if (!data.present || name.bytes.empty()) {
    return fail(request, VESSA_CAPI_INVALID, "Digest tag takes two parameters: data and digest name.");
  }
  const EVP_MD* md = digestByName(name.bytes);
  if (!md) return fail(request, VESSA_CAPI_INVALID, kUnknownDigest);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.bytes.data(), data.bytes.size(), digest, &size, md, nullptr) != 1) {
    return fail(request, VESSA_CAPI_INVALID, kUnknownDigest);
  }
  if (!hex) return returnBytes(request, digest, size);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return returnBytes(request, text.data(), text.size());
}

osError cipher_hmac(vessa_request_t_* request, int32_t) {
  vessa9_openssl_start();
  Param digestName = keywordParam(request, "digest");
  const EVP_MD* md = digestName.bytes.empty() ? EVP_md5() : digestByName(digestName.bytes);
  if (!md) return fail(request, -1, kUnknownDigest);
  std::string key;
  if (!readKey(request, key)) return fail(request, -2, kNoKey);
  Param data = positionalParam(request, 0);
  if (!data.present) return fail(request, -7, kNoData);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()), bytesOf(data.bytes), data.bytes.size(), mac, &size)) {
    return fail(request, -1, kUnknownDigest);
  }
  return returnBytes(request, mac, size);
}

osError cipher_keylen(vessa_request_t_* request, int32_t) {
  vessa9_openssl_start();
  Param name = positionalParam(request, 0);
  if (!name.present) return VESSA_CAPI_INVALID;
  const EVP_CIPHER* cipher = cipherByName(name.bytes);
  if (!cipher) return fail(request, -1, kNoCipher);
  return vessa_returnTagValueInteger(request, EVP_CIPHER_get_key_length(cipher));
}

// The ciphers and digests the listings name, in their order.
const EVP_CIPHER* (*const kListedCiphers[])() = {
    EVP_des_ecb,    EVP_des_ede,     EVP_des_ede3,     EVP_des_cfb64,   EVP_des_ede_cfb64, EVP_des_ede3_cfb64,
    EVP_des_ofb,    EVP_des_ede_ofb, EVP_des_ede3_ofb, EVP_des_cbc,     EVP_des_ede_cbc,   EVP_des_ede3_cbc,
    EVP_desx_cbc,   EVP_rc4,         EVP_rc4_40,       EVP_rc2_ecb,     EVP_rc2_cbc,       EVP_rc2_40_cbc,
    EVP_rc2_64_cbc, EVP_rc2_cfb64,   EVP_rc2_ofb,      EVP_bf_ecb,      EVP_bf_cbc,        EVP_bf_cfb64,
    EVP_bf_ofb,     EVP_cast5_ecb,   EVP_cast5_cbc,    EVP_cast5_cfb64, EVP_cast5_ofb,
};
// The object types of MD2, MD4, MD5, SHA, SHA-1, DSS, DSS1, SHA-224, SHA-256,
// SHA-384, SHA-512 and RIPEMD-160; the table keeps the names of digests that
// OpenSSL no longer computes.
constexpr int kListedDigests[] = {NID_md2,  NID_md4,    NID_md5,    NID_sha,    NID_sha1,   NID_dsaWithSHA,
                                  NID_sha1, NID_sha224, NID_sha256, NID_sha384, NID_sha512, NID_ripemd160};

osError cipher_list(vessa_request_t_* request, int32_t) {
  vessa9_openssl_start();
  bool digests = false;
  const int32_t count = paramCount(request);
  for (int32_t i = 0; i < count; ++i) {
    Param p = positionalParam(request, i);
    if (sameText(p.bytes, "-cipher")) digests = false;
    if (sameText(p.bytes, "-digest")) digests = true;
  }
  vessa_type_t_* list = nullptr;
  if (osError e = vessa_typeAllocArray(request, &list, 0, nullptr)) return e;
  int32_t at = 0;
  auto add = [&](const char* name) {
    vessa_type_t_* s = nullptr;
    vessa_typeAllocString(request, &s, name, static_cast<uint32_t>(std::char_traits<char>::length(name)));
    vessa_arraySetElement(request, list, at++, s);
  };
  if (digests) {
    for (int nid : kListedDigests) add(OBJ_nid2sn(nid));
  } else {
    for (auto cipher : kListedCiphers) {
      const char* name = OBJ_nid2sn(EVP_CIPHER_get_type(cipher()));
      if (!sameText(name, "UNDEF")) add(name);
    }
  }
  return vessa_returnTagValue(request, list);
}

// The Blowfish pair: 64-bit cipher feedback from an all-zero IV under all
// the key's bytes, output exactly as long as the data.
osError blowfish(vessa_request_t_* request, int encrypt) {
  vessa9_openssl_start();
  Arg first = argAt(request, 0), second = argAt(request, 1);
  Param data, key;
  if (first.present && sameText(first.name, "-seed")) {
    key = {true, first.value};
    data = {second.present, second.name};
  } else {
    data = {first.present, first.name};
    key = {second.present, second.value};
  }
  // An empty key is no key: Blowfish would take the byte past its end as
  // the whole key, the same for every empty key.
  if (!data.present || !key.present || key.bytes.empty()) return VESSA_CAPI_INVALID;
  CipherContext ctx(EVP_CIPHER_CTX_new());
  std::string out(data.bytes.size() + 8, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int written = 0, last = 0;
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_bf_cfb64(), nullptr, nullptr, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.bytes.size())) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key.bytes), kZeroIv, encrypt) != 1 ||
      EVP_CipherUpdate(ctx.get(), o, &written, bytesOf(data.bytes), static_cast<int>(data.bytes.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + written, &last) != 1) {
    return fail(request, VESSA_CAPI_INVALID, nullptr);
  }
  out.resize(static_cast<size_t>(written + last));
  return returnOwnedBytes(request, std::move(out));
}

osError encrypt_blowfish(vessa_request_t_* request, int32_t) { return blowfish(request, 1); }
osError decrypt_blowfish(vessa_request_t_* request, int32_t) { return blowfish(request, 0); }

}  // namespace ctag
}  // namespace

void CipherTag_register() {
  using namespace ctag;
  constexpr int32_t kFlags = 1026;
  vessa_registerTagModule("encrypt", "blowfish", encrypt_blowfish, kFlags, "");
  vessa_registerTagModule("decrypt", "blowfish", decrypt_blowfish, kFlags, "");
  vessa_registerTagModule("cipher", "digest", cipher_digest, kFlags, "Usage: cipher_digest('data', -name='digest')");
  vessa_registerTagModule("cipher", "encrypt", cipher_encrypt, kFlags,
                          "Usage: cipher_encrypt('data', [<-name|-cipher>='name',] "
                          "<-key='private'|-passphrase='secret'> [, -seed='random'])");
  vessa_registerTagModule("cipher", "decrypt", cipher_decrypt, kFlags,
                          "Usage: cipher_decrypt('data', [<-name|-cipher>='name',] "
                          "<-key='private'|-passphrase='secret'>)");
  vessa_registerTagModule("cipher", "list", cipher_list, kFlags, "Usage: cipher_list([-cipher|-digest][-ssl2|-ssl3])");
  vessa_registerTagModule("cipher", "keylength", cipher_keylen, kFlags, "Usage: cipher_keylength('ciphername')");
  vessa_registerTagModule("cipher", "hmac", cipher_hmac, kFlags,
                          "Usage: cipher_hmac('data', -key='private'[, -digest='md5'])");
}
