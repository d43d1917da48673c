// Elements and their attributes: access by name and by namespace, attribute
// nodes, the searches below an element, the attribute object's methods, and
// the map over an element's attributes. An attribute that a change discards
// is detached, never freed while an object refers to it.
#include "runtime/text/bi_string.h"
#include "runtime/xml/bi_xml.h"

namespace {

// Valid because xmlAttr begins with the same fields as xmlNode, up to and including doc and ns. A
// null attribute stays a null node, which callers rely on when a search finds nothing.
xmlNodePtr xmlAsNode(xmlAttrPtr a) { return reinterpret_cast<xmlNodePtr>(a); }

// The first attribute stored under name, in namespace uri unless anyNs, or
// in none when uri is null.
xmlAttrPtr xmlFindAttr(xmlNodePtr element, const xmlChar* name, const xmlChar* uri, bool anyNs) {
  // Callers pass the result of xmlSelfElement unchecked, so null is an expected input. The type
  // test matters too, as other node structs have no attribute list at properties.
  if (!element || element->type != XML_ELEMENT_NODE) return nullptr;
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    // The comparison is with the name the tree stores, which for a namespaced attribute is the
    // local part: x:id bound to a namespace is found as id.
    if (!xmlStrEqual(a->name, name)) continue;
    if (anyNs) return a;
    const xmlChar* href = a->ns ? a->ns->href : nullptr;
    // With a uri, an attribute without a namespace does not match, whatever the uri is; with a
    // null uri, only an attribute without a namespace does.
    if (uri ? (href && xmlStrEqual(href, uri)) : !href) return a;
  }
  return nullptr;
}

// Narrows the object's node to an element, so the methods below can read its attribute list. Null
// covers both an object without a node and a node of another kind.
xmlNodePtr xmlSelfElement(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfNode(slot);
  return node && node->type == XML_ELEMENT_NODE ? node : nullptr;
}

// Detaches an attribute that a change discards; freed now when no object
// refers to it.
void xmlDiscardAttr(xmlAttrPtr a) {
  // Detach first: the attribute must be out of the element's list before it may be freed, or the
  // list would keep a dangling link.
  xmlDetach(xmlAsNode(a));
  xmlDropIfUnreferenced(xmlAsNode(a));
}

// The value of an attribute found by name, or the default a DTD declares
// for it, as xmlGetProp answers it.
xmlChar* xmlFoundValue(xmlAttrPtr found) { return found ? xmlTreeText(xmlAsNode(found)) : nullptr; }

// Takes ownership of value. A missing attribute and an empty one both give empty text, so a script
// has to ask hasAttribute to tell them apart.
void* xmlReturnAttrValue(vessa_thread** slot, xmlChar* value) {
  if (!value) return returnUtf8(slot, "");
  return xmlReturnOwnedText(slot, value);
}

void* xml_element_tagname(vessa_thread** slot) {
  xmlNodePtr e = xmlSelfNode(slot);
  return xmlReturnText(slot, e ? e->name : nullptr);
}

void* xml_element_getattribute(vessa_thread** slot) {
  xmlNodePtr e = xmlSelfElement(slot);
  // xmlHasProp may answer a default declared in the DTD as well as a real attribute, so the value
  // can come from a default. The has and node getters below filter that case out with
  // xmlOwnAttribute.
  return xmlReturnAttrValue(slot, e ? xmlFoundValue(xmlHasProp(e, xmlText(utf8Arg(slot, 0)))) : nullptr);
}

void* xml_element_getattributens(vessa_thread** slot) {
  xmlNodePtr e = xmlSelfElement(slot);
  std::string uri = utf8Arg(slot, 0), local = utf8Arg(slot, 1);
  return xmlReturnAttrValue(slot, e ? xmlFoundValue(xmlHasNsProp(e, xmlText(local), xmlText(uri))) : nullptr);
}

// Validates the name before looking at the element, so a bad name fails even on an object that
// holds no element.
void* xml_element_setattribute(vessa_thread** slot) {
  std::string name = utf8Arg(slot, 0), value = utf8Arg(slot, 1);
  if (xmlValidateName(xmlText(name), 0) != 0) return xmlFail(slot, 5, u"The attribute name was invalid");
  xmlNodePtr e = xmlSelfElement(slot);
  if (!e) return returnVoid(slot);
  // An existing attribute is changed in place, which keeps its position and any object that refers
  // to it. The search ignores namespaces, so it may be a namespaced attribute with the same local
  // name that changes.
  if (xmlAttrPtr a = xmlFindAttr(e, xmlText(name), nullptr, true)) {
    xmlSetAttributeText(a, value.c_str());
  } else {
    xmlNewProp(e, xmlText(name), xmlText(value));
  }
  return returnVoid(slot);
}

