// The cipher family as scripts call it: known answers of the symmetric tags
// and the openssl tool's answers for the same inputs, their failures, the
// old ciphers without a configuration file, and the public-key natives
// against keys and certificates that the openssl tool makes for the run.
#include "runtime/data/CipherTagCAPI.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_intparam.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/data/cipher_test_support.h"

namespace {

using CipherTags = CipherCalls;

// ---- known answers

TEST_F(CipherTags, DesCbcKnownAnswerAndBack) {
  const std::string key("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
  std::string encrypted =
      bytesResult(u"cipher_encrypt", {text("Now is t"), kw(u"cipher", text("des-cbc")), kw(u"key", bytes(key))});
  EXPECT_EQ(hexOf(encrypted), "3fa40e8a984d48151efa4a588149de70");
  EXPECT_EQ(bytesResult(u"cipher_decrypt", {bytes(encrypted), kw(u"cipher", text("des-cbc")), kw(u"key", bytes(key))}),
            "Now is t");
}

TEST_F(CipherTags, DigestsAndHmacKnownAnswers) {
  EXPECT_EQ(hexOf(bytesResult(u"encrypt_blowfish", {bytes(std::string(8, '\0')), bytes(std::string(8, '\0'))})),
            "4ef997456198dd78");
  EXPECT_EQ(hexOf(bytesResult(u"cipher_hmac", {text("what do ya want for nothing?"), kw(u"key", text("Jefe"))})),
            "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(bytesResult(u"cipher_digest", {text("abc"), kw(u"digest", text("md5")), kw(u"hex", text(""))}),
            "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(bytesResult(u"cipher_digest", {text("abc"), kw(u"name", text("sha256")), kw(u"hex", text(""))}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Without -hex the raw digest.
  EXPECT_EQ(hexOf(bytesResult(u"cipher_digest", {text("abc"), kw(u"digest", text("md5"))})),
            "900150983cd24fb0d6963f7d28e17f72");
}

// Each cipher's output is the openssl tool's for the same key, zero IV and
// data, and decrypts back.
TEST_F(CipherTags, CiphersAgreeWithTheTool) {
  ScratchDir dir;
  const std::string data = "The data of more than one block, and a tail.";
  dir.file("data", data);
  for (const char* name :
       {"des-cbc", "des-ede3-cbc", "bf-cbc", "cast5-cbc", "rc2-cbc", "rc4", "aes-128-cbc", "aes-256-cbc", "des-ecb"}) {
    SCOPED_TRACE(name);
    protean length = call(u"cipher_keylength", {text(name)});
    ASSERT_FALSE(lastCall().failed) << lastCall().message;
    std::string key;
    for (int64_t i = 0; i < GetIntParam(length); ++i) key += static_cast<char>(0x11 * (i % 15 + 1));
    const std::string iv(64, '0');
    ASSERT_TRUE(tool(dir, std::string("openssl enc -") + name + " -nosalt -K " + hexOf(key) + " -iv " + iv +
                              " -in data -out out" + kProviders));
    std::string ours = bytesResult(u"cipher_encrypt", {text(data), kw(u"name", text(name)), kw(u"key", bytes(key))});
    EXPECT_EQ(hexOf(ours), hexOf(readFile(dir / "out")));
    EXPECT_EQ(bytesResult(u"cipher_decrypt", {bytes(ours), kw(u"cipher", text(name)), kw(u"key", bytes(key))}), data);
  }
}

TEST_F(CipherTags, DigestsAndHmacsAgreeWithTheTool) {
  ScratchDir dir;
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  dir.file("data", data);
  for (const char* name : {"md5", "sha1", "sha224", "sha256", "sha512", "ripemd160", "md4"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(tool(dir, std::string("openssl dgst -") + name + " -binary -out d" + kProviders + " data"));
    EXPECT_EQ(bytesResult(u"cipher_digest", {bytes(data), kw(u"digest", text(name))}), readFile(dir / "d"));
    ASSERT_TRUE(
        tool(dir, std::string("openssl dgst -") + name + " -hmac secret -binary -out m" + kProviders + " data"));
    EXPECT_EQ(bytesResult(u"cipher_hmac", {bytes(data), kw(u"key", text("secret")), kw(u"digest", text(name))}),
              readFile(dir / "m"));
  }
}

// ---- the symmetric tags' rules and failures

TEST_F(CipherTags, DefaultsAndLengths) {
  // DES in CBC mode by default, both ways; 5 bytes make one block, 8 two.
  std::string five = bytesResult(u"cipher_encrypt", {text("12345"), kw(u"passphrase", text("p"))});
  EXPECT_EQ(five.size(), 8u);
  EXPECT_EQ(bytesResult(u"cipher_decrypt", {bytes(five), kw(u"passphrase", text("p"))}), "12345");
  EXPECT_EQ(bytesResult(u"cipher_encrypt", {text("12345678"), kw(u"passphrase", text("p"))}).size(), 16u);
  EXPECT_EQ(bytesResult(u"cipher_hmac", {text("x"), kw(u"key", text("k"))}).size(), 16u);
  // The Blowfish pair keeps the length, and the key may come first as -seed.
  std::string data = "thirteen byte";
  std::string out = bytesResult(u"encrypt_blowfish", {text(data), text("the key")});
  EXPECT_EQ(out.size(), data.size());
  EXPECT_EQ(bytesResult(u"encrypt_blowfish", {kw(u"seed", text("the key")), text(data)}), out);
  EXPECT_EQ(bytesResult(u"decrypt_blowfish", {bytes(out), kw(u"seed", text("the key"))}), data);
}

TEST_F(CipherTags, Failures) {
  struct Case {
    const char16_t* tag;
    std::vector<protean> args;
    int64_t code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {u"cipher_encrypt",
       {text("x"), kw(u"cipher", text("des-ede3-cbc")), kw(u"passphrase", text("secret"))},
       -3,
       "The key is too short (16 characters long, must be at least 24 [192 bits])"},
      {u"cipher_encrypt",
       {text("x"), kw(u"cipher", text("no-such-cipher")), kw(u"key", text("k"))},
       -1,
       "No ciphers available with this name"},
      {u"cipher_encrypt", {text("x")}, -2, "Key or passphrase is missing"},
      {u"cipher_decrypt", {text("x")}, -9956, ""},
      {u"cipher_decrypt", {text("12345678"), kw(u"key", text("12345678"))}, -4, "Error in EVP_DecryptFinal_ex"},
      {u"cipher_digest", {text("abc")}, -9956, "Digest tag takes two parameters: data and digest name."},
      {u"cipher_digest", {text("abc"), kw(u"digest", text("md77"))}, -9956, "Unknown digest name."},
      {u"cipher_hmac", {text("abc"), kw(u"key", text("k")), kw(u"digest", text("md77"))}, -1, "Unknown digest name."},
      {u"cipher_hmac", {text("abc")}, -2, "Key or passphrase is missing"},
      {u"cipher_keylength", {}, -9956, ""},
      {u"cipher_keylength", {text("md5")}, -1, "No ciphers available with this name"},
      {u"encrypt_blowfish", {text("data")}, -9956, ""},
      {u"encrypt_blowfish", {text("data"), text("")}, -9956, ""},
      {u"decrypt_blowfish", {kw(u"seed", bytes("")), text("data")}, -9956, ""},
      // An authenticating cipher's tag would be in neither direction's bytes.
      {u"cipher_encrypt", {text("x"), kw(u"cipher", text("aes-128-gcm")), kw(u"key", text("0123456789abcdef"))}, -4,
       "Error in EVP_EncryptInit_ex"},
      {u"cipher_encrypt", {text("x"), kw(u"cipher", text("aes-128-ccm")), kw(u"key", text("0123456789abcdef"))}, -4,
       "Error in EVP_EncryptInit_ex"},
      {u"cipher_encrypt", {text("x"), kw(u"cipher", text("chacha20-poly1305")), kw(u"key", text(std::string(32, 'k')))}, -4, "Error in EVP_EncryptInit_ex"},
      {u"cipher_decrypt", {text("x"), kw(u"cipher", text("aes-128-gcm")), kw(u"key", text("0123456789abcdef"))}, -2,
       "Error in EVP_DecryptInit_ex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectFailure(c.tag, c.args, c.code, c.message);
  }
}

// A keyword first is the data, as the text of its name with the dash: the
// data then is "-key", three bytes under DES with the key given after it.
TEST_F(CipherTags, KeywordFirstIsTheData) {
  std::string out = bytesResult(u"cipher_encrypt", {kw(u"key", text("12345678"))});
  EXPECT_EQ(bytesResult(u"cipher_decrypt", {bytes(out), kw(u"key", text("12345678"))}), "-key");
}

// The key of cipher_decrypt is read only as far as it goes: a short key is
// the cipher's key with zero bytes after it, so data made under that padded
// key opens, and data made under another key fails as a wrong key does.
TEST_F(CipherTags, DecryptReadsNoMoreThanTheShortKey) {
  const std::string padded = std::string("abc") + std::string(29, '\0');
  std::string encrypted = bytesResult(
      u"cipher_encrypt", {text("secret data"), kw(u"cipher", text("aes-256-cbc")), kw(u"key", bytes(padded))});
  EXPECT_EQ(
      bytesResult(u"cipher_decrypt", {bytes(encrypted), kw(u"cipher", text("aes-256-cbc")), kw(u"key", text("abc"))}),
      "secret data");
  expectFailure(u"cipher_decrypt", {bytes(encrypted), kw(u"cipher", text("aes-256-cbc")), kw(u"key", text("abd"))}, -4,
                "Error in EVP_DecryptFinal_ex");
}

// A failing cipher leaves nothing on the worker's OpenSSL error queue, where
// the next TLS call on that worker would take it for its own.
TEST_F(CipherTags, FailuresLeaveNoOpenSSLErrors) {
  ERR_clear_error();
  expectFailure(u"cipher_decrypt", {text("12345678"), kw(u"key", text("12345678"))}, -4,
                "Error in EVP_DecryptFinal_ex");
  EXPECT_EQ(ERR_peek_error(), 0u);
  expectFailure(u"cipher_decrypt", {text("1234567"), kw(u"key", text("12345678"))}, -4, "Error in EVP_DecryptFinal_ex");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CipherTags, Listings) {
  protean digests = call(u"cipher_list", {kw(u"digest", text(""))});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  staticarray* d = as_object<staticarray>(digests);
  ASSERT_EQ(d->end - d->begin, 12);
  EXPECT_EQ(textOf(d->begin[2]), "MD5");
  EXPECT_EQ(textOf(d->begin[8]), "SHA256");
  // The cipher list is the default, and the last of -digest and -cipher wins.
  protean ciphers = call(u"cipher_list", {kw(u"digest", text("")), kw(u"cipher", text("")), kw(u"ssl3", text(""))});
  staticarray* c = as_object<staticarray>(ciphers);
  ASSERT_GT(c->end - c->begin, 3);
  EXPECT_EQ(textOf(c->begin[0]), "DES-ECB");
  for (protean* p = c->begin; p != c->end; ++p) EXPECT_NE(textOf(*p), "UNDEF");
  std::vector<std::string> names;
  for (protean* p = c->begin; p != c->end; ++p) names.push_back(textOf(*p));
  protean plain = call(u"cipher_list", {});
  staticarray* q = as_object<staticarray>(plain);
  std::vector<std::string> again;
  for (protean* p = q->begin; p != q->end; ++p) again.push_back(textOf(*p));
  EXPECT_EQ(names, again);
}

// In a process started without OpenSSL's configuration the old ciphers still
// work, and so does the bytes' MD5 after them.
TEST(CipherTagsChild, LegacyCiphersWithoutConfiguration) {
  if (!inChildTest()) GTEST_SKIP() << "run by LegacyCiphersRunWithoutConfiguration";
  CallHarness h;
  for (const char* name : {"des-cbc", "bf-cbc", "cast5-cbc", "rc4", "rc2-cbc"}) {
    protean r = h.callUnbound(T(u"cipher_encrypt"), {h.keep(stringWord(h.slot(), "data")),
                                                     h.keywordArg(u"cipher", h.keep(stringWord(h.slot(), name))),
                                                     h.keywordArg(u"passphrase", h.keep(stringWord(h.slot(), "p")))});
    if (lastCall().failed)
      std::printf("%s failed: %s\n", name, lastCall().message.c_str());
    else
      std::printf("%s %zu\n", name, as_object<vessa_bytes>(r)->buffer.size());
  }
  protean md5 = h.callMember(bytesWord(h.slot(), "abc"), T(u"encodemd5"), {});
  std::printf("md5 %s\n", lastCall().failed ? "failed" : hexOf(as_object<vessa_bytes>(md5)->buffer).c_str());
}

TEST(CipherTagsEnvironment, LegacyCiphersRunWithoutConfiguration) {
  const std::string out =
      runChildTest("CipherTagsChild.LegacyCiphersWithoutConfiguration", {{"OPENSSL_CONF", "/dev/null"}});
  EXPECT_NE(out.find("des-cbc 8\nbf-cbc 8\ncast5-cbc 8\nrc4 4\nrc2-cbc 8\nmd5 900150983cd24fb0d6963f7d28e17f72\n"),
            std::string::npos)
      << out;
}

}  // namespace
