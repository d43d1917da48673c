// The DOM family: object identity and counted lifetimes, the parse and its
// refusal of external entities, the namespace checks, tree changes that
// neither merge nor free what objects hold, the hierarchy refusals,
// character data, the read-only maps, and a long run of random edits.
#include <libxml/parser.h>

#include <poll.h>

#include <map>
#include <random>

#include "runtime/xml/bi_xml.h"
#include "tests/unit/runtime/io/io_test_support.h"

namespace {

// libxml2 tells of every node it makes and frees; the tests count the
// documents.
std::map<const void*, int>& xmlFreedDocs() {
  static std::map<const void*, int> freed;
  return freed;
}
int xmlDocsMade = 0, xmlDocsFreed = 0;

void xmlCountFreedDoc(xmlNodePtr node) {
  if (node->type != XML_DOCUMENT_NODE) return;
  ++xmlFreedDocs()[node];
  ++xmlDocsFreed;
}
void xmlCountMadeDoc(xmlNodePtr node) { xmlDocsMade += node->type == XML_DOCUMENT_NODE; }

class XmlTest : public IoNativesTest {
 protected:
  void SetUp() override {
    xmlDeregisterNodeDefault(&xmlCountFreedDoc);
    xmlRegisterNodeDefault(&xmlCountMadeDoc);
    xmlFreedDocs().clear();
    xmlDocsMade = xmlDocsFreed = 0;
  }
  void TearDown() override {
    xmlDeregisterNodeDefault(nullptr);
    xmlRegisterNodeDefault(nullptr);
    IoNativesTest::TearDown();
  }

  protean impl() { return h.keep(unbound(u"xml_DOMImplementation")); }
  // A parsed document, not kept: the caller pins what must survive.
  protean parse(const std::string& text) { return call(impl(), u"parseDocument", {bytes(text)}); }
  protean kept(protean v) { return h.keep(v); }
  xmlNodePtr nodeOf(protean object) { return xmlNodeOf(h.slot(), object); }
  std::string text(protean node) { return utf8(call(node, u"asString")); }
  void collect() { (*h.slot())->pool.collect(); }

  // Pins that a test lets go of again, last first.
  void pin(protean v) { (*h.slot())->pool.push_pinned(vessa_unbox_object(v)); }
  void unpin() { (*h.slot())->pool.pop_pinned(); }

  void expectRefused() { expectFailure(3, "Node was not allowed here"); }
};

TEST_F(XmlTest, AskingTwiceForANodeGivesTwoObjectsOnIt) {
  protean doc = kept(parse("<a><b>x</b></a>"));
  protean root = kept(call(doc, u"documentElement"));
  protean one = kept(call(root, u"firstChild"));
  protean two = kept(call(root, u"firstChild"));
  EXPECT_NE(one, two);
  ASSERT_EQ(nodeOf(one), nodeOf(two));
  EXPECT_EQ(xmlCount(nodeOf(one)), 2);
  call(call(one, u"firstChild"), u"appenddata", {str("y")});
  EXPECT_EQ(text(two), "<b>xy</b>");
}

TEST_F(XmlTest, TheLastReferenceFreesTheDocumentOnceAndATextNodeKeepsItAlive) {
  protean doc = parse("<a><b>x</b><c/></a>");
  pin(doc);
  protean t = call(call(call(doc, u"documentElement"), u"firstChild"), u"firstChild");
  pin(t);
  const void* d = nodeOf(doc);
  unpin();
  unpin();
  pin(t);
  call(call(doc, u"documentElement"), u"lastChild");
  collect();
  EXPECT_EQ(xmlFreedDocs()[d], 0);
  EXPECT_EQ(utf8(call(t, u"data")), "x");
  protean owner = call(t, u"ownerDocument");
  EXPECT_EQ(nodeOf(owner), d);
  unpin();
  call(impl(), u"hasFeature", {str("xml"), str("1.0")});
  collect();
  EXPECT_EQ(xmlFreedDocs()[d], 1);
}

// Documents live on the native heap, where the pool does not see them: a
// thread that parses much text collects first, so that what it let go is
// freed before the next document is made.
TEST_F(XmlTest, MuchParsedTextCollectsBeforeTheNextParse) {
  std::string big = "<a>";
  while (big.size() < (9u << 20)) big += "<b>0123456789abcdef0123456789abcdef</b>";
  big += "</a>";
  protean text = bytes(big), small = bytes("<c/>"), factory = impl();
  protean first = call(factory, u"parseDocument", {text});
  const void* firstDoc = nodeOf(first);
  call(factory, u"parseDocument", {text});
  call(factory, u"parseDocument", {small});
  EXPECT_EQ(xmlFreedDocs()[firstDoc], 1);
}

TEST_F(XmlTest, AMissingEndTagFailsWithTheParseText) {
  parse("<a><b></a>");
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -1);
  EXPECT_EQ(lastCall().message.rfind("libxml error while parsing document: ", 0), 0u) << lastCall().message;
  EXPECT_NE(lastCall().message.find("Opening and ending tag mismatch"), std::string::npos) << lastCall().message;
}

