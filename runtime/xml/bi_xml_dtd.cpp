// The DTD side of the DOM: document types with their identifiers, internal
// subset and read-only maps of entities and notations, the identifiers of
// entities and notations, and processing instructions. A map holds a
// counted reference on its document type, so the table it reads stays.
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/xmlsave.h>

#include <cstdlib>

#include "runtime/text/vessa9_native_backed.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/xml/bi_xml.h"

namespace {

// A map's table: the document type's own entity table, which it does not
// own, or a table of its own (the notation records it holds each carry one
// reference of the map's).
struct XmlHashHolder {
  // Set on each path that builds a map, if need be to an empty table; the methods still test it
  // for null before use.
  xmlHashTablePtr table = nullptr;
  // True when the map created the table itself, so the finalizer frees it. A borrowed entity table
  // stays false and lives as long as the document type.
  bool owned = false;
  // True when the entries are notation records that each need a release before the table goes.
  bool notations = false;
  // The counted reference that keeps a borrowed table, and the declarations behind notation
  // records, alive. Null when the object held no document type.
  xmlNodePtr dtd = nullptr;
};

// Runs as the opaque's finalizer. The order matters: records are released while the table can
// still be scanned, then an owned table is freed, and the document type goes last because a
// borrowed table and the notation declarations belong to it.
void xmlHashHolderFree(void* data) {
  auto* holder = static_cast<XmlHashHolder*>(data);
  if (holder->notations) {
    // The scan hands back the stored record pointer as a void pointer, and the cast to a node only
    // holds while the node is the first member of XmlNotationRecord.
    xmlHashScan(
        holder->table, [](void* record, void*, const xmlChar*) { xmlRelease(static_cast<xmlNodePtr>(record)); },
        nullptr);
  }
  // No deallocator is passed, since the entries were already released above or there are none.
  if (holder->owned) xmlHashFree(holder->table, nullptr);
  if (holder->dtd) xmlRelease(holder->dtd);
  delete holder;
}

// A copy of a map holds no table.
void* xmlHashHolderCopy(void*) { return nullptr; }

// Answers null for a map whose opaque carries no data, such as a copy, so callers test the holder
// before the table.
XmlHashHolder* xmlSelfHash(vessa_thread** slot) {
  return static_cast<XmlHashHolder*>(nativeBackedOpaque(slot, (*slot)->self, &xmlHashHolderFree)->data);
}

// Wraps the holder in a new map object and hands over its ownership: from here on the finalizer
// deletes it, and the caller must not touch it again.
void* xmlReturnMap(vessa_thread** slot, XmlHashHolder* holder) {
  gc_pool& pool = (*slot)->pool;
  protean map = prim_ascopy_name(slot, xmlTags.namedNodeMapHt);
  // The new map is not yet reachable from anywhere else, so it stays pinned while its opaque is
  // created.
  pool.push_pinned(vessa_unbox_object(map));
  opaque_lt* o = nativeBackedOpaque(slot, map, &xmlHashHolderFree);
  pool.pop_pinned();
  o->data = holder;
  o->copy = &xmlHashHolderCopy;
  o->finalizer = &xmlHashHolderFree;
  // The holder refers to libxml2 data only and to no pool object, so there is nothing to mark.
  o->mark = nullptr;
  return nativeReturn(slot, map);
}

// Accepts both node kinds that are laid out as an xmlDtd; for anything else the cast would read
// foreign fields, so the answer is null and callers treat it as an empty document type.
xmlDtdPtr xmlSelfDtd(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfNode(slot);
  if (!node || (node->type != XML_DTD_NODE && node->type != XML_DOCUMENT_TYPE_NODE)) return nullptr;
  return reinterpret_cast<xmlDtdPtr>(node);
}

// Takes the reference on the document type here, so that each holder built this way has exactly
// the one that xmlHashHolderFree gives back.
XmlHashHolder* xmlNewHashHolder(xmlDtdPtr dtd) {
  auto* holder = new XmlHashHolder;
  if (dtd) {
    holder->dtd = reinterpret_cast<xmlNodePtr>(dtd);
    xmlRetain(holder->dtd);
  }
  return holder;
}

// The map reads the document type's live entity table without copying it, so no entry needs a
// reference of its own. Entities can be answered as nodes because xmlEntity begins with the same
// fields as xmlNode.
void* xml_doctype_entities(vessa_thread** slot) {
  xmlDtdPtr dtd = xmlSelfDtd(slot);
  XmlHashHolder* holder = xmlNewHashHolder(dtd);
  holder->table = dtd && dtd->entities ? static_cast<xmlHashTablePtr>(dtd->entities) : nullptr;
  // Without declared entities the map gets an empty table of its own, so its length is 0 and
  // lookups find nothing.
  if (!holder->table) {
    holder->table = xmlHashCreate(0);
    holder->owned = true;
  }
  return xmlReturnMap(slot, holder);
}

// libxml2 keeps notations as plain xmlNotation structs that are not nodes, so this builds a
// separate table of records which can be answered as nodes. The table is a snapshot: it is filled
// once, when the map is made.
void* xml_doctype_notations(vessa_thread** slot) {
  xmlDtdPtr dtd = xmlSelfDtd(slot);
  XmlHashHolder* holder = xmlNewHashHolder(dtd);
  auto* notations = dtd ? static_cast<xmlHashTablePtr>(dtd->notations) : nullptr;
  holder->table = xmlHashCreate(notations ? xmlHashSize(notations) : 0);
  holder->owned = holder->notations = true;
  if (notations) {
    // The scan callback is a plain function pointer and cannot capture, so the document type and
    // the target table travel through this struct.
    struct Fill {
      xmlDtdPtr dtd;
      xmlHashTablePtr into;
    } fill{dtd, holder->table};
    xmlHashScan(
        notations,
        [](void* declaration, void* data, const xmlChar* name) {
          auto* f = static_cast<Fill*>(data);
          XmlNotationRecord* record = xmlNewNotationRecord(f->dtd, static_cast<xmlNotationPtr>(declaration));
          // The map's reference is taken before the record is stored; if the add fails, the same
          // reference is given back at once, so no record is left without an owner.
          xmlRetain(&record->node);
          if (xmlHashAddEntry(f->into, name, record) != 0) xmlRelease(&record->node);
        },
        &fill);
  }
  return xmlReturnMap(slot, holder);
}

// Serialises the internal subset of the document that the document type belongs to. A document
// type outside a document, or a document without an internal subset, gives empty text.
void* xml_doctype_internalsubset(vessa_thread** slot) {
  xmlDtdPtr dtd = xmlSelfDtd(slot);
  xmlDocPtr doc = dtd ? dtd->doc : nullptr;
  if (!doc || !doc->intSubset) return returnUtf8(slot, "");
  xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
  xmlNodeDumpOutput(out, doc, reinterpret_cast<xmlNodePtr>(doc->intSubset), 0, 0, nullptr);
  xmlOutputBufferFlush(out);
  // The content pointer belongs to the output buffer, so the text is copied out before the buffer
  // is closed.
  std::string text(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)), xmlOutputBufferGetSize(out));
  xmlOutputBufferClose(out);
  return returnUtf8(slot, text);
}

