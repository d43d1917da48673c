// The DOM binding's work on libxml2 trees: the parse, the entity loader,
// counted references, moves between documents, copies and edits.
#include "runtime/xml/xml_tree.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// libxml2 reserves _private for its user and leaves it zero in the nodes it
// makes, parses and copies; the binding keeps a node's count of references
// there.
long* xmlCountWord(const xmlNode* node) { return reinterpret_cast<long*>(const_cast<void**>(&node->_private)); }

bool xmlIsDocumentKind(const xmlNode* node) {
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

// Visits root and everything below it, attributes included, in document
// order, while visit answers true; an entity reference's children are its
// entity's and are not visited. No recursion, so that a deep tree costs no
// stack.
template <class Visit>
bool xmlWalkTree(xmlNodePtr root, Visit visit) {
  std::vector<xmlNodePtr> pending{root};
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    if (!visit(node)) return false;
    if (node->type == XML_ENTITY_REF_NODE || node->type == XML_NAMESPACE_DECL) continue;
    for (xmlNodePtr c = node->last; c; c = c->prev) pending.push_back(c);
    if (node->type == XML_ELEMENT_NODE) {
      std::vector<xmlNodePtr> attrs;
      for (xmlAttrPtr a = node->properties; a; a = a->next) attrs.push_back(reinterpret_cast<xmlNodePtr>(a));
      pending.insert(pending.end(), attrs.rbegin(), attrs.rend());
    }
  }
  return true;
}

// Counts the changes after which what the releases below keep of trees
// may be stale: a detach, which may take nodes out of a tree, and a free,
// whose nodes' memory may then serve another tree.
std::atomic<uint64_t> xmlTreeChanges{0};

// What this thread keeps of trees for the releases below while every
// change counted is one it accounted for itself: the top found for each
// node walked, and for each tree asked about, by its top, a node found to
// carry a reference there, with the way back from that node to the top.
struct XmlKnownTrees {
  uint64_t seen = 0;
  std::unordered_map<const xmlNode*, xmlNodePtr> tops;
  std::unordered_map<const xmlNode*, const xmlNode*> witnesses;
  std::unordered_map<const xmlNode*, const xmlNode*> witnessed;

  void clear() {
    tops.clear();
    witnesses.clear();
    witnessed.clear();
  }
  void forgetWitness(const xmlNode* witness) {
    auto back = witnessed.find(witness);
    if (back == witnessed.end()) return;
    witnesses.erase(back->second);
    witnessed.erase(back);
  }
};

// This thread's knowledge, forgotten once another thread counted a change.
XmlKnownTrees& xmlKnownTrees() {
  thread_local XmlKnownTrees known;
  const uint64_t now = xmlTreeChanges.load(std::memory_order_acquire);
  if (known.seen != now) {
    known.clear();
    known.seen = now;
  }
  return known;
}

// Counts a change that takes the nodes under node, and those alone, out of
// their tree, or frees them; null for a whole document's free. Every other
// thread forgets what it knows; this one forgets only what it knows of those
// nodes, so that detaching one leaf of a deep tree after another costs no
// walk up from each to the top.
void xmlNoteTreeChange(xmlNodePtr node) {
  XmlKnownTrees& known = xmlKnownTrees();
  if (xmlTreeChanges.fetch_add(1, std::memory_order_acq_rel) != known.seen || !node) return;
  ++known.seen;
  if (known.tops.empty() && known.witnessed.empty()) return;
  xmlWalkTree(node, [&](xmlNodePtr n) {
    known.tops.erase(n);
    known.forgetWitness(n);
    return true;
  });
}

// The top of node's tree, or null when that is a document. The tops found
// for the nodes walked, at most kXmlKnownNodes of them, are kept per thread
// (XmlKnownTrees), a top that has since been linked below another node then
// passing for none, so that releasing many nodes of one deep tree walks up
// from each only as far as a node walked before.
constexpr size_t kXmlKnownNodes = 1 << 20;

