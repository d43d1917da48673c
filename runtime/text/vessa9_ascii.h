// Helpers for ASCII text held in std::string: case folding, comparison and
// widening to UTF-16.
#pragma once

#include <string>
#include <string_view>

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the two are equal once ASCII letters are lowered.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

inline std::u16string asciiU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