// Unlike xml_element_setattribute, this matches by local name and namespace together, so
// attributes with equal local names in different namespaces can stand side by side on one element.
void* xml_element_setattributens(vessa_thread** slot) {
  std::string uri = utf8Arg(slot, 0), qname = utf8Arg(slot, 1), value = utf8Arg(slot, 2), prefix, local;
  // A non-null result is the failure already prepared for the caller and must be returned as it
  // is. On success prefix and local hold the parts of the name: x:id gives x and id.
  if (void* failure = xmlCheckQName(slot, uri, qname, true, &prefix, &local)) return failure;
  xmlNodePtr e = xmlSelfElement(slot);
  if (!e) return returnVoid(slot);
  // The prefix plays no part in the match, so setting y:id over x:id with the same uri changes the
  // value and leaves the old prefix.
  if (xmlAttrPtr a = xmlFindAttr(e, xmlText(local), xmlText(uri), false)) {
    xmlSetAttributeText(a, value.c_str());
  } else {
    // Only a new attribute needs a namespace pointer; xmlOwnedNamespace supplies one for the
    // element from the uri and prefix.
    xmlNewNsProp(e, xmlOwnedNamespace(e->doc, e, uri, prefix), xmlText(local), xmlText(value));
  }
  return returnVoid(slot);
}

void* xml_element_removeattribute(vessa_thread** slot) {
  // Nothing is answered here, so the attribute may be freed on the spot. Compare
  // xml_element_removeattributenode, which hands the attribute back and therefore only detaches
  // it.
  if (xmlAttrPtr a = xmlFindAttr(xmlSelfElement(slot), xmlText(utf8Arg(slot, 0)), nullptr, true)) xmlDiscardAttr(a);
  return returnVoid(slot);
}

void* xml_element_removeattributens(vessa_thread** slot) {
  std::string uri = utf8Arg(slot, 0), local = utf8Arg(slot, 1);
  if (xmlAttrPtr a = xmlFindAttr(xmlSelfElement(slot), xmlText(local), xmlText(uri), false)) xmlDiscardAttr(a);
  return returnVoid(slot);
}

// xmlHasProp answers a DTD's default declaration too, which is no node of
// the element: only an attribute counts.
xmlAttrPtr xmlOwnAttribute(xmlAttrPtr found) { return found && found->type == XML_ATTRIBUTE_NODE ? found : nullptr; }

void* xml_element_hasattribute(vessa_thread** slot) {
  xmlNodePtr e = xmlSelfElement(slot);
  return returnBoolean(slot, e && xmlOwnAttribute(xmlHasProp(e, xmlText(utf8Arg(slot, 0)))));
}

void* xml_element_hasattributens(vessa_thread** slot) {
  xmlNodePtr e = xmlSelfElement(slot);
  std::string uri = utf8Arg(slot, 0), local = utf8Arg(slot, 1);
  return returnBoolean(slot, e && xmlOwnAttribute(xmlHasNsProp(e, xmlText(local), xmlText(uri))));
}

void* xml_element_getattributenode(vessa_thread** slot) {
  xmlNodePtr e = xmlSelfElement(slot);
  // A default declaration is filtered out first, since a script could otherwise take hold of a
  // part of the DTD as if it were the element's attribute.
  return xmlReturnNode(slot, e ? xmlAsNode(xmlOwnAttribute(xmlHasProp(e, xmlText(utf8Arg(slot, 0))))) : nullptr);
}

void* xml_element_getattributenodens(vessa_thread** slot) {
  xmlNodePtr e = xmlSelfElement(slot);
  std::string uri = utf8Arg(slot, 0), local = utf8Arg(slot, 1);
  return xmlReturnNode(slot, e ? xmlAsNode(xmlOwnAttribute(xmlHasNsProp(e, xmlText(local), xmlText(uri)))) : nullptr);
}

// The attribute of element that newAttr replaces: by name, or with byNs by
// name and newAttr's namespace (none when it has none).
xmlAttrPtr xmlReplacedAttr(xmlNodePtr element, xmlNodePtr newAttr, bool byNs) {
  // A null uri passed on with byNs makes xmlFindAttr look for an attribute without a namespace;
  // without byNs the uri is ignored.
  const xmlChar* uri = newAttr->ns ? newAttr->ns->href : nullptr;
  return xmlFindAttr(element, newAttr->name, uri, !byNs);
}

