// The methods every DOM node inherits: names, value and kind, navigation,
// changes to the tree under the DOM's hierarchy rules, copies, features and
// serialisation.
#include <libxml/parser.h>

#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_string.h"
#include "runtime/xml/bi_xml.h"

namespace {

// The table is indexed by libxml2's node type number, so the order of the entries must not change.
// A number outside 0 to 21 falls back to the first entry.
const char* xmlKindName(int kind) {
  static const char* const names[] = {"UNKNOWN_NODE",
                                      "ELEMENT_NODE",
                                      "ATTRIBUTE_NODE",
                                      "TEXT_NODE",
                                      "CDATA_SECTION_NODE",
                                      "ENTITY_REFERENCE_NODE",
                                      "ELEMENT_NODE",
                                      "PROCESSING_INSTRUCTION_NODE",
                                      "COMMENT_NODE",
                                      "DOCUMENT_NODE",
                                      "DOCUMENT_TYPE_NODE",
                                      "DOCUMENT_FRAGMENT_NODE",
                                      "NOTATION_NODE",
                                      "HTML_DOCUMENT_NODE",
                                      "DTD_NODE",
                                      "ELEMENT_DECL",
                                      "ATTRIBUTE_DECL",
                                      "ENTITY_DECL",
                                      "NAMESPACE_DECL",
                                      "XINCLUDE_START",
                                      "XINCLUDE_END",
                                      "DOCB_DOCUMENT_NODE"};
  return kind >= 0 && kind <= 21 ? names[kind] : names[0];
}

int xmlKind(const xmlNode* node) { return static_cast<int16_t>(node->type); }

// Every method answers void on an object that holds no node.
#define XML_SELF_OR_VOID(node)            \
  xmlNodePtr node = xmlSelfNode(slot);    \
  if (!node) return returnVoid(slot)

// An object without a node answers its type's name instead of void, so it still has a text form.
void* xml_node_asstring(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfNode(slot);
  if (!node) return nativeReturn(slot, object_word(object_type((*slot)->self)->name));
  // A notation node is this library's own record and not a libxml2 node, so the dump function
  // cannot be given one.
  if (node->type == XML_NOTATION_NODE) return returnVoid(slot);
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlNodeDump(buffer, node->doc, node, 0, 1);
  // The content pointer lies inside the buffer, so the result is made before the buffer is freed.
  // An empty dump gives void.
  void* next = xmlBufferLength(buffer) > 0 ? xmlReturnText(slot, xmlBufferContent(buffer)) : returnVoid(slot);
  xmlBufferFree(buffer);
  return next;
}

}  // namespace

// An entity reference's children pointer leads to the entity's declaration in the DTD, so
// following it would walk out of the tree. A notation record has no children. The navigation
// methods ask here before they read the children field.
bool xmlHasOwnChildren(const xmlNode* node) {
  return node->type != XML_NOTATION_NODE && node->type != XML_ENTITY_REF_NODE;
}

// Kinds without a name of their own get the fixed DOM names, the others their stored name. The
// result is never null, so xml_node_nodename can take its length directly; an unlisted kind gives
// empty text.
const char* xmlNodeNameText(const xmlNode* node) {
  switch (xmlKind(node)) {
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return "#document";
    case XML_DOCUMENT_FRAG_NODE: return "#document-fragment";
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_ENTITY_NODE:
    case XML_PI_NODE:
    case XML_DOCUMENT_TYPE_NODE:
    case XML_NOTATION_NODE:
    case XML_DTD_NODE:
    case XML_ENTITY_DECL: return node->name ? reinterpret_cast<const char*>(node->name) : "";
    default: return "";
  }
}

// Lies outside the unnamed namespace because the element and DTD files register it too, under
// names such as target and notationname.
void* xml_node_nodename(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  const char* name = xmlNodeNameText(node);
  return returnUtf8(slot, name, std::strlen(name));
}

