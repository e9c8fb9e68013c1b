/*
 * Forwards both top-1 entry points to the table row that ChosenGemmCtcVariant returns; the
 * arguments pass through unchecked, so null or empty input is left to that row's function.
 */
#include "recognizer/kernels/gemm_ctc/ctc.h"

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"

namespace tavix::detail::kernels {

void CtcTop1(int* classes, float* probs, const float* logits, size_t rows, int T, int V) {
  ChosenGemmCtcVariant().ctc_top1(classes, probs, logits, rows, T, V);
}

void GemmCtcTop1(int* classes, float* probs, const float* A, const float* W, const float* bias,
                 int rows, int K, int V, int T) {
  ChosenGemmCtcVariant().gemm_ctc_top1(classes, probs, A, W, bias, rows, K, V, T);
}

}  // namespace tavix::detail::kernels
