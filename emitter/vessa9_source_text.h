// Reading a source file's text as every compiler road reads it: the first-line
// rule for interpreter lines and the character set turned into UTF-8.
#pragma once

#include <istream>
#include <string>

// The text of the stream: the first line is dropped when it begins with "#!"
// (so diagnostics count from the line after it), else kept with a line end;
// the rest follows byte for byte.
std::string readSourceText(std::istream& in);

// The bytes in UTF-8, decoded from the character set ICU detects (a UTF-8
// byte-order mark dropped). False when no character set is detected.
bool sourceTextToUTF8(const std::string& bytes, std::string& utf8);
