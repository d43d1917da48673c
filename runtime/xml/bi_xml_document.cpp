// How scripts get DOM documents: the implementation object (new documents,
// document types, the parse, features), a document's creators and imports,
// the qualified-name checks, and the searches documents and elements share.
#include <libxml/parser.h>
#include <libxml/valid.h>

#include <unicode/uchar.h>

#include <cmath>
#include <cstring>

#include "runtime/calls/vessa9_keywords.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/xml/bi_xml.h"

namespace {

// Both URIs are what xmlCheckQName demands for the reserved prefixes xml and xmlns.
constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr const char* kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// The length test comes first, which keeps k within both texts. It sets string units against
// bytes, so b has to be plain ASCII, as the feature names are.
bool xmlSameLowered(const unistring_t& a, const char* b) {
  const auto& s = a.str();
  size_t n = std::strlen(b);
  if (s.size() != n) return false;
  for (size_t k = 0; k < n; ++k)
    if (u_tolower(s[k]) != u_tolower(static_cast<unsigned char>(b[k]))) return false;
  return true;
}

bool xmlSameIgnoringCase(const std::string& a, const char* b) { return xmlStrcasecmp(xmlText(a), xmlText(b)) == 0; }

// A document is handled as a node because libxml2 gives both structures the same leading fields.
// The result is null when the object holds no node, which the callers test before use.
xmlDocPtr xmlSelfDoc(vessa_thread** slot) { return reinterpret_cast<xmlDocPtr>(xmlSelfNode(slot)); }

// The prefix and local name of a qualified name; no prefix without a colon.
void xmlSplit(const std::string& qname, std::string* prefix, std::string* local) {
  // xmlSplitQName2 answers null when there is no prefix to split off; otherwise both parts are
  // allocated and must be freed. "a:b" gives "a" and "b", while "b" takes the other branch and
  // stays whole.
  xmlChar* p = nullptr;
  xmlChar* l = xmlSplitQName2(xmlText(qname), &p);
  if (l) {
    *local = reinterpret_cast<char*>(l);
    *prefix = reinterpret_cast<char*>(p);
    xmlTreeFree(l);
    xmlTreeFree(p);
  } else {
    *local = qname;
    // Cleared explicitly because callers read an empty prefix as no prefix, and the string may
    // hold something from before.
    prefix->clear();
  }
}

// An element of doc in the namespace uri with prefix, declared on it.
xmlNodePtr xmlNewNamespacedElement(xmlDocPtr doc, const std::string& uri, const std::string& prefix,
                                   const std::string& local) {
  // The element is made without a namespace first, because the declaration has to be attached to
  // an existing element. It is not yet placed in the tree; that is left to the caller.
  xmlNodePtr element = xmlNewDocNode(doc, nullptr, xmlText(local), nullptr);
  if (!element) return nullptr;
  // A null prefix makes this the default namespace declaration; an empty string would not mean the
  // same to libxml2.
  xmlNsPtr ns = xmlNewNs(element, xmlText(uri), prefix.empty() ? nullptr : xmlText(prefix));
  xmlSetNs(element, ns);
  return element;
}

void* xml_impl_oncreate(vessa_thread** slot) {
  // A result from the prelude is returned at once; the object itself is answered only when there
  // is none.
  if (void* next = prim_oncreate_prelude(slot, &xml_impl_oncreate)) return next;
  return nativeReturn(slot, (*slot)->self);
}

void* xmlCreateDocument(vessa_thread** slot, xmlNodePtr doctype) {
  xmlTreeInit();
  std::string uri = utf8Arg(slot, 0), qname = utf8Arg(slot, 1);
  // The name is checked before anything is allocated, so a refused call leaves no document behind.
  // Zero means valid, and an empty name is refused too.
  if (xmlValidateQName(xmlText(qname), 0) != 0)
    return xmlFail(slot, -1, u"The qualified name parameter was not valid");
  std::string prefix, local;
  xmlSplit(qname, &prefix, &local);
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  // The object takes its counted reference as soon as the document exists, before the document
  // type and the root are added, so the tree has an owner while it is being filled.
  protean object = xmlObjectFor(slot, reinterpret_cast<xmlNodePtr>(doc));
  if (doctype && (doctype->type == XML_DTD_NODE || doctype->type == XML_DOCUMENT_TYPE_NODE)) {
    auto* dtd = reinterpret_cast<xmlDtdPtr>(doctype);
    // Only the name and the two identifiers are taken over into a new subset. The given document
    // type is not moved, so it can serve for several documents.
    xmlCreateIntSubset(doc, dtd->name, dtd->ExternalID, dtd->SystemID);
  }
  xmlNodePtr root = xmlNewNamespacedElement(doc, uri, prefix, local);
  // The root follows the subset, which keeps the document type ahead of the root element, as XML
  // requires.
  xmlDocSetRootElement(doc, root);
  return nativeReturn(slot, object);
}

void* xml_impl_createdocument(vessa_thread** slot) { return xmlCreateDocument(slot, nullptr); }
// Argument 2 exists only in the overload registered with a document type, which is why the
// two-argument form passes null instead of reading it.
void* xml_impl_createdocument_type(vessa_thread** slot) { return xmlCreateDocument(slot, xmlArgNode(slot, 2)); }

void* xml_impl_createdocumenttype(vessa_thread** slot) {
  xmlTreeInit();
  std::string name = utf8Arg(slot, 0), publicId = utf8Arg(slot, 1), systemId = utf8Arg(slot, 2);
  // The null document makes a document type that belongs to none yet; createDocument later copies
  // its name and identifiers.
  xmlDtdPtr dtd = xmlCreateIntSubset(nullptr, xmlText(name), xmlText(publicId), xmlText(systemId));
  if (!dtd) return xmlFail(slot, -1, u"Could not create docment type");
  return xmlReturnNode(slot, reinterpret_cast<xmlNodePtr>(dtd));
}

// The pool sees only the small objects of the documents it keeps alive, not
// their trees on the native heap: a worker that parses much text between two
// collections of the pool it runs collects first, so that the documents its
// script thread already let go are freed before another is made, and their
// memory serves the new one. A heuristic: a worker's count may follow
// another pool's collections, which costs at most a collection.
void xmlCollectBeforeLargeParse(vessa_thread** slot, size_t length) {
  // 8 << 20 is 8388608 bytes, 8 MiB of source text. It measures the text parsed, not the memory
  // its tree takes.
  constexpr uint64_t kParsedBeforeCollect = 8 << 20;
  // Each thread keeps its own two counters, so no locking is needed.
  thread_local uint64_t collectionsSeen = 0, parsedSince = 0;
  gc_pool& pool = (*slot)->pool;
  // A changed count means that a collection has already run since the last look, so the sum starts
  // again and a needless one is avoided.
  if (pool.statistics().collections != collectionsSeen) {
    collectionsSeen = pool.statistics().collections;
    parsedSince = 0;
  }
  parsedSince += length;
  // Three texts of 3 MiB add up to 3, 6 and 9 MiB, so the third one collects before it is parsed.
  if (parsedSince < kParsedBeforeCollect) return;
  pool.collect();
  collectionsSeen = pool.statistics().collections;
  // The sum restarts at this text's length and not at zero, as its document is made after the
  // collection. In the example above it goes on from 3 MiB.
  parsedSince = length;
}

void* xml_impl_parsedocument(vessa_thread** slot) {
  // The text is borrowed from the bytes argument and not copied, so that object has to stay alive
  // through both the collection and the parse.
  const std::string& text = bytesArg(slot, 0)->buffer;
  xmlCollectBeforeLargeParse(slot, text.size());
  std::string errors;
  xmlDocPtr doc = xmlTreeParse(text.c_str(), text.size(), false, &errors);
  // A null document is the sign of failure; only then is the collected error text turned into the
  // message.
  if (doc) return xmlReturnNode(slot, reinterpret_cast<xmlNodePtr>(doc));
  unistring_t message;
  message.appendC("libxml error while parsing document: ");
  message.appendC(errors.c_str(), static_cast<uint32_t>(errors.size()));
  return raiseFailure(slot, -1, std::move(message));
}

void* xml_impl_hasfeature(vessa_thread** slot) {
  return returnBoolean(slot, xmlHasFeature(stringArg(slot, 0), stringArg(slot, 1)));
}

void* xml_doc_doctype(vessa_thread** slot) { return returnVoid(slot); }

void* xml_doc_implementation(vessa_thread** slot) {
  return nativeReturn(slot, prim_ascopy_name(slot, xmlTags.implementation));
}

void* xml_doc_documentelement(vessa_thread** slot) {
  xmlDocPtr doc = xmlSelfDoc(slot);
  // The root is the first element among the document's children, so comments and instructions
  // before it are passed over. With no root, or no document, the null node becomes void in
  // xmlReturnNode; the creators below rely on the same rule.
  return xmlReturnNode(slot, doc ? xmlDocGetRootElement(doc) : nullptr);
}

void* xml_doc_createelement(vessa_thread** slot) {
  std::string name = utf8Arg(slot, 0);
  // This check lets a colon through, so "a:b" is accepted and stays one undivided name without a
  // namespace. Splitting and binding a prefix is the work of createelementns.
  if (xmlValidateName(xmlText(name), 0) != 0) return xmlFail(slot, 5, u"The element name was not valid");
  xmlDocPtr doc = xmlSelfDoc(slot);
  // The new element knows its document but has no parent; it joins the tree only when a script
  // inserts it.
  return xmlReturnNode(slot, doc ? xmlNewDocNode(doc, nullptr, xmlText(name), nullptr) : nullptr);
}

void* xml_doc_createdocumentfragment(vessa_thread** slot) {
  xmlDocPtr doc = xmlSelfDoc(slot);
  return xmlReturnNode(slot, doc ? xmlNewDocFragment(doc) : nullptr);
}

void* xml_doc_createtextnode(vessa_thread** slot) {
  std::string data = utf8Arg(slot, 0);
  xmlDocPtr doc = xmlSelfDoc(slot);
  // The length in bytes of the UTF-8 is passed, not the number of characters.
  return xmlReturnNode(slot, doc ? xmlNewDocTextLen(doc, xmlText(data), static_cast<int>(data.size())) : nullptr);
}

void* xml_doc_createcomment(vessa_thread** slot) {
  std::string data = utf8Arg(slot, 0);
  xmlDocPtr doc = xmlSelfDoc(slot);
  return xmlReturnNode(slot, doc ? xmlNewDocComment(doc, xmlText(data)) : nullptr);
}

void* xml_doc_createcdatasection(vessa_thread** slot) {
  std::string data = utf8Arg(slot, 0);
  xmlDocPtr doc = xmlSelfDoc(slot);
  return xmlReturnNode(slot, doc ? xmlNewCDataBlock(doc, xmlText(data), static_cast<int>(data.size())) : nullptr);
}

void* xml_doc_createprocessinginstruction(vessa_thread** slot) {
  std::string target = utf8Arg(slot, 0), data = utf8Arg(slot, 1);
  xmlDocPtr doc = xmlSelfDoc(slot);
  return xmlReturnNode(slot, doc ? xmlNewDocPI(doc, xmlText(target), xmlText(data)) : nullptr);
}

void* xml_doc_createattribute(vessa_thread** slot) {
  std::string name = utf8Arg(slot, 0), value = utf8Arg(slot, 1);
  xmlDocPtr doc = xmlSelfDoc(slot);
  return xmlReturnNode(slot, doc ? reinterpret_cast<xmlNodePtr>(xmlNewDocProp(doc, xmlText(name), xmlText(value)))
                                 : nullptr);
}

void* xml_doc_createentityreference(vessa_thread** slot) {
  std::string name = utf8Arg(slot, 0);
  if (xmlValidateName(xmlText(name), 0) != 0) return xmlFail(slot, 5, u"The name was invalid");
  xmlDocPtr doc = xmlSelfDoc(slot);
  // libxml2 links the reference to the document's entity of that name where one is declared. Those
  // children belong to the entity, which is why xmlForEachNode does not go below a reference.
  return xmlReturnNode(slot, doc ? xmlNewReference(doc, xmlText(name)) : nullptr);
}

void* xml_doc_createelementns(vessa_thread** slot) {
  std::string uri = utf8Arg(slot, 0), qname = utf8Arg(slot, 1), prefix, local;
  // The check also fills prefix and local, so they may be used only once it has passed. A non-null
  // result is the failure already raised and is returned as it is.
  if (void* failure = xmlCheckQName(slot, uri, qname, false, &prefix, &local)) return failure;
  xmlDocPtr doc = xmlSelfDoc(slot);
  return xmlReturnNode(slot, doc ? xmlNewNamespacedElement(doc, uri, prefix, local) : nullptr);
}

void* xml_doc_createattributens(vessa_thread** slot) {
  std::string uri = utf8Arg(slot, 0), qname = utf8Arg(slot, 1), prefix, local;
  // The true adds the rule for the xmlns prefix, which the element creator leaves out.
  if (void* failure = xmlCheckQName(slot, uri, qname, true, &prefix, &local)) return failure;
  xmlDocPtr doc = xmlSelfDoc(slot);
  if (!doc) return returnVoid(slot);
  xmlAttrPtr attr = xmlNewDocProp(doc, xmlText(local), nullptr);
  // The attribute has no element yet on which the namespace could be declared, so null is passed
  // and the namespace is taken from the document instead.
  if (attr) attr->ns = xmlOwnedNamespace(doc, nullptr, uri, prefix);
  return xmlReturnNode(slot, reinterpret_cast<xmlNodePtr>(attr));
}

// Whether the argument counts as true: not null, void, false or a zero.
bool xmlDeepArg(protean v) {
  // Inline integers and decimals are settled first, because object_type further down needs a real
  // object.
  if (vessa_is_inline_int(v)) return GetIntParam(v) != 0;
  // NaN counts as true, although it is no ordinary number; both 0.0 and -0.0 count as false.
  if (vessa_is_decimal(v)) return vessa_unbox_decimal(v) != 0.0 || std::isnan(vessa_unbox_decimal(v));
  if (v == voidWord() || v == booleanWord(false) || v == object_word(global_null_proto)) return false;
  // An integer can also be an object rather than an inline word, so zero has to be tested for that
  // form as well.
  if (object_type(v)->name == integer_tag) return GetIntParam(v) != 0;
  return true;
}

void* xml_doc_importnode(vessa_thread** slot) {
  xmlDocPtr doc = xmlSelfDoc(slot);
  xmlNodePtr node = xmlArgNode(slot, 0);
  if (!doc || !node) return returnVoid(slot);
  // An attribute keeps its value in child nodes, so a shallow copy would lose it; it is copied in
  // full whatever the second argument says.
  int extended = node->type == XML_ATTRIBUTE_NODE || xmlDeepArg(nativeArg(slot, 1)) ? 1 : 0;
  xmlNodePtr copy = xmlTreeCopyNode(node, doc, extended);
  // An imported attribute belongs to no element until a script sets it on one, so no parent may
  // remain on the copy.
  if (copy && copy->type == XML_ATTRIBUTE_NODE) copy->parent = nullptr;
  return xmlReturnNode(slot, copy);
}

void* xml_doc_getelementsbytagname(vessa_thread** slot) {
  xmlDocPtr doc = xmlSelfDoc(slot);
  // The false makes the walk visit the root element itself, so it can be among the results.
  // Without a root the search answers an empty list, not void.
  return xmlSearchByTagName(slot, doc ? xmlDocGetRootElement(doc) : nullptr, false);
}

void* xml_doc_getelementsbytagnamens(vessa_thread** slot) {
  xmlDocPtr doc = xmlSelfDoc(slot);
  return xmlSearchByTagNameNS(slot, doc ? xmlDocGetRootElement(doc) : nullptr, false);
}

void* xml_doc_getelementbyid(vessa_thread** slot) {
  xmlDocPtr doc = xmlSelfDoc(slot);
  xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (!root) return returnVoid(slot);
  std::string id = utf8Arg(slot, 0);
  xmlNodePtr found = nullptr;
  auto visit = [&](xmlNodePtr n) {
    // The properties field is read only after this test, since other kinds of node have no
    // attribute list.
    if (n->type != XML_ELEMENT_NODE) return true;
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
      // The attribute's name is matched in any case, so "ID" counts as well, whereas the value
      // below must be equal exactly: "A1" does not find "a1". The name excludes a prefix, so
      // xml:id is matched too.
      if (xmlStrcasecmp(a->name, reinterpret_cast<const xmlChar*>("id")) != 0) continue;
      xmlChar* value = xmlTreeText(reinterpret_cast<xmlNodePtr>(a));
      bool same = value && xmlStrEqual(value, xmlText(id));
      // The value is an allocated copy and is freed before the result is looked at, which covers
      // both the early return and the next round.
      xmlTreeFree(value);
      if (same) {
        found = n;
        // False stops the walk, so of several elements with the same id the first in document
        // order is answered.
        return false;
      }
    }
    return true;
  };
  xmlForEachNode(root, visit, false);
  return xmlReturnNode(slot, found);
}

}  // namespace

