/*
 * Pins the rounding rules of the result conversions and of the int32 helpers beneath them. The box
 * tests round the size after the subtraction, the lite line tests round the corners before it, and
 * both compare the corner points as x, y pairs. The last two tests fix what unrepresentable input
 * gives: the smallest int32.
 */
#include "recognizer/ppocr/results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "recognizer/ppocr/int32_conversion.h"

namespace tavix::detail {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The height separates the two rounding orders from plain truncation: 40.5 - 20 = 20.5 becomes 21,
// while the width is exactly 20 even though both x corners round up.
TEST(MakeResultTest, RoundsBoundsAfterTakingDifferences) {
  Box box{{{10.5f, 20}, {30.5f, 20}, {30.5f, 40.5f}, {10.5f, 40.5f}}, 0.9f};
  const Result r = MakeResult(box, "abc", 0.75f);
  EXPECT_EQ(r.text, "abc");
  EXPECT_EQ(r.score, 0.75f);
  EXPECT_EQ(r.x, 11);
  EXPECT_EQ(r.y, 20);
  EXPECT_EQ(r.width, 20);
  EXPECT_EQ(r.height, 21);
  const int32_t pts[8] = {11, 20, 31, 20, 31, 41, 11, 41};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.points[i], pts[i]) << i;
}

TEST(MakeResultTest, WholePage) {
  Box box{{{0, 0}, {100, 0}, {100, 50}, {0, 50}}, 1.0f};
  const Result r = MakeResult(box, "", 1.0f);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 50);
  const int32_t pts[8] = {0, 0, 100, 0, 100, 50, 0, 50};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.points[i], pts[i]) << i;
}

// Halves round away from zero: -2.5 becomes -3 and 0.5 becomes 1, so the second line's width is 1
// - (-3) = 4. Its y values -0.4 and 1.49 become 0 and 1.
TEST(LiteLinesTest, RoundingTable) {
  const std::vector<vesk::LiteLine> lines = {{2.4f, 3.6f, 10.5f, 8.5f, "x", 0.5f},
                                       {-2.5f, -0.4f, 0.5f, 1.49f, "", 0.25f}};
  const std::vector<Result> r = ResultsFromLiteLines(lines);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].text, "x");
  EXPECT_EQ(r[0].score, 0.5f);
  EXPECT_EQ(r[0].x, 2);
  EXPECT_EQ(r[0].y, 4);
  EXPECT_EQ(r[0].width, 9);
  EXPECT_EQ(r[0].height, 5);
  const int32_t pts[8] = {2, 4, 11, 4, 11, 9, 2, 9};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r[0].points[i], pts[i]) << i;
  EXPECT_EQ(r[1].x, -3);
  EXPECT_EQ(r[1].y, 0);
  EXPECT_EQ(r[1].width, 4);
  EXPECT_EQ(r[1].height, 1);
}

TEST(LiteLinesTest, OutsideInt32GivesSmallestInt32) {
  const float inf = std::numeric_limits<float>::infinity();
  // One coordinate for each kind of bad input: too large, not a number, and both infinities.
  // Points 2 and 5 hold x1 and y1.
  const std::vector<vesk::LiteLine> lines = {{3e9f, std::nanf(""), inf, -inf, "", 0.0f}};
  const Result r = ResultsFromLiteLines(lines)[0];
  EXPECT_EQ(r.x, kMin);
  EXPECT_EQ(r.y, kMin);
  EXPECT_EQ(r.points[2], kMin);
  EXPECT_EQ(r.points[5], kMin);
  // kMin - kMin = 0 fits; it must not be a wrapped value.
  EXPECT_EQ(r.width, 0);
}

TEST(Int32ConversionTest, Table) {
  struct Case {
    float in;
    int32_t rounded;
  };
  // 2147483520 is the largest float below 2^31, since floats there are 128 apart; the next one,
  // 2^31, no longer fits. -2^31 gives kMin as its exact value, not as the failure answer.
  const Case cases[] = {{0.5f, 1},         {-0.5f, -1},       {1.49f, 1},
                        {2147483520.0f, 2147483520},          {2147483648.0f, kMin},
                        {-2147483648.0f, kMin},               {-3e9f, kMin},
                        {std::nanf(""), kMin}};
  for (const Case& c : cases) EXPECT_EQ(RoundToInt32(c.in), c.rounded) << c.in;
  EXPECT_EQ(TruncateToInt32(-1.9), -1);
  // Truncation comes before the range matters: the fraction is dropped and the rest still fits.
  EXPECT_EQ(TruncateToInt32(2147483647.9), 2147483647);
  EXPECT_EQ(TruncateToInt32(2147483648.0), kMin);
  EXPECT_EQ(TruncateToInt32(-2147483648.9), kMin);
  EXPECT_EQ(TruncateToInt32(std::nan("")), kMin);
}

}  // namespace
}  // namespace tavix::detail
