// The tag natives: names from text, their ordering, and the type a name
// stands for, called through dispatch as compiled code calls them.
#include <gtest/gtest.h>

#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// These tests call the tag natives through the harness's dispatch and compare the word that comes
// back with the word of an expected tag, prototype or boxed integer. The fixture's helpers build
// string instances and integers as arguments and read strings back. A failing native does not
// throw into the test: its outcome is read from lastCall(), which the next call replaces, so the
// order of calls and checks matters. Retained doc comments need a process started with that
// setting, so one test runs another in a child process and parses the line it prints.
class TagTest : public ::testing::Test {
 protected:
  CallHarness h;
  protean call(tag* self, const char16_t* name, std::vector<protean> args = {}) {
    return h.callMember(word(self), T(name), args);
  }
  protean string(const char16_t* text) {
    protean s = h.instance(string_tag);
    as_object<vessa_string>(s)->text.appendU(text);
    return s;
  }
  static std::string text(protean s) { return as_object<vessa_string>(s)->text.toString(); }
  static protean word(const void* p) { return object_word(p); }
  static protean i(int64_t v) { return vessa_box_int(v); }
};

TEST_F(TagTest, TagFromTextAndExistence) {
  // Case does not tell tags apart: "TagFromTEXT" finds the tag that T makes from "tagfromtext", so
  // the two words are equal.
  EXPECT_EQ(h.callUnbound(T(u"tag"), {string(u"TagFromTEXT")}), word(T(u"tagfromtext")));
  EXPECT_EQ(h.callUnbound(T(u"tag_exists"), {string(u"tagfromtext")}), word(T(u"TagFromText")));
  // The name tag_exists was interned by the call above, so the count can move here only if looking
  // up the unknown text interns it. That text is passed as a string, since T would make the tag.
  size_t before = tag_count();
  EXPECT_EQ(h.callUnbound(T(u"tag_exists"), {string(u"tag never interned anywhere")}), CallHarness::voidWord());
  EXPECT_EQ(tag_count(), before);
  EXPECT_FALSE(lastCall().failed);
}

TEST_F(TagTest, OncompareOrdersCodeUnitsAndPutsPrefixesLast) {
  // The longer name sorts first: "abc" against "abcd" gives 1. "tagZed" comes before "tagapple"
  // because 'Z' (0x5A) is below 'a' (0x61), so nothing is folded while comparing; "abc" and "ABC"
  // give 0 as they are one tag.
  struct Case {
    const char16_t* self;
    const char16_t* other;
    int64_t expected;
  } cases[] = {
      {u"abc", u"abcd", 1}, {u"abcd", u"abc", -1}, {u"abc", u"abc", 0}, {u"abc", u"ABC", 0},
      {u"abc", u"abd", -1}, {u"abd", u"abc", 1},   {u"b", u"a", 1},     {u"tagZed", u"tagapple", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(T(c.self), u"oncompare", {word(T(c.other))}), i(c.expected))
        << std::string(c.self, c.self + std::char_traits<char16_t>::length(c.self));
  }
}

TEST_F(TagTest, IstypeAndGettype) {
  EXPECT_EQ(call(array_tag, u"istype"), word(global_true_proto));
  EXPECT_EQ(call(array_tag, u"gettype"), word(global_array_proto));
  // The first check needs a name that nothing has made a type yet, so it must stay unique to this
  // test.
  tag* later = T(u"tagUsedAsATypeLater");
  EXPECT_EQ(call(later, u"istype"), word(global_false_proto));
  // A parameter naming it as a type leaves a placeholder.
  testRuntime().getOrAddType(later);
  EXPECT_EQ(call(later, u"istype"), word(global_true_proto));
  protean placeholder = call(later, u"gettype");
  EXPECT_EQ(placeholder, word(testRuntime().prototype(later->type_index)));
  EXPECT_EQ(as_object<any>(placeholder)->size, 0u);
  EXPECT_TRUE(object_type(placeholder)->flags & type_flag_placeholder);
}

TEST_F(TagTest, NamesWithoutATypeFail) {
  // The failure text carries the name with its surrogate pair joined.
  tag* name = T(u"tagNoType\U0001F600");
  for (const char16_t* method : {u"gettype", u"doccomment"}) {
    call(name, method);
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, -1);
    EXPECT_EQ(lastCall().message, "tagNoType\U0001F600 does not name a type");
  }
}

TEST_F(TagTest, DoccommentWithoutRetainedComments) {
  // What follows holds only while comments are not retained, so a run with the setting on stops
  // here.
  ASSERT_FALSE(testRuntime().retainComments());
  struct type* t = makeType(u"tagDocumented");
  EXPECT_EQ(text(call(t->name, u"doccomment")), "");
  EXPECT_EQ(call(t->name, u"doccomment=", {string(u"ignored")}), CallHarness::voidWord());
  EXPECT_EQ(text(call(t->name, u"doccomment")), "");
  // Without retention the setter succeeds even for a name that has no type; with it, as the child
  // test shows, the same call fails.
  EXPECT_EQ(call(T(u"tagNeverAType"), u"doccomment=", {string(u"x")}), CallHarness::voidWord());
  EXPECT_FALSE(lastCall().failed);
}

TEST_F(TagTest, ChildRetainsDoccomments) {
  if (!inChildTest()) GTEST_SKIP() << "run by DoccommentWithRetainedComments";
  struct type* t = makeType(u"tagDocumentedInChild");
  protean given = string(u"Holds points \U0001F600");
  // This compares words: a retaining setter answers the very string object it was given, where the
  // other mode answers void.
  bool answersArgument = call(t->name, u"doccomment=", {given}) == given;
  std::string first = text(call(t->name, u"doccomment"));
  call(t->name, u"doccomment=", {string(u"second")});
  std::string second = text(call(t->name, u"doccomment"));
  // This has to stay the last call, because the line printed below takes its failure text from
  // lastCall().
  call(T(u"tagNeverATypeInChild"), u"doccomment=", {string(u"x")});
  // The brackets let the parent pick this result out of the other text the test run writes to
  // stdout.
  std::printf("[[%d|%s|%s|%s]]", answersArgument, first.c_str(), second.c_str(), lastCall().message.c_str());
  std::fflush(stdout);
}

TEST(TagDoccomments, DoccommentWithRetainedComments) {
  std::string out = runChildTest("TagTest.ChildRetainsDoccomments", {{"VESSA9_RETAIN_COMMENTS", "1"}});
  size_t begin = out.find("[[");
  size_t end = out.find("]]");
  // Both marks must be found before the cut below, since its arithmetic on npos would give a
  // meaningless range. Adding 2 skips the opening "[[", and the same 2 comes off the length.
  ASSERT_NE(begin, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_EQ(out.substr(begin + 2, end - begin - 2),
            "1|Holds points \U0001F600|second|tagNeverATypeInChild does not name a type");
}

}  // namespace
