// The regexp type: creation and its failures, the backslash conversion of
// replace patterns, finding and matching with positions in UTF-16 units,
// replacing, splitting, the output buffer, and copies.
#include <string>
#include <vector>

#include "runtime/value/vessa9_copy.h"
#include "tests/unit/runtime/text/icu_test_support.h"

namespace {

class RegexpTest : public IcuNativesTest {
 protected:
  // The creator takes the find pattern, the replace pattern, the input and the flag in that order,
  // and the flag is passed as a script boolean.
  protean regexp(const std::string& find, const std::string& replace, const std::string& input,
                 bool ignoreCase = false) {
    return unbound(u"regexp", {str(find), str(replace), str(input), ignoreCase ? yes() : no()});
  }
  // Makes positions comparable as plain values. The cast does not check the tag here, so the
  // argument must be the result of a call that gave a pair.
  static std::pair<protean, protean> pairOf(protean p) {
    return {as_object<pair>(p)->first, as_object<pair>(p)->second};
  }
};

TEST_F(RegexpTest, ReplaceWithGroupReferences) {
  protean re = regexp("(\\w+)=(\\w+)", "\\2:\\1", "a=b c=d");
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  // Scripts write group references with a backslash, while ICU reads a dollar sign, and it is the
  // converted form that is stored and returned.
  EXPECT_EQ(text(re, u"replacepattern"), "$2:$1");
  EXPECT_EQ(text(re, u"private_replaceall"), "b:a d:c");
  EXPECT_EQ(text(re, u"private_replacefirst"), "b:a c=d");
  // Replacing builds new text and leaves the input as it was, which is why replacefirst above
  // still sees both pairs.
  EXPECT_EQ(text(re, u"input"), "a=b c=d");
  EXPECT_EQ(text(re, u"findpattern"), "(\\w+)=(\\w+)");
  // The whole match is group 0 and is not counted.
  EXPECT_EQ(call(re, u"groupcount"), i(2));
}

TEST_F(RegexpTest, BackslashConversionOfReplacePatterns) {
  // Only a backslash directly before a digit becomes a dollar sign. A doubled backslash passes
  // through as a unit, so in three backslashes and a 2 the first two stay and the third turns into
  // $2. A backslash before another character or at the end also stays.
  struct Row {
    std::string given, stored;
  } rows[] = {
      {"\\1", "$1"},           {"\\\\1", "\\\\1"},    {"x\\", "x\\"},
      {"\\n\\1\\", "\\n$1\\"}, {"\\\\\\2", "\\\\$2"}, {"\\\xD9\xA3", "$\xD9\xA3"},  // an Arabic-Indic digit
  };
  protean re = regexp("a", "", "a");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.given);
    EXPECT_EQ(call(re, u"replacepattern=", {str(r.given)}), voidWord());
    EXPECT_EQ(text(re, u"replacepattern"), r.stored);
    // The creator must convert in the same way as the setter checked above.
    EXPECT_EQ(text(regexp("a", r.given, "a"), u"replacepattern"), r.stored);
  }
}

