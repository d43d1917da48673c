// Reading a source file's text as every compiler road reads it: the file read
// whole, the first-line rule for interpreter lines and the character set
// turned into UTF-8.
#pragma once

#include <string>

// The bytes of the file at the path, read whole. False, with nothing read,
// when it cannot be opened or read: a folder is refused like a missing file.
// Never throws, and leaves no descriptor open.
bool readFileBytes(const std::string& path, std::string& bytes);

// The source bytes as the parser is given them: the first line dropped when
// it begins with "#!" (so diagnostics count from the line after it), else
// kept with a line end, the rest byte for byte; then decoded from the
// character set ICU detects (a UTF-8 byte-order mark dropped) into UTF-8.
// A text that holds nothing after the first-line rule stays empty. False when
// no character set is detected.
bool decodeSourceText(const std::string& bytes, std::string& text);
