// The stream reader's record over libxml2's text reader, without script
// values: how a stream is opened on a text (entities substituted, external
// ones loaded by the tree's loader, which loads nothing; no messages), and
// the word for each reader node type. The binding and the fuzz target share
// it.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cstddef>
#include <mutex>

// A stream's parser context made from the text and the text reader built on
// that context's input buffer; the reader goes first when it is freed. Copies
// of a stream share the record, also on other script threads: each use of
// the reader holds the lock.
struct XmlStreamRecord {
  xmlParserCtxtPtr context;
  xmlTextReaderPtr reader;
  std::mutex lock;
};

// A record over text (up to its first zero byte, at most length bytes);
// null when no parser context can be made (an empty text).
XmlStreamRecord* xmlStreamOpen(const char* text, size_t length);
void xmlStreamClose(XmlStreamRecord* record);

// The word for a reader node type.
const char* xmlStreamKindWord(int type);
