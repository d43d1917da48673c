// What the DOM natives share: the family's type tags, the node an object
// holds, the object made for a node, texts to and from libxml2, node lists,
// and the registration of each section's methods.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/xml/xml_tree.h"

// The family's types, interned at start-up.
struct XmlTypeTags {
  tag* implementation;
  tag* node;
  tag* characterdata;
  tag* document;
  tag* element;
  tag* attr;
  tag* text;
  tag* cdata;
  tag* entityReference;
  tag* entity;
  tag* processingInstruction;
  tag* comment;
  tag* documentType;
  tag* documentFragment;
  tag* notation;
  tag* nodeList;
  tag* namedNodeMap;
  tag* namedNodeMapHt;
  tag* namedNodeMapAttr;
};
extern XmlTypeTags xmlTags;

// The node an object holds, null for none; an object that holds no holder
// yet gets an empty one.
xmlNodePtr xmlNodeOf(vessa_thread** slot, protean object);
inline xmlNodePtr xmlSelfNode(vessa_thread** slot) { return xmlNodeOf(slot, (*slot)->self); }
inline xmlNodePtr xmlArgNode(vessa_thread** slot, uint32_t i) { return xmlNodeOf(slot, nativeArg(slot, i)); }

// A new object of the node's script type (or of type) holding a counted
// reference on it; void for no node, and for a namespace record, which is
// not node-shaped.
protean xmlObjectFor(vessa_thread** slot, xmlNodePtr node, tag* type = nullptr);
inline void* xmlReturnNode(vessa_thread** slot, xmlNodePtr node) {
  return nativeReturn(slot, xmlObjectFor(slot, node));
}
// A new xml_nodeList of one object per node, in order.
void* xmlReturnList(vessa_thread** slot, const std::vector<xmlNodePtr>& nodes);

// libxml2's UTF-8 text as a string, void for none; the owned form frees it.
void* xmlReturnText(vessa_thread** slot, const xmlChar* text);
void* xmlReturnOwnedText(vessa_thread** slot, xmlChar* text);
inline const xmlChar* xmlText(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// The name nodeName answers for the node, in UTF-8.
const char* xmlNodeNameText(const xmlNode* node);
// Walking below a node: an entity reference's children are its entity's,
// and a notation record has none.
bool xmlHasOwnChildren(const xmlNode* node);

// Raises a DOM failure with its code and message.
inline void* xmlFail(vessa_thread** slot, int32_t code, const char16_t* message) {
  return prim_dispatch_failure(slot, code, message);
}
constexpr const char16_t* kXmlNotAllowed = u"Node was not allowed here";

// The feature test of hasFeature and issupported.
bool xmlHasFeature(const unistring_t& feature, const unistring_t& version);

// The walk of the searches: from node (or from each of its children with
// skip), in document order, while visit answers true. No recursion, so that
// a tree a script made deep costs no stack.
template <class Visit>
bool xmlForEachNode(xmlNodePtr node, Visit& visit, bool skip) {
  if (!skip && !visit(node)) return false;
  if (node->type == XML_ENTITY_REF_NODE) return true;
  for (xmlNodePtr c = node->children; c;) {
    if (!visit(c)) return false;
    if (c->type != XML_ENTITY_REF_NODE && c->children) {
      c = c->children;
      continue;
    }
    while (c != node && !c->next) c = c->parent;
    if (c == node) break;
    c = c->next;
  }
  return true;
}
// The two name searches of documents and elements.
void* xmlSearchByTagName(vessa_thread** slot, xmlNodePtr from, bool skip);
void* xmlSearchByTagNameNS(vessa_thread** slot, xmlNodePtr from, bool skip);

// The qualified-name checks of the namespace-aware creators; null when they
// pass, else the failure raised. xmlnsRule adds the check of xmlns.
void* xmlCheckQName(vessa_thread** slot, const std::string& uri, const std::string& qname, bool xmlnsRule,
                    std::string* prefix, std::string* local);
// A namespace for uri and prefix that lives as long as the element (declared
// on it for an attribute of it, xmlAttributeNamespace) or, without one, as
// the document.
xmlNsPtr xmlOwnedNamespace(xmlDocPtr doc, xmlNodePtr element, const std::string& uri, const std::string& prefix);

// nodeName and nodeValue, which other types answer under names of their own.
void* xml_node_nodename(vessa_thread** slot);
void* xml_node_nodevalue(vessa_thread** slot);

// Each section registers its methods.
void xmlRegisterDocumentMethods();
void xmlRegisterNodeMethods();
void xmlRegisterElementMethods();
void xmlRegisterCharacterDataMethods();
void xmlRegisterDtdMethods();
void xmlRegisterXPathMethods();
