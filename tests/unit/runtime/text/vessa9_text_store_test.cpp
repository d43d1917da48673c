// Tests for the text store: short texts in their own room, growth to a
// block by doubling, copies and moves, edits matching the library string
// (sources inside the text included), and shrinking back into the room.
#include "runtime/text/vessa9_text_store.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/text/vessa9_text_allocator.h"

namespace {

using Text = text_store<text_allocator<int>>;
using Reference = std::basic_string<int>;

std::vector<int> elements(const Text& t) { return {t.begin(), t.end()}; }
std::vector<int> elements(const Reference& r) { return {r.begin(), r.end()}; }

// The elements are followed by a zero, whichever storage they are in.
void expectTerminated(const Text& t) { EXPECT_EQ(t.data()[t.size()], 0) << t.size(); }

Text counting(size_t n) {
  Text t;
  for (size_t i = 0; i < n; ++i) t.push_back(static_cast<int>('a' + i % 26));
  return t;
}

TEST(TextStore, ShortTextsStayInTheirRoomAndGrowToABlockByDoubling) {
  static_assert(sizeof(Text) == 48);
  static_assert(Text::kInline == 7);
  Text t;
  EXPECT_TRUE(t.isLocal());
  EXPECT_EQ(t.capacity(), Text::kInline);
  expectTerminated(t);
  // The room's address is what the first word holds while the text is in it.
  EXPECT_EQ(reinterpret_cast<const char*>(t.data()), reinterpret_cast<const char*>(&t) + Text::inlineRoomAt());
  for (size_t i = 0; i < Text::kInline; ++i) t.push_back(static_cast<int>(i));
  EXPECT_TRUE(t.isLocal());
  expectTerminated(t);
  t.push_back(99);
  EXPECT_FALSE(t.isLocal());
  EXPECT_EQ(t.capacity(), 2 * Text::kInline);
  EXPECT_EQ(t.size(), Text::kInline + 1);
  for (size_t i = 0; i < Text::kInline; ++i) EXPECT_EQ(t[i], static_cast<int>(i));
  EXPECT_EQ(t.back(), 99);
  expectTerminated(t);
  // A text made at a size past the room takes a block of just that size.
  Text made(20, 'z');
  EXPECT_EQ(made.capacity(), 20u);
  EXPECT_EQ(elements(made), std::vector<int>(20, 'z'));
  expectTerminated(made);
  Text shortOne(Text::kInline, 'q');
  EXPECT_TRUE(shortOne.isLocal());
}

TEST(TextStore, CopiesAndMovesKeepEachTextItsOwn) {
  for (size_t n : {size_t{0}, size_t{3}, Text::kInline, Text::kInline + 1, size_t{100}}) {
    const Text original = counting(n);
    Text copy = original;
    EXPECT_EQ(copy, original) << n;
    EXPECT_EQ(copy.isLocal(), n <= Text::kInline) << n;
    if (n) copy[0] = '#';
    copy.push_back('!');
    EXPECT_EQ(elements(original), elements(counting(n))) << n;

    Text source = counting(n);
    const int* block = source.data();
    Text moved(std::move(source));
    EXPECT_EQ(moved, original) << n;
    // A block changes hands; a text in its room is copied.
    if (n > Text::kInline) {
      EXPECT_EQ(moved.data(), block) << n;
    }
    EXPECT_TRUE(moved.isLocal() == (n <= Text::kInline)) << n;
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(source.isLocal());
    expectTerminated(source);

    Text assigned = counting(50);
    assigned = std::move(moved);
    EXPECT_EQ(assigned, original) << n;
    EXPECT_TRUE(moved.empty());
    Text copied = counting(2);
    copied = assigned;
    EXPECT_EQ(copied, original) << n;
    expectTerminated(copied);

    Text a = counting(n), b = counting(30);
    a.swap(b);
    EXPECT_EQ(a, counting(30)) << n;
    EXPECT_EQ(b, original) << n;
  }
}

// Random edits on a text and on the library string, which must agree after
// each; sizes stay around the room's edge so that both storages are crossed.
TEST(TextStore, EditsMatchTheLibraryString) {
  std::mt19937 random(20261219);
  auto below = [&](size_t n) { return n ? static_cast<size_t>(random() % n) : 0; };
  for (int run = 0; run < 40; ++run) {
    Text t;
    Reference r;
    for (int step = 0; step < 400; ++step) {
      const size_t pos = below(r.size() + 1);
      const size_t count = below(6);
      const int element = static_cast<int>(random() % 0x110000);
      std::vector<int> some(below(12));
      for (int& e : some) e = static_cast<int>(random() % 128);
      switch (random() % 12) {
        case 0:
          t.push_back(element);
          r.push_back(element);
          break;
        case 1:
          t.append(some.data(), some.size());
          r.append(some.data(), some.size());
          break;
        case 2:
          t.insert(pos, some.data(), some.size());
          r.insert(pos, some.data(), some.size());
          break;
        case 3:
          t.erase(pos, count);
          r.erase(pos, count);
          break;
        case 4:
          t.replace(pos, count, some.data(), some.size());
          r.replace(pos, count, some.data(), some.size());
          break;
        case 5:
          t.replace(pos, count, count + 2, element);
          r.replace(pos, count, count + 2, element);
          break;
        case 6:
          t.resize(below(20), element);
          r.resize(t.size(), element);
          break;
        case 7:
          t.assign(some.begin(), some.end());
          r.assign(some.begin(), some.end());
          break;
        case 8: {
          // A piece of the text itself, appended or put back in.
          const size_t from = below(r.size() + 1), n = below(r.size() - from + 1);
          const Reference piece = r.substr(from, n);
          if (random() % 2) {
            t.append(t.data() + from, n);
            r.append(piece);
          } else {
            t.replace(pos, count, t.data() + from, n);
            r.replace(pos, count, piece);
          }
          break;
        }
        case 9:
          t.shrink_to_fit();
          break;
        case 10:
          t.append(count, element);
          r.append(count, element);
          break;
        default:
          if (!r.empty()) {
            t.pop_back();
            r.pop_back();
          }
          break;
      }
      ASSERT_EQ(elements(t), elements(r)) << run << " " << step;
      ASSERT_EQ(t.isLocal(), t.capacity() == Text::kInline) << run << " " << step;
      expectTerminated(t);
    }
    // Searches and comparison answer as the library's.
    const Reference needle = r.substr(r.size() / 2, 2);
    const Text tneedle(needle.data(), needle.size());
    EXPECT_EQ(t.find(tneedle), r.find(needle));
    EXPECT_EQ(t.rfind(tneedle), r.rfind(needle));
    const Reference middle = r.substr(r.size() / 3, 5);
    EXPECT_EQ(t.substr(r.size() / 3, 5), Text(middle.data(), middle.size()));
    EXPECT_EQ(t.compare(tneedle) < 0, r.compare(needle) < 0);
  }
}

TEST(TextStore, AppendingATextToItselfKeepsBothHalves) {
  for (size_t n : {size_t{3}, Text::kInline, size_t{40}}) {
    Text t = counting(n);
    t.append(t);
    Text twice = counting(n);
    for (size_t i = 0; i < n; ++i) twice.push_back(twice[i]);
    EXPECT_EQ(t, twice) << n;
    t.insert(1, t);
    EXPECT_EQ(t.size(), 4 * n) << n;
    EXPECT_EQ(t[1], twice[0]) << n;
  }
}

TEST(TextStore, ShrinkingBringsAShortTextBackIntoItsRoom) {
  Text t = counting(30);
  t.resize(5);
  EXPECT_FALSE(t.isLocal());
  t.shrink_to_fit();
  EXPECT_TRUE(t.isLocal());
  EXPECT_EQ(t, counting(5));
  expectTerminated(t);
  Text longer = counting(100);
  longer.resize(40);
  longer.shrink_to_fit();
  EXPECT_EQ(longer.capacity(), 40u);
  EXPECT_EQ(longer, counting(40));
  // Growing again leaves the room as the first time.
  t.append(counting(10));
  EXPECT_FALSE(t.isLocal());
  EXPECT_EQ(t.size(), 15u);
}

TEST(TextStore, ResizingForOverwriteKeepsTheOldElementsAndLeavesTheRestToTheCaller) {
  Text t = counting(3);
  int* at = t.resizeForOverwrite(Text::kInline);
  EXPECT_TRUE(t.isLocal());
  EXPECT_EQ(at, t.data());
  for (size_t i = 3; i < Text::kInline; ++i) at[i] = static_cast<int>('a' + i);
  EXPECT_EQ(t, counting(Text::kInline));
  expectTerminated(t);
  // Past the room the elements move to a block, by the appends' doubling.
  at = t.resizeForOverwrite(Text::kInline + 1);
  EXPECT_FALSE(t.isLocal());
  EXPECT_EQ(t.capacity(), 2 * Text::kInline);
  at[Text::kInline] = 'a' + Text::kInline;
  EXPECT_EQ(t, counting(Text::kInline + 1));
  expectTerminated(t);
  Text fresh;
  at = fresh.resizeForOverwrite(40);
  for (size_t i = 0; i < 40; ++i) at[i] = static_cast<int>('a' + i % 26);
  EXPECT_EQ(fresh.capacity(), 40u);
  EXPECT_EQ(fresh, counting(40));
  expectTerminated(fresh);
  // Shorter keeps the first elements, as resize does.
  fresh.resizeForOverwrite(2);
  EXPECT_EQ(fresh, counting(2));
  expectTerminated(fresh);
}

TEST(TextStore, PositionsPastTheEndThrowAsTheLibrarysDo) {
  Text t = counting(4);
  EXPECT_THROW(t.insert(5, 1, 'x'), std::out_of_range);
  EXPECT_THROW(t.erase(5), std::out_of_range);
  EXPECT_THROW(t.substr(5), std::out_of_range);
  EXPECT_THROW(t.at(4), std::out_of_range);
  EXPECT_EQ(t, counting(4));
}

}  // namespace
