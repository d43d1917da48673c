// Escape processing of quoted string literals, in Unicode through ICU.
#pragma once

#include "parser/vessa9_notices.h"

namespace expr {

// Replaces the raw literal text (UTF-8, backslashes included) by its value:
// ICU's escape set, named characters "\:NAME:" and line continuations. On a bad
// escape the text is left as it was, errorText gets the message and
// errorPosition the literal's position. Malformed UTF-8 becomes U+FFFD.
void UnescapeStringLiteral(gcstring* text, const Position& position, gcstring& errorText, Position& errorPosition);

}  // namespace expr
