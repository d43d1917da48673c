// The XML serialisation's reader: a value made again from the DOM tree of a
// serialisation document, walked natively. The maps and arrays it holds are
// made by the script, which knows how, and filled here.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_bytes_codecs.h"
#include "runtime/text/bi_string.h"
#include "runtime/types/bi_decimal.h"
#include "runtime/types/bi_integer.h"
#include "runtime/types/bi_tree_base.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/xml/bi_serialization_xml.h"
#include "runtime/xml/bi_xml.h"

namespace {

bool named(const xmlNode* node, const char* name) { return std::strcmp(xmlNodeNameText(node), name) == 0; }

// The element's children that are elements, in order: the first, and each
// next one.
xmlNodePtr elementFrom(xmlNodePtr c) {
  while (c && c->type != XML_ELEMENT_NODE) c = c->next;
  return c;
}
xmlNodePtr firstElement(const xmlNode* node) { return xmlHasOwnChildren(node) ? elementFrom(node->children) : nullptr; }
xmlNodePtr nextElement(const xmlNode* e) { return elementFrom(e->next); }

// The texts and CDATA sections among the node's children, joined: in place
// where there is one, as a short element's text is.
class NodeText {
 public:
  explicit NodeText(const xmlNode* node) {
    if (!xmlHasOwnChildren(node)) return;
    for (xmlNodePtr c = node->children; c; c = c->next) {
      if ((c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) || !c->content) continue;
      const std::string_view piece(reinterpret_cast<const char*>(c->content));
      if (pieces_++ == 0) {
        view_ = piece;
        continue;
      }
      if (pieces_ == 2) joined_.assign(view_);
      joined_.append(piece);
      view_ = joined_;
    }
  }
  NodeText(const NodeText&) = delete;
  NodeText& operator=(const NodeText&) = delete;

  std::string_view view() const { return view_; }
  std::string text() const { return std::string(view_); }

 private:
  size_t pieces_ = 0;
  std::string joined_;
  std::string_view view_;
};

unistring_t unicodeOf(std::string_view utf8) {
  unistring_t u;
  u.appendC(utf8.data(), static_cast<uint32_t>(utf8.size()));
  return u;
}

bool equalsText(std::string_view utf8, const char* text) {
  unistring_t expected;
  expected.appendC(text);
  return stringOrder(unicodeOf(utf8).str(), expected.str()) == 0;
}

// Whether the element's encoding attribute, as getattribute answers it,
// says base64.
bool isBase64(const xmlNode* node) {
  if (node->type != XML_ELEMENT_NODE) return false;
  xmlAttrPtr a = xmlHasProp(node, reinterpret_cast<const xmlChar*>("encoding"));
  if (!a) return false;
  xmlChar* value = xmlTreeText(reinterpret_cast<const xmlNode*>(a));
  if (!value) return false;
  const bool base64 = equalsText(reinterpret_cast<const char*>(value), "base64");
  xmlTreeFree(value);
  return base64;
}

std::string decodedBase64(const NodeText& text) {
  std::string out;
  VPDecodeBase64(text.text(), out);
  return out;
}

// A new string of the UTF-8 text: ASCII copied as it is.
protean newStringOf(vessa_thread** slot, std::string_view utf8) {
  for (const char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) return newUtf8String(slot, utf8.data(), utf8.size());
  vessa_string* s = newStringOfLength(slot, utf8.size());
  std::copy(utf8.begin(), utf8.end(), s->text.str().data());
  return object_word(s);
}

// What integer(text) answers: an inline integer read here for plain digits
// of up to 18, which integer() reads the same way.
protean integerOf(vessa_thread** slot, std::string_view text) {
  const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t digits = text.size() - sign;
  if (digits == 0 || digits > 18) return integerOfText(slot, unicodeOf(text), 10);
  int64_t v = 0;
  for (size_t i = sign; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return integerOfText(slot, unicodeOf(text), 10);
    v = v * 10 + (text[i] - '0');
  }
  return MakeIntProtean(slot, sign ? -v : v);
}

// The maps and arrays of a serialisation, in the order the reader meets them.
struct Containers {
  size_t maps = 0, arrays = 0;

