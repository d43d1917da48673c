// The binding's XPath evaluation on a fixed document, with its prefix and
// error gathering, for any expression: the first byte picks the context
// node; every node of a set is visited as the binding does (namespace nodes
// left out) and every result cast to a string.
#include <libxml/xpath.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/xml/xml_query.h"
#include "runtime/xml/xml_tree.h"

namespace {

const char kDocument[] =
    "<?xml version='1.0'?><!DOCTYPE list [<!ENTITY e 'entity text'><!ATTLIST item id ID #IMPLIED>]>"
    "<list xmlns='urn:default' xmlns:p='urn:p' xml:lang='en'><item id='a' n='1'>one &e;</item><!--c-->"
    "<p:item id='b' n='2'><![CDATA[two]]><?pi data?></p:item><item n='3'>three<sub>deep</sub></item></list>";

xmlDocPtr fixedDocument() {
  static xmlDocPtr doc = [] {
    std::string errors;
    xmlDocPtr d = xmlTreeParse(kDocument, sizeof kDocument - 1, false, &errors);
    xmlRetain(reinterpret_cast<xmlNodePtr>(d));
    return d;
  }();
  return doc;
}

xmlNodePtr contextNode(xmlDocPtr doc, uint8_t pick) {
  xmlNodePtr node = reinterpret_cast<xmlNodePtr>(doc);
  for (int steps = pick % 8; steps > 0 && node; --steps) node = node->children ? node->children : node->next;
  return xmlQueryContextNode(node ? node : reinterpret_cast<xmlNodePtr>(doc));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  xmlQueryInit();
  xmlDocPtr doc = fixedDocument();
  xmlNodePtr node = contextNode(doc, data[0]);
  if (!node) return 0;
  const std::string expression(reinterpret_cast<const char*>(data + 1), size - 1);
  XPathErrors errors;
  xmlXPathObjectPtr result =
      xmlQueryEvaluate(node, expression.c_str(), {{"p", "urn:p"}, {"d", "urn:default"}}, &errors);
  if (!result) return 0;
  if (result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr n = result->nodesetval->nodeTab[i];
      if (!n || n->type == XML_NAMESPACE_DECL) continue;
      xmlRetain(n);
      xmlRelease(n);
    }
  }
  xmlFree(xmlXPathCastToString(result));
  xmlXPathFreeObject(result);
  return 0;
}
