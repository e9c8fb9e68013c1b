#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"

namespace tavix::detail::kernels {
namespace {

// gemm_ctc_avx2.cpp and gemm_ctc_avx512.cpp add their rows below the scalar one, widest last.
constexpr GemmCtcVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &GemmScalar, &GemmAccumulateScalar,
     &CtcTop1Scalar, &GemmCtcTop1Scalar},
};

}  // namespace

std::span<const GemmCtcVariant> GemmCtcVariants() { return kRows; }

const GemmCtcVariant& ChosenGemmCtcVariant() {
  static const GemmCtcVariant& chosen = WidestAllowed(GemmCtcVariants());
  return chosen;
}

}  // namespace tavix::detail::kernels
