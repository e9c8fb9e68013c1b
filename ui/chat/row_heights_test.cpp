/*
 * Checks offsets and lookups on a short list worked out by hand, then on a long one against a
 * running sum, and last on an empty one.
 */
#include "ui/chat/row_heights.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

TEST(RowHeightsTest, OffsetsAndLookupsFollowEveryChange) {
  RowHeights rows;
  rows.reset({10, 20, 30, 40, 50});
  EXPECT_EQ(rows.total(), 150);
  const struct {
    long long offset;
    int row;
  } lookups[] = {{-5, 0}, {0, 0}, {9, 0}, {10, 1}, {29, 1}, {30, 2}, {99, 3}, {100, 4},
                 {149, 4}, {150, 5}, {1000, 5}};
  for (const auto& l : lookups) EXPECT_EQ(rows.rowAt(l.offset), l.row) << l.offset;
  EXPECT_EQ(rows.offsetOf(0), 0);
  EXPECT_EQ(rows.offsetOf(3), 60);

  rows.setHeight(1, 5);  // rows above move down by 15
  EXPECT_EQ(rows.offsetOf(3), 45);
  EXPECT_EQ(rows.total(), 135);
  // Rows 0 and 1 now take 10 + 5, so 15 is exactly the bottom edge of row 2.
  EXPECT_EQ(rows.rowAt(15), 2);

  // A long list against a plain sum.
  rows.reset(1000, 60);
  for (int i = 0; i < 1000; i += 7) rows.setHeight(i, 20 + i % 50);
  long long sum = 0;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(rows.offsetOf(i), sum);
    // Works because no height is 0; a row without height would share its offset with the next one.
    ASSERT_EQ(rows.rowAt(sum), i);
    sum += rows.height(i);
  }
  EXPECT_EQ(rows.total(), sum);

  rows.reset(0, 60);
  EXPECT_EQ(rows.total(), 0);
  EXPECT_EQ(rows.rowAt(10), 0);
}

}  // namespace
}  // namespace norvalet::ui
