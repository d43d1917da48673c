// The natives of a request's parameters, which the server reads several
// times per request: the pairs of a form-encoded text, those of one name,
// the first value of a name among (name, value) pairs, and that value as
// the request's text.
#include "runtime/web/bi_web_params.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_core_methods.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_bytes_codecs.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// A text's size and its first element lower-cased. Simple lower-casing maps
// one code point to one, so two texts that compare equal share both: only
// names of the same key are compared.
uint64_t nameKey(const StringText& text) {
  return uint64_t{text.size()} << 32 | static_cast<uint32_t>(text.empty() ? 0 : foldSimple(text[0]));
}

}  // namespace

void webParamsFirst(const protean* begin, const protean* end, const StringText* const* names, size_t count,
                    protean* values) {
  std::fill(values, values + count, voidWord());
  uint64_t keys[64];
  for (size_t i = 0; i < count; ++i) keys[i] = nameKey(*names[i]);
  uint64_t missing = count < 64 ? (uint64_t{1} << count) - 1 : ~uint64_t{0};
  for (const protean* at = begin; at < end && missing; ++at) {
    if (!webIsA(*at, pair_tag)) continue;
    const pair* p = as_object<pair>(*at);
    if (!webIsA(p->first, string_tag)) continue;
    const StringText& text = as_object<vessa_string>(p->first)->text.str();
    const uint64_t key = nameKey(text);
    for (uint64_t left = missing; left; left &= left - 1) {
      const int i = __builtin_ctzll(left);
      if (keys[i] == key && stringOrder(text, *names[i]) == 0) {
        values[i] = p->second;
        missing &= ~(uint64_t{1} << i);
      }
    }
  }
}

protean webParamFirst(const protean* begin, const protean* end, const StringText& name) {
  const StringText* names[] = {&name};
  protean value;
  webParamsFirst(begin, end, names, 1, &value);
  return value;
}

bool webParamText(vessa_thread* thread, protean value, unistring_t& text) {
  if (webIsA(value, bytes_tag)) return decodeUTF8Text(thread, as_object<vessa_bytes>(value)->buffer, text);
  return !vessa_isa_tag(value, bytes_tag);
}

