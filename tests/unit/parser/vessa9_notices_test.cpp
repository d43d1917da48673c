// The notice tracker: order, kinds, reset.
#include <gtest/gtest.h>

#include "parser/vessa9_parser.h"

namespace {

// Drives the notice lists through a parser object, since the tracker's calls are available on it.
// Errors and warnings go to separate lists, each in the order added, and equal entries are not
// merged: the same error added twice counts as two.
TEST(NoticeTracker, KeepsEqualErrorsInOrderAndWarningsApart) {
  expr::Vessa9Parser tracker;
  tracker.AddError(-9951, "same", Position(1, 2, 3));
  tracker.AddWarning(-9938, "careful", Position(4, 5, 6));
  tracker.AddError(-9951, "same", Position(1, 2, 3));
  ASSERT_EQ(tracker.errors.size(), 2u);
  EXPECT_EQ(tracker.errors[0].kind, expr::NoticeTracker::kError);
  EXPECT_EQ(tracker.errors[1].message, "same");
  EXPECT_EQ(tracker.errors[1].position.column, 2);
  ASSERT_EQ(tracker.warnings.size(), 1u);
  EXPECT_EQ(tracker.warnings[0].kind, expr::NoticeTracker::kWarning);
  EXPECT_EQ(tracker.warnings[0].code, -9938);
  EXPECT_EQ(tracker.warnings[0].position.length, 6);
}

TEST(NoticeTracker, ResetEmptiesBothListsForReuse) {
  expr::Vessa9Parser tracker;
  tracker.AddError(-1, "first", Position());
  tracker.AddWarning(-1, "w", Position());
  // Has to empty both lists, or the next error would not be the first entry below.
  tracker.Reset();
  EXPECT_TRUE(tracker.errors.empty());
  EXPECT_TRUE(tracker.warnings.empty());
  tracker.AddError(-1, "second", Position(7, 8, 9));
  ASSERT_EQ(tracker.errors.size(), 1u);
  EXPECT_EQ(tracker.errors[0].message, "second");
}

TEST(NoticeTracker, WarningsAloneLeaveAParseUsable) {
  expr::Vessa9Parser parser;
  // The two adjacent literals raise one warning, which must neither count as an error nor cost the
  // tree.
  auto* tree = parser.parse("t", "f('x' 'y')", 0);
  ASSERT_NE(tree, nullptr);
  EXPECT_TRUE(parser.errors.empty());
  EXPECT_EQ(parser.warnings.size(), 1u);
}

}  // namespace
