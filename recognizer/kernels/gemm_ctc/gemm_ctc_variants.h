// The variants of the matrix product and CTC top-1 kernels, one table from plainest to widest. The
// drivers of gemm.h and ctc.h run the widest row this processor runs (DIRUV_FORCE_ISA and
// DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recognizer/kernels/gemm_ctc/ctc.h"
#include "recognizer/kernels/gemm_ctc/gemm.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

// A kernel over rows [begin, end) of C = A * B + bias, and of C += A * B.
using GemmRows = void (*)(float* C, const float* A, const float* B, const float* bias, int begin,
                          int end, int N, int K);
using GemmAccumulateRows = void (*)(float* C, const float* A, const float* B, int begin, int end,
                                    int N, int K);
// Index of the first maximum of x[0, n) (a NaN never chosen, 0 when x[0] is NaN); -1 when x is
// null or n <= 0.
using ArgmaxRow = int (*)(const float* x, int n);

struct GemmCtcVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  // The drivers of gemm.h and ctc.h with this row's kernels.
  void (*gemm)(float* C, const float* A, const float* B, const float* bias, int M, int N, int K);
  void (*gemm_accumulate)(float* C, const float* A, const float* B, int M, int N, int K);
  void (*ctc_top1)(int* classes, float* probs, const float* logits, size_t rows, int T, int V);
  void (*gemm_ctc_top1)(int* classes, float* probs, const float* A, const float* W,
                        const float* bias, int rows, int K, int V, int T);
  // The kernels themselves, as a pool worker runs them.
  GemmRows gemm_rows;
  GemmAccumulateRows gemm_accumulate_rows;
  ArgmaxRow argmax;
};

// Every row built into this program, the scalar reference first and the widest last.
std::span<const GemmCtcVariant> GemmCtcVariants();
// The row the drivers use, chosen once per process.
const GemmCtcVariant& ChosenGemmCtcVariant();

// The drivers around a row's kernels, the same for every row: argument checks, the split
// thresholds, one pool index per row of C, sequence or tile of the fused head.
void RunGemm(GemmRows rows, float* C, const float* A, const float* B, const float* bias, int M,
             int N, int K);
void RunGemmAccumulate(GemmAccumulateRows rows, float* C, const float* A, const float* B, int M,
                       int N, int K);
void RunCtcTop1(ArgmaxRow argmax, int* classes, float* probs, const float* logits, size_t rows,
                int T, int V);
void RunGemmCtcTop1(GemmRows gemm, ArgmaxRow argmax, int* classes, float* probs, const float* A,
                    const float* W, const float* bias, int rows, int K, int V, int T);
// The step rule on one row with the given arg-max.
int CtcTop1RowWith(ArgmaxRow argmax, int* classes, float* probs, int row, int previous,
                   const float* scores, int V);

// The scalar reference (row 0): the loops that define every result, built with
// -ffp-contract=off.
void GemmScalar(float* C, const float* A, const float* B, const float* bias, int M, int N, int K);
void GemmAccumulateScalar(float* C, const float* A, const float* B, int M, int N, int K);
void CtcTop1Scalar(int* classes, float* probs, const float* logits, size_t rows, int T, int V);
void GemmCtcTop1Scalar(int* classes, float* probs, const float* A, const float* W,
                       const float* bias, int rows, int K, int V, int T);
void ScalarGemmRows(float* C, const float* A, const float* B, const float* bias, int begin, int end,
                    int N, int K);
void ScalarGemmAccumulateRows(float* C, const float* A, const float* B, int begin, int end, int N,
                              int K);
int ScalarArgmaxRow(const float* x, int n);

// The AVX2+FMA row (gemm_ctc_avx2.cpp) and the AVX-512 row (gemm_ctc_avx512.cpp): every product
// term through one fused multiply-add, k in order from the bias (or 0, or C), so every tile and
// every split of the rows gives the same bits.
bool Avx2GemmAcc2Enabled();
bool Avx2GemmAcc6Enabled();
void Avx2Gemm(float* C, const float* A, const float* B, const float* bias, int begin, int end,
              int N, int K);
void Avx2GemmAccumulate(float* C, const float* A, const float* B, int begin, int end, int N, int K);
int Avx2ArgmaxRow(const float* x, int n);
void GemmAvx2(float* C, const float* A, const float* B, const float* bias, int M, int N, int K);
void GemmAccumulateAvx2(float* C, const float* A, const float* B, int M, int N, int K);
void CtcTop1Avx2(int* classes, float* probs, const float* logits, size_t rows, int T, int V);
void GemmCtcTop1Avx2(int* classes, float* probs, const float* A, const float* W, const float* bias,
                     int rows, int K, int V, int T);

void Avx512Gemm(float* C, const float* A, const float* B, const float* bias, int begin, int end,
                int N, int K);
void Avx512GemmLastRow(float* C, const float* A, const float* B, const float* bias, int row, int N,
                       int K);
void Avx512GemmAccumulate(float* C, const float* A, const float* B, int begin, int end, int N,
                          int K);
int Avx512ArgmaxRow(const float* x, int n);
void GemmAvx512(float* C, const float* A, const float* B, const float* bias, int M, int N, int K);
void GemmAccumulateAvx512(float* C, const float* A, const float* B, int M, int N, int K);
void CtcTop1Avx512(int* classes, float* probs, const float* logits, size_t rows, int T, int V);
void GemmCtcTop1Avx512(int* classes, float* probs, const float* A, const float* W,
                       const float* bias, int rows, int K, int V, int T);

}  // namespace tavix::detail::kernels
