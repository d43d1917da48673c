// The DOM family's object model: its nineteen types, the node holder each
// object keeps in its member, the script type of each node kind, node lists,
// and the start-up that registers them all.
#include <libxml/parser.h>

#include "runtime/calls/vessa9_keywords.h"
#include "runtime/registry/vessa9_families.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/xml/bi_xml.h"

// Wraps libxml2 nodes as script objects and keeps a node alive while an object holds it.
// xmlObjectFor makes the object, picks its type from the node's kind and stores the node in the
// object's holder with a counted reference; xmlNodeOf reads it back. The holder's callbacks give
// that reference up or duplicate the node. The tags are shared through xmlTags, which
// xml_init_builtins must fill before objects are made or methods attached.
XmlTypeTags xmlTags;

namespace {

// A copy of a holder holds a copy of its node that belongs to no document
// (a whole copy for a document), with one reference; nothing for the kinds
// libxml2 does not copy.
void* xmlHolderCopy(void* data) {
  auto* node = static_cast<xmlNodePtr>(data);
  xmlNodePtr copy = nullptr;
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE) {
    copy = reinterpret_cast<xmlNodePtr>(xmlTreeCopyDoc(reinterpret_cast<xmlDocPtr>(node)));
  } else {
    copy = xmlTreeCopyNode(node, nullptr, 1);
  }
  if (copy) xmlRetain(copy);
  return copy;
}

void xmlHolderRelease(void* data) { xmlRelease(static_cast<xmlNodePtr>(data)); }

// Finds the object's native holder and sets its callbacks on each call, so they are in place
// whichever path reached it first. The holder points at libxml2 memory rather than pool objects,
// hence no mark callback.
opaque_lt* xmlHolderOf(vessa_thread** slot, protean object) {
  opaque_lt* o = nativeBackedOpaque(slot, object, &xmlHolderRelease);
  o->copy = &xmlHolderCopy;
  o->finalizer = &xmlHolderRelease;
  o->mark = nullptr;
  return o;
}

tag* xmlTypeOfKind(int kind) {
  switch (kind) {
    case XML_ELEMENT_NODE: return xmlTags.element;
    case XML_ATTRIBUTE_NODE: return xmlTags.attr;
    case XML_TEXT_NODE: return xmlTags.text;
    case XML_CDATA_SECTION_NODE: return xmlTags.cdata;
    case XML_ENTITY_REF_NODE: return xmlTags.entityReference;
    case XML_ENTITY_NODE:
    case XML_ENTITY_DECL: return xmlTags.entity;
    case XML_PI_NODE: return xmlTags.processingInstruction;
    case XML_COMMENT_NODE: return xmlTags.comment;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return xmlTags.document;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE: return xmlTags.documentType;
    case XML_DOCUMENT_FRAG_NODE: return xmlTags.documentFragment;
    case XML_NOTATION_NODE: return xmlTags.notation;
    default: return xmlTags.node;  // node-shaped kinds without a type of their own
  }
}

}  // namespace

xmlNodePtr xmlNodeOf(vessa_thread** slot, protean object) {
  return static_cast<xmlNodePtr>(xmlHolderOf(slot, object)->data);
}

// Two calls for one node give two objects, each with a reference of its own. A type passed in
// overrides the one chosen by kind. A namespace declaration is a different libxml2 struct that
// cannot be read as a node, so it gives void, as null does.
protean xmlObjectFor(vessa_thread** slot, xmlNodePtr node, tag* type) {
  if (!node || node->type == XML_NAMESPACE_DECL) return voidWord();
  protean object = prim_ascopy_name(slot, type ? type : xmlTypeOfKind(static_cast<int16_t>(node->type)));
  gc_pool& pool = (*slot)->pool;
  // Only this local refers to the object so far; the pin keeps it through any collection that
  // creating the holder sets off.
  pool.push_pinned(vessa_unbox_object(object));
  opaque_lt* o = xmlHolderOf(slot, object);
  pool.pop_pinned();
  // The new node is counted before the old one is let go, so if both are the same node its count
  // cannot reach zero in between.
  xmlRetain(node);
  if (o->data) xmlRelease(static_cast<xmlNodePtr>(o->data));
  o->data = node;
  return object;
}

void* xmlReturnList(vessa_thread** slot, const std::vector<xmlNodePtr>& nodes) {
  gc_pool& pool = (*slot)->pool;
  protean list = prim_ascopy_name(slot, xmlTags.nodeList);
  pool.push_pinned(vessa_unbox_object(list));
  staticarray* a = prim_alloc_staticarray(slot, static_cast<uint32_t>(nodes.size()));
  // Member 0 is the one the type was registered with. Once stored there, the array is reachable
  // from the pinned list and needs no pin of its own while the objects are made.
  prim_custom_setdata(slot, list, 0, object_word(a));
  for (xmlNodePtr n : nodes) {
    protean made = xmlObjectFor(slot, n);
    *a->end++ = made;
  }
  pool.pop_pinned();
  return nativeReturn(slot, list);
}

void* xmlReturnText(vessa_thread** slot, const xmlChar* text) {
  if (!text) return returnVoid(slot);
  return returnUtf8(slot, reinterpret_cast<const char*>(text), std::strlen(reinterpret_cast<const char*>(text)));
}

