// String editing: appends, removal, reversal, trimming, substrings and
// splices, exact at the edges (empty texts, astral characters, combining
// marks) and leaving self as it was when they fail.
#include <string>
#include <vector>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/text/bi_string.h"
#include "tests/unit/runtime/text/string_test_support.h"

namespace {

using StringEditTest = StringNativesTest;

// One code point in four UTF-8 bytes. The natives count positions in code points, so in "a" +
// kSmiley + "b" the smiley is position 2 and b is position 3.
const std::string kSmiley = "\xF0\x9F\x98\x80";  // U+1F600
// A code point of its own that displays on the letter before it. "e" + kAcute therefore has length
// 2, and an edit may separate the two.
const std::string kAcute = "\xCC\x81";           // U+0301, combining

class StringEditTable : public StringEditTest {
 protected:
  // Runs the method on each case's self; every case answers void or fails.
  void runTable(const char16_t* method, const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
      // The trace names the row by its texts, since a failure inside the shared loop would
      // otherwise point only at this function.
      SCOPED_TRACE(c.self + " -> " + c.after);
      protean self = str(c.self);
      protean r = call(self, method, c.args);
      // A null message marks a row that must succeed. A failing row gives its original text again
      // as after, so the last check of the loop also proves that a refused edit changed nothing.
      if (c.message) {
        expectFailure(c.message);
      } else {
        EXPECT_FALSE(lastCall().failed) << lastCall().message;
        EXPECT_EQ(r, voidWord());
      }
      EXPECT_EQ(utf8(self), c.after);
    }
  }
};

TEST_F(StringEditTable, Append) {
  runTable(u"append",
           {{"ab", {str("cd")}, "abcd"}, {"", {str("")}, ""}, {"e", {str(kAcute + kSmiley)}, "e" + kAcute + kSmiley}});
  // The text appended is self, so the source grows while it is being read. Its length has to be
  // taken before the growth, and its elements must survive a move to a larger room: two code
  // points are added, giving four.
  protean s = str("ab");
  call(s, u"append", {s});
  EXPECT_EQ(utf8(s), "abab");
}

// Generated code appends a literal's code points in line while append is
// the native; anything that is not a string goes through dispatch.
TEST_F(StringEditTest, ALiteralIsAppendedInLineOnceTheNativeAppendIsChosen) {
  protean s = str("ab");
  const int32_t text[] = {'c', 0x1F600};
  // Appending an empty text leaves "ab" as it is but runs append through dispatch once, which the
  // in-line path below relies on.
  call(s, u"append", {str("")});
  // An answer of 1 means the literal was appended here, 0 that the caller must dispatch. The count
  // is in code points, so 'c' and U+1F600 make 2.
  EXPECT_EQ(prim_string_append_literal(s, text, 2), 1);
  // A literal of no code points still counts as handled: it answers 1 and adds nothing.
  EXPECT_EQ(prim_string_append_literal(s, text, 0), 1);
  EXPECT_EQ(elements(s), (std::vector<int>{'a', 'b', 'c', 0x1F600}));
  // An inline integer is no object at all, while the bytes instance below is an object of another
  // class. Both must be turned away, so telling objects from integers is not enough.
  EXPECT_EQ(prim_string_append_literal(i(5), text, 2), 0);
  protean bytes = h.instance(bytes_tag);
  EXPECT_EQ(prim_string_append_literal(bytes, text, 2), 0);
}

// A literal joined with an integer is made at its size: a key such as
// 'k' + 999999 stays in the string's own room, and a longer one takes a
// block of just its length.
TEST_F(StringEditTest, AJoinWithAnIntegerIsMadeAtItsSize) {
  // The core's + vouches for the native join when it first runs.
  EXPECT_EQ(utf8(h.keep(call(str("k"), u"+", {i(1)}))), "k1");
  const int32_t k[] = {'k'};
  protean key = h.keep(prim_string_literal_plus(h.slot(), k, 1, i(999999)));
  ASSERT_NE(key, protean{0});
  EXPECT_EQ(utf8(key), "k999999");
  // One letter and six digits make seven code points, which just fills the string's own room. With
  // no block to free, the object needs no finaliser, hence the clear flag on the next line.
  EXPECT_TRUE(as_object<vessa_string>(key)->text.str().isLocal());
  EXPECT_FALSE(gc_pool::header_of(vessa_unbox_object(key))->flags & gc_flag_finalisable);
  const int32_t label[] = {'l', 'o', 'w', 'e', 's', 't', ' '};
  // The label has 7 code points and the number 16 with its sign, so the text needs 23. A capacity
  // of exactly 23 shows that the block was sized once and not grown by steps.
  protean lowest = h.keep(prim_string_literal_plus(h.slot(), label, 7, i(-562949953421309)));
  ASSERT_NE(lowest, protean{0});
  EXPECT_EQ(utf8(lowest), "lowest -562949953421309");
  EXPECT_EQ(as_object<vessa_string>(lowest)->text.str().capacity(), 23u);
  // This text lives in a block, so the object must be flagged for finalising or the block would
  // outlive it.
  EXPECT_TRUE(gc_pool::header_of(vessa_unbox_object(lowest))->flags & gc_flag_finalisable);
  // Seven code points joined with seven more: the left side is read from its own room while the
  // result no longer fits in one.
  protean joined = h.keep(prim_string_plus(h.slot(), key, str("-suffix")));
  EXPECT_EQ(utf8(joined), "k999999-suffix");
}

