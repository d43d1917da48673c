// XPath extraction and XSLT transforms through dispatch: the result kinds,
// namespace bindings and the gathered error text, namespace nodes, the
// parameter checks, and the security preferences and loader of transforms:
// no file written, no connection made, local reads still working, and a
// source document that no transform changes.
#include <poll.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "runtime/xml/bi_xml.h"
#include "tests/unit/runtime/io/io_test_support.h"
#include "tests/unit/runtime/xml/xml_test_support.h"

namespace {

// Fixture that drives the XML natives by name, as a script does, and checks each outcome from two
// sides. A test parses a text, runs an extraction or a transform on the document, then looks at
// lastCall() for the failure state and at the returned value. Through nodeOf() it also reaches the
// libxml2 node behind an object, so node identity, tree links and counts can be compared directly.
// Every test parses its own document, so a changed tree does not reach another test.
class XPathTest : public IoNativesTest {
 protected:
  // Parsing is not checked here: a text that fails to parse shows up only in the calls made on the
  // result.
  protean parsed(const std::string& text) {
    return h.keep(call(h.keep(unbound(u"xml_DOMImplementation")), u"parseDocument", {bytes(text)}));
  }
  protean pairOf(protean first, protean second) {
    protean p = h.instance(pair_tag);
    as_object<pair>(p)->first = first;
    as_object<pair>(p)->second = second;
    return p;
  }
  xmlNodePtr nodeOf(protean object) { return xmlNodeOf(h.slot(), object); }
  std::string text(protean node) { return utf8(call(node, u"asString")); }
  int64_t count(protean list) { return integer(call(list, u"length")); }
  protean root(protean doc) { return h.keep(call(doc, u"documentElement")); }
  // A value that is no object gives null, so a comparison with an expected tag fails cleanly
  // instead of reading a type from a plain value.
  static tag* typeName(protean v) { return vessa_is_object(v) ? object_type(v)->name : nullptr; }
  // Copies the handles between begin and end, not the objects. It does not look at the type first,
  // so a test that doubts the result kind checks typeName() before this.
  static std::vector<protean> elementsOf(protean array) {
    auto* a = as_object<staticarray>(array);
    return {a->begin, a->end};
  }
  // The parameter array is passed even when there are no parameters; it is then empty.
  protean transform(protean doc, const std::string& sheet, const std::vector<protean>& params = {}) {
    return call(doc, u"transform", {str(sheet), h.staticarrayOf(params)});
  }
  // The extra text lands inside the start tag, so it must be attributes or namespace declarations,
  // while body becomes the top-level content.
  static std::string sheet(const std::string& body, const std::string& extra = "") {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' " + extra + ">" + body +
           "</xsl:stylesheet>";
  }
  // Parsing and applying share one message, so this check cannot tell which of the two stages
  // failed.
  void expectStylesheetFailure() { expectFailure(-1, "An error occurred parsing or applying the stylesheet."); }
};

const char* const kItems = "<list><item>one</item><other/><item>two</item><item>three</item></list>";

TEST_F(XPathTest, ItemsComeAsElementsInDocumentOrderAndExtractoneTakesTheFirst) {
  protean doc = parsed(kItems);
  protean all = h.keep(call(doc, u"extract", {str("//item")}));
  expectNoFailure();
  ASSERT_EQ(typeName(all), staticarray_tag);
  std::vector<protean> items = elementsOf(all);
  ASSERT_EQ(items.size(), 3u);
  xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(nodeOf(doc)));
  // kItems has no white space between its tags, so the root's children are item, other, item,
  // item. Two steps from the first child pass over other, and the last child is the third item.
  // White space added to kItems would put text nodes in between and break these links.
  const xmlNodePtr expected[] = {root->children, root->children->next->next, root->last};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(typeName(items[i]), T(u"xml_element"));
    EXPECT_EQ(nodeOf(items[i]), expected[i]) << i;
  }
  protean first = call(doc, u"extractone", {str("//item")});
  EXPECT_EQ(nodeOf(first), expected[0]);
}