xmlNodePtr xmlTreeTop(xmlNodePtr node) {
  auto& tops = xmlKnownTrees().tops;
  xmlNodePtr up = node, top = nullptr;
  for (;; up = up->parent) {
    auto known = tops.find(up);
    if (known != tops.end() && (!known->second || !known->second->parent)) {
      top = known->second;
      break;
    }
    if (!up->parent) {
      top = xmlIsDocumentKind(up) ? nullptr : up;
      break;
    }
  }
  if (tops.size() >= kXmlKnownNodes) tops.clear();
  for (xmlNodePtr n = node; n != up; n = n->parent) tops[n] = top;
  return top;
}

// Whether a node of the tree under top, which hangs from no document's
// tree, carries a reference. The nodes are looked at from the last in
// document order back, attributes with their element, and the first found
// to carry one is kept, per thread (XmlKnownTrees), for its tree's top,
// answering for that tree while its reference lasts: the nodes of a tree a
// script builds go roughly in the order they were made, so that releasing
// them walks the tree again only when the one kept goes, and not when the
// release of a node of another tree came between.
bool xmlTreeHasReferences(xmlNodePtr top) {
  XmlKnownTrees& known = xmlKnownTrees();
  auto kept = known.witnesses.find(top);
  if (kept != known.witnesses.end()) {
    if (xmlCount(kept->second) > 0) return true;
    known.forgetWitness(kept->second);
  }
  xmlNodePtr witness = nullptr;
  // Each node is pushed once to open it and once more, below its children,
  // to be looked at after them.
  std::vector<std::pair<xmlNodePtr, bool>> pending{{top, false}};
  while (!pending.empty() && !witness) {
    auto [node, opened] = pending.back();
    pending.pop_back();
    if (opened) {
      if (xmlCount(node) > 0) witness = node;
      continue;
    }
    pending.emplace_back(node, true);
    if (node->type == XML_ELEMENT_NODE)
      for (xmlAttrPtr a = node->properties; a; a = a->next) pending.emplace_back(reinterpret_cast<xmlNodePtr>(a), false);
    if (node->type != XML_ENTITY_REF_NODE && node->type != XML_NAMESPACE_DECL)
      for (xmlNodePtr c = node->children; c; c = c->next) pending.emplace_back(c, false);
  }
  if (!witness) return false;
  if (known.witnesses.size() >= kXmlKnownNodes) known.clear();
  // A node witnesses one tree at a time: the one it was found in before
  // was linked into this one since.
  known.forgetWitness(witness);
  known.witnesses[top] = witness;
  known.witnessed[witness] = top;
  return true;
}

void xmlSilentWarning(void*, const char*, ...) {}

