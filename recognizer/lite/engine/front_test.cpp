#include "recognizer/lite/engine/front.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recognizer/imgops/tavix_img.h"

namespace tavix::vesk {
namespace {

// Horizontal dark stripes, 10 rows in every 30, then turned by the rotation the engine uses.
std::vector<uint8_t> StripedPage(int width, int height, double angle) {
  std::vector<uint8_t> flat(static_cast<size_t>(width) * height, 255);
  for (int y = 0; y < height; ++y) {
    if (y % 30 >= 10 || y < 40 || y > height - 40) continue;
    for (int x = 60; x < width - 60; ++x) flat[static_cast<size_t>(y) * width + x] = 20;
  }
  if (angle == 0.0) return flat;
  double m[6];
  tavix_img_rotation_matrix(width * 0.5, height * 0.5, angle, 1.0, -1, m);
  std::vector<uint8_t> turned(flat.size());
  tavix_img_warp_affine(flat.data(), width, height, turned.data(), width, height, m, 0, 0, 255.0, 0,
                        -1);
  return turned;
}

TEST(FrontTest, AngleRange) {
  EXPECT_EQ(AngleRange(-5.0, 5.000001, 0.5).size(), 21u);
  const std::vector<double> fine = AngleRange(1.0, 2.000001, 0.1);
  ASSERT_EQ(fine.size(), 11u);
  EXPECT_EQ(fine[0], 1.0);
  EXPECT_NEAR(fine[10], 2.0, 1e-12);
  EXPECT_TRUE(AngleRange(1.0, 0.5, 0.1).empty());
}

TEST(FrontTest, SkewOfATurnedPage) {
  for (double turn : {3.2, -3.2, 1.0}) {
    const std::vector<uint8_t> page = StripedPage(800, 600, turn);
    // Turning back by the estimate makes the stripes horizontal again.
    EXPECT_NEAR(EstimateSkew(page, 800, 600), -turn, 0.1) << turn;
  }
  EXPECT_NEAR(EstimateSkew(StripedPage(800, 600, 0.0), 800, 600), 0.0, 0.1);
}

TEST(FrontTest, BlankAndTiedPages) {
  EXPECT_EQ(EstimateSkew(std::vector<uint8_t>(400 * 300, 255), 400, 300), 0.0);
  // A single row: every score is 0, so the first angle of each search wins.
  EXPECT_NEAR(EstimateSkew(std::vector<uint8_t>(800, 0), 800, 1), -5.5, 1e-9);
}

}  // namespace
}  // namespace tavix::vesk
