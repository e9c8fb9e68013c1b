/*
 * Multiplies row-major float matrices with a plain scalar loop, either writing A * B plus a bias
 * or adding the product to C. The two Run drivers check the arguments and decide from the amount
 * of work whether to split the M rows of C; the kernel they are given handles one range of rows.
 * Ranges write disjoint rows and only read A and B, so they need no locking.
 */
#include <cstdint>

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/runtime/parallel_executor.h"
#include "recognizer/runtime/thread_settings.h"

namespace tavix::detail::kernels {

// Rows [begin, end) of C += A * B, k outermost per row so each element sees k in order.
void ScalarGemmAccumulateRows(float* C, const float* A, const float* B, int begin, int end, int N,
                              int K) {
  for (int r = begin; r < end; ++r) {
    float* c = C + static_cast<int64_t>(r) * N;
    const float* a = A + static_cast<int64_t>(r) * K;
    for (int k = 0; k < K; ++k) {
      const float av = a[k];
      const float* b = B + static_cast<int64_t>(k) * N;
      for (int j = 0; j < N; ++j) c[j] += av * b[j];
    }
  }
}

void ScalarGemmRows(float* C, const float* A, const float* B, const float* bias, int begin, int end,
                    int N, int K) {
  for (int r = begin; r < end; ++r) {
    float* c = C + static_cast<int64_t>(r) * N;
    // bias holds one value per column, repeated for every row; without it the row starts at zero.
    for (int j = 0; j < N; ++j) c[j] = bias != nullptr ? bias[j] : 0.0f;
  }
  ScalarGemmAccumulateRows(C, A, B, begin, end, N, K);
}

void RunGemm(GemmRows rows, float* C, const float* A, const float* B, const float* bias, int M,
             int N, int K) {
  // K == 0 passes: the product is then empty and the scalar rows end as the bias or zero.
  if (C == nullptr || A == nullptr || B == nullptr || M <= 0 || N <= 0 || K < 0) return;
  const int64_t work = static_cast<int64_t>(M) * N * K;
  // If KernelThreadCount() is 8, a split needs at least 16 rows.
  const bool parallel = work >= 1000000 && M >= 2 * KernelThreadCount();
  RunSplitIf(parallel, M, [&](int begin, int end) { rows(C, A, B, bias, begin, end, N, K); });
}

void RunGemmAccumulate(GemmAccumulateRows rows, float* C, const float* A, const float* B, int M,
                       int N, int K) {
  // K == 0 stops here, since adding an empty product leaves C as it was.
  if (C == nullptr || A == nullptr || B == nullptr || M <= 0 || N <= 0 || K <= 0) return;
  const int64_t work = static_cast<int64_t>(M) * N * K;
  RunSplitIf(work >= 10000000, M, [&](int begin, int end) { rows(C, A, B, begin, end, N, K); });
}

void GemmScalar(float* C, const float* A, const float* B, const float* bias, int M, int N, int K) {
  RunGemm(&ScalarGemmRows, C, A, B, bias, M, N, K);
}

void GemmAccumulateScalar(float* C, const float* A, const float* B, int M, int N, int K) {
  RunGemmAccumulate(&ScalarGemmAccumulateRows, C, A, B, M, N, K);
}

}  // namespace tavix::detail::kernels