// An error of the parse, formatted into at most 2047 bytes, goes to the
// context's collector, or to standard output when it has none.
void xmlCollectError(void* context, const char* format, ...) {
  char message[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  auto* collector = static_cast<std::string*>(static_cast<xmlParserCtxtPtr>(context)->_private);
  if (collector) {
    collector->append(message);
  } else {
    std::printf("%s\n", message);
  }
}

// No external entity or DTD is ever loaded: libxml2 2.9 has no loader per
// context, and its no-network option still lets a parse read a file:
// entity, so the process's one loader answers nothing.
xmlParserInputPtr xmlLoadNothing(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

const xmlChar* const kXmlPrefix = reinterpret_cast<const xmlChar*>("xml");

bool xmlNsListHas(xmlNsPtr list, xmlNsPtr ns) {
  for (; list; list = list->next)
    if (list == ns) return true;
  return false;
}

// A namespace record of href and prefix that no node declares, made also
// for the xml prefix, of which libxml2's own makes none.
xmlNsPtr xmlNewNamespaceRecord(const xmlChar* href, const xmlChar* prefix) {
  xmlNsPtr ns = xmlNewNs(nullptr, href, nullptr);
  if (ns && prefix) ns->prefix = xmlStrdup(prefix);
  return ns;
}

// An attribute of no document and no element keeps its namespace in a
// record of its own, which no element or document would free: the record's
// _private, which libxml2 leaves to its user, names the attribute. It goes
// with the attribute, or when the attribute joins an element.
bool xmlOwnsNamespace(const xmlNode* node) {
  return node->type == XML_ATTRIBUTE_NODE && node->ns && node->ns->_private == node;
}

xmlNsPtr xmlAttributeOwnNamespace(xmlNodePtr attr, const xmlChar* href, const xmlChar* prefix) {
  xmlNsPtr ns = xmlNewNamespaceRecord(href, prefix);
  if (ns) ns->_private = attr;
  return ns;
}

// The namespace a node of the tree under root uses in place of one declared
// outside that tree: declared on root when it is an element, otherwise kept
// by the document among its unowned namespaces; in a tree of no document,
// the xml prefix declared on an element root as libxml2 declares it there,
// and an attribute root's a record of its own.
xmlNsPtr xmlOwnedCopy(xmlNodePtr root, xmlDocPtr doc, xmlNsPtr ns) {
  if (root->type == XML_ELEMENT_NODE) {
    for (xmlNsPtr d = root->nsDef; d; d = d->next)
      if (xmlStrEqual(d->href, ns->href) && xmlStrEqual(d->prefix, ns->prefix)) return d;
    if (xmlNsPtr made = xmlNewNs(root, ns->href, ns->prefix)) return made;
  }
  if (doc) {
    xmlNsPtr kept = xmlUnownedNamespace(doc, ns->href, ns->prefix);
    return kept ? kept : ns;
  }
  if (root->type == XML_ATTRIBUTE_NODE) {
    xmlNsPtr own = xmlAttributeOwnNamespace(root, ns->href, ns->prefix);
    return own ? own : ns;
  }
  if (root->type != XML_ELEMENT_NODE) return ns;
  xmlNsPtr made = xmlNewNamespaceRecord(ns->href, ns->prefix);
  if (!made) return ns;
  made->next = root->nsDef;
  root->nsDef = made;
  return made;
}

// Makes every namespace that the tree under root uses one that lives as long
// as that tree in doc: declared inside the tree, on root, or by doc.
void xmlOwnNamespaces(xmlNodePtr root, xmlDocPtr doc) {
  std::vector<xmlNsPtr> inside;
  xmlWalkTree(root, [&](xmlNodePtr n) {
    if (n->type == XML_ELEMENT_NODE)
      for (xmlNsPtr d = n->nsDef; d; d = d->next) inside.push_back(d);
    return true;
  });
  std::unordered_map<xmlNsPtr, xmlNsPtr> replaced;
  xmlWalkTree(root, [&](xmlNodePtr n) {
    if ((n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) || !n->ns) return true;
    if (xmlOwnsNamespace(n) || std::find(inside.begin(), inside.end(), n->ns) != inside.end()) return true;
    if (doc && xmlNsListHas(doc->oldNs, n->ns)) return true;
    auto found = replaced.find(n->ns);
    if (found == replaced.end()) found = replaced.emplace(n->ns, xmlOwnedCopy(root, doc, n->ns)).first;
    n->ns = found->second;
    return true;
  });
}

// An attribute's namespace that no element declares (a new attribute's, or
// one a detached attribute kept) is declared on the element it joins, so
// that its markup names it; under a fresh prefix where its own already
// means another namespace there, or where it has none. A record of the
// attribute's own goes: the element declares it, or keeps it declared.
void xmlDeclareAttrNamespace(xmlNodePtr element, xmlAttrPtr attr) {
  xmlNsPtr ns = attr->ns;
  if (!ns || element->type != XML_ELEMENT_NODE) return;
  const bool own = xmlOwnsNamespace(reinterpret_cast<xmlNodePtr>(attr));
  xmlNsPtr bound = ns->prefix ? xmlSearchNs(element->doc, element, ns->prefix) : nullptr;
  if (bound && xmlStrEqual(bound->href, ns->href)) {
    attr->ns = bound;
  } else if (xmlNsPtr declared = xmlAttributeNamespace(element, ns->href, ns->prefix)) {
    attr->ns = declared;
  }
  if (!own) return;
  if (attr->ns != ns) {
    xmlFreeNs(ns);
    return;
  }
  ns->_private = nullptr;
  ns->next = element->nsDef;
  element->nsDef = ns;
}

// A text of the tree kept in from's dictionary, kept instead in to's, or
// copied when to has none; any other text stays as it is.
void xmlRehome(const xmlChar** text, xmlDictPtr from, xmlDictPtr to) {
  if (!*text || !from || from == to || !xmlDictOwns(from, *text)) return;
  *text = to ? xmlDictLookup(to, *text, -1) : xmlStrdup(*text);
}

}  // namespace

void xmlTreeInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(&xmlLoadNothing);
  });
}