bool xmlHasFeature(const unistring_t& feature, const unistring_t& version) {
  const std::string v = version.toString();
  // "XML" with "1.0" and "Core" with "2.0" are supported. The version is compared exactly, so an
  // empty one, or "1", answers false.
  return (xmlSameLowered(feature, "core") || xmlSameLowered(feature, "xml")) && (v == "1.0" || v == "2.0");
}

void* xmlCheckQName(vessa_thread** slot, const std::string& uri, const std::string& qname, bool xmlnsRule,
                    std::string* prefix, std::string* local) {
  // The shape of the name is checked before it is split, so a name such as "a:" or ":b" never
  // reaches xmlSplit.
  if (xmlValidateQName(xmlText(qname), 0) != 0) return xmlFail(slot, 5, u"The qualified name was invalid");
  xmlSplit(qname, prefix, local);
  // A name without a prefix passes here with any URI, an empty one included; the remaining rules
  // concern prefixes only.
  if (prefix->empty()) return nullptr;
  if (uri.empty()) return xmlFail(slot, 14, u"The qualified name had a prefix, but the namespace URI was empty");
  // With the prefix "xml", the name "xml:lang" passes for the XML namespace and fails with code 14
  // for any other URI. Letter case in the URI is ignored.
  if (*prefix == "xml" && !xmlSameIgnoringCase(uri, kXmlNamespace))
    return xmlFail(slot, 14,
                   u"The prefix \"xml\" must have a namespace URI of \"http://www.w3.org/XML/1998/namespace\"");
  if (xmlnsRule && *prefix == "xmlns" && !xmlSameIgnoringCase(uri, kXmlnsNamespace))
    return xmlFail(slot, 14, u"The prefix \"xmlnx\" must have a namespace URI of \"http://www.w3.org/2000/xmlns/\"");
  return nullptr;
}

