// The xmlstream type through dispatch, as scripts make and step it: the
// node words, attributes by name and position, the parameter checks, a
// stream without a record, and entities: internal ones read as their text,
// external ones load nothing.
#include <libxml/xmlreader.h>
#include <poll.h>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/io/io_test_support.h"
#include "tests/unit/runtime/xml/xml_test_support.h"

namespace {

// Makes streams by calling the type like any script function and keeps them for the test. The two
// walkers step a stream to its end and so use it up: what they return has to be collected in one
// pass, and a second walk over the same stream finds nothing.
class StreamTest : public IoNativesTest {
 protected:
  protean streamOf(const std::vector<protean>& args) { return h.keep(unbound(u"xmlstream", args)); }
  protean stream(const std::string& text) { return streamOf({str(text)}); }
  // The word of every node next reaches, and whether the last next ended.
  std::vector<std::string> words(protean s) {
    // The loop stops at anything but true, so a failed step ends it just as the end of the
    // document does.
    std::vector<std::string> out;
    while (call(s, u"next") == yes()) out.push_back(utf8(call(s, u"nodetype")));
    return out;
  }
  // Every text node's value to the end.
  std::string texts(protean s) {
    std::string out;
    // Text may arrive in several nodes, so the values are joined; element names, comments and
    // other nodes add nothing.
    while (call(s, u"next") == yes())
      if (utf8(call(s, u"nodetype")) == "text") out += utf8(call(s, u"value"));
    return out;
  }
};

using Words = std::vector<std::string>;

TEST_F(StreamTest, AnElementHoldingTextReadsAsThreeNodesThenEnds) {
  protean s = stream("<a>hi</a>");
  expectNoFailure();
  EXPECT_EQ(object_type(s)->name, T(u"xmlstream"));
  EXPECT_EQ(words(s), (Words{"startElement", "text", "endElement"}));
  // Asking again after the end still answers no and does not start over.
  EXPECT_EQ(call(s, u"next"), no());
  // The empty element b gives a start but no end, so the only endElement is that of a.
  EXPECT_EQ(words(stream("<a><b/>t<!--c--><?p x?></a>")),
            (Words{"startElement", "startElement", "text", "comment", "pi", "endElement"}));
}

TEST_F(StreamTest, AStreamOverAnEmptyTextHasNoRecord) {
  // Making the stream succeeds even though there is nothing to parse; the failure shows only when
  // a member is used, and each one listed gives the same code.
  protean s = stream("");
  expectNoFailure();
  for (const char16_t* member : {u"next", u"nextsibling", u"nodetype", u"readstring", u"attributecount", u"depth",
                                 u"name", u"value", u"movetoelement", u"getattribute", u"lookupnamespace"}) {
    call(s, member);
    EXPECT_TRUE(lastCall().failed) << utf8Of(member);
    EXPECT_EQ(lastCall().code, -9996) << utf8Of(member);
  }
}

TEST_F(StreamTest, AttributesByPositionAndName) {
  protean s = stream("<r><e a='1' b='2'/><f/></r>");
  call(s, u"next");
  EXPECT_EQ(integer(call(s, u"depth")), 0);
  call(s, u"next");
  EXPECT_EQ(integer(call(s, u"depth")), 1);
  EXPECT_EQ(call(s, u"isemptyelement"), yes());
  EXPECT_EQ(call(s, u"hasattribute"), yes());
  EXPECT_EQ(integer(call(s, u"attributecount")), 2);
  // Positions count from 1, so 1 is a, whose value happens to be "1" as well; the name b then
  // finds the second.
  EXPECT_EQ(utf8(call(s, u"getattribute", {i(1)})), "1");
  EXPECT_EQ(utf8(call(s, u"getattribute", {str("b")})), "2");
  // A name that is not there answers void and is not a failure.
  EXPECT_TRUE(isVoid(call(s, u"getattribute", {str("missing")})));
  // Moving to an attribute makes it the current node, so nodetype and name now speak of b. Moving
  // back to the element is what makes name answer e again.
  EXPECT_EQ(call(s, u"movetoattribute", {i(2)}), yes());
  EXPECT_EQ(utf8(call(s, u"nodetype")), "attributes");
  EXPECT_EQ(utf8(call(s, u"name")), "b");
  EXPECT_EQ(call(s, u"movetoelement"), yes());
  EXPECT_EQ(utf8(call(s, u"name")), "e");
  // The empty element gives no end: next is f.
  call(s, u"next");
  EXPECT_EQ(utf8(call(s, u"name")), "f");
}

TEST_F(StreamTest, MembersCheckTheirParameterCounts) {
  struct Case {
    const char16_t* member;
    std::vector<protean> args;
    const char* message;
  };
  protean s = stream("<a/>");
  // Steps onto the element first, so the calls below are refused for their parameter count and not
  // for lack of a current node.
  call(s, u"next");
  const Case cases[] = {
      {u"getattribute", {}, "getAttribute requires one parameter: the attribute name or position."},
      {u"movetoattribute", {}, "moveToAttribute requires one parameter: the attribute name or position."},
      {u"getattributenamespace",
       {str("a")},
       "getAttributeNamespace requires two parameters: the localname and the namespace uri."},
      {u"movetoattributenamespace",
       {str("a")},
       "moveToAttributeNamespace requires two parameters: the localname and the namespace uri."},
      {u"lookupnamespace", {}, "lookupNamespace requires one parameter: the prefix."},
  };
  for (const Case& c : cases) {
    call(s, c.member, c.args);
    // Members are called in lower case, while the messages spell them in mixed case and are
    // compared as a whole.
    expectFailure(-9956, c.message);
  }
  // Two texts are refused when the stream is made, with the same code as the members use.
  streamOf({str("<a/>"), str("<b/>")});
  expectFailure(-9956, "XMLStream requires one parameter: the XML data as a string.");
}

TEST_F(StreamTest, AnInternalEntityReadsAsItsText) {
  protean s = stream("<!DOCTYPE a [<!ENTITY e 'inner text'>]><a>[&e;]</a>");
  Words seen;
  std::string text;
  while (call(s, u"next") == yes()) {
    seen.push_back(utf8(call(s, u"nodetype")));
    // The text is gathered across nodes because the entity's part need not share a node with the
    // brackets around it.
    if (seen.back() == "text") text += utf8(call(s, u"value"));
  }
  EXPECT_EQ(text, "[inner text]");
  // The reference itself must not show up as a node; a script sees only the text it stands for.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "entityref"), 0);
}

// An external entity loads nothing, from a file or a listening port, and
// the stream reads on to the document's end.
TEST_F(StreamTest, AnExternalEntityReadsNothing) {
  // The file exists and can be read, so its text staying out of the result means that it was not
  // loaded, not that it was missing.
  std::string secret = dir.file("secret.txt", "SECRET");
  uint16_t port = 0;
  int listener = loopbackSocket(SOCK_STREAM, &port);
  // Nothing ever accepts on this socket. A connection would wait in its queue and make it
  // readable, which the poll at the end looks for.
  ASSERT_EQ(listen(listener, 4), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  const std::string doc = "<!DOCTYPE a [<!ENTITY f SYSTEM 'file://" + secret + "'><!ENTITY n SYSTEM '" + url +
                          "'><!ENTITY i 'inner'>]><a>&f;&n;&i;<b>end</b></a>";
  std::string seen = texts(stream(doc));
  EXPECT_EQ(seen.find("SECRET"), std::string::npos) << seen;
  // The internal entity and the text in b both come after the external references, so finding them
  // proves that reading went on past those.
  EXPECT_NE(seen.find("inner"), std::string::npos) << seen;
  EXPECT_NE(seen.find("end"), std::string::npos) << seen;
  pollfd p{listener, POLLIN, 0};
  // A timeout of zero only looks and does not wait; a result of 0 means no connection is pending.
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the stream connected";
  close(listener);
}

// A text that is not well-formed ends the stream; the reader prints nothing.
TEST_F(StreamTest, ABrokenTextEndsQuietly) {
  protean s = stream("<a><b></a>" + std::string(20000, ' '));
  Words seen;
  const std::string printed = standardErrorOf([&] { seen = words(s); });
  // At most the two start tags may be reported before the mismatched end tag stops the stream; how
  // many is left open.
  EXPECT_LE(seen.size(), 2u);
  EXPECT_EQ(call(s, u"next"), no());
  EXPECT_EQ(printed, "");
}

TEST_F(StreamTest, ACopySharesTheRecord) {
  protean s = stream("<a><b/></a>");
  call(s, u"next");
  protean copy = h.keep(prim_ascopy(h.slot(), s));
  // Stepping the copy moves the original too, as both stand on one record: s was on a and now
  // names b.
  call(copy, u"next");
  EXPECT_EQ(utf8(call(s, u"name")), "b");
  (*h.slot())->pool.collect();
  // After a collection the original can still step. The empty b has no end node, so this step
  // reaches the end of a.
  EXPECT_EQ(call(s, u"next"), yes());
}

}  // namespace
