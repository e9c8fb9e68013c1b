/*
 * Feeds hand-made detector planes to DetMapToBoxes and checks the resulting boxes, then compares
 * the fast exponential with the library's. Map sets one pair of distances for the whole grid, so
 * each expected box follows from the rows and columns marked as text.
 */
#include "recognizer/lite/engine/det_boxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace tavix::vesk {
namespace {

// Three planes of h x w: logits -5 except the given text cells, distances up and down.
struct Map {
  int h, w;
  std::vector<float> v;
  Map(int height, int width, float up, float down)
      : h(height), w(width), v(3 * height * width, -5.0f) {
    for (int i = 0; i < h * w; ++i) {
      v[h * w + i] = up;
      v[2 * h * w + i] = down;
    }
  }
  void Text(int y, int x, float logit = 4.0f) { v[y * w + x] = logit; }
};

// Row 3 has its centre at 7, so the edges are 7 - 4 = 3 and 7 + 5 = 12. Columns 10 and 11 span 20
// to 24, widened by 0.15 * 9 = 1.35 on each side.
TEST(DetMapToBoxesTest, TwoCellComponent) {
  Map m(8, 20, 4.0f, 5.0f);
  m.Text(3, 10, 2.0f);
  m.Text(3, 11, 3.0f);
  const std::vector<DetBox> boxes = DetMapToBoxes(m.v, 3, m.h, m.w);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].x0, 18.65f);
  EXPECT_FLOAT_EQ(boxes[0].y0, 3.0f);
  EXPECT_FLOAT_EQ(boxes[0].x1, 25.35f);
  EXPECT_FLOAT_EQ(boxes[0].y1, 12.0f);
  const double p2 = 1.0 / (1.0 + std::exp(-2.0)), p3 = 1.0 / (1.0 + std::exp(-3.0));
  EXPECT_NEAR(boxes[0].score, (p2 + p3) / 2, 1e-6);
}

TEST(DetMapToBoxesTest, NoBoxes) {
  Map below(6, 6, 1, 1);
  EXPECT_TRUE(DetMapToBoxes(below.v, 3, 6, 6).empty());
  // These three cells share no side, so each is a component of one cell and is dropped.
  Map isolated(6, 6, 1, 1);
  isolated.Text(1, 1);
  isolated.Text(3, 3);
  isolated.Text(1, 3);
  EXPECT_TRUE(DetMapToBoxes(isolated.v, 3, 6, 6).empty());
  Map zero(6, 6, 1, 1);  // a logit of 0 is probability 0.5: not text
  zero.Text(2, 2, 0.0f);
  zero.Text(2, 3, 0.0f);
  EXPECT_TRUE(DetMapToBoxes(zero.v, 3, 6, 6).empty());
  Map nan(6, 6, 1, 1);
  nan.Text(2, 2, NAN);
  nan.Text(2, 3, NAN);
  EXPECT_TRUE(DetMapToBoxes(nan.v, 3, 6, 6).empty());
}

// Row 5 centres on 11, giving top 14 and bottom 7. The height then counts as 1, which makes the
// padding 0.15, and the box keeps its edges crossed.
TEST(DetMapToBoxesTest, CrossedEdgesAndLabelOrder) {
  Map m(10, 12, -3.0f, -4.0f);  // bottom above top
  m.Text(5, 0);
  m.Text(5, 1);
  m.Text(5, 2);
  m.Text(2, 8);
  m.Text(3, 8);
  // Four channels are declared over three planes of data; the size check asks only for three.
  const std::vector<DetBox> boxes = DetMapToBoxes(m.v, 4, 10, 12);
  ASSERT_EQ(boxes.size(), 2u);
  // The component whose first cell is in row 2 comes first.
  EXPECT_FLOAT_EQ(boxes[0].x0, 16.0f - 0.15f);
  EXPECT_FLOAT_EQ(boxes[1].x0, -0.15f);
  EXPECT_FLOAT_EQ(boxes[1].x1, 6.15f);
  EXPECT_GT(boxes[1].y0, boxes[1].y1);
}

TEST(DetMapToBoxesTest, ManyComponentsRelabel) {
  // 1500 two-cell components in rows 0, 2, 4, ...: more than the first statistics buffer.
  const int h = 100, w = 90;
  Map m(h, w, 1, 1);
  int made = 0;
  // Each even row holds 30 pairs, so 50 rows give exactly 1500; the blank row and column between
  // them keep the pairs separate.
  for (int y = 0; y < h && made < 1500; y += 2) {
    for (int x = 0; x + 1 < w && made < 1500; x += 3, ++made) {
      m.Text(y, x);
      m.Text(y, x + 1);
    }
  }
  EXPECT_EQ(DetMapToBoxes(m.v, 3, h, w).size(), 1500u);
}

TEST(DetMapToBoxesTest, FewerThanThreePlanesIsRefused) {
  const std::vector<float> two(2 * 16, 1.0f);
  EXPECT_THROW(DetMapToBoxes(two, 2, 4, 4), std::runtime_error);
  EXPECT_THROW(DetMapToBoxes(two, 3, 4, 4), std::runtime_error);  // not enough floats
}

TEST(DetMapToBoxesTest, FastExponential) {
  for (float z : {-80.0f, -20.0f, -1.0f, -0.1f, 0.0f, 0.5f, 3.0f, 40.0f, 88.0f}) {
    EXPECT_NEAR(DetBoxExpFast(z), std::exp(double(z)), 2e-7 * std::exp(double(z))) << z;
  }
  EXPECT_EQ(DetBoxExpFast(90.0f), INFINITY);
  EXPECT_EQ(DetBoxExpFast(-104.0f), 0.0f);
  EXPECT_TRUE(std::isnan(DetBoxExpFast(NAN)));
}

}  // namespace
}  // namespace tavix::vesk
