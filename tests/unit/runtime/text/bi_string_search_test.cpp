// String comparison and search: the case-less ordering and hash, and the
// range natives with their failures.
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "runtime/text/bi_string.h"
#include "tests/unit/runtime/text/string_test_support.h"

namespace {

using StringSearchTest = StringNativesTest;

TEST_F(StringSearchTest, OnCompareIgnoresCaseAndAnswersTheDifference) {
  struct Case {
    std::string a, b;
    int64_t result;
  } cases[] = {
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"Z", "a", 25},
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      {"", "a", -1},
      {"a", "", 1},
      {"\xC3\x89", "\xC3\xA9", 0},                  // É and é
      {"\xCE\xA3", "\xCF\x82", 963 - 962},          // Σ lowers to σ, which is not ς
      {"\xC3\x9F", "SS", 0xDF - 's'},               // no full folding
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 0},  // Deseret capital and small letter
      {"a\xF0\x9F\x98\x80", "A\xF0\x9F\x98\x81", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(call(str(c.a), u"onCompare", {str(c.b)}), i(c.result));
  }
}

TEST_F(StringSearchTest, HashFollowsCaselessEquality) {
  EXPECT_EQ(call(str(""), u"hash"), i(0));
  const std::vector<std::pair<std::string, std::string>> alike = {
      {"abc", "ABC"}, {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"}, {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}};
  for (const auto& [a, b] : alike) {
    protean ha = call(str(a), u"hash");
    ASSERT_TRUE(vessa_is_inline_int(ha));
    EXPECT_EQ(ha, call(str(b), u"hash"));
  }
  EXPECT_NE(call(str("abc"), u"hash"), call(str("abd"), u"hash"));
  EXPECT_NE(call(str("ab"), u"hash"), call(str("ba"), u"hash"));
  protean big = str(std::string(100000, 'q'));
  EXPECT_TRUE(vessa_is_inline_int(call(big, u"hash")));
}

TEST_F(StringSearchTest, PrivateCompareTable) {
  struct Case {
    std::string self, find;
    int64_t offset, length, patOffset, patLength;
    bool exact;
    int64_t result;
  } cases[] = {
      {"abc", "ABC", 1, -1, 1, -1, false, 0},
      {"abc", "ABC", 1, -1, 1, -1, true, 32},
      {"xabcx", "abc", 2, 3, 1, -1, true, 0},
      {"xabcx", "zzABCzz", 2, 3, 3, 3, false, 0},
      {"xabcx", "abc", 2, 4, 1, -1, true, 1},
      {"abc", "abcd", 1, -1, 1, -1, true, -1},
      // Ranges reaching outside the texts are cut to them.
      {"abc", "abc", 0, 100, -7, 99, true, 0},
      {"abc", "", 9, 1, 9, 1, true, 0},
      {"abc", "b", 2, -9, 1, 1, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self + " / " + c.find);
    for (protean order : {yes(), no()}) {
      EXPECT_EQ(
          call(str(c.self), u"private_compare",
               {str(c.find), i(c.offset), i(c.length), i(c.patOffset), i(c.patLength), c.exact ? yes() : no(), order}),
          i(c.result));
    }
  }
}

struct FindCase {
  std::string self, find;
  int64_t offset, length, patOffset, patLength;
  bool exact;
  int64_t result;  // -1: fails with the message
  const char* message = "";
};

class StringFindTest : public StringSearchTest {
 protected:
  // Each case answers its position or fails with its message, and leaves
  // self as it was either way.
  void runTable(const char16_t* method, const std::vector<FindCase>& cases) {
    for (const FindCase& c : cases) {
      SCOPED_TRACE(c.self + " / " + c.find + " @" + std::to_string(c.offset));
      protean self = str(c.self);
      protean r = call(self, method,
                       {str(c.find), i(c.offset), i(c.length), i(c.patOffset), i(c.patLength), c.exact ? yes() : no()});
      if (c.result < 0) {
        expectFailure(c.message);
      } else {
        EXPECT_FALSE(lastCall().failed);
        EXPECT_EQ(r, i(c.result));
      }
      EXPECT_EQ(utf8(self), c.self);
    }
  }
};

TEST_F(StringFindTest, PrivateFind) {
  const char* range = "Parameters were out of range";
  runTable(u"private_find", {
                                {"Hello", "LL", 1, 5, 1, 2, false, 3},
                                {"Hello", "LL", 1, 5, 1, 2, true, 0},
                                {"Hello", "ll", 1, 5, 1, 2, true, 3},
                                {"abcabc", "bc", 3, 4, 1, 2, true, 5},
                                {"abcabc", "xbcx", 1, 6, 2, 2, true, 2},
                                {"abc", "c", 4, 1, 1, 1, true, 0},
                                {"abc", "c", 5, 1, 1, 1, true, -1, range},
                                {"abc", "c", 0, 1, 1, 1, true, -1, range},
                                {"abc", "c", 1, 1000, 1, 1, true, 3},
                                {"abc", "c", 1, int64_t{1} << 48, 1, 1, true, 3},
                                {"abc", "c", 1, 2, 1, 1, true, 0},
                                {"abcd", "cd", 1, 3, 1, 2, true, 0},  // a match must lie wholly in the range
                                {"abc", "bc", 1, 3, 3, 1, true, 0},
                                {"abc", "bc", 1, 3, 4, 1, true, -1, range},
                                {"abc", "bc", 1, 3, 0, 1, true, -1, range},
                                {"abc", "bc", 1, 3, 1, 99, true, 2},
                                {"abc", "", 1, 3, 1, 0, true, 0},
                                {"abc", "b", 1, -4, 1, 1, true, 0},
                                {"abc", "b", 1, 3, 1, -4, true, 0},
                                {"", "a", 1, 0, 1, 1, true, 0},
                                {"a\xF0\x9F\x98\x80"
                                 "b\xF0\x9F\x98\x80",
                                 "\xF0\x9F\x98\x80", 3, 2, 1, 1, true, 4},
                                {"e\xCC\x81"
                                 "e",
                                 "e", 2, 2, 1, 1, true, 3},
                            });
}

TEST_F(StringFindTest, PrivateFindLast) {
  const char* p1 = "Parameter 1 was out of range.";
  const char* p2 = "Parameter 2 was negative.";
  runTable(u"private_findlast", {
                                    {"banana", "a", 1, 6, 1, 1, true, 6},
                                    {"banana", "an", 1, 6, 1, 2, true, 4},
                                    {"banana", "AN", 1, 6, 1, 2, false, 4},
                                    {"banana", "AN", 1, 6, 1, 2, true, 0},
                                    {"banana", "an", 1, 3, 1, 2, true, 2},
                                    {"banana", "an", 3, 3, 1, 2, true, 4},
                                    {"banana", "na", 1, 5, 1, 2, true, 3},  // the last na ends past the range
                                    {"banana", "a", 1, 1000, 1, 1, true, 6},
                                    {"banana", "ban", 1, 6, 1, 3, true, 1},
                                    {"banana", "xanx", 1, 6, 2, 2, true, 4},
                                    {"", "a", 0, 0, 0, 0, true, 0},
                                    {"abc", "", 0, 0, 1, 1, true, 0},
                                    {"abc", "a", 0, 1, 1, 1, true, -1, p1},
                                    {"abc", "a", 4, 1, 1, 1, true, -1, p1},
                                    {"abc", "a", 1, 0, 1, 1, true, -1, p2},
                                    {"abc", "a", 1, -1, 1, 1, true, -1, p2},
                                    // The pattern range is cut to find, or empty when wholly outside it.
                                    {"abc", "c", 1, 3, 1, 50, true, 3},
                                    {"abc", "c", 1, 3, 7, 1, true, 0},
                                    {"abc", "c", 1, 3, -3, 1, true, 0},
                                    {"abc", "abcd", 1, 3, 1, 4, true, 0},
                                    {"\xF0\x9F\x98\x80x\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1, 3, 1, 1, true, 3},
                                });
}

// Makes t the text of the elements, in a room that held stale ones first
// while the elements fit there. A text moved or copied gets a fresh room.
void spell(StringText& t, const std::vector<int>& elements) {
  t.assign(StringText::kInline, 'Z');
  t.resize(0);
  t.append(elements.data(), elements.size());
}

// Texts in their own rooms are ordered as element by element, whatever the
// rooms hold past their ends: every pair of texts of up to three elements
// from letters of either case, digits and letters outside ASCII, and random
// pairs up to the room's seven.
TEST(StringOrderTest, TextsInTheirRoomsOrderAsElementByElement) {
  const std::vector<int> letters = {'a', 'A', 'b', 'B', '1', 0xC9, 0xE9, 0x10400, 0x10428};
  std::vector<StringText> texts;
  std::vector<std::vector<int>> spelled = {{}};
  for (size_t from = 0, size = 1; size <= 3; ++size) {
    size_t to = spelled.size();
    for (size_t k = from; k < to; ++k)
      for (int c : letters) {
        spelled.push_back(spelled[k]);
        spelled.back().push_back(c);
      }
    from = to;
  }
  std::mt19937 random(34);
  for (int k = 0; k < 2000; ++k) {
    std::vector<int> elements(random() % (StringText::kInline + 1));
    for (int& c : elements) c = letters[random() % letters.size()];
    spelled.push_back(elements);
  }
  texts.reserve(spelled.size());
  for (const std::vector<int>& elements : spelled) spell(texts.emplace_back(), elements);
  for (const StringText& a : texts) {
    ASSERT_TRUE(a.isLocal());
    for (const StringText& b : texts) {
      const int64_t element = compareCodePoints<true>(a.data(), static_cast<int64_t>(a.size()), b.data(),
                                                      static_cast<int64_t>(b.size()));
      ASSERT_EQ(stringOrder(a, b), element);
    }
  }
}

// A text in its own room ordered against one in a block, either way round.
TEST(StringOrderTest, TextsInRoomAndBlockOrderAlike) {
  StringText room, longer, block;
  spell(room, {'k', 'A', 'b'});
  spell(longer, {'k', 'a', 'b'});
  spell(block, {'K', 'A', 'B', '-', '0', '0', '0', '0', '0', '0', '1'});
  ASSERT_TRUE(room.isLocal());
  ASSERT_EQ(room.data()[4], 'Z');  // the stale elements past the end
  ASSERT_FALSE(block.isLocal());
  EXPECT_EQ(stringOrder(room, block), -1);
  EXPECT_EQ(stringOrder(block, room), 1);
  EXPECT_EQ(stringOrder(room, longer), 0);
  longer.push_back('c');
  EXPECT_EQ(stringOrder(room, longer), -1);
}

// Texts that run on from their rooms beside their holders order as any
// others: against each other past the rooms' length (equal through 16 code
// points and more), against a room and a block.
TEST(StringOrderTest, TextsBesideTheirHoldersOrderAsElementByElement) {
  struct Holder {
    StringText text;
    int rest[40];
  };
  static_assert(offsetof(Holder, rest) == sizeof(StringText), "the room runs on into rest");
  const std::vector<int> stem = {'k', 'e', 'y', '-', 'A', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm'};
  auto beside = [&](Holder& h, std::vector<int> tail) {
    h.text.holdBeside(32);
    std::vector<int> elements = stem;
    elements.insert(elements.end(), tail.begin(), tail.end());
    spell(h.text, elements);
    EXPECT_TRUE(h.text.ownsNoBlock() && !h.text.isLocal()) << elements.size();
  };
  Holder a, b, c;
  beside(a, {'x', '1'});
  beside(b, {'X', '2'});
  beside(c, {'w'});
  StringText room, block;
  spell(room, {'k', 'e', 'y'});
  spell(block, stem);
  block.push_back('y');
  const std::vector<const StringText*> texts = {&a.text, &b.text, &c.text, &room, &block};
  for (const StringText* x : texts)
    for (const StringText* y : texts) {
      const int64_t element = compareCodePoints<true>(x->data(), static_cast<int64_t>(x->size()), y->data(),
                                                      static_cast<int64_t>(y->size()));
      ASSERT_EQ(stringOrder(*x, *y), element) << x->size() << " " << y->size();
    }
  EXPECT_LT(stringOrder(a.text, b.text), 0);
  EXPECT_GT(stringOrder(a.text, c.text), 0);
}

// Makes t the text of the elements in its own room, the lanes past its end
// holding stale.
void spellOver(StringText& t, const std::vector<int>& elements, int stale) {
  t.assign(StringText::kInline, stale);
  t.resize(0);
  t.append(elements.data(), elements.size());
}

// A folded room orders a held text against every other text in its room as
// element by element: every pair of texts of up to two elements from ASCII
// letters of either case, the ASCII elements around the letters, elements
// outside ASCII that fold to ASCII letters (the Kelvin sign, the dotted
// capital I) or not, or that are no code points, and random texts up to the
// room's seven, over stale lanes that differ or match.
TEST(FoldedRoomTest, OrdersAsElementByElement) {
  const std::vector<int> elements = {'a', 'A',    'k',   'K',  'z',     'Z',     '0',  '9', '@', '[', '_', '`', '{',
                                     0,   0x7F,   0x80,  0xC9, 0xE9,    0x212A,  0x130, 0x17F, 0x10400, 0x1F600, -5};
  std::vector<std::vector<int>> spelled = {{}};
  for (int c : elements) spelled.push_back({c});
  for (int c : elements)
    for (int d : elements) spelled.push_back({c, d});
  std::mt19937 random(34);
  for (int k = 0; k < 1500; ++k) {
    std::vector<int> text(random() % (StringText::kInline + 1));
    // Mostly ASCII, so that many texts can be held.
    for (int& c : text) c = random() % 4 ? "kK0123456789aZ_["[random() % 16] : elements[random() % elements.size()];
    spelled.push_back(text);
  }
  std::vector<StringText> texts(spelled.size());
  for (size_t k = 0; k < spelled.size(); ++k) spellOver(texts[k], spelled[k], k % 2 ? 'k' : 0x212A);
  size_t held = 0;
  for (const StringText& a : texts) {
    ASSERT_TRUE(a.isLocal());
    FoldedRoom room;
    const auto aSize = static_cast<int64_t>(a.size());
    bool ascii = true;
    for (int c : a) ascii = ascii && c >= 0 && c < 0x80;
    ASSERT_EQ(room.hold(a.data(), aSize), ascii);
    if (!ascii) continue;
    ++held;
    for (const StringText& b : texts) {
      const auto bSize = static_cast<int64_t>(b.size());
      ASSERT_EQ(room.order(b.data(), bSize), compareCodePoints<true>(a.data(), aSize, b.data(), bSize))
          << "held size " << aSize << ", other size " << bSize;
    }
  }
  EXPECT_GT(held, texts.size() / 2);
}

// Equal texts that differ in case, prefixes either way round, and a first
// difference that lies after a lane that agrees only when folded.
TEST(FoldedRoomTest, AnswersAsTheElementLoopForKeysOfAMap) {
  struct Case {
    std::vector<int> a, b;
  } cases[] = {
      {{'k', '1', '2'}, {'K', '1', '2'}},
      {{'k', '1'}, {'k', '1', '0'}},
      {{'k', '1', '0'}, {'k', '1'}},
      {{}, {'a'}},
      {{'a'}, {}},
      {{'k', '9', '9', '9', '9', '9', '9'}, {'k', '1', '0', '0', '0', '0', '0'}},
      {{'a', 'b', 'c'}, {'A', 'B', 'D'}},
      {{'a', 'b', 'c'}, {'A', 0x212A, 'c'}},  // a lane outside ASCII decides
      {{'k', 'a'}, {0x212A, 'b'}},            // the Kelvin sign folds to k
      {{'i'}, {0x130}},
      {{'z'}, {'['}},  // '[' is below 'a' but above 'Z'
      {{'Z'}, {'['}},
  };
  for (const Case& c : cases) {
    StringText a, b;
    spellOver(a, c.a, 'Q');
    spellOver(b, c.b, 'q');
    FoldedRoom room;
    ASSERT_TRUE(room.hold(a.data(), static_cast<int64_t>(a.size())));
    EXPECT_EQ(room.order(b.data(), static_cast<int64_t>(b.size())),
              compareCodePoints<true>(a.data(), static_cast<int64_t>(a.size()), b.data(),
                                      static_cast<int64_t>(b.size())));
  }
}

// Texts that cannot be held: longer than the room, or with an element outside
// ASCII, even one that folds to an ASCII letter.
TEST(FoldedRoomTest, HoldsOnlyShortAsciiTexts) {
  StringText longer, kelvin, high;
  spellOver(kelvin, {'k', 0x212A}, 'k');
  spellOver(high, {'a', 0x10400}, 'a');
  longer.assign(StringText::kInline + 1, 'a');
  FoldedRoom room;
  EXPECT_FALSE(room.hold(kelvin.data(), 2));
  EXPECT_FALSE(room.hold(high.data(), 2));
  EXPECT_FALSE(longer.isLocal());
  // A seven-element text with non-ASCII stale lanes past its end is held.
  StringText seven;
  spellOver(seven, {'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 0x212A);
  EXPECT_TRUE(room.hold(seven.data(), 7));
}

}  // namespace
