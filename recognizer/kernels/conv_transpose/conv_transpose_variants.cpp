#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"

namespace tavix::detail::kernels {
namespace {

// conv_transpose_avx2.cpp and conv_transpose_avx512.cpp add their rows below the scalar one, widest
// last.
constexpr ConvTransposeVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &ConvTranspose2x2Scalar,
     &ConvTranspose2x2BatchScalar, &ConvTranspose2x2ChainScalar},
};

}  // namespace

std::span<const ConvTransposeVariant> ConvTransposeVariants() { return kRows; }

const ConvTransposeVariant& ChosenConvTransposeVariant() {
  static const ConvTransposeVariant& chosen = WidestAllowed(ConvTransposeVariants());
  return chosen;
}

}  // namespace tavix::detail::kernels
