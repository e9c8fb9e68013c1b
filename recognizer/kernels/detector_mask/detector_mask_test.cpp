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
  for (const auto [h, w] :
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

TAVIX_WALK_VARIANTS(DetectorMaskWalk, V, DetectorMaskVariants());

}  // namespace
}  // namespace tavix::detail::kernels::detector_mask_walk