namespace {

// Calls each(part) for every part of text between "&" that is not empty.
template <typename Each>
void eachFormPart(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t end = std::min(text.find('&'), text.size());
    if (end > 0) each(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// A new (name, value) pair at to's end, to pinned and with room: the name
// the string of name's URL decoding read as UTF-8, the value new bytes of
// value's URL decoding, or void without one. False, with nothing added,
// when the name makes no string.
bool appendFormPair(vessa_thread** slot, staticarray* to, std::string_view name, const std::string_view* value) {
  gc_pool& pool = (*slot)->pool;
  std::string decoded;
  VPDecodeURL(std::string(name), decoded);
  unistring_t text;
  if (!decodeUTF8Text(*slot, decoded, text)) return false;
  vessa_string* key = newString(slot);
  key->text = std::move(text);
  pool.push_pinned(key);
  protean second = voidWord();
  if (value) {
    vessa_bytes* bytes = newBytes(slot);
    VPDecodeURL(std::string(*value), bytes->buffer);
    countBytesBuffer(slot, bytes->buffer);
    second = object_word(bytes);
    pool.push_pinned(bytes);
  }
  protean made = ascopyBuiltin(slot, pair_tag);
  if (value) pool.pop_pinned();
  pool.pop_pinned();
  as_object<pair>(made)->first = object_word(key);
  as_object<pair>(made)->second = second;
  *to->end++ = made;
  return true;
}

// appendFormPair of a part between "&", split at its first "=".
bool appendFormPart(vessa_thread** slot, staticarray* to, std::string_view part) {
  const size_t eq = part.find('=');
  if (eq == std::string_view::npos) return appendFormPair(slot, to, part, nullptr);
  const std::string_view value = part.substr(eq + 1);
  return appendFormPair(slot, to, part.substr(0, eq), &value);
}

// web_form_pairs(text::bytes): the (name, value) pairs of a form-encoded
// text in its order, one for each part between "&" that is not empty,
// split at its first "=": the name decoded as decodeurl->asString decodes,
// the value as decodeurl does, void for a part without "=". Made in one
// staticarray of the parts' count, so that a body of a million parameters
// costs their pairs and nothing more.
void* web_form_pairs(vessa_thread** slot) {
  const std::string& buffer = as_object<vessa_bytes>(nativeArg(slot, 0))->buffer;
  const std::string_view text(buffer);
  uint64_t parts = 0;
  eachFormPart(text, [&](std::string_view) { ++parts; });
  if (parts > (UINT32_MAX - sizeof(staticarray)) / sizeof(protean))
    return prim_dispatch_failure(slot, -1, u"The form holds too many parameters");
  staticarray* result = prim_alloc_staticarray(slot, static_cast<uint32_t>(parts));
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(result);
  bool made = true;
  eachFormPart(text, [&](std::string_view part) {
    if (made) made = appendFormPart(slot, result, part);
  });
  pool.pop_pinned();
  if (!made) return prim_dispatch_failure(slot, -1, u"The text was longer than the longest string");
  return nativeReturn(slot, object_word(result));
}

// web_form_named(text::bytes, name::string): the pairs web_form_pairs makes
// of the text whose names equal name as web_param_first compares them, in
// their order. Only those are made, so that a page that looks up one name
// of a large form does not hold the pairs of all of it.
void* web_form_named(vessa_thread** slot) {
  const std::string& buffer = as_object<vessa_bytes>(nativeArg(slot, 0))->buffer;
  const StringText& name = stringArgText(slot, 1);
  const uint64_t key = nameKey(name);
  std::vector<std::string_view> named;
  bool made = true;
  eachFormPart(std::string_view(buffer), [&](std::string_view part) {
    if (!made) return;
    std::string decoded;
    VPDecodeURL(std::string(part.substr(0, part.find('='))), decoded);
    unistring_t text;
    made = decodeUTF8Text(*slot, decoded, text);
    if (made && nameKey(text.str()) == key && stringOrder(text.str(), name) == 0) named.push_back(part);
  });
  if (!made) return prim_dispatch_failure(slot, -1, u"The text was longer than the longest string");
  if (named.size() > (UINT32_MAX - sizeof(staticarray)) / sizeof(protean))
    return prim_dispatch_failure(slot, -1, u"The form holds too many parameters");
  staticarray* result = prim_alloc_staticarray(slot, static_cast<uint32_t>(named.size()));
  gc_pool& pool = (*slot)->pool;
  pool.push_pinned(result);
  // Each name made a string above, so every pair is made.
  for (const std::string_view part : named) appendFormPart(slot, result, part);
  pool.pop_pinned();
  return nativeReturn(slot, object_word(result));
}

// web_param_first(params, name::string): the value of the first pair of
// that name, void when there is none.
void* web_param_first_staticarray(vessa_thread** slot) {
  const auto* params = as_object<staticarray>(nativeArg(slot, 0));
  return nativeReturn(slot, webParamFirst(params->begin, params->end, stringArgText(slot, 1)));
}

void* web_param_first_array(vessa_thread** slot) {
  const auto* params = as_object<vessa_array>(nativeArg(slot, 0));
  return nativeReturn(slot, webParamFirst(params->elements.begin, params->elements.end, stringArgText(slot, 1)));
}

// web_param_text(params::array, name::string): what fastcgi_request's
// paramText answers for such pairs, the first value of the name as text ('' when it
// is no bytes), while the road through paramText's calls holds; void
// otherwise, and for a text too long to make.
void* web_param_text(vessa_thread** slot) {
  static CoreRoad road(u"fastcgi_param_text");
  if (!road.holds()) return returnVoid(slot);
  const auto* params = as_object<vessa_array>(nativeArg(slot, 0));
  const protean value = webParamFirst(params->elements.begin, params->elements.end, stringArgText(slot, 1));
  unistring_t text;
  if (!webParamText(*slot, value, text)) return returnVoid(slot);
  vessa_string* made = newString(slot);
  made->text = std::move(text);
  return nativeReturn(slot, object_word(made));
}

}  // namespace

void web_params_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"web_form_pairs", web_form_pairs, {bytes_tag}},
      {unbound_tag, u"web_form_named", web_form_named, {bytes_tag, string_tag}},
      {unbound_tag, u"web_param_first", web_param_first_staticarray, {staticarray_tag, string_tag}},
      {unbound_tag, u"web_param_first", web_param_first_array, {array_tag, string_tag}},
      {unbound_tag, u"web_param_text", web_param_text, {array_tag, string_tag}},
  });
}