void xmlTreeFree(void* block) {
  static const xmlFreeFunc release = [] {
    xmlFreeFunc f = nullptr;
    xmlMemGet(&f, nullptr, nullptr, nullptr);
    return f;
  }();
  release(block);
}

xmlDocPtr xmlTreeParse(const char* text, size_t length, bool recover, std::string* collector) {
  xmlTreeInit();
  xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(text, static_cast<int>(strnlen(text, length)));
  if (!context) return nullptr;
  xmlCtxtUseOptions(context, kXmlParseOptions | (recover ? XML_PARSE_RECOVER : 0));
  context->recovery = recover;
  context->_private = collector;
  context->sax->warning = &xmlSilentWarning;
  context->sax->error = &xmlCollectError;
  context->sax->fatalError = &xmlCollectError;
  context->sax->serror = nullptr;
  xmlParseDocument(context);
  xmlDocPtr doc = context->myDoc;
  context->myDoc = nullptr;
  if (doc && !recover && !context->wellFormed) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  xmlFreeParserCtxt(context);
  return doc;
}

bool xmlIsDeclaration(const xmlNode* node) {
  switch (node->type) {
    case XML_ELEMENT_DECL:
    case XML_ATTRIBUTE_DECL:
    case XML_ENTITY_DECL:
    case XML_NAMESPACE_DECL:
      return true;
    default:
      return false;
  }
}

XmlNotationRecord* xmlNewNotationRecord(xmlDtdPtr dtd, xmlNotationPtr declaration) {
  auto* record = static_cast<XmlNotationRecord*>(std::calloc(1, sizeof(XmlNotationRecord)));
  record->node.type = XML_NOTATION_NODE;
  record->node.name = declaration->name;
  record->node.doc = dtd->doc;
  record->declaration = declaration;
  return record;
}

long xmlCount(const xmlNode* node) { return __atomic_load_n(xmlCountWord(node), __ATOMIC_ACQUIRE); }

xmlDocPtr xmlCountedDocument(const xmlNode* node) {
  if (xmlIsDocumentKind(node) || !node->doc || reinterpret_cast<const xmlNode*>(node->doc) == node) return nullptr;
  return node->doc;
}

void xmlRetain(xmlNodePtr node) {
  if (xmlDocPtr doc = xmlCountedDocument(node)) __atomic_add_fetch(xmlCountWord(reinterpret_cast<xmlNodePtr>(doc)), 1, __ATOMIC_ACQ_REL);
  __atomic_add_fetch(xmlCountWord(node), 1, __ATOMIC_ACQ_REL);
}

bool xmlRelease(xmlNodePtr node) {
  xmlDocPtr doc = xmlCountedDocument(node);
  long left = __atomic_sub_fetch(xmlCountWord(node), 1, __ATOMIC_ACQ_REL);
  if (xmlIsDocumentKind(node)) {
    if (left == 0) {
      xmlNoteTreeChange(nullptr);
      xmlFreeDoc(reinterpret_cast<xmlDocPtr>(node));
    }
    return left > 0;
  }
  if (left == 0) {
    if (node->type == XML_NOTATION_NODE) {
      std::free(node);
    } else {
      xmlDropIfUnreferenced(node);
    }
  }
  if (doc) xmlRelease(reinterpret_cast<xmlNodePtr>(doc));
  return left > 0;
}

