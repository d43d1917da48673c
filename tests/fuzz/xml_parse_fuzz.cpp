// The DOM binding's parse, with its options and entity loader, on any bytes:
// the first byte picks recovery; the document is walked, serialised, copied,
// its first element's subtree detached and held by a counted reference past
// the document's own, then everything let go through the counts.
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/xml/xml_tree.h"

namespace {

size_t walk(xmlNodePtr node, std::vector<xmlNodePtr>& held) {
  size_t n = 0;
  for (xmlNodePtr c = node->children; c; c = c->next) {
    ++n;
    if (held.size() < 16 && c->type == XML_TEXT_NODE) held.push_back(c);
    if (c->type == XML_ELEMENT_NODE) n += walk(c, held);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool recover = data[0] & 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string errors;
  xmlDocPtr doc = xmlTreeParse(text.c_str(), text.size(), recover, &errors);
  if (!doc) return 0;
  xmlNodePtr docNode = reinterpret_cast<xmlNodePtr>(doc);
  xmlRetain(docNode);
  std::vector<xmlNodePtr> held;
  walk(docNode, held);
  for (xmlNodePtr n : held) xmlRetain(n);
  xmlBufferPtr out = xmlBufferCreate();
  xmlNodeDump(out, doc, docNode, 0, 1);
  xmlBufferFree(out);
  if (xmlDocPtr copy = xmlTreeCopyDoc(doc)) {
    xmlRetain(reinterpret_cast<xmlNodePtr>(copy));
    xmlRelease(reinterpret_cast<xmlNodePtr>(copy));
  }
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr first = root ? root->children : nullptr;
  if (first && !xmlIsDeclaration(first)) {
    xmlRetain(first);
    xmlDetach(first);
  } else {
    first = nullptr;
  }
  // The document's own reference goes first; the held nodes keep it alive.
  xmlRelease(docNode);
  for (xmlNodePtr n : held) xmlRelease(n);
  if (first) xmlRelease(first);
  return 0;
}