TEST_F(XPathTest, ResultKinds) {
  protean doc = parsed(kItems);
  // An XPath number arrives as a decimal even when it is whole: the count of three items is 3.0,
  // not an integer.
  EXPECT_EQ(call(doc, u"extract", {str("count(//item)")}), vessa_box_decimal(3.0));
  EXPECT_EQ(call(doc, u"extract", {str("boolean(//item)")}), yes());
  EXPECT_EQ(call(doc, u"extractone", {str("boolean(//none)")}), no());
  EXPECT_EQ(utf8(call(doc, u"extract", {str("string(//item)")})), "one");
  // This compares boxed values. Compared as plain doubles the check could not hold, since NaN is
  // unequal even to itself.
  EXPECT_EQ(call(doc, u"extract", {str("number('x')")}), vessa_box_decimal(std::nan("")));
  // The same empty node set has two forms: extractone gives void, extract on the next line gives
  // an array with no elements.
  EXPECT_TRUE(isVoid(call(doc, u"extractone", {str("//none")})));
  EXPECT_TRUE(elementsOf(call(doc, u"extract", {str("//none")})).empty());
  EXPECT_TRUE(isVoid(call(doc, u"extract", {str("")})));
  // A relative path from a document starts at its root element.
  EXPECT_EQ(elementsOf(call(doc, u"extract", {str("item")})).size(), 3u);
  expectNoFailure();
}

TEST_F(XPathTest, PrefixesNeedTheirNamespacesAndErrorsAreNamed) {
  protean doc = parsed("<r xmlns:p='urn:p'><p:item/><p:item/><item/></r>");
  // The document declares only p, and no bindings are passed, so q is unknown to the expression.
  call(doc, u"extract", {str("//q:item")});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -1);
  // A result of 0 from rfind with start 0 means the message begins with this text; the rest may
  // vary.
  EXPECT_EQ(lastCall().message.rfind("XPath ", 0), 0u) << lastCall().message;
  EXPECT_NE(lastCall().message.find("UNDEF_PREFIX_ERROR(1219)"), std::string::npos) << lastCall().message;
  // The string entry is passed over without a failure and the pair after it still binds.
  // Transforms are stricter and refuse such an entry.
  protean ns = h.staticarrayOf({str("not a pair"), pairOf(str("q"), str("urn:p"))});
  protean found = call(doc, u"extract", {str("//q:item"), ns});
  expectNoFailure();
  // Matching goes by namespace URI, not by prefix: q finds the two p:item elements because both
  // prefixes stand for urn:p. The third item has no namespace and stays out.
  EXPECT_EQ(elementsOf(found).size(), 2u);
  EXPECT_EQ(utf8(call(call(doc, u"extractone", {str("//q:item"), ns}), u"localName")), "item");
  call(doc, u"extract", {str("//item[")});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().message.rfind("XPath error: ", 0), 0u) << lastCall().message;
  // Only the start of the error number is checked, which fits libxml2's XPath codes such as the
  // 1219 above.
  EXPECT_NE(lastCall().message.find("(12"), std::string::npos) << lastCall().message;
  // A fresh parse of the same text supplies the expected form, so a binding left behind in the
  // document by extract would show as a difference.
  EXPECT_EQ(text(doc), text(parsed("<r xmlns:p='urn:p'><p:item/><p:item/><item/></r>")));
}

// A namespace node is a copied declaration, not a node: it has no object.
TEST_F(XPathTest, NamespaceNodesAreLeftOut) {
  protean doc = parsed("<a xmlns='urn:d' xmlns:p='urn:p'><b/></a>");
  protean none = call(doc, u"extract", {str("//namespace::*")});
  expectNoFailure();
  ASSERT_EQ(typeName(none), staticarray_tag);
  EXPECT_TRUE(elementsOf(none).empty());
  // The namespace nodes of an element come before its children in document order, so extractone
  // has to go past them to reach b rather than give up at the first entry of the set.
  protean b = call(doc, u"extractone", {str("/*/namespace::* | /*/*")});
  EXPECT_EQ(typeName(b), T(u"xml_element"));
  EXPECT_EQ(utf8(call(b, u"localName")), "b");
  EXPECT_EQ(elementsOf(call(doc, u"extract", {str("/*/namespace::* | /*/*")})).size(), 1u);
}