TEST_F(RegexpTest, FindWalksTheMatches) {
  protean re = regexp("\\d+", "", "a1b22c333");
  // No find has run yet, so there is no match to ask about, and this is an error and not an empty
  // position.
  call(re, u"matchposition", {i(0)});
  expectFailure("U_REGEX_INVALID_STATE");
  // Positions are the start, counted from 1, and the length: in a1b22c333 the match 22 starts at 4
  // and is 2 long.
  const std::vector<std::pair<std::string, std::pair<int, int>>> expected = {
      {"1", {2, 1}}, {"22", {4, 2}}, {"333", {7, 3}}};
  for (const auto& [match, position] : expected) {
    EXPECT_EQ(call(re, u"find"), yes());
    EXPECT_EQ(pairOf(call(re, u"matchposition", {i(0)})), std::make_pair(i(position.first), i(position.second)));
    EXPECT_EQ(text(re, u"matchstring", {i(0)}), match);
  }
  EXPECT_EQ(call(re, u"find"), no());
  // A start argument begins a new search there, even after the last one ran out. Starting at 5
  // lands on the second digit of 22, so the match is only 2.
  EXPECT_EQ(call(re, u"find", {i(1)}), yes());
  EXPECT_EQ(text(re, u"matchstring", {i(0)}), "1");
  EXPECT_EQ(call(re, u"find", {i(5)}), yes());
  EXPECT_EQ(text(re, u"matchstring", {i(0)}), "2");
  // The pattern has no groups, so 0 is the only valid group number.
  call(re, u"matchposition", {i(1)});
  expectFailure("U_INDEX_OUTOFBOUNDS_ERROR");
  call(re, u"matchstring", {i(1)});
  expectFailure("U_INDEX_OUTOFBOUNDS_ERROR");
  // Starts count from 1, so 0 is too low. The input has 9 units, and 11 becomes the zero-based
  // index 10, which is past its end.
  call(re, u"find", {i(0)});
  expectFailure("U_INDEX_OUTOFBOUNDS_ERROR");
  call(re, u"find", {i(11)});
  expectFailure("U_INDEX_OUTOFBOUNDS_ERROR");
}

TEST_F(RegexpTest, GroupsOutsideTheMatch) {
  protean re = regexp("(a)|(b)", "", "b");
  ASSERT_EQ(call(re, u"find"), yes());
  // The first alternative took no part in the match. Real starts begin at 1, so a start of 0 marks
  // such a group, and its text is empty.
  EXPECT_EQ(pairOf(call(re, u"matchposition", {i(1)})), std::make_pair(i(0), i(0)));
  EXPECT_EQ(text(re, u"matchstring", {i(1)}), "");
  EXPECT_EQ(pairOf(call(re, u"matchposition", {i(2)})), std::make_pair(i(1), i(1)));
}

TEST_F(RegexpTest, PositionsCountUtf16Units) {
  // The emoji takes two UTF-16 units, which puts a at 3 and b at 4. The literal is split so that
  // the letters after the escape are not read as hex digits.
  protean re = regexp("b", "",
                      "\xF0\x9F\x98\x80"
                      "ab");
  ASSERT_EQ(call(re, u"find"), yes());
  EXPECT_EQ(pairOf(call(re, u"matchposition", {i(0)})), std::make_pair(i(4), i(1)));
  protean astral = regexp(".", "", "\xF0\x9F\x98\x80");
  ASSERT_EQ(call(astral, u"find"), yes());
  // The dot matches the whole character, so the length is 2 units, although the matched string
  // holds a single code point.
  EXPECT_EQ(pairOf(call(astral, u"matchposition", {i(0)})), std::make_pair(i(1), i(2)));
  EXPECT_EQ(elements(call(astral, u"matchstring", {i(0)})), (std::vector<int>{0x1F600}));
}

TEST_F(RegexpTest, MatchesAndMatchesStart) {
  protean re = regexp("a+", "", "aaab");
  // The b at the end stops a full match, while matchesstart needs only a prefix and accepts the
  // three letters before it.
  EXPECT_EQ(call(re, u"matches"), no());
  EXPECT_EQ(call(re, u"matchesstart"), yes());
  EXPECT_EQ(pairOf(call(re, u"matchposition", {i(0)})), std::make_pair(i(1), i(3)));
  // From 4 only b is left, so not even a prefix matches. From 2 the rest is aab, which a full
  // match rejects again.
  EXPECT_EQ(call(re, u"matchesstart", {i(4)}), no());
  EXPECT_EQ(call(re, u"matches", {i(2)}), no());
  call(re, u"setinput", {str("xaa")});
  EXPECT_EQ(call(re, u"matches", {i(2)}), yes());
  // The start given in the call before does not stick: without an argument the whole of xaa is
  // tried again, and the x rejects it.
  EXPECT_EQ(call(re, u"matches"), no());
  call(re, u"matches", {i(9)});
  expectFailure("U_INDEX_OUTOFBOUNDS_ERROR");
  call(re, u"matchesstart", {i(-3)});
  expectFailure("U_INDEX_OUTOFBOUNDS_ERROR");
}