  void count(const xmlNode* node) {
    const bool map = named(node, "map"), array = named(node, "array");
    if (map) ++maps;
    if (array) ++arrays;
    if (map || array || named(node, "staticarray") || named(node, "pair"))
      for (xmlNodePtr c = firstElement(node); c; c = nextElement(c)) count(c);
  }
};

class XmlReader {
 public:
  XmlReader(vessa_thread** slot, const value_vector& maps, const value_vector& arrays, staticarray* held)
      : slot_(slot), pool_((*slot)->pool), maps_(maps), arrays_(arrays), held_(held) {
    mapsLeft_.assign(static_cast<size_t>(maps.end - maps.begin), false);
    arraysLeft_.assign(static_cast<size_t>(arrays.end - arrays.begin), false);
  }

  // The node's value, pinned when it is an object, for the caller to unpin
  // once it holds it; false once it cannot be read, the failure's message
  // in failure().
  bool read(const xmlNode* node, protean& out) {
    const char* name = xmlNodeNameText(node);
    if (!std::strcmp(name, "string")) {
      const NodeText text(node);
      if (isBase64(node)) {
        vessa_string* s = newString(slot_);
        decodeUTF8Text(*slot_, decodedBase64(text), s->text);
        return pinned(object_word(s), out);
      }
      return pinned(newStringOf(slot_, text.view()), out);
    }
    if (!std::strcmp(name, "integer")) return pinned(integerOf(slot_, NodeText(node).view()), out);
    if (!std::strcmp(name, "decimal"))
      return pinned(vessa_box_decimal(decimalOfText(unicodeOf(NodeText(node).view()))), out);
    if (!std::strcmp(name, "boolean")) return pinned(booleanWord(equalsText(NodeText(node).view(), "true")), out);
    if (!std::strcmp(name, "void")) return pinned(voidWord(), out);
    if (!std::strcmp(name, "null")) return pinned(object_word(global_null_proto), out);
    if (!std::strcmp(name, "bytes")) return pinned(object_word(newBytesOf(slot_, decodedBase64(NodeText(node)))), out);
    if (!std::strcmp(name, "pair")) return readPair(node, name, out);
    if (!std::strcmp(name, "map")) return readMap(node, out);
    if (!std::strcmp(name, "array")) return readArray(node, out);
    if (!std::strcmp(name, "staticarray")) return readStaticArray(node, out);
    failure_.appendC("Unknown element in the serialization: ").appendC(name);
    return false;
  }

  // The insertions left to the containers' own methods, in order: each a
  // pair of the container and the element to insert.
  const std::vector<protean>& left() const { return left_; }

  const unistring_t& failure() const { return failure_; }

  // Takes off the pins of the values a failed read left.
  void unpinAll() {
    for (; pins_ > 0; --pins_) pool_.pop_pinned();
  }

 private:
  bool pinned(protean v, protean& out) {
    if (vessa_is_object(v)) {
      pool_.push_pinned(vessa_unbox_object(v));
      ++pins_;
    }
    out = v;
    return true;
  }

  void unpin(protean v) {
    if (!vessa_is_object(v)) return;
    pool_.pop_pinned();
    --pins_;
  }

  // Fewer maps or arrays given than the document holds, which
  // serialization_containers counts.
  bool tooFewMade() {
    failure_.appendC("The serialization holds more maps or arrays than were made for it");
    return false;
  }

  bool readPair(const xmlNode* node, const char* name, protean& out) {
    xmlNodePtr kids[2] = {firstElement(node), nullptr};
    if (kids[0]) kids[1] = nextElement(kids[0]);
    if (!kids[1] || nextElement(kids[1])) {
      int64_t count = 0;
      for (xmlNodePtr c = firstElement(node); c; c = nextElement(c)) ++count;
      failure_.appendC("A ").appendC(name).appendC(" of the serialization holds ");
      appendDecimal(failure_, count);
      failure_.appendC(" values");
      return false;
    }
    protean first, second;
    if (!read(kids[0], first) || !read(kids[1], second)) return false;
    protean p = newPairOf(slot_, first, second);
    unpin(second);
    unpin(first);
    return pinned(p, out);
  }

  bool readMap(const xmlNode* node, protean& out) {
    const size_t index = nextMap_++;
    if (index == mapsLeft_.size()) return tooFewMade();
    protean map = maps_.begin[index];
    for (xmlNodePtr kid = firstElement(node); kid; kid = nextElement(kid)) {
      protean p;
      if (!read(kid, p)) return false;
      if (!vessa_isa_tag(p, pair_tag)) {
        failure_.appendC("A map of the serialization holds no pair");
        return false;
      }
      // Once one insertion is left to the map's own insert, so are all after
      // it, so that a later entry of the same key still wins.
      const pair* entry = as_object<pair>(p);
      if (mapsLeft_[index] || !map_insertNatively(slot_, map, entry->first, entry->second)) {
        mapsLeft_[index] = true;
        leave(map, p);
      }
      unpin(p);
    }
    return pinned(map, out);
  }

