// XPath extraction and XSLT transforms on every DOM node: extract answers
// every result, extractone the first, transform a new document.
#include <libxml/xpath.h>

#include <cstdio>

#include "runtime/registry/vessa9_type.h"
#include "runtime/text/bi_string.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/xml/bi_xml.h"
#include "runtime/xml/xml_query.h"

namespace {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

bool xmlIsPair(protean v) { return vessa_is_object(v) && object_type(v)->name == pair_tag; }

std::string xmlStringForm(vessa_thread** slot, protean v) {
  unistring_t text;
  prim_asstringtype(slot, &text, v);
  return text.toString();
}

// The string forms of a pair's two values.
std::pair<std::string, std::string> xmlPairTexts(vessa_thread** slot, protean v) {
  auto* p = as_object<pair>(v);
  return {xmlStringForm(slot, p->first), xmlStringForm(slot, p->second)};
}

// The nodes of a set that have objects: a namespace node is a copied
// declaration, not node-shaped, and is left out.
std::vector<xmlNodePtr> xmlSetNodes(xmlNodeSetPtr set, bool first) {
  // With first set, the search stops at the first node kept, not at the first entry: a set of a
  // namespace node and then an element gives the element.
  std::vector<xmlNodePtr> nodes;
  if (!set) return nodes;
  for (int i = 0; i < set->nodeNr; ++i) {
    xmlNodePtr n = set->nodeTab[i];
    if (!n || n->type == XML_NAMESPACE_DECL) continue;
    nodes.push_back(n);
    if (first) break;
  }
  return nodes;
}

void* xmlReturnNodeArray(vessa_thread** slot, const std::vector<xmlNodePtr>& nodes) {
  gc_pool& pool = (*slot)->pool;
  staticarray* a = prim_alloc_staticarray(slot, static_cast<uint32_t>(nodes.size()));
  // Nothing else refers to the array yet, and making the objects allocates, so it stays pinned
  // until the last one is in it.
  pool.push_pinned(a);
  for (xmlNodePtr n : nodes) {
    protean made = xmlObjectFor(slot, n);
    *a->end++ = made;
  }
  pool.pop_pinned();
  return nativeReturn(slot, object_word(a));
}

// The script value of an XPath result: node sets as an array of objects
// (many) or the first one's object.
void* xmlReturnXPathResult(vessa_thread** slot, xmlXPathObjectPtr result, bool many) {
  switch (result->type) {
    case XPATH_NODESET:
    case XPATH_LOCATIONSET:
    case XPATH_XSLT_TREE: {
      // With many set, a missing set gives void, while a set whose entries were all left out gives
      // an empty array.
      if (!result->nodesetval) return returnVoid(slot);
      std::vector<xmlNodePtr> nodes = xmlSetNodes(result->nodesetval, !many);
      if (many) return xmlReturnNodeArray(slot, nodes);
      return nodes.empty() ? returnVoid(slot) : xmlReturnNode(slot, nodes.front());
    }
    case XPATH_BOOLEAN:
      return returnBoolean(slot, result->boolval == 1);
    case XPATH_NUMBER:
      // Whole numbers come back as decimals too: count(//a) over three elements gives 3.0.
      return nativeReturn(slot, vessa_box_decimal(result->floatval));
    case XPATH_STRING:
    case XPATH_POINT:
    case XPATH_RANGE:
    case XPATH_USERS:
      // The cast allocates a new string, which xmlReturnOwnedText frees; result itself is left for
      // xmlExtract to free.
      return xmlReturnOwnedText(slot, xmlXPathCastToString(result));
    default:
      std::printf("UNKNOWN XPath result type: %d\n", static_cast<int>(result->type));
      std::fflush(stdout);
      return returnVoid(slot);
  }
}

void* xmlExtract(vessa_thread** slot, bool many) {
  // On a document, evaluation starts from the root element, so the relative path title looks among
  // the root's children.
  xmlNodePtr node = xmlQueryContextNode(xmlSelfNode(slot));
  if (!node) return returnVoid(slot);
  const std::string expression = utf8Arg(slot, 0);
  if (expression.empty()) return returnVoid(slot);
  TextPairs namespaces;
  if (nativeArgCount(slot) > 1) {
    auto* a = as_object<staticarray>(nativeArg(slot, 1));
    // Values that are not pairs are skipped here, whereas in xml_node_transform they fail the
    // call.
    for (protean* v = a->begin; v != a->end; ++v)
      if (xmlIsPair(*v)) namespaces.push_back(xmlPairTexts(slot, *v));
  }
  XPathErrors errors;
  xmlXPathObjectPtr result = xmlQueryEvaluate(node, expression, namespaces, &errors);
  if (!result) {
    // A null result with an error level fails the call with the gathered text; without one it
    // gives void. Errors gathered beside a usable result are not reported.
    if (errors.level) {
      unistring_t message;
      message.appendC(errors.message.data(), static_cast<uint32_t>(errors.message.size()));
      return prim_dispatch_failure_u32(slot, -1, message.data());
    }
    return returnVoid(slot);
  }
  void* next = xmlReturnXPathResult(slot, result, many);
  // The script value is built by now, so the result can go. Freeing a node set does not free the
  // tree's own nodes in it.
  xmlXPathFreeObject(result);
  return next;
}

void* xml_node_extract(vessa_thread** slot) { return xmlExtract(slot, true); }
void* xml_node_extractone(vessa_thread** slot) { return xmlExtract(slot, false); }

// A stylesheet that does not parse or compile, a failed application and a node without a document
// all end in this one message.
constexpr const char16_t* kXmlStylesheetFailed = u"An error occurred parsing or applying the stylesheet.";

void* xml_node_transform(vessa_thread** slot) {
  // The node only leads to its document: the whole document is transformed, whichever of its nodes
  // the call is made on.
  xmlNodePtr node = xmlQueryContextNode(xmlSelfNode(slot));
  if (!node) return returnVoid(slot);
  const std::string stylesheet = utf8Arg(slot, 0);
  TextPairs parameters;
  auto* a = as_object<staticarray>(nativeArg(slot, 1));
  for (protean* v = a->begin; v != a->end; ++v) {
    if (!xmlIsPair(*v)) return xmlFail(slot, -1, u"All parameters for the transformation must be name/value pairs");
    // Values reach libxslt as XPath expressions: 5 is the number five, and literal text needs
    // quotes of its own inside the value.
    parameters.push_back(xmlPairTexts(slot, *v));
  }
  xmlDocPtr result = node->doc ? xmlQueryTransform(node->doc, stylesheet, parameters) : nullptr;
  if (!result) return xmlFail(slot, -1, kXmlStylesheetFailed);
  return xmlReturnNode(slot, reinterpret_cast<xmlNodePtr>(result));
}

}  // namespace

// Both signatures of extract, and of extractone, lead to one function; xmlExtract tells them apart
// by argument count. The tags are read here, so xmlTags must already be filled.
void xmlRegisterXPathMethods() {
  tag *n = xmlTags.node, *s = string_tag, *a = staticarray_tag;
  vessa9_register_natives({
      {n, u"extract", xml_node_extract, {s}},
      {n, u"extract", xml_node_extract, {s, a}},
      {n, u"extractone", xml_node_extractone, {s}},
      {n, u"extractone", xml_node_extractone, {s, a}},
      {n, u"transform", xml_node_transform, {s, a}},
  });
}
