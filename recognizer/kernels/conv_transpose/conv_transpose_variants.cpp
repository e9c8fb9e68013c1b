/*
 * Holds the table of transposed convolution rows and sends each public driver call through one of
 * them. The first driver call settles the row, and later calls of all three drivers share it. A
 * driver only forwards its arguments, so checks and splitting of the work are left to the row's
 * function.
 */
#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"

#include "recognizer/kernels/conv_transpose/conv_transpose.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// The scalar reference first, then the rows of conv_transpose_drivers.cpp, widest last.
constexpr ConvTransposeVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &ConvTranspose2x2Scalar,
     &ConvTranspose2x2BatchScalar, &ConvTranspose2x2ChainScalar},
    {"avx2", Isa::kAvx2, &IsaSupportedAvx2, &ConvTranspose2x2Avx2, &ConvTranspose2x2BatchAvx2,
     &ConvTranspose2x2ChainAvx2},
    {"avx512", Isa::kAvx512, &IsaSupportedAvx512, &ConvTranspose2x2Avx512,
     &ConvTranspose2x2BatchAvx512, &ConvTranspose2x2ChainAvx512},
};

}  // namespace

// The span views an array of static storage, so it and references to its rows stay valid for the
// whole process.
std::span<const ConvTransposeVariant> ConvTransposeVariants() { return kRows; }

const ConvTransposeVariant& ChosenConvTransposeVariant() {
  // Initialized on the first call, with concurrent first callers waiting for it; a switch changed
  // afterwards no longer affects the choice.
  static const ConvTransposeVariant& chosen = WidestAllowed(ConvTransposeVariants());
  return chosen;
}

// The drivers: the chosen row's entry.

void ConvTranspose2x2(float* out, const float* in, const float* weight, const float* bias, int C,
                      int M, int H, int W, int activation) {
  // __func__ is taken here, not in a shared helper, so that the trace gets this driver's own name.
  Traced(ChosenConvTransposeVariant(), __func__)
      .conv_transpose2x2(out, in, weight, bias, C, M, H, W, activation);
}

void ConvTranspose2x2Batch(float* out, const float* in, const float* weight, const float* bias,
                           int N, int C, int M, int H, int W, int activation) {
  Traced(ChosenConvTransposeVariant(), __func__)
      .conv_transpose2x2_batch(out, in, weight, bias, N, C, M, H, W, activation);
}

void ConvTranspose2x2Chain(float* out, const float* in, const float* W1, const float* B1,
                           const float* scale, const float* shift, const float* W2, const float* B2,
                           int C, int C1, int C2, int H, int W) {
  // No activation argument: the chain's ReLU and sigmoid are fixed parts of the entry.
  Traced(ChosenConvTransposeVariant(), __func__)
      .conv_transpose2x2_chain(out, in, W1, B1, scale, shift, W2, B2, C, C1, C2, H, W);
}

}  // namespace tavix::detail::kernels
