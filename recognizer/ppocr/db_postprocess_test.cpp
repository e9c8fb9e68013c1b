/*
 * Runs the post-processing on synthetic probability maps and checks how many boxes come out,
 * roughly where they lie and in what order. Map draws a map from text rows and Blocks from filled
 * rectangles, which lets a test choose its connected components exactly. The sorting function is
 * also tested alone, on boxes that have only a first corner set.
 */
#include "recognizer/ppocr/db_postprocess.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace tavix::detail {
namespace {

// A hand-drawn map: '#' probability 0.9, '=' exactly the threshold, '.' 0.
Tensor Map(const std::vector<std::string>& rows, int batch = 1) {
  // The width comes from the first row, so no other row may be shorter.
  const int h = int(rows.size()), w = int(rows[0].size());
  Tensor t({batch, 1, h, w}, std::vector<float>(size_t(batch) * h * w, 0.0f));
  for (int b = 0; b < batch; ++b) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const char c = rows[size_t(y)][size_t(x)];
        t.data[size_t(b) * h * w + size_t(y) * w + x] = c == '#' ? 0.9f : c == '=' ? 0.3f : 0.0f;
      }
    }
  }
  return t;
}

// A blank map with solid blocks.
Tensor Blocks(int h, int w, const std::vector<std::array<int, 4>>& blocks) {
  Tensor t({1, 1, h, w}, std::vector<float>(size_t(h) * w, 0.0f));
  // Both corners are inclusive: {5, 2, 5, 2} is a single pixel.
  for (const auto& [x0, y0, x1, y1] : blocks) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) t.data[size_t(y) * w + x] = 0.9f;
    }
  }
  return t;
}

TEST(DbPostprocessTest, SinglePixelGivesNoBox) {
  const Tensor map = Map({"....", ".#..", "....", "...."});
  EXPECT_TRUE(DbPostprocess(map, 4, 4, OCR::Options(), 0).empty());
}

TEST(DbPostprocessTest, SolidBlockBecomesOneBox) {
  const Tensor map = Blocks(40, 300, {{100, 10, 199, 19}});
  const std::vector<Box> boxes = DbPostprocess(map, 300, 40, OCR::Options(), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].score, 0.9f, 1e-6f);
  // The unclip step grows the box, so its corners fall outside the block's columns 100 to 199.
  EXPECT_LT(boxes[0].pts[0].x, 100.0f);
  EXPECT_GT(boxes[0].pts[2].x, 199.0f);
}

TEST(DbPostprocessTest, ThresholdEqualityIsBackground) {
  OCR::Options options;
  options.det_thresh = 0.3f;
  Tensor map = Blocks(40, 100, {{10, 10, 60, 25}});
  // The pixels now equal the threshold exactly, and the mask needs a value above it.
  for (float& v : map.data) v = v > 0 ? 0.3f : 0.0f;
  EXPECT_TRUE(DbPostprocess(map, 100, 40, options, 0).empty());
}

TEST(DbPostprocessTest, MaxCandidatesCountsRejectedComponents) {
  // Five blobs in raster order; the first two are single pixels (rejected).
  Tensor map = Blocks(60, 200, {{5, 2, 5, 2}, {20, 3, 20, 3}, {10, 20, 60, 35},
                                {80, 20, 130, 35}, {140, 20, 190, 35}});
  OCR::Options options;
  // The scan meets the single pixels on rows 2 and 3 first, so a limit of 2 is spent before any
  // real block. A limit of 4 leaves room for two of the three blocks, and values below 1 lift the
  // limit.
  options.max_candidates = 2;
  EXPECT_TRUE(DbPostprocess(map, 200, 60, options, 0).empty());
  options.max_candidates = 4;
  EXPECT_EQ(DbPostprocess(map, 200, 60, options, 0).size(), 2u);
  for (int unlimited : {0, -3}) {
    options.max_candidates = unlimited;
    EXPECT_EQ(DbPostprocess(map, 200, 60, options, 0).size(), 3u);
  }
}