// The text of a literal's join is written where the join would be made
// natively, exactly as the join's string holds it; a room too small, or a
// right side the join leaves to the general call, writes nothing.
TEST_F(StringEditTest, AJoinsTextIsWrittenWithoutItsString) {
  // Runs + through dispatch once first, as the joins below answer a string only after that.
  EXPECT_EQ(utf8(h.keep(call(str("k"), u"+", {i(1)}))), "k1");
  const int32_t label[] = {'k', 0x1F600};
  // The right sides cover the shortest number, long ones of either sign, an astral character and
  // the empty text. The empty one leaves just the label's two code points, so the short room below
  // still has one element.
  for (protean other : {i(0), i(-562949953421309), i(562949953421310), str("ab" + kSmiley), str("")}) {
    protean joined = h.keep(prim_string_literal_plus(h.slot(), label, 2, other));
    ASSERT_NE(joined, protean{0});
    const std::vector<int> expected = elements(joined);
    // One element more than the text needs, filled with -7. The call is told only the exact size,
    // so a changed last element would reveal a write past the end.
    std::vector<int32_t> to(expected.size() + 1, -7);
    EXPECT_EQ(literalJoinText(label, 2, other, to.data(), expected.size()), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(std::vector<int>(to.begin(), to.end() - 1), expected);
    EXPECT_EQ(to.back(), -7);
    // One element too few. The answer is -1 and every -7 must remain, so the size has to be known
    // before the first element is written.
    std::vector<int32_t> short_(expected.size() - 1, -7);
    EXPECT_EQ(literalJoinText(label, 2, other, short_.data(), short_.size()), -1);
    EXPECT_EQ(short_, std::vector<int32_t>(expected.size() - 1, -7));
  }
  // With 32 elements there is room enough, so the -1 answers below come from the kind of the right
  // side: a decimal, a bytes object, and an integer of 10^18, far larger than those joined above.
  int32_t to[32] = {};
  EXPECT_EQ(literalJoinText(label, 2, h.keep(h.callUnbound(T(u"decimal"), {i(1)})), to, 32), -1);
  EXPECT_EQ(literalJoinText(label, 2, h.instance(bytes_tag), to, 32), -1);
  EXPECT_EQ(literalJoinText(label, 2, h.keep(h.callUnbound(T(u"integer"), {str("1000000000000000000")})), to, 32), -1);
  EXPECT_EQ(to[0], 0);
}

TEST_F(StringEditTable, AppendCharStoresTheLow32Bits) {
  protean s = str("");
  call(s, u"appendChar", {i(128512)});
  // The elements are compared as numbers because some values stored below are not code points and
  // have no UTF-8 form.
  EXPECT_EQ(elements(s), (std::vector<int>{0x1F600}));
  call(s, u"appendChar", {i(0x110000)});
  // Only the low 32 bits are kept: 0x123456789 becomes 0x23456789. Neither this nor 0x110000 is
  // rejected for lying beyond Unicode, and the final 0 is an element like any other, not an end
  // mark.
  call(s, u"appendChar", {i(0x123456789)});
  call(s, u"appendChar", {i(-1)});
  call(s, u"appendChar", {i(0)});
  EXPECT_EQ(elements(s), (std::vector<int>{0x1F600, 0x110000, 0x23456789, -1, 0}));
}

TEST_F(StringEditTable, Remove) {
  const char* range = "Parameters are out of range";
  // Arguments are a position from 1 and a length. The position may be one past the end, where
  // nothing is left to remove: 4 is accepted for "abc" and 5 is not. A length reaching past the
  // end is cut, so 3 and 10 leave "ab", but a negative one fails.
  runTable(u"remove", {
                          {"abc", {i(1), i(2)}, "c"},
                          {"abc", {i(3), i(10)}, "ab"},
                          {"abc", {i(4), i(1)}, "abc"},
                          {"abc", {i(2), i(0)}, "abc"},
                          {"abc", {i(5), i(1)}, "abc", range},
                          {"abc", {i(0), i(1)}, "abc", range},
                          {"abc", {i(1), i(-1)}, "abc", range},
                          {"", {i(1), i(1)}, ""},
                          {"", {i(2), i(1)}, "", range},
                          {"e" + kAcute + "x", {i(2), i(1)}, "ex"},
                          {"a" + kSmiley + "b", {i(2), i(1)}, "ab"},
                      });
  // Without arguments the whole text goes, and an already empty one is no failure.
  runTable(u"remove", {{"abc", {}, ""}, {"", {}, ""}, {kSmiley + kAcute, {}, ""}});
}

TEST_F(StringEditTable, ReverseMovesWholeCodePoints) {
  // Code points are swapped singly, so a combining mark ends up before the letter it followed. The
  // astral character stays whole because it is one element.
  runTable(u"reverse", {{"abc", {}, "cba"},
                        {"a", {}, "a"},
                        {"", {}, ""},
                        {"a" + kSmiley + "b", {}, "b" + kSmiley + "a"},
                        {"e" + kAcute, {}, kAcute + "e"}});
}

TEST_F(StringEditTable, Trim) {
  // Spaces go from both ends but stay inside the text. The no-break spaces U+00A0 and U+202F are
  // kept, while the separators U+001C and U+001F are trimmed. The em space literal is split in two
  // because the a after it would be read as another hex digit.
  runTable(u"trim", {
                        {"  \tx\n", {}, "x"},
                        {"   ", {}, ""},
                        {"", {}, ""},
                        {"\xC2\xA0x ", {}, "\xC2\xA0x"},
                        {"x\xE2\x80\xAF", {}, "x\xE2\x80\xAF"},
                        {"\xE2\x80\x83"
                         "a b\xE3\x80\x80",
                         {},
                         "a b"},  // em space, ideographic space
                        {" e" + kAcute + " ", {}, "e" + kAcute},
                        {kAcute + " ", {}, kAcute},
                        {"\x1C\x1Fq\r\v\f", {}, "q"},
                    });
}

TEST_F(StringEditTest, SubTable) {
  struct Case {
    std::string self;
    int64_t position, length;
    std::string result;
    // Null for rows that succeed, which may leave it out.
    const char* message = nullptr;
  } cases[] = {
      {"abcd", 2, 2, "bc"},
      {"abcd", 3, 10, "cd"},
      {"abcd", 2, 0, ""},
      {"abcd", 4, 1, "d"},
      {"abcd", 1, int64_t{1} << 48, "abcd"},
      {"abcd", 5, 1, "", "The position 5 was out of range. The valid range was 1-4"},
      {"abcd", 1, -1, "", "Length was out of range"},
      {"abcd", 9, -1, "", "The position 9 was out of range. The valid range was 1-4"},
      {"", 1, 0, "", "The position 1 was out of range. The string was empty."},
      {"", 0, 0, "", "The position 0 was out of range. The string was empty."},
      {"a" + kSmiley + "b", 2, 1, kSmiley},
      {"e" + kAcute + "x", 2, 1, kAcute},
      {"e" + kAcute + "x", 1, 1, "e"},
  };
  // The position must name an existing code point, so unlike remove, 5 fails for "abcd" and an
  // empty text has no valid position. It is checked before the length: 9 with -1 reports the
  // position. A length of 2^48 is cut to the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self + " " + std::to_string(c.position));
    protean self = str(c.self);
    protean r = call(self, u"sub", {i(c.position), i(c.length)});
    if (c.message) {
      expectFailure(c.message);
    } else {
      EXPECT_FALSE(lastCall().failed);
      ASSERT_TRUE(isString(r));
      // Even when the range covers all of self, the answer is a new string, so a later edit of one
      // cannot show in the other.
      EXPECT_NE(r, self);
      EXPECT_EQ(utf8(r), c.result);
    }
    EXPECT_EQ(utf8(self), c.self);
  }
}