TEST_F(RegexpTest, BadPatterns) {
  regexp("(", "", "x");
  expectFailure("U_REGEX_MISMATCHED_PAREN");
  protean re = regexp("abc", "", "xABC");
  call(re, u"findpattern=", {str("(")});
  expectFailure("U_REGEX_MISMATCHED_PAREN");
  // A rejected pattern must leave the old one in place and usable. The find below runs without
  // failing and finds nothing only because the letter case differs.
  EXPECT_EQ(text(re, u"findpattern"), "abc");
  EXPECT_EQ(call(re, u"find"), no());
  call(re, u"setfindpattern", {str("[a")});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(text(re, u"findpattern"), "abc");
}

TEST_F(RegexpTest, IgnoreCase) {
  protean re = regexp("abc", "", "xABC");
  EXPECT_EQ(call(re, u"ignorecase"), no());
  EXPECT_EQ(call(re, u"find"), no());
  EXPECT_EQ(call(re, u"ignorecase=", {yes()}), voidWord());
  EXPECT_EQ(call(re, u"ignorecase"), yes());
  // The earlier find had already run to the end, so a match now shows that changing the flag
  // starts the search afresh on the same input.
  EXPECT_EQ(call(re, u"find"), yes());
  EXPECT_EQ(text(re, u"input"), "xABC");
  EXPECT_EQ(text(re, u"findpattern"), "abc");
  // A new pattern keeps the flags.
  call(re, u"findpattern=", {str("B")});
  EXPECT_EQ(call(re, u"ignorecase"), yes());
  EXPECT_EQ(call(re, u"find"), yes());
  call(re, u"setignorecase", {no()});
  // The pattern is an upper-case B, which the input xABC contains, so it matches with the flag off
  // as well.
  EXPECT_EQ(call(re, u"find"), yes());
  protean created = regexp("b", "", "B", true);
  EXPECT_EQ(call(created, u"ignorecase"), yes());
  EXPECT_EQ(call(created, u"matches"), yes());
}

TEST_F(RegexpTest, SplitTakesEveryField) {
  std::string input;
  std::vector<std::string> expected;
  // 250 fields take the split well past its first hundred, so a limit on the number of fields
  // would show up as missing ones.
  for (int k = 1; k <= 250; ++k) {
    expected.push_back("f" + std::to_string(k));
    input += (k > 1 ? "," : "") + expected.back();
  }
  protean re = regexp(",", "", input);
  protean fields = call(re, u"private_split");
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  ASSERT_EQ(prim_type(fields), staticarray_tag);
  EXPECT_EQ(strings(fields), expected);
  EXPECT_EQ(text(re, u"input"), input);
  EXPECT_EQ(call(re, u"find"), yes()) << "the matcher is back on the input";
  // The field f1 fills positions 1 and 2, so the comma at 3 is the first one: the search begins at
  // the start and not where the split stopped.
  EXPECT_EQ(pairOf(call(re, u"matchposition", {i(0)})), std::make_pair(i(3), i(1)));

  // Text captured by a group in the separator is returned as an element of its own between the
  // fields.
  EXPECT_EQ(strings(call(regexp("(-)", "", "a-b"), u"private_split")), (std::vector<std::string>{"a", "-", "b"}));
  // Empty input gives no fields at all, not one empty field.
  EXPECT_TRUE(strings(call(regexp(",", "", ""), u"private_split")).empty());

  // A zero-width match at every place past the hundredth field separates
  // each character once, as at the first hundred.
  std::vector<std::string> characters{""};
  // The empty pattern matches before the first character and after the last, which adds an empty
  // field at each end: 252 elements for 250 characters.
  characters.insert(characters.end(), 250, "a");
  characters.push_back("");
  EXPECT_EQ(strings(call(regexp("", "", std::string(250, 'a')), u"private_split")), characters);
}

