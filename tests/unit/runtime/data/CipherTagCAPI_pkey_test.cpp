// The cipher family's public-key natives against RSA keys and certificates
// of 1024 and 2048 bits (and an EC pair) that the openssl tool makes once
// for the run: envelopes both ways, their header checks, RSA operations with
// each padding, signatures as the tool makes them, and refused keys.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/runtime/data/cipher_test_support.h"

namespace {

// The leading space lets this be appended to a command, and -subj keeps the tool from stopping to
// ask for a name.
constexpr const char* kSubject = " -subj /CN=vessa-test -days 2";

// The keys, made once: key1024 is encrypted with the passphrase "secret".
struct KeySet {
  // Stays for as long as the keys do, because later tests run the tool on the key files inside it.
  ScratchDir dir;
  bool made = false;
  // The RSA modulus length K is 128 bytes for the 1024-bit keys and 256 for the 2048-bit one; the
  // sizes expected below count on this. bareKey is a public key with no certificate around it.
  std::string key1024, cert1024, key2048, cert2048, otherKey, ecKey, ecCert, bareKey;
  KeySet() {
    // The chain stops at the first command that fails and leaves made false. The last command
    // reads the key1024.pem that the first one wrote, so their order matters.
    made = tool(dir, std::string("openssl req -x509 -newkey rsa:1024 -keyout key1024.pem -out cert1024.pem") +
                         " -passout pass:secret" + kSubject) &&
           tool(dir, std::string("openssl req -x509 -newkey rsa:2048 -nodes -keyout key2048.pem -out cert2048.pem") +
                         kSubject) &&
           tool(dir,
                std::string("openssl req -x509 -newkey rsa:1024 -nodes -keyout other.pem -out other.crt") + kSubject) &&
           tool(dir, std::string("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes") +
                         " -keyout ec.pem -out ec.crt" + kSubject) &&
           tool(dir, "openssl pkey -in key1024.pem -passin pass:secret -pubout -out bare.pem");
    key1024 = readFile(dir / "key1024.pem");
    cert1024 = readFile(dir / "cert1024.pem");
    key2048 = readFile(dir / "key2048.pem");
    cert2048 = readFile(dir / "cert2048.pem");
    otherKey = readFile(dir / "other.pem");
    ecKey = readFile(dir / "ec.pem");
    ecCert = readFile(dir / "ec.crt");
    bareKey = readFile(dir / "bare.pem");
  }
};

class CipherPublicKey : public CipherCalls {
 protected:
  // Generating RSA keys is slow, so the tests of the suite share one set and read it through the
  // const keys().
  static void SetUpTestSuite() { keys_ = new KeySet; }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so missing keys are reported as
  // such and not as wrong cipher results.
  void SetUp() override { ASSERT_TRUE(keys_->made) << "the openssl tool made no keys"; }
  const KeySet& keys() { return *keys_; }
  // Both halves are needed: void has to come as the answer of a call that succeeded. The argument
  // is evaluated first, so lastCall() speaks of the call passed in.
  bool answeredVoid(protean r) { return !lastCall().failed && r == CallHarness::voidWord(); }
  static KeySet* keys_;
};
KeySet* CipherPublicKey::keys_ = nullptr;

std::string dataOf(size_t n) {
  std::string data;
  // The cast keeps the low eight bits: i = 0 gives 5, i = 8 gives 253 and i = 9 gives 284 - 256 =
  // 28. As 31 is odd, 256 bytes in a row hold each value once, zeros included.
  for (size_t i = 0; i < n; ++i) data += static_cast<char>(i * 31 + 5);
  return data;
}

TEST_F(CipherPublicKey, SealThenOpenGivesTheDataBack) {
  // The sizes lie around the 8-byte cipher block and around 512, on both sides of the edge, with
  // the empty text as well.
  for (size_t n : {0u, 1u, 7u, 8u, 511u, 512u, 513u, 1500u}) {
    SCOPED_TRACE(n);
    const std::string data = dataOf(n);
    std::string envelope = bytesResult(u"cipher_seal", {bytes(keys().cert1024), bytes(data)});
    // Four bytes of key length, the encrypted session key, 16 bytes for the IV, then the padded
    // data. Padding adds 1 to 8 bytes, so 7 bytes take one block and 8 take two, 4 + 128 + 16 + 16
    // = 164 in all.
    EXPECT_EQ(envelope.size(), 4 + 128 + 16 + 8 * (n / 8 + 1));
    // The key length is big-endian, 0x80 being 128. The explicit count of 4 is needed because the
    // literal starts with a NUL.
    EXPECT_EQ(envelope.substr(0, 4), std::string("\0\0\0\x80", 4));
    // The IV of triple DES fills 8 of its 16 bytes; the other half stays zero.
    EXPECT_EQ(envelope.substr(4 + 128 + 8, 8), std::string(8, '\0'));
    // Sealing is randomised, so the same data gives other bytes the next time and no fixed
    // envelope can be expected.
    EXPECT_NE(bytesResult(u"cipher_seal", {bytes(keys().cert1024), bytes(data)}), envelope);
    EXPECT_EQ(bytesResult(u"cipher_open", {bytes(keys().key1024), bytes("secret"), bytes(envelope)}), data);
  }
  std::string big = bytesResult(u"cipher_seal", {bytes(keys().cert2048), bytes("two thousand")});
  // K is 256 here, and the 12 bytes of text are padded to 16.
  EXPECT_EQ(big.size(), 4 + 256 + 16 + 16u);
  EXPECT_EQ(bytesResult(u"cipher_open", {bytes(keys().key2048), bytes(""), bytes(big)}), "two thousand");
}

// An envelope the openssl tool puts together: the session key encrypted to
// the certificate, then the data under triple DES with that key and IV.
TEST_F(CipherPublicKey, EnvelopeOfTheToolOpens) {
  const ScratchDir& dir = keys().dir;
  dir.file("plain", "made by the tool, not by us");
  // Octal 200 in the printf is 128, the length of ek. The od and tr pairs turn the raw key and IV
  // into the unbroken hex that enc expects, and the 8 bytes from /dev/zero fill up the IV field.
  ASSERT_TRUE(tool(dir,
                   "openssl rand -out sk 24 && openssl rand -out iv 8 && "
                   "openssl pkeyutl -encrypt -certin -inkey cert1024.pem -in sk -out ek && "
                   "openssl enc -des-ede3-cbc -K $(od -An -tx1 sk | tr -d ' \\n') "
                   "-iv $(od -An -tx1 iv | tr -d ' \\n') -in plain -out body && "
                   "printf '\\000\\000\\000\\200' > env && cat ek iv >> env && "
                   "head -c 8 /dev/zero >> env && cat body >> env"));
  EXPECT_EQ(bytesResult(u"cipher_open", {bytes(keys().key1024), bytes("secret"), bytes(readFile(dir / "env"))}),
            "made by the tool, not by us");
}

TEST_F(CipherPublicKey, EnvelopeChecks) {
  std::string envelope = bytesResult(u"cipher_seal", {bytes(keys().cert1024), bytes("data")});
  std::string damaged = envelope;
  // XOR with a non-zero number changes the byte whatever it was; the last block is the one that
  // holds the padding.
  damaged.back() = static_cast<char>(damaged.back() ^ 0x5A);
  struct Case {
    std::string key, passphrase, envelope, message;
  };
  // The cases follow the checks. 19 bytes is one short of the 4 + 16 fixed ones; the header says
  // 128 where key2048 has 256; 147 bytes leave 143 after the length where 128 + 16 = 144 are
  // needed. otherKey has the right length and so gets as far as opening. A wrong passphrase, an EC
  // key and plain text share one message.
  const std::vector<Case> cases = {
      {keys().key1024, "secret", envelope.substr(0, 19), "Input data was not valid (header too small)"},
      {keys().key2048, "", envelope, "Input data was not valid (keylength mismatch)"},
      {keys().key1024, "secret", envelope.substr(0, 4 + 128 + 15),
       "Input data was not valid (remaining buffer too small)"},
      {keys().otherKey, "", envelope, "Input data was not valid (could not open)"},
      {keys().key1024, "secret", damaged, "Input data was not valid (could not open)"},
      {keys().key1024, "wrong", envelope, "First parameter must be public key data"},
      {keys().ecKey, "", envelope, "First parameter must be public key data"},
      {"not a key", "", envelope, "First parameter must be public key data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " " + std::to_string(c.envelope.size()));
    // Errors left by earlier calls would otherwise be counted against this case.
    ERR_clear_error();
    expectFailure(u"cipher_open", {bytes(c.key), bytes(c.passphrase), bytes(c.envelope)}, -1, c.message);
    // Nothing is left on the worker's OpenSSL error queue.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
  // At exactly 20 bytes and the full K + 16 the checks pass on to opening.
  expectFailure(u"cipher_open", {bytes(keys().key1024), bytes("secret"), bytes(envelope.substr(0, 4 + 128 + 16))}, -1,
                "Input data was not valid (could not open)");
}

TEST_F(CipherPublicKey, CertificatesThatAreRefused) {
  struct Case {
    std::string certificate, message;
  };
  // The messages tell two stages apart: a bare public key or an empty text is no certificate at
  // all, while the EC certificate can be read but holds no RSA key.
  const std::vector<Case> cases = {
      {keys().bareKey, "First parameter was not valid public key data"},
      {"", "First parameter was not valid public key data"},
      {keys().ecCert, "First parameter must be public key data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectFailure(u"cipher_seal", {bytes(c.certificate), bytes("data")}, -1, c.message);
    expectFailure(u"cipher_verify", {bytes(c.certificate), bytes("data"), bytes("sig")}, -1, c.message);
    expectFailure(u"cipher_encryptpublic", {bytes(c.certificate), bytes("data"), h.keep(vessa_box_int(1))}, -1,
                  c.message);
  }
  // An EC private key would sign; it is refused as no RSA key.
  expectFailure(u"cipher_sign", {bytes(keys().ecKey), bytes(""), bytes("data")}, -1,
                "First parameter must be public key data");
}

TEST_F(CipherPublicKey, SignatureIsTheToolsAndVerifies) {
  const ScratchDir& dir = keys().dir;
  const std::string data = dataOf(300);
  dir.file("signed", data);
  ASSERT_TRUE(tool(dir, "openssl dgst -sha1 -sign key1024.pem -passin pass:secret -out sig signed"));
  std::string signature = bytesResult(u"cipher_sign", {bytes(keys().key1024), bytes("secret"), bytes(data)});
  // PKCS #1 signatures contain no random part, so the two can be compared byte for byte; as hex a
  // difference is readable.
  EXPECT_EQ(hexOf(signature), hexOf(readFile(dir / "sig")));
  protean valid = call(u"cipher_verify", {bytes(keys().cert1024), bytes(data), bytes(signature)});
  EXPECT_EQ(GetIntParam(valid), 1);
  std::string changed = data;
  changed[17] = static_cast<char>(changed[17] + 1);
  // A signature that does not match is an answer of 0, not a failure of the call.
  protean invalid = call(u"cipher_verify", {bytes(keys().cert1024), bytes(changed), bytes(signature)});
  EXPECT_FALSE(lastCall().failed) << lastCall().message;
  EXPECT_EQ(GetIntParam(invalid), 0);
  // Here even the lengths disagree, 128 bytes of signature against a K of 256, and the answer is
  // still 0.
  protean other = call(u"cipher_verify", {bytes(keys().cert2048), bytes(data), bytes(signature)});
  EXPECT_EQ(GetIntParam(other), 0);
}

TEST_F(CipherPublicKey, RsaOperationsWithEachPadding) {
  // The numbers choose the padding: -1 is OAEP, 1 is PKCS #1 and 3 is none.
  protean oaep = h.keep(vessa_box_int(-1)), pkcs1 = h.keep(vessa_box_int(1)), none = h.keep(vessa_box_int(3));
  // OAEP to the certificate and back with the private key.
  std::string sealed = bytesResult(u"cipher_encryptpublic", {bytes(keys().cert1024), bytes("hello"), oaep});
  // The result has the length of the modulus, however short the text.
  EXPECT_EQ(sealed.size(), 128u);
  EXPECT_EQ(bytesResult(u"cipher_decryptprivate", {bytes(keys().key1024), bytes("secret"), bytes(sealed), oaep}),
            "hello");
  // PKCS #1 with the private key and back with the certificate.
  std::string signedText =
      bytesResult(u"cipher_encryptprivate", {bytes(keys().key1024), bytes("secret"), bytes("hi"), pkcs1});
  EXPECT_EQ(signedText.size(), 128u);
  EXPECT_EQ(bytesResult(u"cipher_decryptpublic", {bytes(keys().cert1024), bytes(signedText), pkcs1}), "hi");
  // No padding takes exactly K bytes.
  const std::string block = std::string(1, '\0') + dataOf(127);
  // The block's leading zero byte keeps it, read as a number, below the modulus; unpadded RSA
  // refuses a larger one.
  std::string raw = bytesResult(u"cipher_encryptpublic", {bytes(keys().cert1024), bytes(block), none});
  EXPECT_EQ(bytesResult(u"cipher_decryptprivate", {bytes(keys().key1024), bytes("secret"), bytes(raw), none}), block);
  // What the operation refuses answers void.
  EXPECT_TRUE(
      answeredVoid(call(u"cipher_encryptprivate", {bytes(keys().key1024), bytes("secret"), bytes("hi"), oaep})));
  // PKCS #1 padding takes at least 11 bytes, so with K = 128 at most 117 bytes fit, and 200 do
  // not.
  EXPECT_TRUE(answeredVoid(call(u"cipher_encryptpublic", {bytes(keys().cert1024), bytes(dataOf(200)), pkcs1})));
  EXPECT_TRUE(
      answeredVoid(call(u"cipher_encryptpublic", {bytes(keys().cert1024), bytes("hi"), h.keep(vessa_box_int(2))})));
  // The other key has the same length, so it is the OAEP check after decryption that refuses the
  // text.
  EXPECT_TRUE(answeredVoid(call(u"cipher_decryptprivate", {bytes(keys().otherKey), bytes(""), bytes(sealed), oaep})));
  EXPECT_TRUE(answeredVoid(call(u"cipher_decryptpublic", {bytes(keys().cert2048), bytes(signedText), pkcs1})));
}

}  // namespace