  bool readArray(const xmlNode* node, protean& out) {
    const size_t index = nextArray_++;
    if (index == arraysLeft_.size()) return tooFewMade();
    protean array = arrays_.begin[index];
    for (xmlNodePtr kid = firstElement(node); kid; kid = nextElement(kid)) {
      protean v;
      if (!read(kid, v)) return false;
      if (arraysLeft_[index] || !prim_array_insert(array, v)) {
        arraysLeft_[index] = true;
        leave(array, v);
      }
      unpin(v);
    }
    return pinned(array, out);
  }

  bool readStaticArray(const xmlNode* node, protean& out) {
    std::vector<protean> values;
    for (xmlNodePtr kid = firstElement(node); kid; kid = nextElement(kid)) {
      protean v;
      if (!read(kid, v)) return false;
      values.push_back(v);
    }
    staticarray* a = prim_alloc_staticarray(slot_, static_cast<uint32_t>(values.size()));
    for (const protean v : values) *a->end++ = v;
    for (auto v = values.rbegin(); v != values.rend(); ++v) unpin(*v);
    return pinned(object_word(a), out);
  }

  // An insertion the container's own method makes: kept reachable through
  // held_, whose one slot links each left element to those before it.
  void leave(protean container, protean element) {
    protean entry = newPairOf(slot_, container, element);
    pool_.push_pinned(vessa_unbox_object(entry));
    held_->begin[0] = newPairOf(slot_, entry, held_->begin[0]);
    pool_.pop_pinned();
    left_.push_back(container);
    left_.push_back(element);
  }

  vessa_thread** slot_;
  gc_pool& pool_;
  const value_vector& maps_;
  const value_vector& arrays_;
  staticarray* held_;
  size_t nextMap_ = 0, nextArray_ = 0, pins_ = 0;
  std::vector<bool> mapsLeft_, arraysLeft_;
  std::vector<protean> left_;
  unistring_t failure_;
};

// serialization_containers(node): the counts of maps and arrays that reading
// the node meets, as a pair, for the script to make them.
void* serialization_containers(vessa_thread** slot) {
  Containers c;
  if (const xmlNode* node = xmlArgNode(slot, 0)) c.count(node);
  return nativeReturn(slot, newPairOf(slot, vessa_box_int(static_cast<int64_t>(c.maps)),
                                      vessa_box_int(static_cast<int64_t>(c.arrays))));
}

// serialization_readValue(node, maps, arrays): the node's value, the maps
// and arrays it holds taken in turn from those given, as many as
// serialization_containers counted, answered first in a staticarray after
// which come the insertions left to the containers' own methods, each a
// container and the element to insert. Fails -9956 as the document cannot
// be read.
void* serialization_readvalue(vessa_thread** slot) {
  const xmlNode* node = xmlArgNode(slot, 0);
  const value_vector& maps = as_object<vessa_array>(nativeArg(slot, 1))->elements;
  const value_vector& arrays = as_object<vessa_array>(nativeArg(slot, 2))->elements;
  gc_pool& pool = (*slot)->pool;
  for (uint32_t i = 0; i < 3; ++i) pool.push_pinned(vessa_unbox_object(nativeArg(slot, i)));
  staticarray* held = prim_alloc_staticarray(slot, 1);
  *held->end++ = voidWord();
  pool.push_pinned(held);
  XmlReader reader(slot, maps, arrays, held);
  protean value;
  if (!node || !reader.read(node, value)) {
    reader.unpinAll();
    for (uint32_t i = 0; i < 4; ++i) pool.pop_pinned();
    return raiseFailure(slot, kSerializationFailure, reader.failure());
  }
  const std::vector<protean>& left = reader.left();
  staticarray* made = prim_alloc_staticarray(slot, static_cast<uint32_t>(1 + left.size()));
  *made->end++ = value;
  for (const protean v : left) *made->end++ = v;
  if (vessa_is_object(value)) pool.pop_pinned();
  for (uint32_t i = 0; i < 4; ++i) pool.pop_pinned();
  return nativeReturn(slot, object_word(made));
}

}  // namespace

void serialization_xml_read_register() {
  tag* any = any_tag;
  vessa9_register_natives({
      {unbound_tag, u"serialization_containers", serialization_containers, {any}},
      {unbound_tag, u"serialization_readValue", serialization_readvalue, {any, array_tag, array_tag}},
  });
}
