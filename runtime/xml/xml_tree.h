// What the DOM binding does to libxml2 trees without knowing script values:
// the parse and its settings, the process's external entity loader, the
// counted references that keep nodes and documents alive, moving a tree to
// another document, copies, and tree edits that never merge or free a node.
// The fuzz target and the units drive it directly.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>

// Every parse's options: no network.
constexpr int kXmlParseOptions = XML_PARSE_NONET;

// Sets up libxml2 once for the process: its parser, and an external entity
// loader that loads nothing, so that no parse of any kind reads a file or
// the network for an entity or a DTD. Idempotent.
void xmlTreeInit();

// Frees what libxml2 allocated and handed over, as its xmlFree does. That is
// a variable of the library, which the runtime binds on first call and so
// reaches through functions alone.
void xmlTreeFree(void* block);

// Parses text (up to its first zero byte, at most length bytes) into a
// document; error messages are appended to collector, each ending in a
// newline. Answers null when the text is not well-formed and recover is off.
xmlDocPtr xmlTreeParse(const char* text, size_t length, bool recover, std::string* collector);

// The kinds the binding treats as declarations, which belong to their DTD
// and are never freed or moved by the binding.
bool xmlIsDeclaration(const xmlNode* node);

// A record standing for a notation declaration: node-shaped (kind 12), so
// that it is counted as nodes are; freed when its count reaches zero.
struct XmlNotationRecord {
  xmlNode node;
  xmlNotationPtr declaration;
};
XmlNotationRecord* xmlNewNotationRecord(xmlDtdPtr dtd, xmlNotationPtr declaration);

// Counted references: a node's count, which for a node of a document also
// counts as one on that document.
void xmlRetain(xmlNodePtr node);
// Answers whether the node still has references. At zero a document is
// freed, and a tree detached from every document tree is freed once none of
// its nodes carries a reference (before the document's reference goes).
bool xmlRelease(xmlNodePtr node);
long xmlCount(const xmlNode* node);

// The document a counted reference to node also counts on, or null.
xmlDocPtr xmlCountedDocument(const xmlNode* node);

// Frees a tree that hangs from no document tree when none of its nodes
// carries a reference: what a detach that discards nodes calls.
void xmlDropIfUnreferenced(xmlNodePtr node);

// Gives the detached tree of node (attributes and all) to doc, moving the
// counts its nodes carry from their old document to doc, and the names and
// texts they keep in the old document's dictionary to doc's or to their
// own copies; may free the old document when that was its last reference.
void xmlAdoptTree(xmlNodePtr node, xmlDocPtr doc);

// Copies, which start with no counts, made node by node as libxml2's own
// recursive copies make them, so that a deep tree costs no stack: the copy
// of a node belonging to target (null for none), an attribute's keeping
// its namespace among those target keeps, or for none in a record of its
// own that goes with it; nothing for declarations, notations, document
// types and documents. A document's whole copy.
xmlNodePtr xmlTreeCopyNode(const xmlNode* node, xmlDocPtr target, int extended);
xmlDocPtr xmlTreeCopyDoc(xmlDocPtr doc);

// The namespace of href and prefix (null for none) among those doc keeps
// for nodes that no element's declaration reaches, made when it has none.
// The first of them is libxml2's declaration of the xml prefix, which its
// searches take from there and which answers for that prefix, so the others
// go after it. Null when one cannot be made.
xmlNsPtr xmlUnownedNamespace(xmlDocPtr doc, const xmlChar* href, const xmlChar* prefix);

// The namespace of href that an attribute of element takes: element's own
// declaration of it under prefix, else one made there, under prefix or,
// where prefix already means another namespace there or is none, under a
// fresh prefix made from it (from "default" for none) numbered from 1: a
// default namespace is never an attribute's, and redeclaring a prefix would
// move the names that use it. Null for the xml prefix, which libxml2
// declares itself.
xmlNsPtr xmlAttributeNamespace(xmlNodePtr element, const xmlChar* href, const xmlChar* prefix);

// A node's text as xmlNodeGetContent answers it, entities substituted, and
// for a DTD's attribute declaration its default; the caller frees it
// (xmlTreeFree). libxml2 joins an attribute's pieces with xmlStrcat, each
// join measuring all that came before, so a value of many entity references
// took time that grew with its square: an attribute's text is gathered in
// one growing buffer instead.
xmlChar* xmlTreeText(const xmlNode* node);

// Edits. The checks answer whether child may go below parent: not a
// document, document type, declaration or notation; not parent itself or one
// of its ancestors; parent of a kind that holds children; and below a
// document, no second element, leaving (a child that a replacement takes
// out) not counted.
bool xmlMayInsert(const xmlNode* parent, const xmlNode* child, const xmlNode* leaving = nullptr);
// Unlinks child from where it is, gives it parent's document, and links it
// before ref (one of parent's; at the end when ref is null) among parent's
// children, or among its attributes when child is an attribute. A fragment
// gives its children instead. Text is never merged. The caller checked
// xmlMayInsert.
void xmlInsertChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref);
// Detaches a node from its parent and siblings; it keeps its document.
void xmlDetach(xmlNodePtr node);
// Makes text the attribute's one child; the children it had are detached.
void xmlSetAttributeText(xmlAttrPtr attr, const char* text);
