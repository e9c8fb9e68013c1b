#include "ui/media/decode_width.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvalet::ui {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DecodeWidthTest, QuantisesUpToMultiplesOf64Within64To2048) {
  const std::pair<double, int> cases[] = {{1, 64},      {64, 64},    {65, 128}, {1985, 2048},
                                          {5000, 2048}, {0, 64},     {-3, 64},  {kInf, 64},
                                          {kNaN, 64},   {127.5, 128}};
  for (const auto& [width, expected] : cases) {
    SCOPED_TRACE(width);
    EXPECT_EQ(quantizeCacheWidth(width), expected);
  }
}

TEST(DecodeWidthTest, CoverWidthWidensLandscapeSourcesOnly) {
  EXPECT_EQ(coverCacheWidth(40, 1.5), 64);
  EXPECT_EQ(coverCacheWidth(40, 1.5, 4000, 3000), 128);  // 60 x 4/3 = 80
  EXPECT_EQ(coverCacheWidth(40, 1.5, 3000, 4000), 64);
  EXPECT_EQ(coverCacheWidth(100, 0), 128);  // a bad ratio counts as 1
  EXPECT_EQ(coverCacheWidth(100, kNaN), 128);
  EXPECT_EQ(coverCacheWidth(0, 2), 64);
  EXPECT_EQ(coverCacheWidth(100, 1, 4000, 0), 128);  // a zero side is no source size
}

TEST(DecodeWidthTest, BoxWidthTakesTheCoverScaleAndNeverExceedsTheSource) {
  EXPECT_EQ(boxCacheWidth(180, 140, 2), 384);
  EXPECT_EQ(boxCacheWidth(180, 140, 2, 200, 100), 256);  // scale 2.8 is capped at 200
  // 1000 x 1000 source in a 180 x 140 box at 2x: scale 0.36, 360 px.
  EXPECT_EQ(boxCacheWidth(180, 140, 2, 1000, 1000), 384);
  // A tall box over a wide picture: the height decides (280 / 500 of 4000 = 2240, capped).
  EXPECT_EQ(boxCacheWidth(100, 140, 2, 4000, 500), 2048);
  EXPECT_EQ(boxCacheWidth(180, kInf, 2, 200, 100), 384);  // no usable height: width alone
  EXPECT_EQ(boxCacheWidth(-1, 140, 2), 64);
}

}  // namespace
}  // namespace norvalet::ui
