// XPath evaluation and XSLT transforms over libxml2 trees, without script
// values: the XPath context and its gathered error message, and the
// transform with the process's security preferences and document loader.
// The binding, the fuzz target and the units drive it directly.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <string>
#include <utility>
#include <vector>

// Sets up XSLT once for the process (after the tree's own setup): security
// preferences that refuse file writes, folder creation and network reads and
// writes and allow local reads, as libxslt's defaults too, so that
// xsl:import and document() keep them; a document loader that reads local
// files only, with the tree's parse options; and no messages on standard
// error. Idempotent; every transform makes it first.
void xmlQueryInit();

// The errors of one evaluation, gathered: the level of the last one (0 for
// none) and every one's text, run together.
struct XPathErrors {
  int level = 0;
  std::string message;
};

// Appends the text of one libxml2 error to errors and takes its level.
void xmlXPathGather(XPathErrors* errors, const xmlError* error);

// The node an evaluation or transform starts from: a document's root
// element, null when there is none or the node has no name.
xmlNodePtr xmlQueryContextNode(xmlNodePtr node);

// Evaluates expression (UTF-8) from node with the prefixes bound to their
// namespace URIs; answers libxml2's result, which the caller frees, or null
// with the errors gathered.
xmlXPathObjectPtr xmlQueryEvaluate(xmlNodePtr node, const std::string& expression,
                                   const std::vector<std::pair<std::string, std::string>>& namespaces,
                                   XPathErrors* errors);

// Parses stylesheet (UTF-8) and applies it with the parameters (name, XPath
// expression) to the whole of doc, which it never changes; answers the
// result document, owned by the caller, or null when the stylesheet does not
// parse or compile, or its application fails or produces nothing.
xmlDocPtr xmlQueryTransform(xmlDocPtr doc, const std::string& stylesheet,
                            const std::vector<std::pair<std::string, std::string>>& parameters);