void* xml_doctype_publicid(vessa_thread** slot) {
  xmlDtdPtr dtd = xmlSelfDtd(slot);
  return xmlReturnText(slot, dtd ? dtd->ExternalID : nullptr);
}

void* xml_doctype_systemid(vessa_thread** slot) {
  xmlDtdPtr dtd = xmlSelfDtd(slot);
  return xmlReturnText(slot, dtd ? dtd->SystemID : nullptr);
}

// The type test guards the cast: only an entity declaration has the identifier fields that the two
// methods below read.
xmlEntityPtr xmlSelfEntity(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfNode(slot);
  return node && node->type == XML_ENTITY_DECL ? reinterpret_cast<xmlEntityPtr>(node) : nullptr;
}

void* xml_entity_publicid(vessa_thread** slot) {
  xmlEntityPtr e = xmlSelfEntity(slot);
  return xmlReturnText(slot, e ? e->ExternalID : nullptr);
}

void* xml_entity_systemid(vessa_thread** slot) {
  xmlEntityPtr e = xmlSelfEntity(slot);
  return xmlReturnText(slot, e ? e->SystemID : nullptr);
}

// Notation nodes are this library's own records, not libxml2 structs, so the identifiers are
// reached through the record's declaration pointer.
xmlNotationPtr xmlSelfNotation(vessa_thread** slot) {
  xmlNodePtr node = xmlSelfNode(slot);
  if (!node || node->type != XML_NOTATION_NODE) return nullptr;
  return reinterpret_cast<XmlNotationRecord*>(node)->declaration;
}

