// Character data of text, CDATA and comment nodes: reading, measuring and
// editing it by characters (code points), and splitting text in two at a
// UTF-16 offset. libxml2 keeps the content as UTF-8.
#include <unicode/unistr.h>

#include <vector>

#include "runtime/text/bi_string.h"
#include "runtime/xml/bi_xml.h"

namespace {

// Every offset failure in these methods is raised with code 1 and this text, and always before the
// node is changed, so a failed call leaves the content as it was.
constexpr const char16_t* kXmlOffsetRange = u"Offset was out of range";

// The receiver's node when it is character data: the content of any other
// kind (an element's children) is never replaced from here, whatever node a
// script put in the object's member.
xmlNodePtr xmlSelfCharacterData(vessa_thread** slot) {
  // The type is tested on each call because the node comes from a member that a script can set;
  // the methods below treat null as nothing to do and answer void.
  xmlNodePtr node = xmlSelfNode(slot);
  if (!node) return nullptr;
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
      return node;
    default:
      return nullptr;
  }
}

// The node's content as code points; "" for none.
std::vector<int> xmlCodePoints(xmlNodePtr node) {
  // The UTF-8 is decoded before it is indexed, since byte positions differ from character
  // positions: "é" is two bytes but one entry here.
  unistring_t text;
  if (xmlChar* content = node ? xmlNodeGetContent(node) : nullptr) {
    text.appendC(reinterpret_cast<const char*>(content));
    // xmlNodeGetContent hands over an allocated copy, so it is freed as soon as the text has been
    // taken over.
    xmlTreeFree(content);
  }
  return {text.str().begin(), text.str().end()};
}

std::string xmlUtf8Of(const int* points, size_t count) {
  std::string out;
  unistring_detail::encodeUtf8(out, points, count, -1);
  return out;
}

// For the three kinds xmlSelfCharacterData lets through, libxml2 stores these bytes literally, so
// an ampersand needs no escaping. It copies them, so a temporary string may be passed.
void xmlSetContent(xmlNodePtr node, const std::string& text) {
  xmlNodeSetContentLen(node, xmlText(text), static_cast<int>(text.size()));
}

// The offset, when it lies in 0..length, and the count clipped to what
// follows it (an unsigned 32-bit count).
bool xmlRange(vessa_thread** slot, size_t length, uint32_t offsetArg, uint32_t countArg, size_t* offset,
              size_t* count) {
  // The offset is read as a signed 64-bit number so that a negative one is seen and refused
  // instead of wrapping round to a large position. An offset equal to the length passes and
  // denotes the end.
  int64_t at = osInt64Arg(slot, offsetArg);
  if (at < 0 || static_cast<uint64_t>(at) > length) return false;
  *offset = static_cast<size_t>(at);
  if (count) {
    // With length 5 and offset 3, a count of 10 becomes 2. A count of -1 turns into 4294967295 and
    // so also means everything up to the end.
    uint64_t n = static_cast<uint32_t>(osInt64Arg(slot, countArg));
    *count = static_cast<size_t>(std::min<uint64_t>(n, length - *offset));
  }
  return true;
}

void* xml_chardata_data(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfCharacterData(slot);
  if (!node) return returnVoid(slot);
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return returnUtf8(slot, "");
  return xmlReturnOwnedText(slot, content);
}

void* xml_chardata_length(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfCharacterData(slot);
  if (!node) return returnVoid(slot);
  return returnInteger(slot, static_cast<int64_t>(xmlCodePoints(node).size()));
}

void* xml_chardata_substringdata(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfCharacterData(slot);
  if (!node) return returnVoid(slot);
  std::vector<int> text = xmlCodePoints(node);
  size_t offset = 0, count = 0;
  // The offset is checked before the pointer is formed, and the count is already clipped, so the
  // range handed to xmlUtf8Of stays within the vector.
  if (!xmlRange(slot, text.size(), 0, 1, &offset, &count)) return xmlFail(slot, 1, kXmlOffsetRange);
  return returnUtf8(slot, xmlUtf8Of(text.data() + offset, count));
}

void* xml_chardata_appenddata(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfCharacterData(slot);
  if (!node) return returnVoid(slot);
  std::string more = utf8Arg(slot, 0);
  // Appending needs no offset, so the content is not decoded and rebuilt as it is in xmlEditData.
  if (!more.empty()) xmlNodeAddContentLen(node, xmlText(more), static_cast<int>(more.size()));
  return returnVoid(slot);
}