// Takes over a string libxml2 allocated. The std::string copy lets it be freed before returnUtf8
// runs, so nothing that happens there can leak it.
void* xmlReturnOwnedText(vessa_thread** slot, xmlChar* text) {
  if (!text) return returnVoid(slot);
  std::string copy(reinterpret_cast<const char*>(text));
  xmlTreeFree(text);
  return returnUtf8(slot, copy);
}

namespace {

// The list's array, or null when the member holds none.
staticarray* xmlListArray(vessa_thread** slot) {
  protean member = 0;
  prim_custom_getdata(slot, (*slot)->self, 0, &member);
  // A list made by calling its type still has the registered default, a boxed 0, which is no
  // object and so gives null.
  if (!vessa_is_object(member) || object_type(member)->name != staticarray_tag) return nullptr;
  return as_object<staticarray>(member);
}

void* xml_nodelist_item(vessa_thread** slot) {
  staticarray* a = xmlListArray(slot);
  int64_t index = osInt64Arg(slot, 0);
  // Indexes start at zero: with three nodes, 0 to 2 answer, while 3 and -1 give void.
  if (!a || index < 0 || index >= a->end - a->begin) return returnVoid(slot);
  return nativeReturn(slot, a->begin[index]);
}

void* xml_nodelist_length(vessa_thread** slot) {
  staticarray* a = xmlListArray(slot);
  if (!a) return returnVoid(slot);
  return returnInteger(slot, a->end - a->begin);
}

// Calling a type of the family by name makes an object that holds nothing.
void* xml_object_oncreate(vessa_thread** slot) {
  if (void* next = prim_oncreate_prelude(slot, &xml_object_oncreate)) return next;
  return nativeReturn(slot, (*slot)->self);
}

}  // namespace

void xml_init_builtins() {
  struct Row {
    tag** slot;
    const char16_t* name;
    tag** parent;  // null: derived from null, with the member of its own
  };
  tag* none = null_tag;
  // Parents come before their children, since the loop reads a parent's tag when it registers the
  // child: xml_text needs xml_characterdata, which needs xml_node. Rows hold the addresses of tags
  // because the same loop fills in the values.
  const Row rows[] = {
      {&xmlTags.implementation, u"xml_DOMImplementation", nullptr},
      {&xmlTags.node, u"xml_node", nullptr},
      {&xmlTags.characterdata, u"xml_characterdata", &xmlTags.node},
      {&xmlTags.document, u"xml_document", &xmlTags.node},
      {&xmlTags.element, u"xml_element", &xmlTags.node},
      {&xmlTags.attr, u"xml_attr", &xmlTags.node},
      {&xmlTags.text, u"xml_text", &xmlTags.characterdata},
      {&xmlTags.cdata, u"xml_cdataSection", &xmlTags.characterdata},
      {&xmlTags.entityReference, u"xml_entityReference", &xmlTags.node},
      {&xmlTags.entity, u"xml_entity", &xmlTags.node},
      {&xmlTags.processingInstruction, u"xml_processingInstruction", &xmlTags.node},
      {&xmlTags.comment, u"xml_comment", &xmlTags.characterdata},
      {&xmlTags.documentType, u"xml_documentType", &xmlTags.node},
      {&xmlTags.documentFragment, u"xml_documentFragment", &xmlTags.node},
      {&xmlTags.notation, u"xml_notation", nullptr},
      {&xmlTags.nodeList, u"xml_nodeList", nullptr},
      {&xmlTags.namedNodeMap, u"xml_namedNodeMap", nullptr},
      {&xmlTags.namedNodeMapHt, u"xml_namedNodeMap_ht", &xmlTags.namedNodeMap},
      {&xmlTags.namedNodeMapAttr, u"xml_namedNodeMap_attr", &xmlTags.namedNodeMap},
  };
  tag* member[] = {prim_gettag(u"node")};
  tag* types[] = {any_tag};
  protean defaults[] = {vessa_box_int(0)};
  for (const Row& r : rows) {
    *r.slot = prim_gettag(r.name);
    if (r.slot == &xmlTags.implementation) {
      prim_register_custom(*r.slot, none, 0, nullptr, nullptr, nullptr);
    } else if (!r.parent) {
      prim_register_custom(*r.slot, none, 1, member, types, defaults);
    } else {
      // Derived types add no member of their own; they use the one inherited from their root type.
      prim_register_custom(*r.slot, *r.parent, 0, nullptr, nullptr, nullptr);
    }
  }
  // A creator is a type's own: each type but the factory gets one.
  for (const Row& r : rows)
    if (r.slot != &xmlTags.implementation) vessa9_register_natives({{*r.slot, u"oncreate", xml_object_oncreate, {}}});
  vessa9_register_natives({
      {xmlTags.nodeList, u"item", xml_nodelist_item, {integer_tag}},
      {xmlTags.nodeList, u"length", xml_nodelist_length, {}},
  });
  // Methods are attached last because the types must exist first: xmlRegisterXPathMethods, for
  // one, reads xmlTags.node.
  xmlRegisterDocumentMethods();
  xmlRegisterNodeMethods();
  xmlRegisterElementMethods();
  xmlRegisterCharacterDataMethods();
  xmlRegisterDtdMethods();
  xmlRegisterXPathMethods();
}
