// Text conversions the emitter's files share: tree text (UTF-8 bytes) to
// UTF-16 constants and lower-cased keys, and the written form of type names
// (UTF-16 back to UTF-8 is the runtime's utf8Of).
#pragma once

#include <string>
#include <string_view>

#include "parser/vessa9_syntax_tree.h"

namespace emitter_text {

inline std::string_view textOf(const expr::gcstring& s) { return {s.data(), s.size()}; }

// ASCII letters lower-cased with the single-byte tolower; other bytes kept.
std::string lowered(std::string_view text);
std::u16string utf16Of(std::string_view utf8);
// The type as written: a name, or an operator used as a name; "" for none.
std::string typeText(expr::expression_t* node);

}  // namespace emitter_text