// Replaces count characters at offset by the argument's (none: nothing).
void* xmlEditData(vessa_thread** slot, int countArg, int textArg) {
  xmlNodePtr node = xmlSelfCharacterData(slot);
  if (!node) return returnVoid(slot);
  std::vector<int> text = xmlCodePoints(node);
  size_t offset = 0, count = 0;
  // Without a count argument xmlRange gets a null pointer and count keeps its 0, which makes the
  // erase below an empty range.
  if (!xmlRange(slot, text.size(), 0, countArg < 0 ? 0 : countArg, &offset, countArg < 0 ? nullptr : &count))
    return xmlFail(slot, 1, kXmlOffsetRange);
  std::vector<int> inserted;
  if (textArg >= 0) {
    const StringText& arg = stringArgText(slot, textArg);
    inserted.assign(arg.begin(), arg.end());
  }
  // Erasing first keeps the offset valid for the insertion: "hello" with offset 1, count 3 and the
  // text "ipp" becomes "ho" and then "hippo".
  text.erase(text.begin() + offset, text.begin() + offset + count);
  text.insert(text.begin() + offset, inserted.begin(), inserted.end());
  xmlSetContent(node, xmlUtf8Of(text.data(), text.size()));
  return returnVoid(slot);
}

void* xml_chardata_insertdata(vessa_thread** slot) { return xmlEditData(slot, -1, 1); }
void* xml_chardata_deletedata(vessa_thread** slot) { return xmlEditData(slot, 1, -1); }
void* xml_chardata_replacedata(vessa_thread** slot) { return xmlEditData(slot, 1, 2); }

void* xmlSplitText(vessa_thread** slot, bool cdata) {
  xmlNodePtr node = xmlSelfCharacterData(slot);
  if (!node) return returnVoid(slot);
  xmlChar* content = xmlNodeGetContent(node);
  // Offsets count UTF-16 units here, not code points as in the other methods. A character outside
  // the basic plane takes two units, so in an "a", an emoji and a "b" the "b" starts at 3, not 2.
  icu::UnicodeString units = icu::UnicodeString::fromUTF8(content ? reinterpret_cast<const char*>(content) : "");
  xmlTreeFree(content);
  int64_t at = osInt64Arg(slot, 0);
  if (at < 0 || at > units.length()) return xmlFail(slot, 1, kXmlOffsetRange);
  std::string head, tail;
  units.tempSubString(0, static_cast<int32_t>(at)).toUTF8String(head);
  units.tempSubString(static_cast<int32_t>(at)).toUTF8String(tail);
  // Both halves were copied out above, so shortening the node cannot disturb the tail.
  xmlSetContent(node, head);
  const int n = static_cast<int>(tail.size());
  xmlNodePtr made = cdata ? xmlNewCDataBlock(node->doc, xmlText(tail), n) : xmlNewDocTextLen(node->doc, xmlText(tail), n);
  // The tail goes between the node and its next sibling. A node without a parent has no place to
  // put it, so the tail is then only returned.
  if (node->parent) xmlInsertChild(node->parent, made, node->next);
  return xmlReturnNode(slot, made);
}

void* xml_text_splittext(vessa_thread** slot) { return xmlSplitText(slot, false); }
void* xml_cdata_splittext(vessa_thread** slot) { return xmlSplitText(slot, true); }

}  // namespace

// The wrappers above hard-code argument positions that follow these signatures: the text is
// argument 1 of insertdata but 2 of replacedata. The splittext method has a row for each type
// since each makes a node of its own kind.
void xmlRegisterCharacterDataMethods() {
  tag* c = xmlTags.characterdata;
  tag* s = string_tag;
  tag* i = integer_tag;
  vessa9_register_natives({
      {c, u"data", xml_chardata_data, {}},
      {c, u"length", xml_chardata_length, {}},
      {c, u"substringdata", xml_chardata_substringdata, {i, i}},
      {c, u"appenddata", xml_chardata_appenddata, {s}},
      {c, u"insertdata", xml_chardata_insertdata, {i, s}},
      {c, u"deletedata", xml_chardata_deletedata, {i, i}},
      {c, u"replacedata", xml_chardata_replacedata, {i, i, s}},
      {xmlTags.text, u"splittext", xml_text_splittext, {i}},
      {xmlTags.cdata, u"splittext", xml_cdata_splittext, {i}},
  });
}
