// XPath evaluation with its gathered errors, and XSLT transforms under the
// process's security preferences, over libxml2 trees.
#include "runtime/xml/xml_query.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "runtime/xml/xml_tree.h"

namespace {

const char* xmlXPathErrorName(int code) {
  static const char* const names[] = {
      "EXPRESSION_OK",      "NUMBER_ERROR",         "UNFINISHED_LITERAL_ERROR", "START_LITERAL_ERROR",
      "VARIABLE_REF_ERROR", "UNDEF_VARIABLE_ERROR", "INVALID_PREDICATE_ERROR",  "EXPR_ERROR",
      "UNCLOSED_ERROR",     "UNKNOWN_FUNC_ERROR",   "INVALID_OPERAND",          "INVALID_TYPE",
      "INVALID_ARITY",      "INVALID_CTXT_SIZE",    "INVALID_CTXT_POSITION",    "MEMORY_ERROR",
      "SYNTAX_ERROR",       "RESOURCE_ERROR",       "SUB_RESOURCE_ERROR",       "UNDEF_PREFIX_ERROR",
      "ENCODING_ERROR",     "INVALID_CHAR_ERROR"};
  const int first = XML_XPATH_EXPRESSION_OK;
  const int count = static_cast<int>(sizeof names / sizeof names[0]);
  return code >= first && code < first + count ? names[code - first] : "UNKNOWN";
}

void xmlXPathGatherError(void* record, xmlErrorPtr error) { xmlXPathGather(static_cast<XPathErrors*>(record), error); }

void xmlQuerySilent(void*, const char*, ...) {}

// The options every document a transform reads is parsed with: the tree's,
// and no messages of libxml2's own.
int xmlQueryParseOptions(int options) { return options | kXmlParseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING; }

// The path a file: or scheme-less URI names, empty for any other.
std::string xmlQueryLocalPath(const xmlChar* uri) {
  xmlURIPtr parsed = xmlParseURI(reinterpret_cast<const char*>(uri));
  std::string path;
  if (parsed && (!parsed->scheme || xmlStrEqual(reinterpret_cast<const xmlChar*>(parsed->scheme), BAD_CAST "file")) &&
      parsed->path &&
      (!parsed->server || !*parsed->server || xmlStrEqual(BAD_CAST parsed->server, BAD_CAST "localhost")))
    path = parsed->path;
  xmlFreeURI(parsed);
  return path;
}

// The whole of a regular file. Anything else, a device or a pipe, is
// refused before a byte is read: its text could be endless, or never come.
bool xmlQueryReadFile(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat about {};
  bool ok = fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
  char block[65536];
  while (ok) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text->append(block, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

// What xsl:import, xsl:include and document() read once the security
// preferences allowed it: a local file, parsed into the dictionary libxslt
// gives with the tree's options (so its entities load nothing either);
// nothing from the network, whose reads the preferences refuse anyway.
xmlDocPtr xmlQueryLoadDocument(const xmlChar* uri, xmlDictPtr dict, int options, void*, xsltLoadType) {
  if (!uri) return nullptr;
  const std::string path = xmlQueryLocalPath(uri);
  std::string text;
  if (path.empty() || !xmlQueryReadFile(path, &text)) return nullptr;
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (!parser) return nullptr;
  if (dict) {
    xmlDictFree(parser->dict);
    parser->dict = dict;
    xmlDictReference(dict);
  }
  xmlDocPtr doc = xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()),
                                    reinterpret_cast<const char*>(uri), nullptr, xmlQueryParseOptions(options));
  xmlFreeParserCtxt(parser);
  return doc;
}

// Some errors of an evaluation are also printed through libxml2's generic
// error function, which is the calling thread's own: it is silent while an
// evaluation or a transform runs there, and then the thread's again.
class XmlQuietThread {
 public:
  XmlQuietThread() : function_(xmlGenericError), context_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, &xmlQuerySilent);
  }
  ~XmlQuietThread() { xmlSetGenericErrorFunc(context_, function_); }
  XmlQuietThread(const XmlQuietThread&) = delete;
  XmlQuietThread& operator=(const XmlQuietThread&) = delete;

 private:
  xmlGenericErrorFunc function_;
  void* context_;
};

xsltSecurityPrefsPtr xmlQueryPrefs = nullptr;

// Elements' document order, which libxslt may number in their content
// words for its sorting, would go stale as the tree changes afterwards.
void xmlQueryForgetOrder(xmlDocPtr doc) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!root || reinterpret_cast<ptrdiff_t>(root->content) >= 0) return;
  for (xmlNodePtr n = root; n;) {
    if (n->type == XML_ELEMENT_NODE && reinterpret_cast<ptrdiff_t>(n->content) < 0) n->content = nullptr;
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n && !n->next) n = n->parent == reinterpret_cast<xmlNodePtr>(doc) ? nullptr : n->parent;
    if (n) n = n->next;
  }
}