void xmlDropIfUnreferenced(xmlNodePtr node) {
  xmlNodePtr root = xmlTreeTop(node);
  if (!root || xmlIsDeclaration(root) || root->type == XML_NOTATION_NODE) return;
  if (xmlTreeHasReferences(root)) return;
  xmlNoteTreeChange(root);
  xmlNsPtr own = xmlOwnsNamespace(root) ? root->ns : nullptr;
  xmlFreeNode(root);
  if (own) xmlFreeNs(own);
}

void xmlAdoptTree(xmlNodePtr node, xmlDocPtr doc) {
  xmlDocPtr old = node->doc;
  if (old == doc) return;
  xmlOwnNamespaces(node, doc);
  long moved = 0;
  xmlDictPtr from = old ? old->dict : nullptr, to = doc ? doc->dict : nullptr;
  xmlWalkTree(node, [&](xmlNodePtr n) {
    moved += xmlCount(n);
    xmlRehome(&n->name, from, to);
    if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE)
      xmlRehome(const_cast<const xmlChar**>(reinterpret_cast<xmlChar**>(&n->content)), from, to);
    if (n->type == XML_ATTRIBUTE_NODE && old && reinterpret_cast<xmlAttrPtr>(n)->atype == XML_ATTRIBUTE_ID)
      xmlRemoveID(old, reinterpret_cast<xmlAttrPtr>(n));
    n->doc = doc;
    // The entity a reference stands for is the new document's of that name.
    if (n->type == XML_ENTITY_REF_NODE) n->children = n->last = reinterpret_cast<xmlNodePtr>(xmlGetDocEntity(doc, n->name));
    return true;
  });
  if (moved == 0) return;
  if (doc) __atomic_add_fetch(xmlCountWord(reinterpret_cast<xmlNodePtr>(doc)), moved, __ATOMIC_ACQ_REL);
  if (old && __atomic_sub_fetch(xmlCountWord(reinterpret_cast<xmlNodePtr>(old)), moved, __ATOMIC_ACQ_REL) == 0) {
    xmlNoteTreeChange(nullptr);
    xmlFreeDoc(old);
  }
}