// Places newAttr among element's attributes: in the place of the one it
// replaces, which is detached and answered, or first.
void* xmlSetAttrNode(vessa_thread** slot, xmlNodePtr element, bool byNs, bool inPlace, const char16_t* inUse) {
  // Serves both the element's setAttributeNode methods and the map's setNamedItem methods. They
  // differ in byNs, in whether the replaced attribute's position is kept, and in the message for
  // an attribute already in use.
  xmlNodePtr attr = xmlArgNode(slot, 0);
  if (!attr || attr->type != XML_ATTRIBUTE_NODE) return xmlFail(slot, -1, u"Parameter must be an attribute node");
  // An attribute has at most one owner. One that still has a parent, even this same element, is
  // refused and has to be removed first.
  if (attr->parent) return xmlFail(slot, 10, inUse);
  if (!element) return returnVoid(slot);
  // The search must come before the insertion; afterwards it could find the new attribute itself,
  // which has the same name.
  xmlAttrPtr old = xmlReplacedAttr(element, attr, byNs);
  if (byNs && inPlace && !attr->ns) old = nullptr;
  // With attributes a, b, c and a new b, inPlace inserts before the old b and gives a, b, c once
  // that is detached. Without inPlace the new one goes to the front: b, a, c. If nothing is
  // replaced, the front is used in both cases.
  xmlNodePtr before = inPlace && old ? xmlAsNode(old) : xmlAsNode(element->properties);
  xmlInsertChild(element, attr, before);
  if (!old) return returnVoid(slot);
  // The object is made before the detach, so something already refers to the old attribute when it
  // loses its parent. It is not freed here, since the caller receives it.
  protean answer = xmlObjectFor(slot, xmlAsNode(old));
  xmlDetach(xmlAsNode(old));
  return nativeReturn(slot, answer);
}

void* xml_element_setattributenode(vessa_thread** slot) {
  return xmlSetAttrNode(slot, xmlSelfElement(slot), false, false, u"Attribute was in use");
}

void* xml_element_setattributenodens(vessa_thread** slot) {
  return xmlSetAttrNode(slot, xmlSelfElement(slot), true, false, u"Attribute was in use");
}

void* xml_element_removeattributenode(vessa_thread** slot) {
  xmlNodePtr attr = xmlArgNode(slot, 0);
  if (!attr || attr->type != XML_ATTRIBUTE_NODE) return xmlFail(slot, -1, u"Parameter must be an attribute node");
  xmlNodePtr e = xmlSelfElement(slot);
  // The parent test also refuses an attribute that is detached or sits on another element, so
  // xmlDetach only ever works on this element's list.
  if (!e || attr->parent != e) return xmlFail(slot, 8, u"Attribute was not found");
  xmlDetach(attr);
  // Answers the object the caller passed in, so identity is kept and no new object is needed.
  return nativeReturn(slot, nativeArg(slot, 0));
}

void* xml_element_getelementsbytagname(vessa_thread** slot) {
  return xmlSearchByTagName(slot, xmlSelfNode(slot), true);
}

void* xml_element_getelementsbytagnamens(vessa_thread** slot) {
  return xmlSearchByTagNameNS(slot, xmlSelfNode(slot), true);
}

// Constant, because an attribute object stands for an attribute present in the tree; DTD defaults
// are not handed out by the getters above.
void* xml_attr_specified(vessa_thread** slot) { return returnBoolean(slot, true); }

void* xml_attr_value(vessa_thread** slot) {
  xmlNodePtr a = xmlSelfNode(slot);
  if (!a) return returnVoid(slot);
  return xmlReturnAttrValue(slot, xmlTreeText(a));
}

void* xml_attr_ownerelement(vessa_thread** slot) {
  xmlNodePtr a = xmlSelfNode(slot);
  // The owner is simply the parent link, so a detached attribute has none.
  return xmlReturnNode(slot, a && a->type == XML_ATTRIBUTE_NODE ? a->parent : nullptr);
}

// The map's element: its holder's node.
xmlNodePtr xmlMapElement(vessa_thread** slot) { return xmlSelfElement(slot); }

// Names are matched in the same way as in xml_element_setattribute: by stored name, whatever the
// namespace.
void* xml_attrmap_getnameditem(vessa_thread** slot) {
  return xmlReturnNode(slot, xmlAsNode(xmlFindAttr(xmlMapElement(slot), xmlText(utf8Arg(slot, 0)), nullptr, true)));
}

void* xml_attrmap_getnameditemns(vessa_thread** slot) {
  std::string uri = utf8Arg(slot, 0), local = utf8Arg(slot, 1);
  return xmlReturnNode(slot, xmlAsNode(xmlFindAttr(xmlMapElement(slot), xmlText(local), xmlText(uri), false)));
}

// The map's counterpart to xmlDiscardAttr: the removed attribute is answered, so its object is
// made before the detach and the attribute is not dropped.
void* xmlRemoveFound(vessa_thread** slot, xmlAttrPtr found) {
  if (!found) return returnVoid(slot);
  protean answer = xmlObjectFor(slot, xmlAsNode(found));
  xmlDetach(xmlAsNode(found));
  return nativeReturn(slot, answer);
}

