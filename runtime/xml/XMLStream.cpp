// The xmlstream type: a forward-only reader over an XML text, written
// against the C module interface. Each member asks libxml2's text reader of
// the stream's record, which the instance keeps in an opaque member.
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/public/vessa9_capi.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/xml/xml_stream_reader.h"
#include "runtime/xml/xml_tree.h"

namespace {

// The one member name that ties the parts together: the type gives it an integer zero, oncreate
// stores the record's pointer under it, and HeldReader reads it back. All three must use the same
// name.
constexpr const char16_t* kStreamMember = u"_private_xmlstream_";
// What every member of a stream without a record answers.
constexpr osError kNoStream = -9996;

// Passed along with the pointer in oncreate, so the record closes with the instance's member. The
// cast holds only while nothing but an XmlStreamRecord is stored there.
void finalize_streaminfo(void* pointer) { xmlStreamClose(static_cast<XmlStreamRecord*>(pointer)); }

// The reader of the receiver's record, used under the record's lock while
// this lives, since copies of the stream on other script threads share it;
// none when the receiver has no record.
class HeldReader {
 public:
  // The C interface answers nonzero on failure, so a failed call or a null pointer leaves reader_
  // null and no lock taken. Each member must therefore test get() before using the reader. The
  // lock is taken before the record's reader is read.
  explicit HeldReader(vessa_request_t_* r) {
    vessa_type_t_* self = nullptr;
    void* record = nullptr;
    if (vessa_getTagSelf(r, &self) || vessa_getPtrMemberW(r, self, kStreamMember, &record) || !record) return;
    auto* stream = static_cast<XmlStreamRecord*>(record);
    hold_ = std::unique_lock<std::mutex>(stream->lock);
    reader_ = stream->reader;
  }
  xmlTextReaderPtr get() const { return reader_; }