namespace {

// Links child as the last of parent's children.
void xmlLinkLast(xmlNodePtr parent, xmlNodePtr child) {
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

bool xmlIsElementLike(const xmlNode* node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_XINCLUDE_START;
}

// A namespace of ns's URI in scope at element, else declared on it under
// ns's prefix (cut to 20 bytes; "default" for none), numbered from 1 while
// the prefix means another namespace there, as libxml2's copy reconciles a
// namespace that no declaration reaches.
xmlNsPtr xmlReconciledNamespace(xmlDocPtr doc, xmlNodePtr element, xmlNsPtr ns) {
  if (xmlNsPtr same = xmlSearchNsByHref(doc, element, ns->href)) return same;
  const char* stem = ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "default";
  char prefix[50];
  std::snprintf(prefix, sizeof prefix, "%.20s", stem);
  for (int counter = 1; xmlSearchNs(doc, element, reinterpret_cast<xmlChar*>(prefix)); ++counter) {
    if (counter > 1000) return nullptr;
    std::snprintf(prefix, sizeof prefix, "%.20s%d", stem, counter);
  }
  return xmlNewNs(element, ns->href, reinterpret_cast<xmlChar*>(prefix));
}

// The namespace the copy of node, already below its new parent, uses in
// place of node's, found as libxml2's copy finds it: by prefix in the copy's
// tree; else declared at the top of that tree when node's tree declares it;
// else reconciled on the copy.
xmlNsPtr xmlCopiedNamespace(const xmlNode* node, xmlNodePtr copy, xmlDocPtr target) {
  if (xmlNsPtr ns = xmlSearchNs(target, copy, node->ns->prefix)) return ns;
  xmlNsPtr declared = xmlSearchNs(node->doc, const_cast<xmlNodePtr>(node), node->ns->prefix);
  if (!declared) return xmlReconciledNamespace(target, copy, node->ns);
  xmlNodePtr top = copy;
  while (top->parent) top = top->parent;
  return xmlNewNs(top, declared->href, declared->prefix);
}

// The copy of one node as libxml2's recursive copy makes it below parent
// (null for a copy's top), linked there: its namespaces and attributes, not
// its children, which the caller copies in turn.
xmlNodePtr xmlCopyOne(const xmlNode* node, xmlDocPtr target, xmlNodePtr parent) {
  const bool element = xmlIsElementLike(node);
  xmlNodePtr copy = xmlDocCopyNode(const_cast<xmlNodePtr>(node), target, element ? 0 : 2);
  if (!copy) return nullptr;
  if (parent) xmlLinkLast(parent, copy);
  // libxml2 gives an attribute copied for no document the document of the
  // attribute's element or text.
  if (node->type == XML_ATTRIBUTE_NODE && !target && copy->doc) xmlAdoptTree(copy, nullptr);
  // libxml2 gives a copied attribute its namespace only below an element:
  // one copied for a document keeps it among those the document keeps, one
  // copied for none in a record of its own.
  if (node->type == XML_ATTRIBUTE_NODE && node->ns && !copy->ns)
    copy->ns = target ? xmlUnownedNamespace(target, node->ns->href, node->ns->prefix)
                      : xmlAttributeOwnNamespace(copy, node->ns->href, node->ns->prefix);
  if (!element) return copy;
  if (node->nsDef) copy->nsDef = xmlCopyNamespaceList(node->nsDef);
  if (node->ns) copy->ns = xmlCopiedNamespace(node, copy, target);
  if (node->properties) copy->properties = xmlCopyPropList(copy, node->properties);
  return copy;
}

// The deep copy of node below parent, node by node in document order, so
// that a deep tree costs no stack: libxml2's own copy recurses at each level.
xmlNodePtr xmlCopyTree(const xmlNode* node, xmlDocPtr target, xmlNodePtr parent) {
  xmlNodePtr top = xmlCopyOne(node, target, parent);
  // An attribute's copy has its text already, and an entity reference's
  // children are its entity's.
  if (!top || node->type == XML_ATTRIBUTE_NODE || node->type == XML_ENTITY_REF_NODE) return top;
  // into is the copy of from's parent.
  xmlNodePtr into = top;
  for (const xmlNode* from = node->children; from;) {
    xmlNodePtr made = xmlCopyOne(from, target, into);
    if (made && from->type != XML_ENTITY_REF_NODE && from->children) {
      into = made;
      from = from->children;
      continue;
    }
    while (from != node && !from->next) {
      from = from->parent;
      into = into->parent;
    }
    from = from == node ? nullptr : from->next;
  }
  return top;
}

}  // namespace

xmlNodePtr xmlTreeCopyNode(const xmlNode* node, xmlDocPtr target, int extended) {
  if (xmlIsDeclaration(node) || xmlIsDocumentKind(node)) return nullptr;
  switch (node->type) {
    case XML_NOTATION_NODE:
    case XML_DTD_NODE:
    case XML_DOCUMENT_TYPE_NODE:
      return nullptr;
    default:
      break;
  }
  // An attribute's copy is the same whether deep or not.
  if (extended == 1 || node->type == XML_ATTRIBUTE_NODE) return xmlCopyTree(node, target, nullptr);
  return xmlDocCopyNode(const_cast<xmlNodePtr>(node), target, extended);
}

xmlDocPtr xmlTreeCopyDoc(xmlDocPtr doc) {
  xmlDocPtr copy = xmlCopyDoc(doc, 0);
  if (!copy) return nullptr;
  // What libxml2's recursive copy adds, in its order: the internal subset,
  // the namespaces the document keeps, then the children, the subset in its
  // place among them.
  if (doc->intSubset && (copy->intSubset = xmlCopyDtd(doc->intSubset))) {
    xmlSetTreeDoc(reinterpret_cast<xmlNodePtr>(copy->intSubset), copy);
    copy->intSubset->parent = copy;
  }
  if (doc->oldNs) copy->oldNs = xmlCopyNamespaceList(doc->oldNs);
  auto* top = reinterpret_cast<xmlNodePtr>(copy);
  for (xmlNodePtr c = doc->children; c; c = c->next) {
    if (c->type != XML_DTD_NODE) {
      xmlCopyTree(c, copy, top);
    } else if (copy->intSubset) {
      xmlLinkLast(top, reinterpret_cast<xmlNodePtr>(copy->intSubset));
    }
  }
  return copy;
}

namespace {

// The elements child brings: itself, or a fragment's element children.
int xmlElementsBrought(const xmlNode* child) {
  if (child->type == XML_ELEMENT_NODE) return 1;
  int count = 0;
  if (child->type == XML_DOCUMENT_FRAG_NODE)
    for (const xmlNode* c = child->children; c; c = c->next) count += c->type == XML_ELEMENT_NODE;
  return count;
}

// Whether the document would still hold at most one element once child
// came in and leaving went: a second would make a text no parser reads.
bool xmlKeepsOneElement(const xmlNode* doc, const xmlNode* child, const xmlNode* leaving) {
  int count = xmlElementsBrought(child);
  for (const xmlNode* c = doc->children; c; c = c->next)
    count += c->type == XML_ELEMENT_NODE && c != child && c != leaving;
  return count <= 1;
}

}  // namespace

bool xmlMayInsert(const xmlNode* parent, const xmlNode* child, const xmlNode* leaving) {
  if (!parent) return true;
  switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
    case XML_ATTRIBUTE_NODE:
      break;
    default:
      return false;
  }
  switch (parent->type) {
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
      if (child->type == XML_ATTRIBUTE_NODE && parent->type != XML_ELEMENT_NODE) return false;
      break;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
      if (child->type != XML_ELEMENT_NODE && child->type != XML_PI_NODE && child->type != XML_COMMENT_NODE &&
          child->type != XML_DOCUMENT_FRAG_NODE)
        return false;
      if (!xmlKeepsOneElement(parent, child, leaving)) return false;
      break;
    case XML_ATTRIBUTE_NODE:
      if (child->type != XML_TEXT_NODE && child->type != XML_ENTITY_REF_NODE) return false;
      break;
    default:
      return false;
  }
  if (parent == child) return false;
  // Only a node with children can be one of parent's ancestors: a new leaf
  // costs no walk up a deep tree.
  if (child->children)
    for (const xmlNode* up = parent->parent; up; up = up->parent)
      if (up == child) return false;
  return true;
}

