/*
 * Checks input sizing and the second-pass rule as plain arithmetic, then runs DetectPage and
 * RunFront on drawn pages of black bars. BarDetector supplies a small generated model with a
 * predictable answer to a bar, so the expected boxes can be worked out from the bar's rows and
 * columns.
 */
#include "recognizer/lite/engine/detection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "recognizer/imgops/tavix_img.h"
#include "recognizer/lite/engine/front.h"
#include "recognizer/lite/nets/det_net.h"
#include "recognizer/lite/nets/lite_fixtures.h"
#include "recognizer/testing/onnx_writer.h"

namespace tavix::vesk {
namespace {

namespace ot = onnx_test;

TEST(DetectionTest, InputSizeTable) {
  struct Case {
    int width, height, long_side;
    int dw, dh, W, H;
  };
  // For 3000 x 2000 the height scales to 682.7, rounds to 683 and pads to 704. For 1 x 5000 the
  // width rounds to 0, is raised to 1 and pads to 32.
  const Case cases[] = {
      {1024, 512, 1024, 1024, 512, 1024, 512},  // used as it is
      {3000, 2000, 1024, 1024, 683, 1024, 704},
      {300, 100, 1024, 1024, 341, 1024, 352},
      {1, 5000, 64, 1, 64, 32, 64},  // never below one pixel
  };
  for (const Case& c : cases) {
    const DetectorInputSize s = DetectorInputSizeFor(c.width, c.height, c.long_side);
    EXPECT_EQ(s.scaled_width, c.dw) << c.width << "x" << c.height;
    EXPECT_EQ(s.scaled_height, c.dh);
    EXPECT_EQ(s.input_width, c.W);
    EXPECT_EQ(s.input_height, c.H);
  }
  EXPECT_NEAR(DetectorInputSizeFor(3000, 2000, 1024).scale, 1024.0 / 3000.0, 1e-15);
  EXPECT_THROW(DetectorInputSizeFor(0, 10, 1024), std::invalid_argument);
  // The width would scale to 2^30, above the 2^28 limit, so it throws before the conversion to
  // int.
  EXPECT_THROW(DetectorInputSizeFor(10, 1, 1 << 30), std::invalid_argument);
}

TEST(DetectionTest, SecondPassRule) {
  EXPECT_EQ(SecondPassSide(std::vector<float>(7, 2.0f), 1024), 0);
  // The target is 1024 * 12 / median: 8.5 gives 1445.6, floored to 1440; 6 gives 2048; 8 gives
  // 1536. A median of 0.5 counts as 1 and meets the 2048 cap.
  EXPECT_EQ(SecondPassSide(std::vector<float>(8, 8.5f), 1024), 1440);
  EXPECT_EQ(SecondPassSide(std::vector<float>(8, 6.0f), 1024), 2048);
  EXPECT_EQ(SecondPassSide(std::vector<float>(8, 8.0f), 1024), 1536);
  EXPECT_EQ(SecondPassSide(std::vector<float>(9, 0.5f), 1024), 2048);
  EXPECT_EQ(SecondPassSide(std::vector<float>(8, 9.0f), 1024), 0);
  // The capped side equals the first one, and only a larger side is worth a second pass.
  EXPECT_EQ(SecondPassSide(std::vector<float>(8, 1.0f), 2048), 0);
  // The median of an even count is the mean of the middle two.
  EXPECT_EQ(SecondPassSide({1, 1, 1, 7, 9, 20, 20, 20}, 1024), 1536);
  EXPECT_EQ(SecondPassSide({1, 1, 1, 8, 10, 20, 20, 20}, 1024), 0);
}

DetNet BarDetector() {
  return DetNet(DecodeLiteModel(lite_fixtures::BarDetectorGraph().Model(13)), 2);
}

TEST(DetectionTest, DarkBarsGiveTheirBoxes) {
  const int width = 256, height = 64;
  std::vector<uint8_t> page(width * height, 255);
  auto bar = [&](int y0, int y1, int x0, int x1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) page[y * width + x] = 0;
    }
  };
  bar(8, 16, 40, 200);
  bar(40, 48, 20, 100);
  const DetNet det = BarDetector();
  const std::vector<DetBox> boxes = DetectPage(det, 256, page, width, height);
  ASSERT_EQ(boxes.size(), 2u);
  // Cells of rows 4..7 (centres 9, 11, 13, 15) and columns 20..99: top 12 - 3, bottom 12 + 4.
  EXPECT_FLOAT_EQ(boxes[0].y0, 9.0f);
  EXPECT_FLOAT_EQ(boxes[0].y1, 16.0f);
  EXPECT_FLOAT_EQ(boxes[0].x0, 40.0f - 0.15f * 7.0f);
  EXPECT_FLOAT_EQ(boxes[0].x1, 200.0f + 0.15f * 7.0f);
  // Cells of rows 20 to 23 have a mean centre of 44, giving 44 - 3 and 44 + 4.
  EXPECT_FLOAT_EQ(boxes[1].y0, 41.0f);
  EXPECT_FLOAT_EQ(boxes[1].y1, 48.0f);
  EXPECT_NEAR(boxes[0].score, 1.0 / (1.0 + std::exp(-10.0)), 1e-6);
  // At half the size the page is scaled down by area; the distances stay in detector pixels
  // (top 6 - 3, bottom 6 + 4 there) and the boxes come back in page pixels.
  const std::vector<DetBox> halved = DetectPage(det, 128, page, width, height);
  ASSERT_EQ(halved.size(), 2u);
  EXPECT_NEAR(halved[0].x0, (20.0f - 0.15f * 7.0f) * 2.0f, 1e-4);
  EXPECT_NEAR(halved[0].y0, 6.0f, 1e-4);
  EXPECT_NEAR(halved[0].y1, 20.0f, 1e-4);
  // A bar on the page's left edge is clamped to it.
  bar(24, 32, 0, 30);
  const std::vector<DetBox> edge = DetectPage(det, 256, page, width, height);
  // The new bar lies between the other two, so its box is at index 1; its padded left edge of
  // -1.05 becomes 0.
  ASSERT_EQ(edge.size(), 3u);
  EXPECT_EQ(edge[1].x0, 0.0f);
}