 private:
  // Owns no mutex when there is no record, so destruction then unlocks nothing; otherwise the lock
  // lasts until the member function returns.
  std::unique_lock<std::mutex> hold_;
  xmlTextReaderPtr reader_ = nullptr;
};

int32_t paramCount(vessa_request_t_* r) {
  int32_t n = 0;
  vessa_getTagParamCount(r, &n);
  return n;
}

// Null is libxml2's answer for a text the node does not have; the member then succeeds without
// setting a value. The length is in bytes, not characters: "é" in UTF-8 counts 2.
osError returnText(vessa_request_t_* r, const xmlChar* text) {
  if (!text) return 0;
  const char* t = reinterpret_cast<const char*>(text);
  return vessa_returnTagValueString(r, t, static_cast<uint32_t>(xmlStrlen(text)));
}

// For the strings libxml2 allocates for its caller, such as attribute values. The text is freed
// after it was handed on, and also when handing it on failed.
osError returnOwnedText(vessa_request_t_* r, xmlChar* text) {
  osError e = returnText(r, text);
  xmlTreeFree(text);
  return e;
}

osError fail(vessa_request_t_* r, const char* message) {
  vessa_setResultMessage(r, message);
  return VESSA_CAPI_INVALID;
}

// The parameter's text, UTF-8 for a string; false when there is none.
bool textParam(vessa_request_t_* r, int32_t index, std::string& out) {
  // A parameter without data gives an empty string and true. The length comes from strlen, so the
  // text ends at its first zero byte, as it would for the libxml2 calls that take it as a C
  // string.
  vessa_value_t v{};
  if (vessa_getTagParam(r, index, &v)) return false;
  out.assign(v.data ? v.data : "", v.data ? std::strlen(v.data) : 0);
  return true;
}

// A 1-based position when the parameter is an integer.
bool positionParam(vessa_request_t_* r, int64_t& position) {
  // The type test comes first, so for a parameter that is not an integer the position is left as
  // it was and the caller takes the parameter as a name.
  vessa_type_t_* h = nullptr;
  if (vessa_getTagParam2(r, 0, &h) || vessa_typeIsA(r, h, VESSA_TYPE_LONG)) return false;
  vessa_typeGetInteger(r, h, &position);
  return true;
}

// These libxml2 calls answer 1 for yes, 0 for no and -1 for an error, and only 1 becomes true. A
// script looping on next therefore stops both at the end of the document and at a parse error.
template <int (*Call)(xmlTextReaderPtr)>
osError boolMember(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  return vessa_returnTagValueBoolean(r, Call(reader) == 1);
}

// The number goes out unchanged, including the -1 libxml2 gives on an error.
template <int (*Call)(xmlTextReaderPtr)>
osError integerMember(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  return vessa_returnTagValueInteger(r, Call(reader));
}

// The text stays the reader's property and is not freed here. It is handed on while held still has
// the lock, so no other thread can advance the reader and change it meanwhile.
template <const xmlChar* (*Call)(xmlTextReaderPtr)>
osError textMember(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  return returnText(r, Call(reader));
}

// The word is measured without a null test, so xmlStreamKindWord has to give a string for every
// number, including the -1 of a failed call.
osError xmlstream_nodetype(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  const char* word = xmlStreamKindWord(xmlTextReaderNodeType(reader));
  return vessa_returnTagValueString(r, word, static_cast<uint32_t>(std::strlen(word)));
}

osError xmlstream_readstring(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  return returnOwnedText(r, xmlTextReaderReadString(reader));
}

osError xmlstream_getattribute(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  if (paramCount(r) != 1) return fail(r, "getAttribute requires one parameter: the attribute name or position.");
  int64_t position = 0;
  // Scripts count attributes from 1 and libxml2 from 0: position 3 asks for attribute 2.
  if (positionParam(r, position))
    return returnOwnedText(r, xmlTextReaderGetAttributeNo(reader, static_cast<int>(position - 1)));
  std::string name;
  textParam(r, 0, name);
  return returnOwnedText(r, xmlTextReaderGetAttribute(reader, BAD_CAST name.c_str()));
}

// Moves the shared reader itself, so name and value then answer for the attribute, in copies of
// the stream too, until movetoelement or another move.
osError xmlstream_movetoattribute(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  if (paramCount(r) != 1) return fail(r, "moveToAttribute requires one parameter: the attribute name or position.");
  int64_t position = 0;
  if (positionParam(r, position))
    return vessa_returnTagValueBoolean(r, xmlTextReaderMoveToAttributeNo(reader, static_cast<int>(position - 1)) == 1);
  std::string name;
  textParam(r, 0, name);
  return vessa_returnTagValueBoolean(r, xmlTextReaderMoveToAttribute(reader, BAD_CAST name.c_str()) == 1);
}

// Finds the attribute by local name and namespace URI, whatever prefix the document uses; an
// absent one gives no value.
osError xmlstream_getattributenamespace(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  if (paramCount(r) != 2)
    return fail(r, "getAttributeNamespace requires two parameters: the localname and the namespace uri.");
  std::string local, uri;
  textParam(r, 0, local);
  textParam(r, 1, uri);
  return returnOwnedText(r, xmlTextReaderGetAttributeNs(reader, BAD_CAST local.c_str(), BAD_CAST uri.c_str()));
}

osError xmlstream_movetoattributenamespace(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  if (paramCount(r) != 2)
    return fail(r, "moveToAttributeNamespace requires two parameters: the localname and the namespace uri.");
  std::string local, uri;
  textParam(r, 0, local);
  textParam(r, 1, uri);
  return vessa_returnTagValueBoolean(
      r, xmlTextReaderMoveToAttributeNs(reader, BAD_CAST local.c_str(), BAD_CAST uri.c_str()) == 1);
}

// A prefix with no namespace in scope gives null, and so no value.
osError xmlstream_lookupnamespace(vessa_request_t_* r, int32_t) {
  HeldReader held(r);
  xmlTextReaderPtr reader = held.get();
  if (!reader) return kNoStream;
  if (paramCount(r) != 1) return fail(r, "lookupNamespace requires one parameter: the prefix.");
  std::string prefix;
  textParam(r, 0, prefix);
  return returnOwnedText(r, xmlTextReaderLookupNamespace(reader, BAD_CAST prefix.c_str()));
}

// Text that yields no record is not an error here: creation succeeds, no pointer is stored, and
// later member calls answer kNoStream.
osError xmlstream_oncreate(vessa_request_t_* r, int32_t) {
  if (paramCount(r) != 1) return fail(r, "XMLStream requires one parameter: the XML data as a string.");
  vessa_value_t v{};
  vessa_getTagParam(r, 0, &v);
  XmlStreamRecord* record = v.data ? xmlStreamOpen(v.data, v.dataLength) : nullptr;
  if (!record) return 0;
  vessa_type_t_* self = nullptr;
  vessa_getTagSelf(r, &self);
  // Once stored, the record belongs to the instance and its finalizer. When storing fails nothing
  // else refers to it, so it is closed here.
  if (osError e = vessa_setPtrMemberW(r, self, kStreamMember, record, &finalize_streaminfo)) {
    xmlStreamClose(record);
    return e;
  }
  return 0;
}

struct Member {
  const char16_t* name;
  vessa_tag_func fn;
};

// The wrapper follows from who owns the result. The Const calls return the reader's own text and
// fit textMember; a call returning an allocated xmlChar* does not match its template parameter and
// needs a function that ends in returnOwnedText.
const Member kMembers[] = {
    {u"next", boolMember<xmlTextReaderRead>},
    {u"nextsibling", boolMember<xmlTextReaderNext>},
    {u"oncreate", xmlstream_oncreate},
    {u"nodetype", xmlstream_nodetype},
    {u"readstring", xmlstream_readstring},
    {u"readattributevalue", boolMember<xmlTextReaderReadAttributeValue>},
    {u"attributecount", integerMember<xmlTextReaderAttributeCount>},
    {u"baseuri", textMember<xmlTextReaderConstBaseUri>},
    {u"depth", integerMember<xmlTextReaderDepth>},
    {u"hasattribute", boolMember<xmlTextReaderHasAttributes>},
    {u"hasvalue", boolMember<xmlTextReaderHasValue>},
    {u"isemptyelement", boolMember<xmlTextReaderIsEmptyElement>},
    {u"localname", textMember<xmlTextReaderConstLocalName>},
    {u"name", textMember<xmlTextReaderConstName>},
    {u"namespaceuri", textMember<xmlTextReaderConstNamespaceUri>},
    {u"prefix", textMember<xmlTextReaderConstPrefix>},
    {u"value", textMember<xmlTextReaderConstValue>},
    {u"xmllang", textMember<xmlTextReaderConstXmlLang>},
    {u"getattribute", xmlstream_getattribute},
    {u"getattributenamespace", xmlstream_getattributenamespace},
    {u"lookupnamespace", xmlstream_lookupnamespace},
    {u"movetoattribute", xmlstream_movetoattribute},
    {u"movetoattributenamespace", xmlstream_movetoattributenamespace},
    {u"movetofirstattribute", boolMember<xmlTextReaderMoveToFirstAttribute>},
    {u"movetonextattribute", boolMember<xmlTextReaderMoveToNextAttribute>},
    {u"movetoelement", boolMember<xmlTextReaderMoveToElement>},
};

// The members come from the table, so a new one needs only a row there. The zero gives the stream
// member a value before oncreate replaces it.
osError xmlstream(vessa_request_t_* r, int32_t) {
  vessa_type_t_ *type = nullptr, *zero = nullptr;
  vessa_typeAllocCustomW(r, &type, u"xmlstream");
  for (const Member& m : kMembers) vessa_typeAddTagMember2W(r, type, m.name, m.fn);
  vessa_typeAllocInteger(r, &zero, 0);
  vessa_typeAddDataMemberW(r, type, kStreamMember, zero);
  return 0;
}

}  // namespace

void XMLStream_register() {
  vessa_registerTypeModuleW(u"", u"xmlstream", xmlstream, 33793,
                            u"Initializer for the XMLStream type. One parameter: the XML data as a string.", nullptr);
}
