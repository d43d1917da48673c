// The debugger's parts that need no second script thread: breakpoint kinds
// and the line rule of a run, value descriptions with their cycle sets
// (nesting far deeper than the native stack allows), the locals of a frame
// whose names outnumber its locals, frame descriptions and walks past the
// top, and the reading of integer elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/web/vessa9_debugging.h"
#include "tests/unit/runtime/text/string_test_support.h"

namespace {

// Holds what the cases share: values built straight in the script heap (breakpoint records,
// arrays, pairs) and a printer that turns the debugger's nested descriptions into one line, so
// that a case can compare a whole tree with a single string.
class DebuggingTest : public StringNativesTest {
 protected:
  // A description on one line: name, type and summary, then its parts.
  static std::string shown(protean d) {
    // A description is a staticarray whose fourth element is void for a value without parts, else
    // a staticarray of further descriptions.
    const staticarray* a = as_object<staticarray>(d);
    std::string text = utf8(a->begin[0]) + " " + utf8(a->begin[1]) + " " + utf8(a->begin[2]);
    // Void and an empty list differ on purpose: an integer prints nothing more, while an empty
    // staticarray goes on to print "[]".
    if (a->begin[3] == voidWord()) return text;
    const staticarray* parts = as_object<staticarray>(a->begin[3]);
    text += " [";
    // This recursion uses the native stack, one level for each level of nesting, so only shallow
    // descriptions may be printed whole.
    for (const protean* p = parts->begin; p != parts->end; ++p) text += (p == parts->begin ? "" : ", ") + shown(*p);
    return text + "]";
  }
  std::string describe(protean value) { return shown(debugDescribeValue(h.slot(), str("v"), value)); }

  protean record(protean kind, protean file, protean line, protean enabled) {
    // The four arguments land at indexes 1 to 4 of seven elements; the cases vary only these and
    // leave the rest fixed.
    return h.staticarrayOf({i(1), kind, file, line, enabled, object_word(global_null_proto), i(0)});
  }
  protean array(const std::vector<protean>& values) {
    protean a = h.instance(array_tag);
    value_vector& e = as_object<vessa_array>(a)->elements;
    e.begin = static_cast<protean*>(std::malloc(values.size() * sizeof(protean)));
    // End and capacity are both set to the value count, so the array is exactly full.
    e.end = e.cap = e.begin + values.size();
    std::copy(values.begin(), values.end(), e.begin);
    return a;
  }
  protean pairOf(protean first, protean second) {
    protean p = h.instance(pair_tag);
    as_object<pair>(p)->first = first;
    as_object<pair>(p)->second = second;
    return p;
  }
};

TEST_F(DebuggingTest, BreakpointKindsMatchWholeNamesInAnyCase) {
  // Code 0 means no kind. A shorter or longer word and a leading space all give it, so neither a
  // prefix match nor trimming would pass; values that are not strings give it too.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"line", 1},      {"LINE", 1},       {"Call", 2},   {"return", 3}, {"exception", 4}, {"conditional", 5},
      {"wAtCh", 6},     {"lines", 0},      {"lin", 0},    {"", 0},       {" line", 0},     {"watchdog", 0}};
  for (const auto& [text, code] : cases) EXPECT_EQ(debugBreakpointKind(str(text)), code) << text;
  EXPECT_EQ(debugBreakpointKind(i(1)), 0);
  EXPECT_EQ(debugBreakpointKind(voidWord()), 0);
}