TEST(DbPostprocessTest, DilationMergesAcrossOneColumn) {
  // Only column 61 separates the blocks, and dilation closes that gap into one component.
  const Tensor map = Blocks(40, 200, {{10, 10, 60, 25}, {62, 10, 120, 25}});
  OCR::Options options;
  EXPECT_EQ(DbPostprocess(map, 200, 40, options, 0).size(), 2u);
  options.db_dilation = 1;
  EXPECT_EQ(DbPostprocess(map, 200, 40, options, 0).size(), 1u);
}

TEST(DbPostprocessTest, ReadingOrderAcrossLines) {
  // The tops of the first two blocks differ by about 2 pixels, so they share a line and the left
  // one comes first, although the scan finds the right one earlier.
  const Tensor map = Blocks(100, 200, {{120, 10, 180, 25}, {10, 12, 80, 27}, {10, 60, 80, 75}});
  const std::vector<Box> boxes = DbPostprocess(map, 200, 100, OCR::Options(), 0);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_LT(boxes[0].pts[0].x, 20.0f);
  EXPECT_LT(boxes[0].pts[0].y, 20.0f);
  EXPECT_GT(boxes[1].pts[0].x, 100.0f);
  EXPECT_GT(boxes[2].pts[0].y, 50.0f);
}

TEST(DbPostprocessTest, BatchSliceAndPageScale) {
  Tensor map = Blocks(32, 64, {{8, 8, 40, 20}});
  Tensor two({2, 1, 32, 64}, std::vector<float>(2 * 32 * 64, 0.0f));
  // Only the second plane gets the block, so index 0 must find nothing.
  std::copy(map.data.begin(), map.data.end(), two.data.begin() + 32 * 64);
  EXPECT_TRUE(DbPostprocess(two, 64, 32, OCR::Options(), 0).empty());
  // The page is twice the map's size, so the block's right edge at column 40 lands beyond 80.
  const std::vector<Box> boxes = DbPostprocess(two, 128, 64, OCR::Options(), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_GT(boxes[0].pts[2].x, 80.0f);  // scaled by two
}

TEST(DbPostprocessTest, ShapeErrors) {
  const Tensor good = Map({"....", "...."});
  std::vector<Tensor> bad;
  bad.push_back(Tensor({1, 2, 2, 4}, std::vector<float>(16)));
  bad.push_back(Tensor({1, 1, 2}, std::vector<float>(2)));
  bad.push_back(Tensor({0, 1, 2, 4}, {}));
  bad.push_back(Tensor({1, 1, 2, 4}, std::vector<float>(7)));          // short data
  bad.push_back(Tensor({1, 1, 1, int64_t{1} << 32}, std::vector<float>(8)));  // beyond int32
  for (const Tensor& t : bad) {
    try {
      DbPostprocess(t, 4, 2, OCR::Options(), 0);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "diruv: unexpected detector output shape");
    }
  }
  // Index 1 is out of range for a batch of one, while an empty page is no error and gives no
  // boxes.
  EXPECT_THROW(DbPostprocess(good, 4, 2, OCR::Options(), 1), std::runtime_error);
  EXPECT_TRUE(DbPostprocess(good, 0, 2, OCR::Options(), 0).empty());
}

TEST(SortBoxesReadingOrderTest, LinesChainByTops) {
  auto at = [](float x, float y) {
    Box b;
    b.pts[0] = {x, y};
    return b;
  };
  // Successive tops 100, 105, 112 and 130 differ by 5, 7 and 18. The first three form one line
  // although 100 and 112 are 12 apart, and the box at x = 0 still comes last.
  std::vector<Box> boxes = {at(50, 100), at(10, 105), at(30, 112), at(0, 130)};
  SortBoxesReadingOrder(boxes);
  const float want_x[4] = {10, 30, 50, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(boxes[size_t(i)].pts[0].x, want_x[i]);
  // The scores tell two equal boxes apart, to show that the sort is stable.
  std::vector<Box> ties = {at(5, 5), at(5, 5)};
  ties[0].score = 1, ties[1].score = 2;
  SortBoxesReadingOrder(ties);
  EXPECT_EQ(ties[0].score, 1.0f);
}

}  // namespace
}  // namespace tavix::detail
