// The variants of the matrix product and CTC top-1 kernels, one table from plainest to widest. The
// drivers of gemm.h and ctc.h run the widest row this processor runs (DIRUV_FORCE_ISA and
// DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

// A projection over packed weights (packed at the part's first block, bias at its first column or
// null): online mode when best, max and sum are all given, which sets every row's state to
// (0, -FLT_MAX, 0) and folds the scores of all cols columns into it (best the lowest column of the
// maximum, sum the sum of exp(score - max)); else score mode, scores (rows x cols) = A W + bias.
// Nothing for a null A or packed, rows, cols or K below 1, or no output.
using CtcPackedKernel = void (*)(float* scores, const float* A, const float* packed,
                                 const float* bias, int rows, int cols, int K, int* best,
                                 float* max, float* sum);
// The sum of exp(x[i] - max) over x[0, n); 0 for a null x or n <= 0.
using ExpSumRow = float (*)(const float* x, int n, float max);
// out (rows x cols) = A W + bias over unpacked W of row stride ldW >= cols (W and bias at the
// first column); nothing for null pointers, counts below 1 or ldW < cols.
using CtcBlockRows = void (*)(float* out, const float* A, const float* W, const float* bias,
                              int rows, int cols, int K, int ldW);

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
  // The class projection over packed weights, both modes (null: the row has none); the online
  // kernel of the vocabulary split (every row has one); the score blocks over unpacked weights
  // (null: scalar code).
  CtcPackedKernel ctc_packed;
  CtcPackedKernel ctc_online;
  CtcBlockRows ctc_block_rows;
  // The step rule's softmax sum for rows of 16 scores or more (null: scalar code only).
  ExpSumRow exp_sum;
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
// The step rule on one row with the given arg-max and softmax sum (null: the scalar library-exp
// sum; a vector sum only for rows of 16 scores or more).
int CtcTop1RowWith(ArgmaxRow argmax, ExpSumRow exp_sum, int* classes, float* probs, int row,
                   int previous, const float* scores, int V);
// The sum CtcTop1Row's road takes on this row: the row's vector sum unless
// DIRUV_DISABLE_AVX512_CTC_SOFTMAX (read once), else null. CtcTop1 always sums in scalar code.
ExpSumRow CtcTop1RowExpSum(const GemmCtcVariant& row);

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

// The fused class projection and top-1 step (gemm_ctc_top1.cpp).
//
// Packed weights: W (K x N) in blocks of 32 columns, element (k, 32 b + c) at (b K + k) 32 + c,
// the lanes past N zero. One process-wide entry keeps the last packing, keyed by W's address, K,
// N and the generation of the registration that owns W (weight_owners.h); weights no live
// registration owns are packed anew at every call, so freed weights replaced at the same address
// never meet their old packing.
std::shared_ptr<const std::vector<float>> PackedCtcWeights(const float* W, int K, int N);
// The fused head's tile rows: 32 for K >= 384 and N >= 1024, else 8 for N >= 2048 and K >= 64,
// else 4; DIRUV_FUSED_TERMINAL_CTC_TILE_ROWS (read at every call) may name 1, 2, 4, 8, 16 or 32.
int FusedCtcTileRows(int K, int N);

// The online mode in scalar code, each product rounded before its addition; the second form has
// the vector kernels' arguments (its scores are never written).
void ScalarGemmCtcTop1(const float* A, const float* packed, const float* bias, int rows, int cols,
                       int K, int* best, float* max, float* sum);
void ScalarGemmCtcTop1Online(float* scores, const float* A, const float* packed, const float* bias,
                             int rows, int cols, int K, int* best, float* max, float* sum);
void Avx2GemmCtcTop1(float* scores, const float* A, const float* packed, const float* bias,
                     int rows, int cols, int K, int* best, float* max, float* sum);
void Avx512GemmCtcTop1(float* scores, const float* A, const float* packed, const float* bias,
                       int rows, int cols, int K, int* best, float* max, float* sum);
void Avx512GemmCtcTop1Rows(float* out, const float* A, const float* W, const float* bias, int rows,
                           int cols, int K, int ldW);
// exp(x[i] - max) summed: 16 lanes at a time by the vector exp (its argument clamped to
// [-87, 87]), the lanes reduced 8+8, 4+4, 2+2, 1+1, then the last n mod 16 terms one at a time
// with the library exp.
float Avx512ExpSumRow(const float* x, int n, float max);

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
void Avx512GemmSingleRow(float* C, const float* A, const float* B, const float* bias, int row,
                         int N, int K);
void Avx512GemmAccumulate(float* C, const float* A, const float* B, int begin, int end, int N,
                          int K);
int Avx512ArgmaxRow(const float* x, int n);
void GemmAvx512(float* C, const float* A, const float* B, const float* bias, int M, int N, int K);
void GemmAccumulateAvx512(float* C, const float* A, const float* B, int M, int N, int K);
void CtcTop1Avx512(int* classes, float* probs, const float* logits, size_t rows, int T, int V);
void GemmCtcTop1Avx512(int* classes, float* probs, const float* A, const float* W,
                       const float* bias, int rows, int K, int V, int T);

}  // namespace tavix::detail::kernels
