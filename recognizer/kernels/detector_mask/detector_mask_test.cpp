#include "recognizer/kernels/detector_mask/detector_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "recognizer/kernels/detector_mask/detector_mask_variants.h"
#include "recognizer/kernels/variant_test_util.h"

namespace tavix::detail::kernels {
namespace {

TEST(DetectorMaskTest, ThresholdIsStrictAndNanIsBackground) {
  const std::vector<float> prob = {0.2f, 0.2000001f, std::nanf(""), 0.9f, -1.0f, 0.1f};
  std::vector<uint8_t> mask(6, 7);
  BuildDetectorMask(mask.data(), prob.data(), 2, 3, 0.2f, false);
  EXPECT_EQ(mask, (std::vector<uint8_t>{0, 1, 0, 1, 0, 0}));
}

TEST(DetectorMaskTest, DilationWidensTowardLowerRight) {
  std::vector<float> prob(9, 0.0f);
  prob[4] = 1.0f;  // the centre of 3 x 3
  std::vector<uint8_t> mask(9);
  BuildDetectorMask(mask.data(), prob.data(), 3, 3, 0.5f, true);
  EXPECT_EQ(mask, (std::vector<uint8_t>{0, 0, 0, 0, 1, 1, 0, 1, 1}));
  prob.assign(9, 0.0f);
  prob[8] = 1.0f;  // the corner: nothing outside is touched
  BuildDetectorMask(mask.data(), prob.data(), 3, 3, 0.5f, true);
  EXPECT_EQ(mask, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(DetectorMaskTest, EmptyInputsDoNothing) {
  uint8_t mask = 9;
  const float prob = 1.0f;
  BuildDetectorMask(&mask, &prob, 0, 1, 0.5f, false);
  BuildDetectorMask(&mask, nullptr, 1, 1, 0.5f, false);
  EXPECT_EQ(mask, 9);
}

}  // namespace
}  // namespace tavix::detail::kernels

// Every row of the table against the scalar row, over widths around the vector widths.
namespace tavix::detail::kernels::detector_mask_walk {
namespace {

using V = DetectorMaskVariant;
class DetectorMaskWalk : public VariantWalk<V> {};

TEST_P(DetectorMaskWalk, MatchesScalar) {
  const V& scalar = DetectorMaskVariants().front();
  for (const auto& [h, w] :
       {std::pair{1, 1}, std::pair{3, 17}, std::pair{16, 64}, std::pair{9, 95}}) {
    auto prob = KernelValues(static_cast<size_t>(h) * w, 1);
    prob[0] = std::nanf("");
    for (bool dilate : {false, true}) {
      std::vector<uint8_t> got(prob.size(), 7), want(prob.size(), 7);
      Row().build_detector_mask(got.data(), prob.data(), h, w, 0.3f, dilate);
      scalar.build_detector_mask(want.data(), prob.data(), h, w, 0.3f, dilate);
      EXPECT_EQ(got, want) << h << "x" << w << (dilate ? " dilated" : "");
    }
  }
}

// NaN is background in a vector lane and in the tail, on every row.
TEST_P(DetectorMaskWalk, NanIsBackgroundEverywhere) {
  for (int w : {1, 7, 8, 9, 16, 17, 33, 40}) {
    std::vector<float> prob(static_cast<size_t>(w), 0.9f);
    prob[0] = std::nanf("");
    prob[static_cast<size_t>(w) - 1] = std::nanf("");
    std::vector<uint8_t> mask(prob.size(), 7);
    Row().build_detector_mask(mask.data(), prob.data(), 1, w, 0.3f, false);
    std::vector<uint8_t> want(prob.size(), 1);
    want[0] = 0;
    want.back() = 0;
    EXPECT_EQ(mask, want) << "width " << w;
  }
}

// The dilation against a brute-force OR of each pixel with its left, upper and upper-left
// neighbours, on random masks of every width 1..40 and heights 1..70 (from 32 rows the passes run
// split over rows).
TEST_P(DetectorMaskWalk, DilationIsTheNeighbourhoodOr) {
  uint32_t seed = 5;
  for (int w = 1; w <= 40; ++w) {
    for (int h : {1, 2, 5, 31, 32, 33, 70}) {
      std::vector<float> prob(static_cast<size_t>(h) * w);
      for (float& p : prob) {
        seed = seed * 1664525u + 1013904223u;
        p = (seed >> 28) < 3 ? 0.9f : 0.1f;
      }
      std::vector<uint8_t> got(prob.size(), 7), want(prob.size());
      Row().build_detector_mask(got.data(), prob.data(), h, w, 0.5f, true);
      auto on = [&](int r, int x) { return r >= 0 && x >= 0 && prob[r * w + x] > 0.5f; };
      for (int r = 0; r < h; ++r) {
        for (int x = 0; x < w; ++x) {
          want[r * w + x] = on(r, x) || on(r, x - 1) || on(r - 1, x) || on(r - 1, x - 1);
        }
      }
      ASSERT_EQ(got, want) << h << "x" << w;
    }
  }
}

TAVIX_WALK_VARIANTS(DetectorMaskWalk, V, DetectorMaskVariants());

}  // namespace
}  // namespace tavix::detail::kernels::detector_mask_walk
