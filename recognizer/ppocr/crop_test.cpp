/*
 * Exercises cropping, the perspective solve, bicubic sampling, resizing and the normalization
 * tables on small synthetic images. Crop tests compare bytes with page positions worked out by
 * hand, or compare the portable sampler with the AVX2 one. AVX2 code is called directly only after
 * a processor check. The remaining tests cover fallbacks and limits, such as coincident corners,
 * non-finite coordinates and widths beyond int32.
 */
#include "recognizer/ppocr/crop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "recognizer/ppocr/image_resize.h"
#include "recognizer/runtime/cpu_features.h"

namespace tavix::detail {
namespace {

// The standard fixes the output of mt19937 for a given seed, so a failing byte can be reproduced
// on another machine.
std::vector<uint8_t> RandomPage(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> page(size_t(w) * h * 3);
  for (uint8_t& b : page) b = uint8_t(rng());
  return page;
}

// Both samplers: integer coordinates sample exactly in each.
TEST(CropBoxTest, AxisAlignedBoxEqualsThePageRegion) {
  const int pw = 160, ph = 60;
  const std::vector<uint8_t> page = RandomPage(pw, ph, 1);
  const float quad[8] = {30, 10, 130, 10, 130, 30, 30, 30};
  std::vector<BicubicRowSampler> samplers = {&SampleBicubicRow};
  if (kernels::CpuHasAvx2Fma()) samplers.push_back(&sample_bicubic_rgb_avx2);
  for (BicubicRowSampler sampler : samplers) {
    std::vector<uint8_t> crop;
    int w = 0, h = 0;
    CropBox(page.data(), pw, ph, quad, sampler, crop, w, h);
    // The sizes are asserted before the loops because w and h drive the indexing below.
    ASSERT_EQ(w, 100);
    ASSERT_EQ(h, 20);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w * 3; ++x) {
        // The box starts at (30,10), so crop row y is page row y + 10, beginning 30 pixels of
        // three bytes in.
        ASSERT_EQ(crop[size_t(y) * w * 3 + x], page[size_t(y + 10) * pw * 3 + 30 * 3 + x])
            << x << "," << y;
      }
    }
  }
}

TEST(CropBoxTest, CropsUseTheVectorSamplerWhereThereIsOne) {
  // Processor support alone is not enough: CropSampler also picks the portable sampler when vector
  // code is turned off, hence the extra HasSimd condition.
  const bool vector = kernels::HasSimd() && kernels::CpuHasAvx2Fma();
  EXPECT_EQ(CropSampler(), vector ? &sample_bicubic_rgb_avx2 : &SampleBicubicRow);
}

