/*
 * Checks the logarithm and the feature rows against hand-worked values. The first test compares
 * the approximation with the C library over a wide range, then checks which path FastLog takes on
 * the running processor. The second sends eight pieces through OrderFeatures once and reads single
 * slots as row * 16 + column.
 */
#include "recognizer/lite/engine/order_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavix::vesk {
namespace {

TEST(LiteOrderFeaturesTest, FastLogValues) {
  EXPECT_EQ(FastLogRational(1.0f), 0.0f);
  EXPECT_EQ(FastLogRational(0.0f), -INFINITY);
  EXPECT_TRUE(std::isnan(FastLogRational(-1.0f)));
  EXPECT_TRUE(std::signbit(FastLogRational(-1.0f)));
  EXPECT_EQ(FastLogRational(INFINITY), INFINITY);
  // 0.70710677 is still doubled inside the function and 0.7072 is not, so both sides of that
  // switch are covered.
  for (float x : {1e-30f, 0.001f, 0.5f, 0.70710677f, 0.7072f, 2.0f, 3.7f, 1000.0f, 3e30f}) {
    EXPECT_NEAR(FastLogRational(x), std::log(static_cast<double>(x)),
                2e-6 * std::fabs(std::log(x)) + 1e-6)
        << x;
  }
  if (!FastLogAvailable()) {
    EXPECT_EQ(FastLog(2.0f), static_cast<float>(std::log(2.0)));
  } else {
    EXPECT_EQ(FastLog(2.0f), FastLogRational(2.0f));
  }
}

TEST(LiteOrderFeaturesTest, BoxAndTextFeatures) {
  const std::vector<PieceBox> boxes = {{10, 20, 110, 40}, {0, 50, 0, 60}, {50, 100, 150, 130},
                                       {0, 0, 10, 10},    {0, 0, 10, 10}, {0, 0, 10, 10},
                                       {0, 0, 10, 10},    {0, 0, 10, 10}};
  const std::vector<std::string> texts = {"Hello world.", "  ",  "\u2022x", "12) item",
                                          "1. item",      "123", "line-",   "\u2022 a"};
  const std::vector<float> f = OrderFeatures(boxes, 200, 400, texts);
  ASSERT_EQ(f.size(), 8u * 16);
  // Heights 20, 10, 30, 10 x 5: median 10.
  EXPECT_EQ(f[0], 10.0f / 200);
  EXPECT_EQ(f[1], 20.0f / 400);
  EXPECT_EQ(f[4], 120.0f / 400);
  EXPECT_EQ(f[5], 60.0f / 800);
  EXPECT_EQ(f[6], 100.0f / 200);
  EXPECT_EQ(f[7], FastLog(2.0f));
  EXPECT_EQ(f[8], FastLog(5.0f) * 0.25f);
  // The slot depends on the median height and the page, not on the piece, so all rows hold 0.5.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f[i * 16 + 9], static_cast<float>(10.0 / 400.0 * 20.0));
  EXPECT_EQ(f[10], static_cast<float>(std::log1p(12.0) / 5.0));
  EXPECT_EQ(f[11], 0.0f);
  EXPECT_EQ(f[12], 0.0f);
  EXPECT_EQ(f[13], 0.0f);
  EXPECT_EQ(f[14], 1.0f);
  EXPECT_EQ(f[15], 1.0f);
  // Zero width: 0.001.
  EXPECT_EQ(f[16 + 6], 0.001f / 200);
  // Only the width is raised to the floor; the height is a real 10.
  EXPECT_EQ(f[16 + 8], FastLog(0.001f / 10.0f) * 0.25f);
  for (int k = 10; k < 16; ++k) EXPECT_EQ(f[16 + k], 0.0f) << k;
  EXPECT_EQ(f[2 * 16 + 12], 1.0f);  // bullet, any length
  EXPECT_EQ(f[3 * 16 + 12], 1.0f);  // "12)" of a longer text
  // Two digits among the eight code points of "12) item" give 0.25.
  EXPECT_EQ(f[3 * 16 + 11], static_cast<float>(2.0 / 8.0));
  EXPECT_EQ(f[4 * 16 + 12], 0.0f);  // "1. " keeps its space
  EXPECT_EQ(f[5 * 16 + 12], 0.0f);  // three digits are too short
  EXPECT_EQ(f[6 * 16 + 13], 1.0f);
  EXPECT_EQ(f[6 * 16 + 14], 0.0f);
  EXPECT_EQ(f[7 * 16 + 12], 1.0f);
}

}  // namespace
}  // namespace tavix::vesk