xmlNsPtr xmlOwnedNamespace(xmlDocPtr doc, xmlNodePtr element, const std::string& uri, const std::string& prefix) {
  // The pointer refers into the prefix string, so it is good only as long as that string. Null
  // stands for no prefix.
  const xmlChar* p = prefix.empty() ? nullptr : xmlText(prefix);
  // A declaration on the element is preferred, as it lives exactly as long as its user. When none
  // results, the search goes on to the document.
  if (element)
    if (xmlNsPtr declared = xmlAttributeNamespace(element, xmlText(uri), p)) return declared;
  // Without an element the document takes over the namespace, so it outlives an attribute that is
  // moved about before it is set.
  if (doc) return xmlUnownedNamespace(doc, xmlText(uri), p);
  // libxml2 declares the xml prefix on an element of no document itself.
  if (prefix == "xml") return element ? xmlSearchNs(nullptr, element, p) : nullptr;
  return xmlNewNs(nullptr, xmlText(uri), p);
}

void* xmlSearchByTagName(vessa_thread** slot, xmlNodePtr from, bool skip) {
  std::string name = utf8Arg(slot, 0);
  std::vector<xmlNodePtr> found;
  if (from) {
    const bool all = name == "*";
    auto visit = [&](xmlNodePtr n) {
      // For a node in a namespace, libxml2 keeps only the local part in name, so "item" also finds
      // "p:item". The comparison respects letter case.
      if (all || (n->name && xmlStrEqual(n->name, xmlText(name)))) found.push_back(n);
      return true;
    };
    xmlForEachNode(from, visit, skip);
  }
  // The objects are made after the walk has ended, from a finished list in document order; an
  // absent start node gives an empty list.
  return xmlReturnList(slot, found);
}

