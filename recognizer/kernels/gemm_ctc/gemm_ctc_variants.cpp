/*
 * Keeps one constant table of kernel sets and forwards four public drivers to a single row of it.
 * The first request for the chosen row fixes it for the process, so the drivers never mix rows.
 * Entries match the struct's fields by position, so both orders must change together.
 */
#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"

#include "recognizer/kernels/gemm_ctc/ctc.h"
#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// The scalar reference first, then gemm_ctc_avx2.cpp's and gemm_ctc_avx512.cpp's rows.
constexpr GemmCtcVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &GemmScalar, &GemmAccumulateScalar,
     &CtcTop1Scalar, &GemmCtcTop1Scalar, &ScalarGemmRows, &ScalarGemmAccumulateRows,
     &ScalarArgmaxRow, nullptr, &ScalarGemmCtcTop1Online, nullptr, nullptr},
    {"avx2", Isa::kAvx2, &IsaSupportedAvx2, &GemmAvx2, &GemmAccumulateAvx2, &CtcTop1Avx2,
     &GemmCtcTop1Avx2, &Avx2Gemm, &Avx2GemmAccumulate, &Avx2ArgmaxRow, &Avx2GemmCtcTop1,
     &Avx2GemmCtcTop1, nullptr, nullptr},
    {"avx512", Isa::kAvx512, &IsaSupportedAvx512, &GemmAvx512, &GemmAccumulateAvx512,
     &CtcTop1Avx512, &GemmCtcTop1Avx512, &Avx512Gemm, &Avx512GemmAccumulate, &Avx512ArgmaxRow,
     &Avx512GemmCtcTop1, &Avx512GemmCtcTop1, &Avx512GemmCtcTop1Rows, &Avx512ExpSumRow},
};

}  // namespace

// The span views static storage, so references into it stay valid after the call.
std::span<const GemmCtcVariant> GemmCtcVariants() { return kRows; }

const GemmCtcVariant& ChosenGemmCtcVariant() {
  // Initialised once, even under concurrent first calls; later environment changes cannot switch
  // the row.
  static const GemmCtcVariant& chosen = WidestAllowed(GemmCtcVariants());
  return chosen;
}

// The drivers: the chosen row's entry.

void Gemm(float* C, const float* A, const float* B, const float* bias, int M, int N, int K) {
  // __func__ must expand inside each driver, since it supplies that driver's own name.
  Traced(ChosenGemmCtcVariant(), __func__).gemm(C, A, B, bias, M, N, K);
}

void GemmAccumulate(float* C, const float* A, const float* B, int M, int N, int K) {
  Traced(ChosenGemmCtcVariant(), __func__).gemm_accumulate(C, A, B, M, N, K);
}

void CtcTop1(int* classes, float* probs, const float* logits, size_t rows, int T, int V) {
  Traced(ChosenGemmCtcVariant(), __func__).ctc_top1(classes, probs, logits, rows, T, V);
}

void GemmCtcTop1(int* classes, float* probs, const float* A, const float* W, const float* bias,
                 int rows, int K, int V, int T) {
  // rows counts steps over all sequences: 40 with T 20 means two sequences, while 10 with T 4
  // leaves both outputs unwritten.
  Traced(ChosenGemmCtcVariant(), __func__).gemm_ctc_top1(classes, probs, A, W, bias, rows, K, V, T);
}

}  // namespace tavix::detail::kernels
