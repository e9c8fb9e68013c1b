#include "recognizer/kernels/detector_mask/detector_mask_variants.h"

#include "recognizer/kernels/detector_mask/detector_mask.h"

namespace tavix::detail::kernels {
namespace {

// detector_mask_avx2.cpp and detector_mask_avx512.cpp add their rows below the scalar one, widest
// last.
constexpr DetectorMaskVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &BuildDetectorMaskScalar},
};

}  // namespace

std::span<const DetectorMaskVariant> DetectorMaskVariants() { return kRows; }

const DetectorMaskVariant& ChosenDetectorMaskVariant() {
  static const DetectorMaskVariant& chosen = WidestAllowed(DetectorMaskVariants());
  return chosen;
}

// The drivers: the chosen row's entry.

void BuildDetectorMask(uint8_t* mask, const float* prob, int height, int width, float thresh,
                       bool dilate) {
  ChosenDetectorMaskVariant().build_detector_mask(mask, prob, height, width, thresh, dilate);
}

}  // namespace tavix::detail::kernels
