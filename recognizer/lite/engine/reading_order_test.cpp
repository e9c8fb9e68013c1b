#include "recognizer/lite/engine/reading_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavix::vesk {
namespace {

std::vector<int> Order(const std::vector<PieceBox>& boxes, bool round) {
  return ReadingOrder(boxes, std::vector<std::string>(boxes.size()), 100, 100, round, nullptr);
}

TEST(LiteReadingOrderTest, XYCutAndRowBands) {
  // Two side-by-side pieces overlapping vertically: left one first.
  EXPECT_EQ(Order({{60, 10, 100, 20}, {0, 12, 50, 22}}, true), (std::vector<int>{1, 0}));
  // Two columns of two lines: the x cut (gap 20) beats the y cut (gap 5).
  const std::vector<PieceBox> columns = {
      {120, 0, 200, 10}, {0, 0, 100, 10}, {0, 15, 100, 25}, {120, 15, 200, 25}};
  EXPECT_EQ(Order(columns, false), (std::vector<int>{1, 2, 0, 3}));
  // Overlapping on both axes: row bands of half the median height, then x0.
  const std::vector<PieceBox> overlap = {{5, 0, 30, 10}, {0, 1, 20, 11}, {10, 8, 40, 18}};
  EXPECT_EQ(XYCutOrder(overlap, {0, 1, 2}), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(RowOrder(overlap, {}), std::vector<int>{});
  EXPECT_EQ(Order({}, true), std::vector<int>{});
  EXPECT_EQ(Order({{1, 2, 3, 4}}, true), std::vector<int>{0});
  // Box rounding (ties to even) can close a gap: 10.4 rounds to 10, touching 10.
  const std::vector<PieceBox> near = {{10.4f, 0, 20, 5}, {0, 0, 10, 5}};
  EXPECT_EQ(Order(near, true), (std::vector<int>{1, 0}));
}

TEST(LiteReadingOrderTest, BestCutTakesTheFirstWidestGap) {
  const std::vector<PieceBox> boxes = {{0, 0, 10, 1}, {30, 0, 40, 1}, {15, 0, 20, 1}};
  const Cut cut = BestCut(boxes, {0, 1, 2}, 0);
  EXPECT_EQ(cut.sorted, (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(cut.cut, 2);
  EXPECT_EQ(cut.gap, 10.0f);
  const Cut none = BestCut(boxes, {0, 1, 2}, 1);
  EXPECT_EQ(none.cut, -1);
  const double values[] = {1.0, 3.0, 3.0};
  EXPECT_EQ(ArgMax(values, 3), 1);
  EXPECT_EQ(ArgMax(values, 1), 0);
}

TEST(LiteReadingOrderTest, RankByPairsFollowsStrongPairs) {
  // S[a][b] large: a precedes b. Wanted order 2, 0, 1.
  const float s[9] = {0, 8, -8, -8, 0, -8, 8, 8, 0};
  EXPECT_EQ(RankByPairs(s, 3, 4), (std::vector<int>{2, 0, 1}));
  const float zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(RankByPairs(zeros, 2, 4), (std::vector<int>{0, 1}));
  EXPECT_EQ(RankByPairs(zeros, 1, 4), (std::vector<int>{0}));
}

TEST(LiteReadingOrderTest, BlocksClusterAndOrder) {
  // Pieces 0 and 2 belong together, 1 and 3 together; nothing links the two pairs.
  const float q[16] = {0, -5, 5, -5, -5, 0, -5, 5, 5, -5, 0, -5, -5, 5, -5, 0};
  EXPECT_EQ(ClusterBlocks(q, 4), (std::vector<std::vector<int>>{{0, 2}, {1, 3}}));
  // Block {1, 3} precedes block {0, 2}; class 5 orders block members row by row.
  float precede[16] = {};
  precede[1 * 4 + 0] = precede[3 * 4 + 2] = precede[1 * 4 + 2] = precede[3 * 4 + 0] = 6.0f;
  precede[0 * 4 + 1] = precede[2 * 4 + 3] = precede[0 * 4 + 3] = precede[2 * 4 + 1] = -6.0f;
  const std::vector<PieceBox> boxes = {
      {0, 20, 10, 30}, {50, 0, 60, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}};
  std::vector<float> classes(4 * 6, 0.0f);
  for (int u = 0; u < 4; ++u) classes[u * 6 + (u % 2 == 0 ? 0 : 5)] = 1.0f;
  EXPECT_EQ(OrderByBlocks(precede, q, boxes, classes.data(), 6, 4), (std::vector<int>{3, 1, 2, 0}));
}

}  // namespace
}  // namespace tavix::vesk