TEST_F(DebuggingTest, OnlyAnEnabledLineBreakpointOfTheFrameFileAndLineStops) {
  const char16_t* frameFile = u"/src/Pages/main.vessa";
  struct Case {
    const char* what;
    protean entry;
    bool stops;
  };
  // Each refused entry departs from the accepted first one in one respect, so a failure names the
  // rule that broke. The file must match in full length though not in case, the line must be an
  // integer rather than the text "12", and any true value enables.
  const std::vector<Case> cases = {
      {"same file and line", record(i(1), str("/src/Pages/main.vessa"), i(12), yes()), true},
      {"file differing in case", record(i(1), str("/SRC/pages/MAIN.vessa"), i(12), yes()), true},
      {"enabled by truth", record(i(1), str("/src/Pages/main.vessa"), i(12), i(7)), true},
      {"a prefix of the file", record(i(1), str("/src/Pages/main.vess"), i(12), yes()), false},
      {"the file and more", record(i(1), str("/src/Pages/main.vessa2"), i(12), yes()), false},
      {"another line", record(i(1), str("/src/Pages/main.vessa"), i(13), yes()), false},
      {"disabled", record(i(1), str("/src/Pages/main.vessa"), i(12), no()), false},
      {"a watch", record(i(6), str("/src/Pages/main.vessa"), i(12), yes()), false},
      {"kind 0", record(i(0), str("/src/Pages/main.vessa"), i(12), yes()), false},
      {"a line that is text", record(i(1), str("/src/Pages/main.vessa"), str("12"), yes()), false},
      {"a file that is no string", record(i(1), i(5), i(12), yes()), false},
      {"a removed slot", voidWord(), false},
      {"a short record", h.staticarrayOf({i(1), i(1), str("/src/Pages/main.vessa"), i(12)}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(debugBreakpointStops(c.entry, frameFile, 12), c.stops) << c.what;
  // A surrogate pair in the frame's file is one code point of the name.
  EXPECT_TRUE(debugBreakpointStops(record(i(1), codePoints({'a', 0x1F600}), i(1), yes()), u"a\U0001F600", 1));
  // The name "a" matches only the first of the frame file's two code points, so what is left over
  // must refuse it.
  EXPECT_FALSE(debugBreakpointStops(record(i(1), codePoints({'a'}), i(1), yes()), u"a\U0001F600", 1));
}

TEST_F(DebuggingTest, ValuesMetAgainInOneDescriptionAreCycles) {
  protean s = str("text");
  EXPECT_EQ(describe(s), "v string text");
  protean p = pairOf(i(1), str("one"));
  EXPECT_EQ(describe(p), "v pair pair(integer,string) [first integer 1, second string one]");

  staticarray* selfish = as_object<staticarray>(h.staticarrayOf({i(1), i(2)}));
  // The second element becomes the array itself. Its description stops at that element with the
  // cycle mark instead of descending for ever; parts of a staticarray are numbered from 1.
  selfish->begin[1] = object_word(selfish);
  EXPECT_EQ(describe(object_word(selfish)), "v staticarray staticarray[2] [1 integer 1, 2 staticarray <CYCLE DETECTED>]");

  // The same pair twice is no real cycle, yet the second meeting is marked: the set holds every
  // pair or array entered so far in the description, not just those enclosing the current one.
  protean twice = array({p, p});
  const std::string pairText = "pair pair(integer,string) [first integer 1, second string one]";
  EXPECT_EQ(describe(twice), "v array array[2] [1 " + pairText + ", 2 pair <CYCLE DETECTED>]");
  // Every top-level description has a set of its own.
  EXPECT_EQ(describe(twice), describe(twice));

  // An empty staticarray has nothing to descend into, so meeting it again is not marked as a
  // cycle.
  protean empty = h.staticarrayOf({});
  EXPECT_EQ(describe(h.staticarrayOf({empty, empty})),
            "v staticarray staticarray[2] [1 staticarray staticarray[0] [], 2 staticarray staticarray[0] []]");
  // Shared values of the kinds never entered are described each time.
  EXPECT_EQ(describe(h.staticarrayOf({s, s})), "v staticarray staticarray[2] [1 string text, 2 string text]");
}

TEST_F(DebuggingTest, NestingFarDeeperThanTheNativeStackIsDescribed) {
  constexpr int kDepth = 200000;
  protean inner = i(7);
  // Each round wraps the value in a staticarray of one element, so the integer 7 ends up under
  // exactly 200000 arrays.
  for (int n = 0; n < kDepth; ++n) inner = h.staticarrayOf({inner});
  protean d = debugDescribeValue(h.slot(), str("deep"), inner);
  int depth = 0;
  // Steps from each description to its first part until one has none. This is a loop because shown
  // would recurse once for each level.
  for (; as_object<staticarray>(d)->begin[3] != voidWord(); ++depth)
    d = as_object<staticarray>(as_object<staticarray>(d)->begin[3])->begin[0];
  EXPECT_EQ(depth, kDepth);
  // By now d describes the innermost integer alone, so printing it is shallow. Its name is "1",
  // its place in the array around it, not "deep".
  EXPECT_EQ(shown(d), "1 integer 7");
}

TEST_F(DebuggingTest, AFrameShowsOnlyTheNamesThatHaveALocal) {
  // Two locals against four names: a and b pair up by position, and c and d are dropped instead of
  // reading beyond the locals.
  capture* frame = h.frame(0, 2);
  frame->locals->begin[0] = str("first");
  frame->locals->begin[1] = i(2);
  frame->local_names = "a,b,c,d";
  protean all = debugDescribeContext(h.slot(), frame, 0);
  const staticarray* a = as_object<staticarray>(all);
  ASSERT_EQ(a->end - a->begin, 2);
  EXPECT_EQ(shown(a->begin[0]), "a string first");
  EXPECT_EQ(shown(a->begin[1]), "b integer 2");
  // No names, or an unknown kind, show nothing.
  frame->local_names = "";
  for (int32_t kind : {0, 3, -1}) {
    const staticarray* none = as_object<staticarray>(debugDescribeContext(h.slot(), frame, kind));
    EXPECT_EQ(none->end - none->begin, 0) << kind;
  }
}

TEST_F(DebuggingTest, FrameDescriptionsAndWalksPastTheTop) {
  capture* outer = h.frame();
  capture* inner = h.frame();
  inner->continuation = outer;
  inner->source_file = u"page.vessa";
  // The largest 16-bit value has to come back as 65535; read as a signed 16-bit number it would be
  // -1.
  inner->line = 65535;
  inner->column = 4;
  inner->returned = str("x");
  const staticarray* d = as_object<staticarray>(debugDescribeFrame(h.slot(), inner));
  ASSERT_EQ(d->end - d->begin, 6);
  EXPECT_EQ(utf8(d->begin[0]), "");
  EXPECT_EQ(utf8(d->begin[2]), "page.vessa");
  EXPECT_EQ(vessa_unbox_int(d->begin[3]), 65535);
  EXPECT_EQ(vessa_unbox_int(d->begin[4]), 4);
  // The last element is the tag of the returned value's type, not the value "x" itself.
  EXPECT_EQ(as_object<tag>(d->begin[5]), string_tag);
  EXPECT_EQ(debugFrameUp(inner, 0), inner);
  // A count of zero or less stays on the frame given.
  EXPECT_EQ(debugFrameUp(inner, -5), inner);
  EXPECT_EQ(debugFrameUp(inner, 1), outer);
  // With only two frames, a walk of 1000 stops at the outermost one rather than running off to
  // null.
  EXPECT_EQ(debugFrameUp(inner, 1000), outer);
  // The whole stack leaves out frames without a source file.
  const staticarray* stack = as_object<staticarray>(debugDescribeStack(h.slot(), inner, -1));
  // Only inner was given a source file, so of the two frames one is listed.
  EXPECT_EQ(stack->end - stack->begin, 1);
}

TEST_F(DebuggingTest, IntegerElementsReadAsTheirLow32Bits) {
  EXPECT_EQ(debugIntElement(i(-1)), -1);
  // 0x100000005 is 2^32 + 5; dropping the high half leaves 5. Strings, void and booleans are not
  // converted and read as 0.
  EXPECT_EQ(debugIntElement(i(0x100000005)), 5);
  EXPECT_EQ(debugIntElement(str("3")), 0);
  EXPECT_EQ(debugIntElement(voidWord()), 0);
  EXPECT_EQ(debugIntElement(yes()), 0);
}

}  // namespace
