#include "recognizer/kernels/normalization/normalization_variants.h"

namespace tavix::detail::kernels {
namespace {

// normalization_avx2.cpp and normalization_avx512.cpp add their rows below the scalar one, widest
// last.
constexpr NormalizationVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &BatchNormAffineScalar, &BatchNormGeluScalar,
     &BatchNormSwishScalar, &BatchNormSwishBinaryScalar, &SoftmaxRowsInplaceScalar,
     &SpatialMeanScalar, &SqueezeExcitationGateInplaceScalar},
};

}  // namespace

std::span<const NormalizationVariant> NormalizationVariants() { return kRows; }

const NormalizationVariant& ChosenNormalizationVariant() {
  static const NormalizationVariant& chosen = WidestAllowed(NormalizationVariants());
  return chosen;
}

}  // namespace tavix::detail::kernels
