// Opening and closing a stream's record, and its node-type words.
#include "runtime/xml/xml_stream_reader.h"

#include <libxml/parserInternals.h>

#include <cstring>
#include <new>

#include "runtime/xml/xml_tree.h"

namespace {

// Stands in for a null handler, which would make libxml2 restore its default one and print errors.
void xmlStreamSilent(void*, xmlErrorPtr) {}

}  // namespace

XmlStreamRecord* xmlStreamOpen(const char* text, size_t length) {
  // The loader that loads nothing is what keeps substitution to internal
  // entities: the reader's own context takes no network option.
  xmlTreeInit();
  xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(text, static_cast<int>(strnlen(text, length)));
  if (!context) return nullptr;
  // The reader borrows the buffer and the context still owns it, so the context must outlive the
  // reader and is freed separately on failure.
  xmlTextReaderPtr reader = context->input && context->input->buf ? xmlNewTextReader(context->input->buf, "") : nullptr;
  if (!reader) {
    xmlFreeParserCtxt(context);
    return nullptr;
  }
  // Set before the first read, so that entity references arrive already replaced.
  xmlTextReaderSetParserProp(reader, XML_PARSER_SUBST_ENTITIES, 1);
  xmlTextReaderSetStructuredErrorHandler(reader, &xmlStreamSilent, nullptr);
  auto* record = new (std::nothrow) XmlStreamRecord{context, reader, {}};
  // A failed allocation frees both libxml2 objects here and then returns the null record.
  if (!record) {
    xmlFreeTextReader(reader);
    xmlFreeParserCtxt(context);
  }
  return record;
}

void xmlStreamClose(XmlStreamRecord* record) {
  if (!record) return;
  xmlFreeTextReader(record->reader);
  xmlFreeParserCtxt(record->context);
  delete record;
}

const char* xmlStreamKindWord(int type) {
  static const char* const words[] = {"UNKNOWN>15", "startElement", "attributes", "text",      "cdata", "entityref",
                                      "entitydecl", "pi",           "comment",    "document",  "dtd",   "documentfrag",
                                      "notation",   "UNKNOWN",      "UNKNOWN",    "endElement"};
  // The type is the index: 1 gives startElement and 15 endElement, while 0, negatives and 16
  // upwards all give the first word. The strings are static, so callers must not free them.
  return type >= 1 && type <= 15 ? words[type] : words[0];
}