void* xml_node_nodevalue(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  int kind = xmlKind(node);
  // Numbers 1 to 13 are the kinds from element to HTML document; declarations, DTD nodes and the
  // kinds after them have no value, and neither has a notation record.
  if (kind < 1 || kind > 13 || kind == XML_NOTATION_NODE) return returnVoid(slot);
  return xmlReturnOwnedText(slot, xmlTreeText(node));
}

namespace {

void* xml_node_nodetype(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  return returnUtf8(slot, xmlKindName(xmlKind(node)));
}

bool xmlIsDocumentNode(const xmlNode* node) {
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

void* xml_node_parentnode(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  // Documents and notation records answer no parent, and the two sibling methods make the same
  // exception.
  return xmlReturnNode(slot, xmlIsDocumentNode(node) || node->type == XML_NOTATION_NODE ? nullptr : node->parent);
}

// Gathers the children into a vector at the time of the call. An object without a node gives an
// empty list here, where the neighbouring methods give void.
void* xml_node_childnodes(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfNode(slot);
  std::vector<xmlNodePtr> children;
  if (node && xmlHasOwnChildren(node))
    for (xmlNodePtr c = node->children; c; c = c->next) children.push_back(c);
  return xmlReturnList(slot, children);
}

void* xml_node_firstchild(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  return xmlReturnNode(slot, xmlHasOwnChildren(node) ? node->children : nullptr);
}

void* xml_node_lastchild(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  // xmlGetLastChild reads the same link family as children, so it needs the same guard.
  return xmlReturnNode(slot, xmlHasOwnChildren(node) ? xmlGetLastChild(node) : nullptr);
}

void* xml_node_previoussibling(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  return xmlReturnNode(slot, xmlIsDocumentNode(node) || node->type == XML_NOTATION_NODE ? nullptr : node->prev);
}

void* xml_node_nextsibling(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  return xmlReturnNode(slot, xmlIsDocumentNode(node) || node->type == XML_NOTATION_NODE ? nullptr : node->next);
}

void* xml_node_attributes(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  // Makes an object of the map type over this same node. The map is not limited to elements: over
  // another kind its methods find no element and act as an empty map.
  return nativeReturn(slot, xmlObjectFor(slot, node, xmlTags.namedNodeMapAttr));
}

void* xml_node_ownerdocument(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  // A document answers itself, which differs from the DOM standard, where a document has no owner
  // document.
  return xmlReturnNode(slot, xmlIsDocumentNode(node) ? node : reinterpret_cast<xmlNodePtr>(node->doc));
}

// The type test is needed before reading ns: structs such as xmlDtd and xmlDoc hold other fields
// at that offset, and reading them as a namespace would give a wild pointer.
xmlNsPtr xmlNamespaceOf(const xmlNode* node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE ? node->ns : nullptr;
}

void* xml_node_namespaceuri(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  xmlNsPtr ns = xmlNamespaceOf(node);
  return xmlReturnText(slot, ns ? ns->href : nullptr);
}

void* xml_node_prefix(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  xmlNsPtr ns = xmlNamespaceOf(node);
  return xmlReturnText(slot, ns ? ns->prefix : nullptr);
}

// The stored name is split as well, because a name set without namespace handling can still
// contain its prefix: svg:rect gives rect.
void* xml_node_localname(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  if (!node->name || xmlIsDocumentNode(node)) return returnVoid(slot);
  xmlChar* prefix = nullptr;
  xmlChar* local = xmlSplitQName2(node->name, &prefix);
  // The split allocates both parts. The prefix is not needed and is freed at once, while local is
  // handed on to xmlReturnOwnedText.
  xmlTreeFree(prefix);
  // A null local means that the name has no prefix to split off, so the whole name is the local
  // name.
  if (!local) return xmlReturnText(slot, node->name);
  return xmlReturnOwnedText(slot, local);
}

// Whether child may take a place beside ref, below ref's parent: the
// hierarchy rules (ref not counted when the child replaces it), and
// attributes only among attributes. A node without a parent has no place
// beside it, since libxml2 frees a node without unlinking it from siblings
// that no parent holds.
bool xmlMayPlaceBeside(xmlNodePtr ref, xmlNodePtr child, bool replacing) {
  // True when exactly one of the two is an attribute. Attributes and children are separate lists,
  // and linking a node of one kind into the other would corrupt both.
  if ((ref->type == XML_ATTRIBUTE_NODE) != (child->type == XML_ATTRIBUTE_NODE)) return false;
  if (xmlIsDeclaration(ref) || ref->type == XML_DTD_NODE || ref->type == XML_DOCUMENT_TYPE_NODE ||
      ref->type == XML_NOTATION_NODE || xmlIsDocumentNode(ref))
    return false;
  // When replacing, ref is passed on so that the rules do not count it. A document with one root
  // element, for example, can then have that root replaced by another element.
  return ref->parent && xmlMayInsert(ref->parent, child, replacing ? ref : nullptr);
}

// The place is determined by ref alone: the child goes below ref's parent, and the object the
// method is called on is not consulted.
void* xml_node_insertbefore(vessa_thread** slot) {
  xmlNodePtr child = xmlArgNode(slot, 0), ref = xmlArgNode(slot, 1);
  // Inserting a node before itself changes nothing, and must be caught here because the insertion
  // would otherwise move the very node that marks the place.
  if (!child || !ref || child == ref) return returnVoid(slot);
  if (!xmlMayPlaceBeside(ref, child, false)) return xmlFail(slot, 3, kXmlNotAllowed);
  xmlInsertChild(ref->parent, child, ref);
  return nativeReturn(slot, nativeArg(slot, 0));
}

void* xml_node_replacechild(vessa_thread** slot) {
  xmlNodePtr child = xmlArgNode(slot, 0), old = xmlArgNode(slot, 1);
  // With nothing to replace, or a node replacing itself, the tree stays as it is and the old node
  // is answered, just as after a successful replacement.
  if (!child || !old || !old->parent || child == old) return nativeReturn(slot, nativeArg(slot, 1));
  if (!xmlMayPlaceBeside(old, child, true)) return xmlFail(slot, 3, kXmlNotAllowed);
  // The new child is inserted before the old one is detached, because the old node marks the
  // position and its parent link is gone after the detach.
  xmlInsertChild(old->parent, child, old);
  xmlDetach(old);
  return nativeReturn(slot, nativeArg(slot, 1));
}

void* xml_node_removechild(vessa_thread** slot) {
  xmlNodePtr old = xmlArgNode(slot, 0);
  if (!old) return nativeReturn(slot, nativeArg(slot, 0));
  if (xmlIsDeclaration(old) || old->type == XML_DTD_NODE || old->type == XML_NOTATION_NODE ||
      xmlIsDocumentNode(old))
    return xmlFail(slot, 3, kXmlNotAllowed);
  // The node is detached but not dropped, since the caller's object refers to it and is the
  // answer.
  xmlDetach(old);
  return nativeReturn(slot, nativeArg(slot, 0));
}

void* xml_node_appendchild(vessa_thread** slot) {
  xmlNodePtr parent = xmlSelfNode(slot), child = xmlArgNode(slot, 0);
  if (!parent || !child) return nativeReturn(slot, nativeArg(slot, 0));
  // The rules are checked before anything changes, so a refused append leaves the tree untouched,
  // including an attribute of the same name.
  if (!xmlMayInsert(parent, child)) return xmlFail(slot, 3, kXmlNotAllowed);
  if (child->type == XML_ATTRIBUTE_NODE) {
    // An element may not hold two attributes of the same name and namespace, so appending one
    // first discards its namesake.
    xmlAttrPtr same = xmlHasNsProp(parent, child->name, child->ns ? child->ns->href : nullptr);
    // Two results must be left alone: a default declaration, which belongs to the DTD, and the
    // child itself when it is already on this element and is only moved to the end.
    if (same && same->type == XML_ATTRIBUTE_NODE && reinterpret_cast<xmlNodePtr>(same) != child) {
      xmlDetach(reinterpret_cast<xmlNodePtr>(same));
      xmlDropIfUnreferenced(reinterpret_cast<xmlNodePtr>(same));
    }
  }
  // A null reference node means the end of the list.
  xmlInsertChild(parent, child, nullptr);
  return nativeReturn(slot, nativeArg(slot, 0));
}

void* xml_node_haschildnodes(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfNode(slot);
  return returnBoolean(slot, node && xmlHasOwnChildren(node) && node->children);
}

void* xml_node_clonenode(vessa_thread** slot) {
  XML_SELF_OR_VOID(node);
  // Only the exact word for true asks for a deep copy; any other value, null included, counts as
  // shallow.
  const bool deep = nativeArg(slot, 0) == booleanWord(true);
  // A document is copied through its own function, because xmlDoc has a different layout from
  // xmlNode, and deep is not consulted there. For other nodes the argument follows libxml2's copy
  // functions: 1 is recursive, 2 takes attributes and namespaces but no children.
  xmlNodePtr copy = xmlIsDocumentNode(node) ? reinterpret_cast<xmlNodePtr>(xmlTreeCopyDoc(reinterpret_cast<xmlDocPtr>(node)))
                                            : xmlTreeCopyNode(node, nullptr, deep ? 1 : 2);
  return xmlReturnNode(slot, copy);
}

void* xml_node_normalize(vessa_thread** slot) { return returnVoid(slot); }

// Depends only on the feature and version arguments, so it also answers for an object that holds
// no node.
void* xml_node_issupported(vessa_thread** slot) {
  return returnBoolean(slot, xmlHasFeature(stringArg(slot, 0), stringArg(slot, 1)));
}

void* xml_node_hasattributes(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfNode(slot);
  // The element test comes before properties is read, as other node structs have no such field.
  return returnBoolean(slot, node && node->type == XML_ELEMENT_NODE && node->properties);
}

}  // namespace

// Binds the methods to the base node type, once xmlTags has been filled in. The names are not in
// one casing: asString and the parameterless getters from nodeName to localName are in camel case,
// the remaining methods in lower case.
void xmlRegisterNodeMethods() {
  tag* n = xmlTags.node;
  tag* s = string_tag;
  vessa9_register_natives({
      {n, u"asString", xml_node_asstring, {}},
      {n, u"nodeName", xml_node_nodename, {}},
      {n, u"nodeValue", xml_node_nodevalue, {}},
      {n, u"nodeType", xml_node_nodetype, {}},
      {n, u"parentNode", xml_node_parentnode, {}},
      {n, u"childNodes", xml_node_childnodes, {}},
      {n, u"firstChild", xml_node_firstchild, {}},
      {n, u"lastChild", xml_node_lastchild, {}},
      {n, u"previousSibling", xml_node_previoussibling, {}},
      {n, u"nextSibling", xml_node_nextsibling, {}},
      {n, u"attributes", xml_node_attributes, {}},
      {n, u"ownerDocument", xml_node_ownerdocument, {}},
      {n, u"namespaceURI", xml_node_namespaceuri, {}},
      {n, u"prefix", xml_node_prefix, {}},
      {n, u"localName", xml_node_localname, {}},
      {n, u"insertbefore", xml_node_insertbefore, {n, n}},
      {n, u"replacechild", xml_node_replacechild, {n, n}},
      {n, u"removechild", xml_node_removechild, {n}},
      {n, u"appendchild", xml_node_appendchild, {n}},
      {n, u"haschildnodes", xml_node_haschildnodes, {}},
      {n, u"clonenode", xml_node_clonenode, {boolean_tag}},
      {n, u"normalize", xml_node_normalize, {}},
      {n, u"issupported", xml_node_issupported, {s, s}},
      {n, u"hasattributes", xml_node_hasattributes, {}},
  });
}
