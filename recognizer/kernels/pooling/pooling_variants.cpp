#include "recognizer/kernels/pooling/pooling_variants.h"

namespace tavix::detail::kernels {
namespace {

// pooling_avx2.cpp and pooling_avx512.cpp add their rows below the scalar one, widest last.
constexpr PoolingVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &MaxPool2x2SameScalar, &MaxPool2x2ValidScalar,
     &AveragePool3x2ValidScalar, &NearestResize2xAddScalar},
};

}  // namespace

std::span<const PoolingVariant> PoolingVariants() { return kRows; }

const PoolingVariant& ChosenPoolingVariant() {
  static const PoolingVariant& chosen = WidestAllowed(PoolingVariants());
  return chosen;
}

}  // namespace tavix::detail::kernels
