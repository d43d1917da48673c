// The byte encoders and decoders as plain functions over byte strings: hex,
// URL percent-encoding, Base64, quoted-printable and MD5. Each appends to
// out and never fails on any input; none touches script objects, so any thread may call
// them.
#pragma once

#include <cstdint>
#include <string>

// Two upper-case hexadecimal digits per byte, high half first.
void VPEncodeHex(const uint8_t* data, int64_t length, std::string& out);
// A byte per pair of digits; a byte that is not a digit counts 0, and an
// input of odd length gives nothing.
void VPDecodeHex(const uint8_t* data, int64_t length, std::string& out);

// strict keeps only letters, digits and - _ . ! * ( ); otherwise every
// printable byte but " ` # $ % + : < > [ \ ] ^ { | } ~ is kept.
void VPEncodeURL(const std::string& in, std::string& out, bool strict);
// "+" is a space; "%" and two digits a byte; an escape whose value is not a
// byte leaves the "%" as it is.
void VPDecodeURL(const std::string& in, std::string& out);

// RFC 4648 with "=" padding and no line breaks.
void VPEncodeBase64(const std::string& in, std::string& out);
// Reads up to the first zero byte, skips white space and decodes the leading
// run of digits.
void VPDecodeBase64(const std::string& in, std::string& out);

// Quoted-printable with CR LF line breaks and soft breaks after column 75;
// spaceAfterBreak writes a space after every break.
void VPEncodeQP(const std::string& in, std::string& out, bool spaceAfterBreak);
// The flag is accepted for the script interface and has no effect.
void VPDecodeQP(const std::string& in, std::string& out, bool flag);

// The RFC 1321 digest of the data as 16 raw bytes, through OpenSSL's EVP
// interface. False, with digest untouched, when OpenSSL offers no MD5.
bool VPEncodeMD5(const uint8_t* data, int64_t length, uint8_t digest[16]);