// The pattern does not match the document node itself. XSLT's built-in rule handles that one and
// applies the templates to its children, where this rule takes over and copies level by level.
const char* const kCopySheet =
    "<xsl:template match='@*|node()'><xsl:copy><xsl:apply-templates select='@*|node()'/></xsl:copy>"
    "</xsl:template>";

TEST_F(XPathTest, ACopyingStylesheetGivesAnEqualNewDocument) {
  protean doc = parsed("<a k='v'><b>x</b><!--c--></a>");
  const std::string before = text(doc);
  protean out = transform(doc, sheet(kCopySheet));
  expectNoFailure();
  EXPECT_EQ(typeName(out), T(u"xml_document"));
  EXPECT_NE(nodeOf(out), nodeOf(doc));
  EXPECT_EQ(text(out), before);
  EXPECT_EQ(text(doc), before);
  // A new document starts with a count of exactly one; a surplus count left by the transform would
  // show here.
  EXPECT_EQ(xmlCount(nodeOf(out)), 1);
}

// libxslt numbers the source's elements in document order for itself; once
// the tree changes, XPath must not sort by those numbers.
TEST_F(XPathTest, ATransformLeavesNoOrderBehind) {
  protean doc = parsed("<a><b/><c/></a>");
  transform(doc, sheet("<xsl:template match='/'><r><xsl:for-each select='//*'><xsl:sort select='name()' "
                       "order='descending'/><xsl:value-of select='name()'/></xsl:for-each></r></xsl:template>"));
  expectNoFailure();
  protean a = root(doc);
  // Moves c in front of b. Numbers given during the transform would still put b first, which is
  // what the two extractions below would reveal.
  call(a, u"insertbefore", {h.keep(call(a, u"lastChild")), h.keep(call(a, u"firstChild"))});
  EXPECT_EQ(text(a), "<a>\n  <c/>\n  <b/>\n</a>");
  // The union names b first on purpose: the result must follow the tree, c then b, and not the
  // order of the expression.
  std::vector<protean> children = elementsOf(call(doc, u"extract", {str("/a/*[name()='b'] | /a/*[name()='c']")}));
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(utf8(call(children[0], u"nodeName")), "c");
  // In tree order the elements are now a, c, b, so the second is c; by the old order it would be
  // b.
  EXPECT_EQ(utf8(call(doc, u"extract", {str("name((//*)[2])")})), "c");
}

// libxslt marks the source's nodes for its keys and ids in words of their
// own: the counts the binding keeps stay as they were.
TEST_F(XPathTest, ATransformLeavesTheSourceCounts) {
  protean doc = parsed("<a><b k='1'>x</b><b k='2'>y</b></a>");
  protean b = h.keep(call(doc, u"extractone", {str("//b")}));
  const long before = xmlCount(nodeOf(doc));
  // One sheet uses a key, a generated id and a deep copy, so each of these gets its chance to
  // touch the source nodes.
  protean out = transform(doc, sheet("<xsl:key name='byk' match='b' use='@k'/><xsl:template match='/'><r>"
                                     "<xsl:value-of select=\"key('byk', '2')\"/><xsl:value-of "
                                     "select='generate-id(//b)'/><xsl:copy-of select='//b'/></r></xsl:template>"));
  expectNoFailure();
  // The key value and the generated id run together in one text node. The id is not predictable,
  // so only the leading y, the text of the b whose k is 2, is compared.
  EXPECT_EQ(utf8(call(call(call(out, u"documentElement"), u"firstChild"), u"data")).substr(0, 1), "y");
  EXPECT_EQ(xmlCount(nodeOf(b)), 1);
  EXPECT_EQ(xmlCount(nodeOf(doc)), before);
  const xmlNode* root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(nodeOf(doc)));
  // No object was made for the root or for the second b, so their counts must still be zero; only
  // the first b is held.
  EXPECT_EQ(xmlCount(root), 0);
  EXPECT_EQ(xmlCount(root->last), 0);
}