// No parse reads an external entity or DTD: neither from a file nor from a
// listening port, with or without substitution asked for; an internal
// entity still stands for its text.
TEST_F(XmlTest, NoParseReadsAnExternalEntityOrConnects) {
  std::string secret = dir.file("secret.txt", "SECRET");
  uint16_t port = 0;
  int listener = loopbackSocket(SOCK_STREAM, &port);
  ASSERT_EQ(listen(listener, 4), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  const std::string doc = "<!DOCTYPE a SYSTEM '" + url + "' [<!ENTITY f SYSTEM 'file://" + secret +
                          "'><!ENTITY n SYSTEM '" + url + "'><!ENTITY i 'inner'>]><a>&f;&n;&i;</a>";
  protean parsed = kept(parse(doc));
  expectNoFailure();
  std::string content = utf8(call(call(parsed, u"documentElement"), u"nodeValue"));
  EXPECT_EQ(content.find("SECRET"), std::string::npos);
  EXPECT_NE(content.find("inner"), std::string::npos);
  // libxml2's own readers in this process, asked to substitute and load.
  for (int options : {int{XML_PARSE_NOENT}, XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_NONET}) {
    xmlDocPtr raw = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr,
                                  options | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_TRUE(raw);
    xmlChar* all = xmlNodeGetContent(xmlDocGetRootElement(raw));
    std::string got = all ? reinterpret_cast<char*>(all) : "";
    xmlFree(all);
    xmlFreeDoc(raw);
    EXPECT_EQ(got.find("SECRET"), std::string::npos) << options;
    EXPECT_NE(got.find("inner"), std::string::npos) << options;
  }
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a parse connected";
  close(listener);
}

TEST_F(XmlTest, QualifiedNameChecks) {
  protean doc = kept(parse("<a/>"));
  struct Case {
    const char16_t* method;
    const char* uri;
    const char* qname;
    int64_t code;  // 0: made
  };
  const Case cases[] = {
      {u"createattributens", "urn:a", "xmlns:x", 14}, {u"createelementns", "urn:a", "xmlns:x", 0},
      {u"createelementns", "", "p:x", 14},            {u"createattributens", "urn:a", "p:x", 0},
      {u"createelementns", "urn:a", "1bad", 5},       {u"createelementns", "urn:a", "xml:x", 14},
  };
  for (const Case& c : cases) {
    protean made = call(doc, c.method, {str(c.uri), str(c.qname)});
    if (c.code) {
      EXPECT_TRUE(lastCall().failed) << c.qname;
      EXPECT_EQ(lastCall().code, c.code) << c.qname;
    } else {
      expectNoFailure();
      EXPECT_EQ(utf8(call(made, u"namespaceURI")), c.uri) << c.qname;
    }
  }
}

TEST_F(XmlTest, AppendedTextIsNotMergedAndKeepsItsData) {
  protean doc = kept(parse("<a>x</a>"));
  protean root = kept(call(doc, u"documentElement"));
  protean t = kept(call(doc, u"createtextnode", {str("y")}));
  EXPECT_EQ(call(root, u"appendchild", {t}), t);
  EXPECT_EQ(integer(call(call(root, u"childNodes"), u"length")), 2);
  EXPECT_EQ(utf8(call(t, u"data")), "y");
  EXPECT_EQ(nodeOf(call(root, u"lastChild")), nodeOf(t));
  // Nor before a text node.
  protean u = kept(call(doc, u"createtextnode", {str("z")}));
  call(root, u"insertbefore", {u, t});
  EXPECT_EQ(integer(call(call(root, u"childNodes"), u"length")), 3);
  EXPECT_EQ(utf8(call(u, u"data")), "z");
}

// The moved element leaves its old tree and belongs to the new document,
// and keeps it alive rather than the one it came from.
TEST_F(XmlTest, AppendingFromAnotherDocumentMovesTheElement) {
  protean to = kept(parse("<a/>")), k = str("k");
  protean from = parse("<b><c k='v'>t</c></b>");
  pin(from);
  protean c = call(call(from, u"documentElement"), u"firstChild");
  pin(c);
  const void* fromDoc = nodeOf(from);
  call(call(to, u"documentElement"), u"appendchild", {c});
  EXPECT_EQ(nodeOf(call(c, u"ownerDocument")), nodeOf(to));
  EXPECT_TRUE(isVoid(call(call(from, u"documentElement"), u"firstChild")));
  EXPECT_EQ(text(call(to, u"documentElement")), "<a>\n  <c k=\"v\">t</c>\n</a>");
  unpin();
  unpin();
  pin(c);
  call(to, u"doctype");
  collect();
  EXPECT_EQ(xmlFreedDocs()[fromDoc], 1);
  EXPECT_EQ(utf8(call(c, u"getattribute", {k})), "v");
  unpin();
}

TEST_F(XmlTest, AnAttributeThatOnlyTheDtdDefaultsHasNoNode) {
  protean doc = kept(parse("<!DOCTYPE a [<!ATTLIST a k CDATA 'd'>]><a/>"));
  protean root = kept(call(doc, u"documentElement"));
  EXPECT_EQ(utf8(call(root, u"getattribute", {str("k")})), "d");
  EXPECT_TRUE(isVoid(call(root, u"getattributenode", {str("k")})));
  EXPECT_EQ(call(root, u"hasattribute", {str("k")}), no());
}

TEST_F(XmlTest, CharacterDataEdits) {
  protean doc = kept(parse("<a/>"));
  struct Case {
    const char* data;
    const char16_t* method;
    std::vector<protean> args;
    const char* after;
  };
  const Case cases[] = {
      {"abc", u"replacedata", {i(1), i(1), str("xyz")}, "axyzc"},
      {"abc", u"insertdata", {i(3), str("d")}, "abcd"},
      {"abcde", u"deletedata", {i(2), i(-1)}, "ab"},
      {"\xc3\xa9\xc3\xa8z", u"deletedata", {i(1), i(1)}, "\xc3\xa9z"},
  };
  for (const Case& c : cases) {
    protean t = call(doc, u"createtextnode", {str(c.data)});
    pin(t);
    call(t, c.method, c.args);
    expectNoFailure();
    EXPECT_EQ(utf8(call(t, u"data")), c.after);
    unpin();
  }
  protean t = kept(call(doc, u"createtextnode", {str("abc")}));
  call(t, u"insertdata", {i(4), str("x")});
  expectFailure(1, "Offset was out of range");
  EXPECT_EQ(utf8(call(t, u"data")), "abc");
}

TEST_F(XmlTest, SplittingTextLeavesTheTailAsTheNextSibling) {
  protean doc = kept(parse("<a>abcdef<b/></a>"));
  protean root = kept(call(doc, u"documentElement"));
  protean t = kept(call(root, u"firstChild"));
  protean tail = kept(call(t, u"splittext", {i(2)}));
  EXPECT_EQ(utf8(call(t, u"data")), "ab");
  EXPECT_EQ(utf8(call(tail, u"data")), "cdef");
  EXPECT_EQ(nodeOf(call(t, u"nextSibling")), nodeOf(tail));
  EXPECT_EQ(integer(call(call(root, u"childNodes"), u"length")), 3);
  call(t, u"splittext", {i(3)});
  expectFailure(1, "Offset was out of range");
}

TEST_F(XmlTest, TheEntityMapIsReadOnlyAndKeepsItsDocumentType) {
  protean f = str("f");
  protean map = parse("<!DOCTYPE a [<!ENTITY e 'x'><!ENTITY f SYSTEM 'f.txt'>]><a/>");
  map = call(call(map, u"firstChild"), u"entities");
  pin(map);
  collect();
  EXPECT_EQ(integer(call(map, u"length")), 2);
  EXPECT_EQ(utf8(call(call(map, u"getnameditem", {f}), u"systemid")), "f.txt");
  call(map, u"removenameditem");
  expectFailure(7, "Read-only");
  unpin();
}

// A notation object outlives its map and every other object of the
// document; a declaration without a type of its own is an xml_node.
TEST_F(XmlTest, NotationsAndDeclarationsAsObjects) {
  protean name = str("n");
  protean doc = parse("<!DOCTYPE a [<!ATTLIST a k CDATA 'd'><!NOTATION n PUBLIC 'pub'>]><a/>");
  pin(doc);
  protean dtd = call(doc, u"firstChild");
  pin(dtd);
  protean decl = call(dtd, u"firstChild");
  pin(decl);
  EXPECT_EQ(object_type(decl)->name, T(u"xml_node"));
  EXPECT_EQ(utf8(call(decl, u"nodeType")), "ATTRIBUTE_DECL");
  unpin();
  protean notation = call(call(dtd, u"notations"), u"getnameditem", {name});
  unpin();
  unpin();
  pin(notation);
  call(notation, u"systemid");
  collect();
  EXPECT_EQ(utf8(call(notation, u"publicid")), "pub");
  EXPECT_TRUE(isVoid(call(notation, u"systemid")));
  unpin();
}

TEST_F(XmlTest, SearchesWalkInDocumentOrder) {
  protean doc = kept(parse("<a><b ID='x'>t<b id='X'/></b><!--c--><d><b/></d></a>"));
  protean root = kept(call(doc, u"documentElement"));
  struct Case {
    protean self;
    const char* name;
    int64_t found;
  };
  const Case cases[] = {{doc, "*", 7}, {root, "*", 6}, {doc, "b", 3}, {root, "a", 0}, {doc, "comment", 1}, {doc, "#comment", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(integer(call(call(c.self, u"getelementsbytagname", {str(c.name)}), u"length")), c.found) << c.name;
  protean byId = call(doc, u"getelementbyid", {str("x")});
  EXPECT_EQ(nodeOf(byId), nodeOf(call(root, u"firstChild")));
  EXPECT_TRUE(isVoid(call(doc, u"getelementbyid", {str("y")})));
  protean last = call(call(doc, u"getelementsbytagname", {str("b")}), u"item", {i(2)});
  EXPECT_EQ(nodeOf(last), nodeOf(call(call(root, u"lastChild"), u"firstChild")));
}

TEST_F(XmlTest, HierarchyRefusalsChangeNothing) {
  protean doc = kept(parse("<a><b><c/></b>t</a>"));
  protean root = kept(call(doc, u"documentElement"));
  protean b = kept(call(root, u"firstChild"));
  protean c = kept(call(b, u"firstChild"));
  protean t = kept(call(root, u"lastChild"));
  protean other = kept(parse("<z/>"));
  const std::string before = text(doc);
  struct Case {
    protean self;
    const char16_t* method;
    std::vector<protean> args;
  };
  const Case cases[] = {
      {root, u"appendchild", {other}}, {c, u"appendchild", {c}},       {c, u"appendchild", {root}},
      {t, u"appendchild", {c}},        {b, u"insertbefore", {b, c}},   {b, u"replacechild", {root, c}},
      {b, u"insertbefore", {doc, c}},  {doc, u"appendchild", {t}},
      // A document holds one element: a second would not parse back.
      {doc, u"appendchild", {c}},      {doc, u"insertbefore", {b, root}},
  };
  for (const Case& k : cases) {
    call(k.self, k.method, k.args);
    expectRefused();
    EXPECT_EQ(text(doc), before);
  }
  // The one element may still be replaced.
  protean n = kept(call(doc, u"createElement", {str("n")}));
  call(doc, u"replacechild", {n, root});
  expectNoFailure();
  EXPECT_EQ(nodeOf(call(doc, u"documentElement")), nodeOf(n));
}

// A detached tree goes when none of its nodes is referred to, and not
// before; what a change discards stays for the objects that hold it.
TEST_F(XmlTest, DetachedAndDiscardedNodesStayWhileReferenced) {
  protean doc = kept(parse("<a k='old'><b><c>x</c></b></a>"));
  protean root = kept(call(doc, u"documentElement"));
  protean b = call(root, u"firstChild");
  pin(b);
  protean x = call(call(b, u"firstChild"), u"firstChild");
  pin(x);
  call(root, u"removechild", {b});
  unpin();
  unpin();
  pin(x);
  call(root, u"hasattributes");
  collect();
  EXPECT_EQ(utf8(call(x, u"data")), "x");
  EXPECT_EQ(text(call(call(x, u"parentNode"), u"parentNode")), "<b>\n  <c>x</c>\n</b>");
  // The same for a copy, which belongs to no document.
  protean copy = call(call(x, u"parentNode"), u"clonenode", {yes()});
  pin(copy);
  protean y = call(copy, u"firstChild");
  pin(y);
  unpin();
  unpin();
  unpin();
  pin(y);
  call(root, u"hasattributes");
  collect();
  EXPECT_EQ(utf8(call(y, u"data")), "x");
  EXPECT_EQ(text(call(y, u"parentNode")), "<c>x</c>");
  unpin();
  protean valueText = kept(call(call(root, u"getattributenode", {str("k")}), u"firstChild"));
  call(root, u"setattribute", {str("k"), str("new")});
  EXPECT_EQ(utf8(call(valueText, u"data")), "old");
  EXPECT_EQ(utf8(call(root, u"getattribute", {str("k")})), "new");
  protean old = kept(call(root, u"getattributenode", {str("k")}));
  protean fresh = kept(call(doc, u"createattribute", {str("k"), str("v2")}));
  EXPECT_EQ(nodeOf(call(root, u"setattributenode", {fresh})), nodeOf(old));
  EXPECT_TRUE(isVoid(call(old, u"ownerelement")));
  EXPECT_EQ(utf8(call(old, u"value")), "new");
  call(root, u"setattributenode", {fresh});
  expectFailure(10, "Attribute was in use");
}

TEST_F(XmlTest, AnObjectHoldingNoNodeAnswersVoid) {
  protean e = kept(unbound(u"xml_element"));
  EXPECT_EQ(call(e, u"asString"), object_word(T(u"xml_element")));
  for (const char16_t* method : {u"firstChild", u"parentNode", u"nodeName", u"ownerDocument", u"attributes"})
    EXPECT_TRUE(isVoid(call(e, method)));
  EXPECT_TRUE(isVoid(call(unbound(u"xml_text"), u"data")));
  EXPECT_EQ(integer(call(unbound(u"xml_namedNodeMap_ht"), u"length")), 0);
}

// Random edits, copies, imports and drops, collecting often: run under the
// sanitizers, any object left on a freed node shows; in every tree, each
// document is freed exactly once when the last of its objects goes.
TEST_F(XmlTest, RandomEditsKeepEveryObjectOnALiveNode) {
  std::mt19937 random(20261219);
  std::vector<protean> live;
  // Made before the loop: the harness pins them for the test, so pins the
  // loop takes and gives back stay in order.
  protean implementation = impl(), source = bytes("<r><a x='1'>t<b/>u</a><!--c--><c y='2'/></r>");
  protean name = str("x"), value = str("v"), xml = str("xml"), version = str("1.0");
  auto keepLive = [&](protean v) {
    if (!vessa_is_object(v) || isVoid(v) || lastCall().failed) return;
    pin(v);
    live.push_back(v);
  };
  auto anyLive = [&]() { return live[random() % live.size()]; };
  for (int round = 0; round < 10000; ++round) {
    if (live.size() < 4 || random() % 40 == 0) {
      protean d = call(implementation, u"parseDocument", {source});
      keepLive(d);
      continue;
    }
    protean self = anyLive(), other = anyLive();
    switch (random() % 12) {
      case 0: keepLive(call(self, u"firstChild")); break;
      case 1: keepLive(call(self, u"nextSibling")); break;
      case 2: keepLive(call(self, u"parentNode")); break;
      case 3: call(self, u"appendchild", {other}); break;
      case 4: call(self, u"insertbefore", {self, other}); break;
      case 5: call(self, u"removechild", {self}); break;
      case 6: keepLive(call(self, u"clonenode", {random() % 2 ? yes() : no()})); break;
      case 7: {
        protean d = call(self, u"ownerDocument");
        if (!isVoid(d) && !lastCall().failed) keepLive(call(d, u"importnode", {other, yes()}));
        break;
      }
      case 8: call(self, u"setattribute", {name, value}); break;
      case 9: keepLive(call(self, u"attributes")); break;
      case 10: call(self, u"asString"); break;
      default: call(other, u"replacechild", {self, other}); break;
    }
    if (live.size() > 64 || random() % 16 == 0) {
      // Drop the newest few: pins go last first.
      for (size_t n = random() % 8; n && !live.empty(); --n) {
        live.pop_back();
        unpin();
      }
    }
    if (round % 50 == 0) collect();
  }
  while (!live.empty()) {
    live.pop_back();
    unpin();
  }
  call(implementation, u"hasFeature", {xml, version});
  collect();
  EXPECT_GT(xmlDocsMade, 100);
  EXPECT_EQ(xmlDocsFreed, xmlDocsMade);
}

}  // namespace
