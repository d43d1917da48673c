// String forms of values and signatures for failure messages.
#include "runtime/vessa9_failure_text.h"

#include <gmp.h>

#include <cstdio>
#include <memory>

#include "runtime/vessa9_globals.h"
#include "runtime/vessa9_tag.h"
#include "runtime/vessa9_text.h"
#include "runtime/vessa9_type.h"

// Turns values and signatures into message text by appending to a string the caller owns, keeping
// what is already in it. A value is sorted first by its representation, then by its type's tag.
// Keywords recurse into the value they hold, and signatures are assembled from tag texts, so
// nested values pass through the same functions.
void appendTagText(unistring_t& out, const tag* name) {
  if (name && name->name) out.appendU(name->name);
}

void appendDecimal(unistring_t& out, int64_t number) {
  // The longest int64_t takes 20 characters with its sign, plus the terminator, so 24 is enough.
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number));
  out.appendC(digits, static_cast<uint32_t>(n));
}

void appendSignatureText(unistring_t& out, const signature* s) {
  if (s->owner && s->owner != unbound_tag) {
    appendTagText(out, s->owner);
    out.appendC("->");
  }
  appendTagText(out, s->name);
  out.appendC("(");
  // The rest parameter is not counted here because it is kept outside params and printed after the
  // loop.
  int32_t count = s->required_count + s->optional_count + s->keyword_count;
  for (int32_t i = 0; i < count; ++i) {
    const param& p = s->params[i];
    if (i) out.appendC(", ");
    if (p.flags & param_flag_keyword) out.appendC("-");
    appendTagText(out, p.name);
    if (p.type && p.type != any_tag) {
      out.appendC("::");
      appendTagText(out, p.type);
    }
    if (p.flags & param_flag_optional) out.appendC(" =?");
  }
  if (s->rest) {
    if (count) out.appendC(", ");
    out.appendC("...");
    if (s->rest != rest_tag) appendTagText(out, s->rest);
  }
  out.appendC(")");
}

void appendValueText(unistring_t& out, protean value) {
  // Inline integers and decimals must be ruled out first, since everything after them is read as a
  // pointer to an object header.
  if (vessa_is_inline_int(value)) return appendDecimal(out, vessa_unbox_int(value));
  if (vessa_is_decimal(value)) {
    char text[512];
    int n = std::snprintf(text, sizeof text, "%lf", vessa_unbox_decimal(value));
    // snprintf answers the length it wanted, hence the clamp. The largest double needs 317
    // characters with sign, point and six digits.
    out.appendC(text, static_cast<uint32_t>(n < static_cast<int>(sizeof text) ? n : sizeof text - 1));
    return;
  }
  auto* o = as_object<any>(value);
  tag* kind = o->type->name;
  if (o == global_null_proto || o == global_void_proto) return;
  if (kind == boolean_tag) {
    out.appendC(o == global_true_proto ? "true" : "false");
  } else if (kind == integer_tag) {
    // GMP allocates the digits itself; std::free pairs with its default allocator.
    std::unique_ptr<char, void (*)(void*)> digits(mpz_get_str(nullptr, 10, reinterpret_cast<vessa_integer*>(o)->value),
                                                  &std::free);
    out.appendC(digits.get());
  } else if (kind == string_tag) {
    out.str().append(reinterpret_cast<vessa_string*>(o)->text.str());
  } else if (kind == tag_tag) {
    appendTagText(out, reinterpret_cast<tag*>(o));
  } else if (kind == keyword_tag) {
    auto* k = reinterpret_cast<keyword*>(o);
    appendTagText(out, k->name);
    out.appendC(":");
    // A keyword x holding 5 gives "x:5".
    appendValueText(out, k->value);
  } else if (kind == signature_tag) {
    appendSignatureText(out, reinterpret_cast<signature*>(o));
  } else {
    appendTagText(out, kind);
  }
}