// Turned, sheared and partly outside quadrilaterals, some tall enough to be turned: the AVX2
// sampler's crop has the same size and every byte within one step of the portable one.
TEST(CropBoxTest, VectorSamplerCropsWithinOneStepOfThePortableOne) {
  if (!kernels::CpuHasAvx2Fma()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
  const int pw = 301, ph = 157;
  const std::vector<uint8_t> page = RandomPage(pw, ph, 7);
  std::mt19937 rng(11);
  // The range passes the 301-pixel page width on both sides. Halved for y it runs from -20 to 170,
  // which also passes the height of 157, so samples beyond the border are covered.
  std::uniform_real_distribution<float> coord(-40.0f, 340.0f), jitter(-6.0f, 6.0f);
  int differing = 0;
  for (int round = 0; round < 60; ++round) {
    const float x0 = coord(rng), y0 = coord(rng) * 0.5f;
    // Before the corners are jittered, widths run from 8 to 128 and heights from 8 to 80, so both
    // the turned and the unturned shape can occur.
    const float w = 8.0f + std::abs(jitter(rng)) * 20.0f, h = 8.0f + std::abs(jitter(rng)) * 12.0f;
    const float quad[8] = {x0 + jitter(rng), y0 + jitter(rng), x0 + w + jitter(rng),
                           y0 + jitter(rng), x0 + w + jitter(rng), y0 + h + jitter(rng),
                           x0 + jitter(rng), y0 + h + jitter(rng)};
    std::vector<uint8_t> scalar, vector;
    int sw = 0, sh = 0, vw = 0, vh = 0;
    CropBox(page.data(), pw, ph, quad, &SampleBicubicRow, scalar, sw, sh);
    CropBox(page.data(), pw, ph, quad, &sample_bicubic_rgb_avx2, vector, vw, vh);
    // Equal sizes come first, since the byte loop indexes both crops with one counter.
    ASSERT_EQ(sw, vw);
    ASSERT_EQ(sh, vh);
    ASSERT_EQ(scalar.size(), vector.size());
    for (size_t i = 0; i < scalar.size(); ++i) {
      ASSERT_LE(std::abs(int(scalar[i]) - int(vector[i])), 1) << "round " << round << " byte " << i;
      differing += scalar[i] != vector[i];
    }
  }
  // The fused weights do change some bytes; a comparison that never sees one compares nothing.
  EXPECT_GT(differing, 0);
}

TEST(CropBoxTest, TurnRule) {
  const int pw = 64, ph = 64;
  const std::vector<uint8_t> page = RandomPage(pw, ph, 2);
  std::vector<uint8_t> crop;
  int w = 0, h = 0;
  // 30 / 20 is exactly 1.5, which checks that the limit itself counts as tall.
  const float tall[8] = {10, 10, 30, 10, 30, 40, 10, 40};  // 20 x 30: turned
  CropBox(page.data(), pw, ph, tall, crop, w, h);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  // Output row i holds source column 19 - i, read top to bottom.
  EXPECT_EQ(crop[0], page[(size_t(10) * pw + 10 + 19) * 3]);
  // Position 29 of output row 0 is the bottom of source column 19, which is page column 29, row
  // 39.
  EXPECT_EQ(crop[size_t(29) * 3], page[(size_t(39) * pw + 29) * 3]);
  // 29 / 20 is 1.45, just under the limit, so width and height keep their places.
  const float almost[8] = {10, 10, 30, 10, 30, 39, 10, 39};  // 20 x 29: not turned
  CropBox(page.data(), pw, ph, almost, crop, w, h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 29);
}

// Four zero-length sides give a crop size of 0 by 0, which CropBox replaces with the page size,
// and the singular system gives the identity. At 20 by 10 the result is not tall, so no turn
// disturbs the byte comparison.
TEST(CropBoxTest, CoincidentCornersCopyThePage) {
  const int pw = 20, ph = 10;
  const std::vector<uint8_t> page = RandomPage(pw, ph, 3);
  const float point[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  std::vector<uint8_t> crop;
  int w = 0, h = 0;
  CropBox(page.data(), pw, ph, point, crop, w, h);
  EXPECT_EQ(w, pw);
  EXPECT_EQ(h, ph);
  EXPECT_EQ(crop, page);
}

TEST(PerspectiveTest, MapsCornersAndFallsBackOnSingular) {
  // The source is not a parallelogram, so m[6] and m[7] matter and the division by w is really
  // tested.
  const float src[8] = {12.5f, 3, 140, 9, 135.25f, 40, 10, 33};
  const float dst[8] = {0, 0, 120, 0, 120, 32, 0, 32};
  double m[9];
  GetPerspectiveTransform(src, dst, m);
  for (int i = 0; i < 4; ++i) {
    const double x = src[2 * i], y = src[2 * i + 1];
    const double w = m[6] * x + m[7] * y + m[8];
    EXPECT_NEAR((m[0] * x + m[1] * y + m[2]) / w, dst[2 * i], 1e-6);
    EXPECT_NEAR((m[3] * x + m[4] * y + m[5]) / w, dst[2 * i + 1], 1e-6);
  }
  // Identical source points repeat the same left-hand rows, which leaves no usable pivot and
  // forces the identity.
  const float same[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  GetPerspectiveTransform(same, dst, m);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], i % 4 == 0 ? 1.0 : 0.0);
}

TEST(SampleBicubicRowTest, IntegerCoordinatesAndNonFiniteStayInside) {
  const int pw = 4, ph = 3;
  const std::vector<uint8_t> page = RandomPage(pw, ph, 4);
  const RgbView view{page.data(), pw, ph, int64_t(pw) * 3};
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // xs and ys are read in pairs: (2,1) and (0,2) are real pixels, and the later pairs are NaN,
  // infinite or far outside the page.
  const float xs[6] = {2, 0, nan, inf, -inf, 1e30f};
  const float ys[6] = {1, 2, nan, -inf, inf, -1e30f};
  uint8_t out[18];
  SampleBicubicRow(view, xs, ys, 6, out);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(out[c], page[(size_t(1) * pw + 2) * 3 + c]);
    EXPECT_EQ(out[3 + c], page[(size_t(2) * pw + 0) * 3 + c]);
  }
  // Non-finite coordinates map to the clamp bounds: corner pixels of the replicated border.
  for (int c = 0; c < 3; ++c) {
    // The NaN pair lands on the top-left pixel, (inf, -inf) on the top-right and (-inf, inf) on
    // the bottom-left.
    EXPECT_EQ(out[6 + c], page[size_t(c)]);
    EXPECT_EQ(out[9 + c], page[(size_t(pw) - 1) * 3 + c]);
    EXPECT_EQ(out[12 + c], page[(size_t(ph - 1) * pw) * 3 + c]);
  }
}

