// Tags: normalisation, case-insensitive identity, hashing that agrees with
// equality, and interning from many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/value/vessa9_tag.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

std::u16string nameOf(const tag* t) { return t->name; }

// Every tag is made with the runtime started, as in a program: a record
// interned before it would carry no type, and the tests of other families
// in the same process call names made here.
class Tag : public ::testing::Test {
 protected:
  void SetUp() override { testRuntime(); }
};

TEST_F(Tag, WhiteSpaceCollapsesAndTheFirstSpellingIsKept) {
  tag* first = prim_gettag(u"  Foo \t Bar\n");
  EXPECT_EQ(nameOf(first), u"Foo Bar");
  for (const char16_t* same : {u"foo bar", u"FOO BAR", u"foo\t\tbar", u"\nfoo \r\n bar  "})
    EXPECT_EQ(prim_gettag(same), first) << std::string(same, same + std::char_traits<char16_t>::length(same));
  EXPECT_NE(prim_gettag(u"foobar"), first);
  EXPECT_EQ(nameOf(prim_gettag(u"foo bar")), u"Foo Bar");
}

TEST_F(Tag, EmptyNamesAndSegments) {
  tag* empty = prim_gettag(u"");
  EXPECT_EQ(nameOf(empty), u"");
  EXPECT_EQ(prim_gettag(u" \t\n"), empty);
  EXPECT_EQ(prim_gettagsegment(u" \t\n", 3), nullptr);
  EXPECT_EQ(prim_gettagsegment(u"abc", 0), nullptr);
  EXPECT_EQ(prim_gettagsegment(u"", 5), nullptr);
  EXPECT_EQ(prim_gettagsegment(u"abcdef", 3), prim_gettag(u"abc"));
  EXPECT_EQ(prim_gettagsegment(u"ab\0cd", 5), prim_gettag(u"ab"));
}

TEST_F(Tag, FullCaseFoldingAgreesWithTheHash) {
  // Each pair compares equal under full case folding, so both spellings
  // must find one record.
  const char16_t* pairs[][2] = {
      {u"stra\u00DFe", u"STRASSE"},
      {u"\u00DF", u"SS"},
      {u"\uFB00", u"ff"},       // ligature ff
      {u"\u0130x", u"i\u0307X"},  // dotted capital I
      {u"\u03A3\u03B1", u"\u03C3\u0391"},
  };
  for (auto& p : pairs) {
    EXPECT_EQ(tag_hash(p[0], std::char_traits<char16_t>::length(p[0])),
              tag_hash(p[1], std::char_traits<char16_t>::length(p[1])));
    EXPECT_EQ(prim_gettag(p[0]), prim_gettag(p[1]));
  }
}

TEST_F(Tag, Utf32AndUtf16FormsMeet) {
  const int32_t smiley32[] = {'x', 0x1F600, 'Y', 0};
  tag* t = prim_gettag_u32(smiley32);
  EXPECT_EQ(t, prim_gettag(u"X\U0001F600y"));
  EXPECT_EQ(prim_tag_exists_u32(smiley32), t);
  const int32_t spaced[] = {' ', 'a', '\t', ' ', 'b', ' ', 0};
  EXPECT_EQ(prim_gettag_u32(spaced), prim_gettag(u"a b"));
}

TEST_F(Tag, ExistsNeverCreates) {
  const int32_t fresh[] = {'n', 'e', 'v', 'e', 'r', '-', 'i', 'n', 't', 'e', 'r', 'n', 'e', 'd', 0};
  size_t before = tag_count();
  EXPECT_EQ(prim_tag_exists_u32(fresh), nullptr);
  EXPECT_EQ(prim_tag_exists_u32(fresh), nullptr);
  EXPECT_EQ(tag_count(), before);
}

TEST_F(Tag, LongNamesAreInternedWhole) {
  std::u16string longName(1000, u'q');
  longName += u"  end";
  tag* t = prim_gettag(longName.c_str());
  EXPECT_EQ(nameOf(t).size(), 1004u);
  std::u16string upper(1000, u'Q');
  upper += u" END";
  EXPECT_EQ(prim_gettag(upper.c_str()), t);
}

TEST_F(Tag, RecordsCopyThePrototypeAndLiveForever) {
  tag* t = prim_gettag(u"some fresh name for the record test");
  EXPECT_EQ(t->hdr.type, prim_gettag(u"tag")->hdr.type);
  EXPECT_EQ(t->type_index, 0u);
  EXPECT_EQ(t->unbound_group, 0u);
  EXPECT_EQ(t->hash, tag_hash(t->name, nameOf(t).size()));
}

TEST_F(Tag, ConcurrentInterningGivesOneRecordPerName) {
  constexpr int kThreads = 8;
  constexpr int kNames = 2000;  // enough to grow the set several times
  std::vector<std::vector<tag*>> seen(kThreads, std::vector<tag*>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kNames; ++i) {
        std::u16string name = u"concurrent ";
        for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
        if (t % 2) name = u"  CONCURRENT\t" + name.substr(11);
        seen[t][i] = prim_gettag(name.c_str());
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t)
    for (int i = 0; i < kNames; ++i) ASSERT_EQ(seen[t][i], seen[0][i]);
}

}  // namespace