namespace {

// Whether prefix, declared on element for href, would leave every name
// there in its namespace: it means nothing there yet, or href already.
bool xmlPrefixFits(const xmlNode* element, const xmlChar* prefix, const xmlChar* href) {
  xmlNsPtr bound = xmlSearchNs(element->doc, const_cast<xmlNodePtr>(element), prefix);
  if (bound && !xmlStrEqual(bound->href, href)) return false;
  // The element's own namespace, when no declaration reaches it.
  return !element->ns || !xmlStrEqual(element->ns->prefix, prefix) || xmlStrEqual(element->ns->href, href);
}

}  // namespace

xmlNsPtr xmlAttributeNamespace(xmlNodePtr element, const xmlChar* href, const xmlChar* prefix) {
  if (xmlStrEqual(prefix, kXmlPrefix)) return nullptr;
  const std::string stem = prefix ? reinterpret_cast<const char*>(prefix) : "default";
  for (int counter = prefix ? 0 : 1;; ++counter) {
    const std::string name = counter ? stem + std::to_string(counter) : stem;
    const auto* candidate = reinterpret_cast<const xmlChar*>(name.c_str());
    for (xmlNsPtr d = element->nsDef; d; d = d->next)
      if (xmlStrEqual(d->prefix, candidate) && xmlStrEqual(d->href, href)) return d;
    if (xmlPrefixFits(element, candidate, href)) return xmlNewNs(element, href, candidate);
  }
}

