// The names of the token codes, from the list lemon generated.
#include "parser/vessa9_tokens.h"

namespace {

const char* const kTokenNames[] = {
    "$",
#define VESSA_TOKEN(name, code) #name,
#include "parser/vessa9_tokens.def"
#undef VESSA_TOKEN
};

constexpr int kTokenCount = static_cast<int>(sizeof(kTokenNames) / sizeof(kTokenNames[0]));

#define VESSA_TOKEN(name, code) static_assert(code < kTokenCount && TK_##name == code);
#include "parser/vessa9_tokens.def"
#undef VESSA_TOKEN

}  // namespace

const char* ExprLemonParserTokenName(int code) {
  if (code < 0 || code >= kTokenCount) return "Unknown";
  return kTokenNames[code];
}