void* xml_attrmap_removenameditem(vessa_thread** slot) {
  return xmlRemoveFound(slot, xmlFindAttr(xmlMapElement(slot), xmlText(utf8Arg(slot, 0)), nullptr, true));
}

void* xml_attrmap_removenameditemns(vessa_thread** slot) {
  std::string uri = utf8Arg(slot, 0), local = utf8Arg(slot, 1);
  return xmlRemoveFound(slot, xmlFindAttr(xmlMapElement(slot), xmlText(local), xmlText(uri), false));
}

void* xml_attrmap_setnameditem(vessa_thread** slot) {
  return xmlSetAttrNode(slot, xmlMapElement(slot), false, true, u"Node was in use");
}

void* xml_attrmap_setnameditemns(vessa_thread** slot) {
  return xmlSetAttrNode(slot, xmlMapElement(slot), true, true, u"Node was in use");
}

// The map keeps no index; each call walks the element's live list, so positions shift when
// attributes are added or removed.
void* xml_attrmap_item(vessa_thread** slot) {
  xmlNodePtr e = xmlMapElement(slot);
  // The unsigned cast makes a negative index very large: -1 becomes 4294967295, the walk runs off
  // the end of the list, and the answer is a null node.
  uint32_t index = static_cast<uint32_t>(osInt64Arg(slot, 0));
  xmlAttrPtr a = e ? e->properties : nullptr;
  for (; a && index; --index) a = a->next;
  return xmlReturnNode(slot, xmlAsNode(a));
}

void* xml_attrmap_length(vessa_thread** slot) {
  xmlNodePtr e = xmlMapElement(slot);
  int64_t n = 0;
  // Counted afresh on each call, and 0 when the map's node is not an element, since every node can
  // give out an attribute map.
  for (xmlAttrPtr a = e ? e->properties : nullptr; a; a = a->next) ++n;
  return returnInteger(slot, n);
}

}  // namespace

// Binds the methods of elements, attributes and attribute maps; xmlTags must be filled in before
// the call. The tags in braces declare the parameters, and their order has to agree with the
// argument positions the functions read: setattributens takes uri, qualified name and value at 0,
// 1 and 2.
void xmlRegisterElementMethods() {
  tag* e = xmlTags.element;
  tag* a = xmlTags.attr;
  tag* m = xmlTags.namedNodeMapAttr;
  tag* n = xmlTags.node;
  tag* s = string_tag;
  vessa9_register_natives({
      {e, u"tagname", xml_element_tagname, {}},
      {e, u"getattribute", xml_element_getattribute, {s}},
      {e, u"setattribute", xml_element_setattribute, {s, s}},
      {e, u"removeattribute", xml_element_removeattribute, {s}},
      {e, u"hasattribute", xml_element_hasattribute, {s}},
      {e, u"getattributenode", xml_element_getattributenode, {s}},
      {e, u"setattributenode", xml_element_setattributenode, {n}},
      {e, u"removeattributenode", xml_element_removeattributenode, {n}},
      {e, u"getattributens", xml_element_getattributens, {s, s}},
      {e, u"setattributens", xml_element_setattributens, {s, s, s}},
      {e, u"removeattributens", xml_element_removeattributens, {s, s}},
      {e, u"hasattributens", xml_element_hasattributens, {s, s}},
      {e, u"getattributenodens", xml_element_getattributenodens, {s, s}},
      {e, u"setattributenodens", xml_element_setattributenodens, {n}},
      {e, u"getelementsbytagname", xml_element_getelementsbytagname, {s}},
      {e, u"getelementsbytagnamens", xml_element_getelementsbytagnamens, {s, s}},
      {a, u"name", xml_node_nodename, {}},
      {a, u"specified", xml_attr_specified, {}},
      {a, u"value", xml_attr_value, {}},
      {a, u"ownerelement", xml_attr_ownerelement, {}},
      {m, u"getnameditem", xml_attrmap_getnameditem, {s}},
      {m, u"getnameditemns", xml_attrmap_getnameditemns, {s, s}},
      {m, u"setnameditem", xml_attrmap_setnameditem, {n}},
      {m, u"setnameditemns", xml_attrmap_setnameditemns, {n}},
      {m, u"removenameditem", xml_attrmap_removenameditem, {s}},
      {m, u"removenameditemns", xml_attrmap_removenameditemns, {s, s}},
      {m, u"item", xml_attrmap_item, {integer_tag}},
      {m, u"length", xml_attrmap_length, {}},
  });
}