TEST(ResizeRgbLinearTest, ThreePaths) {
  // Equal sizes copy; strides are honoured.
  std::vector<uint8_t> src = RandomPage(5, 4, 5);
  std::vector<uint8_t> dst(5 * 4 * 3);
  ResizeRgbLinear(src.data(), 5, 4, 15, 3, dst.data(), 5, 4, 15);
  EXPECT_EQ(dst, src);
  // Halving: (a + b + c + d + 2) >> 2.
  const std::vector<uint8_t> gray = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
  std::vector<uint8_t> half(4);
  // The 255 in the last block makes its sum 292, more than a byte holds, so an 8-bit sum would
  // show up here; the expected value is 73.
  ResizeRgbLinear(gray.data(), 4, 4, 4, 1, half.data(), 2, 2, 2);
  EXPECT_EQ(half, (std::vector<uint8_t>{(0 + 1 + 4 + 5 + 2) >> 2, (2 + 3 + 6 + 7 + 2) >> 2,
                                        (8 + 9 + 12 + 13 + 2) >> 2, (10 + 11 + 14 + 255 + 2) >> 2}));
  // Bilinear: a constant stays constant, a single column repeats.
  std::vector<uint8_t> flat(7 * 5, 200), up(13 * 9);
  // Going from 7 by 5 to 13 by 9 is neither a copy nor a halving, so interpolation weights are
  // applied. If they did not add up to one, 200 would drift.
  ResizeRgbLinear(flat.data(), 7, 5, 7, 1, up.data(), 13, 9, 13);
  for (uint8_t v : up) EXPECT_EQ(v, 200);
  const std::vector<uint8_t> column = {10, 20, 30};
  std::vector<uint8_t> wide(3 * 6);
  // With one source column there is no right-hand neighbour to blend with, so each row must repeat
  // its own value six times.
  ResizeRgbLinear(column.data(), 1, 3, 1, 1, wide.data(), 6, 3, 6);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(wide[size_t(y) * 6 + x], column[size_t(y)]);
  }
}

TEST(RecResizedWidthTest, Table) {
  // 100 / 32 * 48 is exactly 150; the next line caps the same width at 120.
  EXPECT_EQ(RecResizedWidth(100, 32, 48, 3200), 150);
  EXPECT_EQ(RecResizedWidth(100, 32, 48, 120), 120);
  // The quotient 1 / 48 is inexact, so this checks that rounding up after the multiplication does
  // not turn 1 into 2.
  EXPECT_EQ(RecResizedWidth(1, 48, 48, 3200), 1);
  EXPECT_EQ(RecResizedWidth(1, 100, 48, 3200), 1);
  // The scaled width is 96,000,000,000, beyond int32, so the maximum must come back without a
  // conversion.
  EXPECT_EQ(RecResizedWidth(2000000000, 1, 48, 3200), 3200);
}

TEST(NormTablesTest, Values) {
  float rec[256], det[256];
  BuildRecNormTable(rec, 0.5f, 0.5f);
  // The two ends are compared exactly because 0 / 255 and 255 / 255 carry no rounding. Entry 128
  // is about (0.50196 - 0.5) / 0.5, or 0.0039.
  EXPECT_EQ(rec[0], -1.0f);
  EXPECT_EQ(rec[255], 1.0f);
  EXPECT_NEAR(rec[128], 0.0039f, 1e-4f);
  BuildDetNormTable(det, 0.485f, 0.229f);
  EXPECT_NEAR(det[0], -0.485f / 0.229f, 1e-6f);
  EXPECT_NEAR(det[255], (1.0f - 0.485f) / 0.229f, 1e-5f);
}

TEST(FillDetectorInputTest, PlanesAreBlueGreenRed) {
  Image page;
  page.width = 2;
  page.height = 1;
  page.rgb = {255, 0, 0, 255, 0, 0};  // red
  OCR::Options options;
  // Two pixels give three planes of two floats: blue at 0 and 1, green at 2 and 3, red at 4 and 5.
  // For a pure red page, out[0] must come from byte 0 and out[4] from byte 255, so swapped
  // channels would fail.
  std::vector<float> out(6);
  FillDetectorInput(out.data(), page, 2, 1, options);
  float blue[256], red[256];
  BuildDetNormTable(blue, options.det_mean[0], options.det_std[0]);
  BuildDetNormTable(red, options.det_mean[2], options.det_std[2]);
  EXPECT_EQ(out[0], blue[0]);
  EXPECT_EQ(out[4], red[255]);
}

}  // namespace
}  // namespace tavix::detail