TEST(DetectionTest, FrontRotatesTiltedPagesOnly) {
  const DetNet det = BarDetector();
  const int width = 800, height = 400;
  std::vector<uint8_t> flat(width * height, 255);
  for (int y = 100; y < 300; ++y) {
    // Bars start at rows 120, 160, 200, 240 and 280, twelve rows each, hence the five boxes
    // expected below.
    if (y % 40 >= 12) continue;
    for (int x = 100; x < 700; ++x) flat[y * width + x] = 0;
  }
  FrontTimes times;
  const Front upright = RunFront(det, 800, flat, width, height, &times);
  // An estimate under 0.3 degrees is not applied, so the angle is exactly 0 and the pixels are
  // unchanged.
  EXPECT_EQ(upright.angle, 0.0);
  EXPECT_EQ(upright.gray, flat);
  EXPECT_EQ(upright.boxes.size(), 5u);
  EXPECT_GT(times.det_ms, 0.0);
  double m[6];
  tavix_img_rotation_matrix(width * 0.5, height * 0.5, 2.0, 1.0, -1, m);
  std::vector<uint8_t> tilted(flat.size());
  tavix_img_warp_affine(flat.data(), width, height, tilted.data(), width, height, m, 0, 0, 255.0, 0,
                        -1);
  const Front turned = RunFront(det, 800, tilted, width, height, nullptr);
  // The estimate undoes the tilt, hence the opposite sign; the tolerance equals the step of the
  // fine search.
  EXPECT_NEAR(turned.angle, -2.0, 0.1);
  EXPECT_EQ(turned.width, width);
  EXPECT_NE(turned.gray, tilted);
  EXPECT_EQ(turned.boxes.size(), 5u);
}

}  // namespace
}  // namespace tavix::vesk