TEST_F(XPathTest, ParametersAreExpressionsInPairsOnly) {
  protean doc = parsed("<a/>");
  const std::string s = sheet(
      "<xsl:param name='p'/><xsl:template match='/'><r><xsl:value-of select='$p'/></r>"
      "</xsl:template>");
  // The inner quotes make the value an XPath string literal. Without them, given would be a path
  // selecting child elements of that name.
  protean out = transform(doc, s, {pairOf(str("p"), str("'given'"))});
  expectNoFailure();
  EXPECT_EQ(utf8(call(call(out, u"documentElement"), u"nodeValue")), "given");
  // One entry that is not a pair fails the whole call, even though the valid pair before it would
  // have been enough.
  transform(doc, s, {pairOf(str("p"), str("'given'")), str("p='given'")});
  expectFailure(-1, "All parameters for the transformation must be name/value pairs");
  EXPECT_EQ(text(root(doc)), "<a/>");
}

TEST_F(XPathTest, StylesheetsThatDoNotParseOrApplyFail) {
  protean doc = parsed("<a>x</a>");
  const std::string before = text(doc);
  // The cases fail at different points: text that is not XML, XML that is not a stylesheet, an
  // expression that does not compile, and a sheet that stops itself while it is being applied.
  for (const std::string& bad :
       {std::string("not xml"), std::string("<a/>"),
        sheet("<xsl:template match='/'><xsl:value-of select='(('/></xsl:template>"),
        sheet("<xsl:template match='/'><xsl:message terminate='yes'>stop</xsl:message></xsl:template>")}) {
    transform(doc, bad);
    EXPECT_TRUE(lastCall().failed) << bad;
    expectStylesheetFailure();
    EXPECT_EQ(text(doc), before) << bad;
  }
}

// Stripping white space removes text nodes from the document it reads: the
// document the script holds, and the text nodes its objects hold, stay.
TEST_F(XPathTest, AStrippingStylesheetLeavesTheSourceAsItWas) {
  protean doc = parsed("<a> <b> </b> </a>");
  const std::string before = text(doc);
  protean space = h.keep(call(call(doc, u"documentElement"), u"firstChild"));
  protean out = transform(doc, sheet(std::string("<xsl:strip-space elements='*'/>") + kCopySheet));
  expectNoFailure();
  // In the source, a holds a space, b and another space, which makes three children. The stripped
  // result keeps only b.
  EXPECT_EQ(count(call(root(out), u"childNodes")), 1);
  EXPECT_EQ(count(call(root(doc), u"childNodes")), 3);
  EXPECT_EQ(text(doc), before);
  EXPECT_EQ(utf8(call(space, u"data")), " ");
  // Its elements' order stays the tree's own.
  EXPECT_EQ(elementsOf(call(doc, u"extract", {str("//*")})).size(), 2u);
}

TEST_F(XPathTest, TransformsWriteNoFile) {
  protean doc = parsed("<a/>");
  struct Case {
    const char* ns;
    const char* element;
  } cases[] = {
      {"xmlns:x='http://icl.com/saxon' extension-element-prefixes='x'", "output"},
      {"xmlns:x='http://exslt.org/common' extension-element-prefixes='x'", "document"},
  };
  for (const Case& c : cases) {
    const std::string target = dir / (std::string(c.element) + ".txt");
    const std::string body = std::string("<xsl:template match='/'><r><x:") + c.element + " href='" + target +
                             "' method='text'>written</x:" + c.element + "></r></xsl:template>";
    transform(doc, sheet(body, c.ns));
    expectStylesheetFailure();
    // The failure alone would not prove this, since a file could be written before the transform
    // gives up.
    EXPECT_FALSE(std::filesystem::exists(target)) << c.element;
  }
}