void* xml_notation_publicid(vessa_thread** slot) {
  xmlNotationPtr n = xmlSelfNotation(slot);
  return xmlReturnText(slot, n ? n->PublicID : nullptr);
}

void* xml_notation_systemid(vessa_thread** slot) {
  xmlNotationPtr n = xmlSelfNotation(slot);
  return xmlReturnText(slot, n ? n->SystemID : nullptr);
}

void* xml_htmap_getnameditem(vessa_thread** slot) {
  XmlHashHolder* holder = xmlSelfHash(slot);
  if (!holder || !holder->table) return returnVoid(slot);
  std::string name = utf8Arg(slot, 0);
  // A name that is not in the table gives a null node, which goes to xmlReturnNode like any other
  // result.
  return xmlReturnNode(slot, static_cast<xmlNodePtr>(xmlHashLookup(holder->table, xmlText(name))));
}

void* xml_htmap_getnameditemns(vessa_thread** slot) { return returnVoid(slot); }

void* xml_htmap_readonly(vessa_thread** slot) { return xmlFail(slot, 7, u"Read-only"); }

// Finds the entry by counting through a full scan, so a call costs time in proportion to the
// table. The index follows the hash table's scan order, which need not be the order of
// declaration.
void* xml_htmap_item(vessa_thread** slot) {
  XmlHashHolder* holder = xmlSelfHash(slot);
  if (!holder || !holder->table) return returnVoid(slot);
  struct Pick {
    int32_t left;
    xmlNodePtr found;
  } pick{static_cast<int32_t>(osInt64Arg(slot, 0)), nullptr};
  if (pick.left < 0) return returnVoid(slot);
  xmlHashScan(
      holder->table,
      [](void* entry, void* data, const xmlChar*) {
        auto* p = static_cast<Pick*>(data);
        // The countdown matches exactly once. With index 2 the entries see 2, 1 and 0, the third
        // is kept, and later ones see negative numbers; an index past the end leaves found null.
        if (p->left-- == 0) p->found = static_cast<xmlNodePtr>(entry);
      },
      &pick);
  return xmlReturnNode(slot, pick.found);
}

// A map that holds no table has no entries.
void* xml_htmap_length(vessa_thread** slot) {
  XmlHashHolder* holder = xmlSelfHash(slot);
  return returnInteger(slot, holder && holder->table ? xmlHashSize(holder->table) : 0);
}

}  // namespace

// Binds the methods to their types. xmlTags is read at the time of the call, so its tags must be
// filled in first. Several names share the general node methods: a document type's name, an
// entity's notation name and a processing instruction's target all come from xml_node_nodename.
void xmlRegisterDtdMethods() {
  tag* d = xmlTags.documentType;
  tag* e = xmlTags.entity;
  tag* n = xmlTags.notation;
  tag* pi = xmlTags.processingInstruction;
  tag* m = xmlTags.namedNodeMapHt;
  vessa9_register_natives({
      {d, u"name", xml_node_nodename, {}},
      {d, u"entities", xml_doctype_entities, {}},
      {d, u"notations", xml_doctype_notations, {}},
      {d, u"internalsubset", xml_doctype_internalsubset, {}},
      {d, u"publicid", xml_doctype_publicid, {}},
      {d, u"systemid", xml_doctype_systemid, {}},
      {e, u"notationname", xml_node_nodename, {}},
      {e, u"publicid", xml_entity_publicid, {}},
      {e, u"systemid", xml_entity_systemid, {}},
      {n, u"publicid", xml_notation_publicid, {}},
      {n, u"systemid", xml_notation_systemid, {}},
      {pi, u"target", xml_node_nodename, {}},
      {pi, u"data", xml_node_nodevalue, {}},
      {m, u"getnameditem", xml_htmap_getnameditem, {string_tag}},
      {m, u"getnameditemns", xml_htmap_getnameditemns, {}},
      {m, u"setnameditem", xml_htmap_readonly, {}},
      {m, u"setnameditemns", xml_htmap_readonly, {}},
      {m, u"removenameditem", xml_htmap_readonly, {}},
      {m, u"removenameditemns", xml_htmap_readonly, {}},
      {m, u"item", xml_htmap_item, {integer_tag}},
      {m, u"length", xml_htmap_length, {}},
  });
}