xmlNsPtr xmlUnownedNamespace(xmlDocPtr doc, const xmlChar* href, const xmlChar* prefix) {
  // Asking for the xml prefix makes its declaration when the document has
  // none yet.
  xmlNsPtr first = xmlSearchNs(doc, reinterpret_cast<xmlNodePtr>(doc), kXmlPrefix);
  if (!first || (prefix && xmlStrEqual(prefix, kXmlPrefix))) return first;
  for (xmlNsPtr d = first; d; d = d->next)
    if (xmlStrEqual(d->href, href) && xmlStrEqual(d->prefix, prefix)) return d;
  xmlNsPtr made = xmlNewNs(nullptr, href, prefix);
  if (!made) return nullptr;
  made->next = first->next;
  first->next = made;
  return made;
}

xmlChar* xmlTreeText(const xmlNode* node) {
  if (node->type == XML_ATTRIBUTE_DECL) return xmlStrdup(reinterpret_cast<const xmlAttribute*>(node)->defaultValue);
  if (node->type != XML_ATTRIBUTE_NODE) return xmlNodeGetContent(node);
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return nullptr;
  xmlChar* text = xmlNodeBufGetContent(buffer, node) == 0 ? xmlBufferDetach(buffer) : nullptr;
  xmlBufferFree(buffer);
  return text;
}

void xmlDetach(xmlNodePtr node) {
  xmlNodePtr parent = node->parent;
  if (!parent) return;
  xmlOwnNamespaces(node, node->doc);
  xmlNoteTreeChange(node);
  xmlUnlinkNode(node);
  xmlDropIfUnreferenced(parent);
}

void xmlInsertChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr ref) {
  if (child->type == XML_DOCUMENT_FRAG_NODE) {
    while (xmlNodePtr c = child->children) xmlInsertChild(parent, c, ref);
    return;
  }
  xmlDetach(child);
  xmlDocPtr doc = xmlIsDocumentKind(parent) ? reinterpret_cast<xmlDocPtr>(parent) : parent->doc;
  if (child->doc != doc) xmlAdoptTree(child, doc);
  if (child->type == XML_ATTRIBUTE_NODE) {
    auto* attr = reinterpret_cast<xmlAttrPtr>(child);
    auto* before = reinterpret_cast<xmlAttrPtr>(ref);
    attr->parent = parent;
    xmlAttrPtr* link = &parent->properties;
    xmlAttrPtr prev = nullptr;
    while (*link && *link != before) {
      prev = *link;
      link = &(*link)->next;
    }
    attr->next = *link;
    attr->prev = prev;
    if (*link) (*link)->prev = attr;
    *link = attr;
    xmlDeclareAttrNamespace(parent, attr);
    return;
  }
  if (!ref) {
    xmlLinkLast(parent, child);
    return;
  }
  child->parent = parent;
  child->next = ref;
  child->prev = ref->prev;
  if (ref->prev) {
    ref->prev->next = child;
  } else {
    parent->children = child;
  }
  ref->prev = child;
}

void xmlSetAttributeText(xmlAttrPtr attr, const char* text) {
  while (xmlNodePtr c = attr->children) {
    xmlNoteTreeChange(c);
    xmlUnlinkNode(c);
    xmlDropIfUnreferenced(c);
  }
  xmlNodePtr t = xmlNewDocText(attr->doc, reinterpret_cast<const xmlChar*>(text));
  t->parent = reinterpret_cast<xmlNodePtr>(attr);
  attr->children = attr->last = t;
}