TEST_F(XPathTest, LocalDocumentsAndImportsAreRead) {
  protean doc = parsed("<a/>");
  const std::string data = dir.file("data.xml", "<d>from the file</d>");
  const std::string imported = dir.file("imported.xsl", sheet("<xsl:template name='t'><i>imported</i></xsl:template>"));
  // The import is read while the stylesheet is parsed, through a file URL; document() is read
  // while it is applied, through a plain path. Template t exists only in the imported sheet, so
  // its output proves that the import was loaded.
  protean out = transform(doc, sheet("<xsl:import href='file://" + imported +
                                     "'/><xsl:template match='/'><r><xsl:value-of select=\"document('" + data +
                                     "')/d\"/><xsl:call-template name='t'/></r></xsl:template>"));
  expectNoFailure();
  EXPECT_EQ(text(root(out)), "<r>from the file<i>imported</i></r>");
}

// A pipe with no writer would never answer and a device never end: only
// regular files are read.
TEST_F(XPathTest, OnlyRegularFilesAreRead) {
  protean doc = parsed("<a/>");
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
    protean out = transform(doc, sheet("<xsl:template match='/'><r><xsl:value-of select=\"count(document('" + path +
                                       "'))\"/></r></xsl:template>"));
    // A failed call and an empty node set are both accepted. The stronger check is that the loop
    // ends at all, since opening the pipe or reading the device to its end would hang the test.
    if (!lastCall().failed) EXPECT_EQ(text(root(out)), "<r>0</r>") << path;
  }
}

// Errors are the call's failure, never messages of libxml2's or libxslt's.
TEST_F(XPathTest, FailuresPrintNothing) {
  protean doc = parsed(kItems);
  const std::string printed = standardErrorOf([&] {
    // Each expression fails for its own reason: an unknown function, a syntax error, an undefined
    // variable and an unbound prefix.
    for (const char* expression : {"unknown()", "//item[", "$undefined", "q:item"}) {
      call(doc, u"extract", {str(expression)});
      EXPECT_TRUE(lastCall().failed) << expression;
    }
    for (const std::string& body :
         {std::string("<xsl:template match='/'><r><xsl:value-of select='unknown()'/></r></xsl:template>"),
          std::string("<xsl:template match='/'><xsl:message terminate='yes'>stop</xsl:message></xsl:template>"),
          std::string("<xsl:template match='/'><xsl:value-of select='(('/></xsl:template>")}) {
      transform(doc, sheet(body));
      EXPECT_TRUE(lastCall().failed) << body;
    }
  });
  EXPECT_EQ(printed, "");
}

TEST_F(XPathTest, DocumentsFromTheNetworkAreNotRead) {
  protean doc = parsed("<a/>");
  uint16_t port = 0;
  int listener = loopbackSocket(SOCK_STREAM, &port);
  ASSERT_EQ(listen(listener, 4), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/d.xml";
  // The first sheet asks for the URL while being applied, the second while being parsed, so both
  // ways of loading are covered.
  for (const std::string& body :
       {"<xsl:template match='/'><r><xsl:value-of select=\"count(document('" + url + "'))\"/></r></xsl:template>",
        "<xsl:import href='" + url + "'/><xsl:template match='/'><r/></xsl:template>"}) {
    protean out = transform(doc, sheet(body));
    if (!lastCall().failed) EXPECT_EQ(text(root(out)), "<r>0</r>");
  }
  pollfd p{listener, POLLIN, 0};
  // The system completes connections to a listening socket before anyone accepts them, so an
  // attempt would leave the listener readable. Zero ready descriptors, asked without waiting,
  // means that none is pending.
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a transform connected";
  close(listener);
}

}  // namespace
