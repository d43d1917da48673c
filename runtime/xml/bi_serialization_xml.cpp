// The XML serialisation's writer: a value of the closed set of types (text,
// whole numbers, decimals, booleans, void, null, bytes, pairs, arrays,
// staticarrays and maps, nested) written as one document in a single walk,
// and the family's registration.
#include "runtime/xml/bi_serialization_xml.h"

#include <string>
#include <string_view>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_bytes_codecs.h"
#include "runtime/text/bi_string.h"
#include "runtime/types/bi_decimal.h"
#include "runtime/types/map_walk.h"
#include "runtime/types/vessa9_numberformat.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// The XML parser that reads the document back takes no element more than
// 256 below its root: a value nested deeper would be written but never read
// again, as a session that saved it would fail at every next load.
constexpr int kMaxDepth = 256;

bool isControl(int32_t c) { return c >= 0 && c < 32 && c != '\t' && c != '\n' && c != '\r'; }

// A code point with no UTF-8 of its own, which the converter writes as its
// substitute byte.
bool isUnencodable(int32_t c) { return c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF); }

class XmlWriter {
 public:
  XmlWriter(vessa_thread** slot, unistring_t& out) : slot_(slot), out_(out) {}

  // False once the value cannot be written, the failure's message in
  // failure().
  bool append(protean v, int depth) {
    if (depth > kMaxDepth) {
      failure_.appendC("A value nested more than 256 elements deep cannot be serialized");
      return false;
    }
    if (vessa_is_inline_int(v)) {
      ascii("<integer>");
      appendDecimal(out_, vessa_unbox_int(v));
      ascii("</integer>");
      return true;
    }
    if (vessa_is_decimal(v)) return appendDecimalElement(vessa_unbox_decimal(v)), true;
    // Subtypes of the built-in types hold the built-in record first, and are
    // written as their built-in part.
    const tag* kind = kindOf(v);
    if (!kind) return cannotWrite(v);
    if (kind == string_tag) return appendString(as_object<vessa_string>(v)->text.str()), true;
    if (kind == boolean_tag)
      return ascii(vessa_truth(v) ? "<boolean>true</boolean>" : "<boolean>false</boolean>"), true;
    if (kind == integer_tag) {
      ascii("<integer>");
      appendHeapInteger(out_, as_object<vessa_integer>(v));
      ascii("</integer>");
      return true;
    }
    if (kind == decimal_tag) return appendDecimalElement(decimalValue(v)), true;
    if (kind == void_tag) return ascii("<void/>"), true;
    if (kind == null_tag) return ascii("<null/>"), true;
    if (kind == bytes_tag) {
      ascii("<bytes>");
      appendBase64(as_object<vessa_bytes>(v)->buffer);
      ascii("</bytes>");
      return true;
    }
    if (kind == pair_tag) {
      const pair* p = as_object<pair>(v);
      const protean first = p->first, second = p->second;
      ascii("<pair>");
      if (!append(first, depth + 1) || !append(second, depth + 1)) return false;
      ascii("</pair>");
      return true;
    }
    if (kind == staticarray_tag) {
      const staticarray* a = as_object<staticarray>(v);
      return appendElements("<staticarray>", "</staticarray>", a->begin, a->end, depth);
    }
    if (kind == array_tag) {
      const value_vector& e = as_object<vessa_array>(v)->elements;
      return appendElements("<array>", "</array>", e.begin, e.end, depth);
    }
    return appendMap(v, depth);
  }

  const unistring_t& failure() const { return failure_; }

 private:
  // The first of the types written that the value is, in the order they
  // are tried, or null for none. A value of a built-in type is told by its
  // type alone, as it is none of the others; null is only ever its own type.
  tag* kindOf(protean v) {
    tag* own = prim_type(v);
    if (own == null_tag) return null_tag;
    tag* const kinds[] = {string_tag, boolean_tag, integer_tag, decimal_tag,     void_tag,
                          bytes_tag,  pair_tag,    mapTag(),    staticarray_tag, array_tag};
    for (tag* k : kinds)
      if (k && own == k) return k;
    for (tag* k : kinds)
      if (k && vessa_isa_tag(v, k)) return k;
    return nullptr;
  }