TEST_F(StringEditTable, PrivateMerge) {
  // One string serves as the inserted text in many rows, so a merge that changed its argument
  // would upset the rows after it.
  protean x = str("x");
  // Arguments are the text, a position and the number of code points it replaces. The position may
  // be one past the end, which appends. A negative count, unlike in remove, is no failure: it
  // replaces all that follows, as 99 does, so 2 and -1 turn "abc" into "ax".
  runTable(u"private_merge",
           {
               {"abc", {x, i(4), i(0)}, "abcx"},
               {"abc", {x, i(2), i(1)}, "axc"},
               {"abc", {x, i(2), i(0)}, "axbc"},
               {"abc", {x, i(2), i(-1)}, "ax"},
               {"abc", {x, i(2), i(99)}, "ax"},
               {"abc", {x, i(1), i(3)}, "x"},
               {"abc", {str(""), i(1), i(2)}, "c"},
               {"abc", {x, i(5), i(0)}, "abc", "The position 5 was out of range. The valid range was 1-4"},
               {"abc", {x, i(0), i(0)}, "abc", "The position 0 was out of range. The valid range was 1-4"},
               {"", {x, i(1), i(0)}, "x"},
               {"", {x, i(2), i(0)}, "", "The position 2 was out of range. The valid position is 1."},
               {"a" + kSmiley + "b", {str(kAcute), i(2), i(1)}, "a" + kAcute + "b"},
               {"e", {str(kAcute), i(2), i(0)}, "e" + kAcute},
           });
  // Self is spliced into itself: the b gives way to the whole "abc", making a, abc, c. The
  // inserted text must be the one from before the splice, although the same elements are being
  // moved.
  protean s = str("abc");
  call(s, u"private_merge", {s, i(2), i(1)});
  EXPECT_EQ(utf8(s), "aabcc");
}

}  // namespace
