/*
 * Holds the table of implementations and runs mask builds through one row of it. The row is picked
 * on first use and kept, so later calls pay only for the lookup of a static and an indirect call.
 */
#include "recognizer/kernels/detector_mask/detector_mask_variants.h"

#include "recognizer/kernels/detector_mask/detector_mask.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// The scalar reference first, then the rows of detector_mask_drivers.cpp, widest last.
constexpr DetectorMaskVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &BuildDetectorMaskScalar},
    {"avx2", Isa::kAvx2, &IsaSupportedAvx2, &BuildDetectorMaskAvx2},
    {"avx512", Isa::kAvx512, &IsaSupportedAvx512, &BuildDetectorMaskAvx512},
};

}  // namespace

std::span<const DetectorMaskVariant> DetectorMaskVariants() { return kRows; }

// The reference stays valid for the whole process because it refers to an element of the constant
// table, not to a copy. Initialisation of the local static is thread-safe, so concurrent first
// callers get the same row.
const DetectorMaskVariant& ChosenDetectorMaskVariant() {
  static const DetectorMaskVariant& chosen = WidestAllowed(DetectorMaskVariants());
  return chosen;
}

// The drivers: the chosen row's entry.

void BuildDetectorMask(uint8_t* mask, const float* prob, int height, int width, float thresh,
                       bool dilate) {
  Traced(ChosenDetectorMaskVariant(), __func__)
      .build_detector_mask(mask, prob, height, width, thresh, dilate);
}

}  // namespace tavix::detail::kernels