  void ascii(std::string_view text) { appendAscii(out_.str(), text); }

  bool cannotWrite(protean v) {
    failure_.appendC("A value of type ");
    appendTagText(failure_, prim_type(v));
    failure_.appendC(" cannot be serialized");
    return false;
  }

  // Seventeen significant digits read back as the same double at any
  // magnitude, where a fixed count of fraction digits loses small ones.
  void appendDecimalElement(double d) {
    ascii("<decimal>");
    appendDecimalForm(out_, d, 16, true);
    ascii("</decimal>");
  }

  // Text that XML cannot carry (control characters, the non-characters
  // U+FFFE and U+FFFF) goes as base64 of its UTF-8; other text is escaped.
  void appendString(const StringText& s) {
    bool base64 = false, unencodable = false;
    for (const int32_t c : s) {
      if (isControl(c) || c == 0xFFFE || c == 0xFFFF) base64 = true;
      if (isUnencodable(c)) unencodable = true;
    }
    std::string utf8;
    if (base64 || unencodable) {
      unistring_t copy;
      copy.str() = s;
      copy.chunkedConvertFromUChars(utf8, threadUtf8Converter(*slot_), -1);
      for (const char b : utf8) base64 = base64 || isControl(static_cast<unsigned char>(b));
    }
    if (base64) {
      ascii("<string encoding=\"base64\">");
      appendBase64(utf8);
      ascii("</string>");
      return;
    }
    ascii("<string>");
    StringText& text = out_.str();
    for (const int32_t c : s) {
      switch (c) {
        case '&': ascii("&amp;"); break;
        case '<': ascii("&lt;"); break;
        case '>': ascii("&gt;"); break;
        case '\r': ascii("&#13;"); break;
        default: text.push_back(c);
      }
    }
    ascii("</string>");
  }

  void appendBase64(const std::string& data) {
    std::string encoded;
    VPEncodeBase64(data, encoded);
    ascii(encoded);
  }

  bool appendElements(std::string_view open, std::string_view close, const protean* begin, const protean* end,
                      int depth) {
    ascii(open);
    for (const protean* e = begin; e != end; ++e)
      if (!append(*e, depth + 1)) return false;
    ascii(close);
    return true;
  }

  // Each entry as a pair of its key and value, in key order.
  bool appendMap(protean map, int depth) {
    std::vector<protean> entries;
    if (!mapEntries(shape_, map, entries)) return cannotWrite(map);
    ascii("<map>");
    for (size_t i = 0; i < entries.size(); i += 2) {
      ascii("<pair>");
      if (!append(entries[i], depth + 2) || !append(entries[i + 1], depth + 2)) return false;
      ascii("</pair>");
    }
    ascii("</map>");
    return true;
  }

  // The core library's map type, null when its records are not there.
  tag* mapTag() {
    if (mapState_ == 0) mapState_ = findMapShape(shape_) ? 1 : -1;
    return mapState_ > 0 ? shape_.map->name : nullptr;
  }

  vessa_thread** slot_;
  unistring_t& out_;
  unistring_t failure_;
  MapShape shape_;
  int mapState_ = 0;  // 1 once shape_ is found, -1 when it cannot be
};

// serialization_xmlText(value): the whole document. Nothing is allocated in
// a pool until the text is made, so the walk's words stay sound.
void* serialization_xmltext(vessa_thread** slot) {
  unistring_t text;
  text.appendC("<serialization>");
  XmlWriter writer(slot, text);
  if (!writer.append(nativeArg(slot, 0), 1)) return raiseFailure(slot, kSerializationFailure, writer.failure());
  text.appendC("</serialization>");
  vessa_string* result = newString(slot);
  result->text.str().swap(text.str());
  return nativeReturn(slot, object_word(result));
}

}  // namespace

void serialization_xml_init_builtins() {
  vessa9_register_natives({
      {unbound_tag, u"serialization_xmlText", serialization_xmltext, {any_tag}},
  });
  serialization_xml_read_register();
}
