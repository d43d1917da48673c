// The stream's record over any document, opened as the binding opens it:
// at each node every member's text-reader call is made, attributes are
// stepped through by position and by name, and the first byte's bits choose
// between stepping into and over each node.
#include <libxml/xmlreader.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/xml/xml_stream_reader.h"

namespace {

void dropOwned(xmlChar* text) { xmlFree(text); }

// Every call a member makes that leaves the reader where it is.
void askEverything(xmlTextReaderPtr r) {
  xmlStreamKindWord(xmlTextReaderNodeType(r));
  xmlTextReaderAttributeCount(r);
  xmlTextReaderConstBaseUri(r);
  xmlTextReaderDepth(r);
  xmlTextReaderHasAttributes(r);
  xmlTextReaderHasValue(r);
  xmlTextReaderIsEmptyElement(r);
  xmlTextReaderConstLocalName(r);
  const xmlChar* name = xmlTextReaderConstName(r);
  const xmlChar* uri = xmlTextReaderConstNamespaceUri(r);
  const xmlChar* prefix = xmlTextReaderConstPrefix(r);
  xmlTextReaderConstValue(r);
  xmlTextReaderConstXmlLang(r);
  const std::string n = name ? reinterpret_cast<const char*>(name) : "x";
  const std::string u = uri ? reinterpret_cast<const char*>(uri) : "urn:x";
  const std::string p = prefix ? reinterpret_cast<const char*>(prefix) : "p";
  dropOwned(xmlTextReaderGetAttributeNo(r, 0));
  dropOwned(xmlTextReaderGetAttributeNo(r, -1));
  dropOwned(xmlTextReaderGetAttribute(r, BAD_CAST n.c_str()));
  dropOwned(xmlTextReaderGetAttributeNs(r, BAD_CAST n.c_str(), BAD_CAST u.c_str()));
  dropOwned(xmlTextReaderLookupNamespace(r, BAD_CAST p.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t steps = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  XmlStreamRecord* record = xmlStreamOpen(text.c_str(), text.size());
  if (!record) return 0;
  xmlTextReaderPtr r = record->reader;
  askEverything(r);
  for (int i = 0; i < 4096; ++i) {
    const bool over = (steps >> (i % 8)) & 1;
    if ((over ? xmlTextReaderNext(r) : xmlTextReaderRead(r)) != 1) break;
    askEverything(r);
    if (i % 3 == 0) dropOwned(xmlTextReaderReadString(r));
    for (int more = xmlTextReaderMoveToFirstAttribute(r); more == 1; more = xmlTextReaderMoveToNextAttribute(r)) {
      askEverything(r);
      while (xmlTextReaderReadAttributeValue(r) == 1) askEverything(r);
    }
    xmlTextReaderMoveToAttributeNo(r, 0);
    xmlTextReaderMoveToAttribute(r, BAD_CAST "id");
    xmlTextReaderMoveToAttributeNs(r, BAD_CAST "id", BAD_CAST "urn:x");
    xmlTextReaderMoveToElement(r);
  }
  xmlStreamClose(record);
  return 0;
}
