// HTML and XML character references: the named-entity table and the escape
// and unescape functions the text types share.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "runtime/text/base_unistring.h"

// Names hash and compare as UTF-16 views, so a lookup needs no key string.
struct EntityNameHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view name) const { return std::hash<std::u16string_view>{}(name); }
};
using EntityMap = std::unordered_map<std::u16string_view, int32_t, EntityNameHash, std::equal_to<>>;

// The character entities of HTML 4.01 (its Latin-1, symbol and special sets)
// and apos, each name with its code point. Names compare case-sensitively.
// Built while the runtime library loads and only read afterwards, so any
// thread may read it without a lock.
extern const EntityMap gEntitiesMap;

// Makes "UTF-8" ICU's default converter, so that ICU reads and writes UTF-8
// wherever no charset is named. Runs on the initialising thread before any
// script; a second call changes nothing.
void VPEncodingInit();

// Each appends to out the escaped or unescaped form of in; none fails.
// breaks writes line feed and carriage return as references; markup leaves
// the five markup characters as they are.
void VPEncodeHTML(const unistring_t& in, unistring_t& out, bool breaks, bool markup);
// Drops what XML 1.0 cannot hold and escapes the rest for XML.
void VPEncodeXML(const unistring_t& in, unistring_t& out);
// Turns known named references into numeric ones.
void VPEncodeHTMLToXML(const unistring_t& in, unistring_t& out);
// Resolves numeric and known named references; anything else stays as it is.
void VPDecodeHTML(const unistring_t& in, unistring_t& out);
void VPDecodeXML(const unistring_t& in, unistring_t& out);
