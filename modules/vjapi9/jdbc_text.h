// Texts between Java strings and the C interface: real UTF-8 both ways
// (never JNI's modified UTF-8), so supplementary characters and NUL cross
// intact, and the ISO-8859-1 form of column names.
#ifndef MODULES_VJAPI9_JDBC_TEXT_H
#define MODULES_VJAPI9_JDBC_TEXT_H

#include <jni.h>

#include <string>

// The string's UTF-8 bytes; false (out empty) for null or when its
// characters are not available.
bool utf8OfString(JNIEnv* env, jstring text, std::string* out);
// A new Java string of UTF-8 bytes (ill-formed sequences become U+FFFD);
// null when the VM could not make it, with its exception left pending.
jstring stringOfUtf8(JNIEnv* env, const char* bytes, size_t length);
// The string's characters, zero-terminated; false for null.
bool utf16OfString(JNIEnv* env, jstring text, std::u16string* out);
// The string limited to ISO-8859-1, characters outside it replaced by the
// converter's substitution character, written in UTF-8 as the C interface
// reads column names; false for null or no text.
bool latin1OfString(JNIEnv* env, jstring text, std::string* out);

#endif
