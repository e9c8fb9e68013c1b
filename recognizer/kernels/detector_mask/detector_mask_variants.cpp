#include "recognizer/kernels/detector_mask/detector_mask_variants.h"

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

}  // namespace tavix::detail::kernels