TEST_F(RegexpTest, SplitTheEngineGivesUpOnFails) {
  std::string input;
  // This makes a million characters. Each round of the starred group saves state for backtracking,
  // until ICU's stack limit is reached. The split must then fail instead of returning the fields
  // found so far.
  for (int k = 0; k < 500000; ++k) input += "ab";
  call(regexp("(?:a|b)*", "", input), u"private_split");
  expectFailure("U_REGEX_STACK_OVERFLOW");
}

TEST_F(RegexpTest, AppendReplacementWalkBuildsWhatReplaceAllGives) {
  protean re = regexp("(\\w+)=(\\w+)", "\\2:\\1", "a=b c=d!");
  const std::string all = text(re, u"private_replaceall");
  for (int walk = 1; walk <= 2; ++walk) {
    // New input rewinds the search but does not clear the output buffer, so the second walk adds
    // to the first and the result is the text twice.
    call(re, u"setinput", {str("a=b c=d!")});
    while (call(re, u"find") == yes()) EXPECT_EQ(call(re, u"appendreplacement", {str("$2:$1")}), voidWord());
    // The tail is what follows the last match, here the exclamation mark. Without this call the
    // output would lack it and differ from replaceall.
    EXPECT_EQ(call(re, u"appendtail"), voidWord());
  }
  EXPECT_EQ(text(re, u"output"), all + all);
  // The last find gave no, so there is no current match whose replacement could be appended.
  call(re, u"appendreplacement", {str("x")});
  expectFailure("U_REGEX_INVALID_STATE");
}

TEST_F(RegexpTest, CopiesStartEmpty) {
  protean re = regexp("a", "\\1", "banana");
  call(re, u"find");
  call(re, u"appendreplacement", {str("x")});
  for (protean copy : {h.keep(prim_ascopy(h.slot(), re)), h.keep(prim_ascopydeep(h.slot(), re))}) {
    ASSERT_NE(copy, re);
    EXPECT_EQ(call(copy, u"input"), voidWord());
    EXPECT_EQ(text(copy, u"output"), "");
    EXPECT_EQ(text(copy, u"replacepattern"), "");
    // Each of these needs a pattern, and the copy has none, so they must all report the same
    // failure and not touch a missing matcher.
    for (const char16_t* method : {u"find", u"groupcount", u"findpattern", u"private_split", u"appendtail"}) {
      call(copy, method);
      expectFailure("The regexp has no find pattern");
    }
  }
  // The original keeps its state: b is the text before the first match in banana, followed by the
  // replacement x.
  EXPECT_EQ(text(re, u"output"), "bx");
  EXPECT_EQ(text(re, u"replacepattern"), "$1");
}

TEST_F(RegexpTest, AnUnusedRegexpHasNoPattern) {
  // The instance is made without running the creator. Asking for its input gives void, while
  // matching needs a pattern and fails.
  protean re = h.instance(T(u"regexp"));
  EXPECT_EQ(call(re, u"input"), voidWord());
  call(re, u"matches");
  expectFailure("The regexp has no find pattern");
}

// The member's accessors let a script store any value there; the natives
// then start afresh rather than read a foreign record.
TEST_F(RegexpTest, AForeignMemberValueIsReplaced) {
  protean locale = unbound(u"locale_us");
  call(locale, u"name");
  protean foreign = h.keep(call(locale, u"'locale'"));
  // Confirms that the test holds a real native record of another type, which is the hardest of the
  // three values to tell from a regexp's own.
  ASSERT_EQ(prim_type(foreign), opaque_tag);
  for (protean value : {foreign, i(5), str("x")}) {
    protean re = regexp("a", "", "a");
    call(re, u"'regexp'=", {value});
    ASSERT_FALSE(lastCall().failed) << lastCall().message;
    call(re, u"find");
    expectFailure("The regexp has no find pattern");
  }
  // The locale still works after its record was stored in a regexp and dropped there, so the
  // regexp must not free or change a record it does not own.
  EXPECT_EQ(text(locale, u"name"), "en_US");
}

}  // namespace
