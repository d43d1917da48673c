// Token codes 1 to 123 of the grammar, which the transformer and the code
// generator switch on (op_t::opToken). Declared once, by the %token list of
// vessa9.gram; lemon's header and the name list are generated from it.
#pragma once

#include "parser/vessa9.h"

static_assert(TK_SEMI == 1 && TK_REF == 4 && TK_COMMACOMMA == 33 && TK_TAG == 72 && TK_OPEN_PAREN == 111 &&
                  TK_EOF == 121 && TK_CLOSE_CURLY_AUTO == 123,
              "token codes are an interface: keep the %token order of vessa9.gram");

// The symbol name of a token code ("CLOSE_PAREN"), "$" for 0, "Unknown" for
// any other number.
const char* ExprLemonParserTokenName(int code);