void* xmlSearchByTagNameNS(vessa_thread** slot, xmlNodePtr from, bool skip) {
  std::string uri = utf8Arg(slot, 0), local = utf8Arg(slot, 1);
  std::vector<xmlNodePtr> found;
  if (from) {
    const bool anyName = !local.empty() && local[0] == '*', anyUri = !uri.empty() && uri[0] == '*';
    auto visit = [&](xmlNodePtr n) {
      // The ns field is read only for elements and attributes, as other kinds of node need not
      // have it. A node in no namespace is therefore never found, even when the URI asked for is
      // "*".
      bool inNs = (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) && n->ns && n->ns->href;
      if (inNs && n->name && (anyName || xmlStrEqual(n->name, xmlText(local))) &&
          (anyUri || xmlStrEqual(n->ns->href, xmlText(uri))))
        found.push_back(n);
      return true;
    };
    xmlForEachNode(from, visit, skip);
  }
  return xmlReturnList(slot, found);
}

// The two createDocument rows share a name and differ in their parameters, which decides whether
// the document type is read. The argument positions used in each method follow the parameter lists
// here, so both have to change together.
void xmlRegisterDocumentMethods() {
  tag* s = string_tag;
  tag* impl = xmlTags.implementation;
  tag* doc = xmlTags.document;
  vessa9_register_natives({
      {impl, u"oncreate", xml_impl_oncreate, {}},
      {impl, u"createDocument", xml_impl_createdocument, {s, s}},
      {impl, u"createDocument", xml_impl_createdocument_type, {s, s, xmlTags.documentType}},
      {impl, u"createDocumentType", xml_impl_createdocumenttype, {s, s, s}},
      {impl, u"parseDocument", xml_impl_parsedocument, {bytes_tag}},
      {impl, u"hasFeature", xml_impl_hasfeature, {s, s}},
      {doc, u"doctype", xml_doc_doctype, {}},
      {doc, u"implementation", xml_doc_implementation, {}},
      {doc, u"documentElement", xml_doc_documentelement, {}},
      {doc, u"createelement", xml_doc_createelement, {s}},
      {doc, u"createdocumentfragment", xml_doc_createdocumentfragment, {}},
      {doc, u"createtextnode", xml_doc_createtextnode, {s}},
      {doc, u"createcomment", xml_doc_createcomment, {s}},
      {doc, u"createcdatasection", xml_doc_createcdatasection, {s}},
      {doc, u"createprocessinginstruction", xml_doc_createprocessinginstruction, {s, s}},
      {doc, u"createattribute", xml_doc_createattribute, {s, s}},
      {doc, u"createentityreference", xml_doc_createentityreference, {s}},
      {doc, u"getelementsbytagname", xml_doc_getelementsbytagname, {s}},
      {doc, u"importnode", xml_doc_importnode, {xmlTags.node, any_tag}},
      {doc, u"createelementns", xml_doc_createelementns, {s, s}},
      {doc, u"createattributens", xml_doc_createattributens, {s, s}},
      {doc, u"getelementsbytagnamens", xml_doc_getelementsbytagnamens, {s, s}},
      {doc, u"getelementbyid", xml_doc_getelementbyid, {s}},
  });
}