// A transform context over doc with the preferences, options and a silent
// error function.
xsltTransformContextPtr xmlQueryContext(xsltStylesheetPtr style, xmlDocPtr doc) {
  xsltTransformContextPtr context = xsltNewTransformContext(style, doc);
  if (!context) return nullptr;
  xsltSetCtxtParseOptions(context, kXmlParseOptions);
  xsltSetCtxtSecurityPrefs(xmlQueryPrefs, context);
  xsltSetTransformErrorFunc(context, nullptr, &xmlQuerySilent);
  return context;
}

}  // namespace

void xmlQueryInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlTreeInit();
    xsltInit();
    xmlQueryPrefs = xsltNewSecurityPrefs();
    xsltSetSecurityPrefs(xmlQueryPrefs, XSLT_SECPREF_READ_FILE, xsltSecurityAllow);
    xsltSetSecurityPrefs(xmlQueryPrefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(xmlQueryPrefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(xmlQueryPrefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(xmlQueryPrefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(xmlQueryPrefs);
    xsltSetLoaderFunc(&xmlQueryLoadDocument);
    // Compiling a stylesheet reports through libxslt's one process-wide
    // function; a bad stylesheet is the call's failure, not a message.
    xsltSetGenericErrorFunc(nullptr, &xmlQuerySilent);
  });
}

void xmlXPathGather(XPathErrors* errors, const xmlError* error) {
  errors->level = error->level;
  std::string& m = errors->message;
  m += "XPath ";
  switch (error->level) {
    case XML_ERR_WARNING:
      m += "warning: ";
      break;
    case XML_ERR_ERROR:
      m += "error: ";
      break;
    case XML_ERR_FATAL:
      m += "fatal: ";
      break;
    default:
      break;
  }
  m += xmlXPathErrorName(error->code);
  m += "(" + std::to_string(error->code) + ") ";
  if (error->message) m += std::string(error->message) + " ";
  if (error->str1) m += std::string(error->str1) + " ";
  if (error->line) m += "line: " + std::to_string(error->line) + " ";
  if (error->int2) m += "col: " + std::to_string(error->int2);
}

xmlNodePtr xmlQueryContextNode(xmlNodePtr node) {
  if (!node) return nullptr;
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE)
    node = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(node));
  return node && node->name ? node : nullptr;
}

xmlXPathObjectPtr xmlQueryEvaluate(xmlNodePtr node, const std::string& expression,
                                   const std::vector<std::pair<std::string, std::string>>& namespaces,
                                   XPathErrors* errors) {
  xmlXPathContextPtr context = xmlXPathNewContext(node->doc);
  if (!context) return nullptr;
  context->node = node;
  context->error = &xmlXPathGatherError;
  context->userData = errors;
  XmlQuietThread quiet;
  for (const auto& [prefix, uri] : namespaces)
    xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>(prefix.c_str()),
                       reinterpret_cast<const xmlChar*>(uri.c_str()));
  xmlXPathObjectPtr result = xmlXPathEval(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
  xmlXPathFreeContext(context);
  return result;
}

xmlDocPtr xmlQueryTransform(xmlDocPtr doc, const std::string& stylesheet,
                            const std::vector<std::pair<std::string, std::string>>& parameters) {
  xmlQueryInit();
  XmlQuietThread quiet;
  xmlDocPtr sheet =
      xmlReadMemory(stylesheet.data(), static_cast<int>(stylesheet.size()), nullptr, nullptr, xmlQueryParseOptions(0));
  if (!sheet) return nullptr;
  xsltStylesheetPtr style = xsltParseStylesheetDoc(sheet);
  if (!style) {
    xmlFreeDoc(sheet);
    return nullptr;
  }
  std::vector<const char*> params;
  for (const auto& [name, value] : parameters) {
    params.push_back(name.c_str());
    params.push_back(value.c_str());
  }
  params.push_back(nullptr);
  // Stripping white space removes text nodes from the source, which objects
  // may hold: such a stylesheet reads a copy.
  xmlDocPtr source = doc, copy = nullptr;
  xsltTransformContextPtr context = xmlQueryContext(style, source);
  if (context && xsltNeedElemSpaceHandling(context)) {
    xsltFreeTransformContext(context);
    source = copy = xmlTreeCopyDoc(doc);
    context = copy ? xmlQueryContext(style, copy) : nullptr;
  }
  xmlDocPtr result = nullptr;
  if (context) {
    result = xsltApplyStylesheetUser(style, source, params.data(), nullptr, nullptr, context);
    if (result && context->state != XSLT_STATE_OK) {
      xmlFreeDoc(result);
      result = nullptr;
    }
    xsltFreeTransformContext(context);
  }
  if (copy) {
    xmlFreeDoc(copy);
  } else {
    xmlQueryForgetOrder(doc);
  }
  xsltFreeStylesheet(style);
  return result;
}
