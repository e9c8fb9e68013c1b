/*
 * Forwards both products to the chosen table row without checking arguments; the accumulating form
 * takes no bias because C already holds the starting values.
 */
#include "recognizer/kernels/gemm_ctc/gemm.h"

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"

namespace tavix::detail::kernels {

void Gemm(float* C, const float* A, const float* B, const float* bias, int M, int N, int K) {
  ChosenGemmCtcVariant().gemm(C, A, B, bias, M, N, K);
}

void GemmAccumulate(float* C, const float* A, const float* B, int M, int N, int K) {
  ChosenGemmCtcVariant().gemm_accumulate(C, A, B, M, N, K);
}

}  // namespace tavix::detail::kernels
