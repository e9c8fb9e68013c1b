// The AVX2+FMA row of the matrix product and CTC table. Every output element is one chain of
// fused multiply-adds, k in order, from its bias (or 0, or its C value); the tiles only choose
// how many chains advance together, so their shapes never change a result.
#include <immintrin.h>

#include <cstdint>

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

constexpr int kLanes = 8;
enum class Start { kBias, kC };

// R rows x V vectors of 8 columns from column j: accumulators in registers for the whole k loop.
template <int R, int V>
inline void Block(float* C, const float* A, const float* B, const float* bias, Start start,
                  int64_t i, int j, int N, int K) {
  __m256 acc[R][V];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) {
      if (start == Start::kC) {
        acc[r][v] = _mm256_loadu_ps(C + (i + r) * N + j + v * kLanes);
      } else {
        acc[r][v] = bias != nullptr ? _mm256_loadu_ps(bias + j + v * kLanes) : _mm256_setzero_ps();
      }
    }
  }
  for (int k = 0; k < K; ++k) {
    const float* b = B + static_cast<int64_t>(k) * N + j;
    __m256 bv[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) bv[v] = _mm256_loadu_ps(b + v * kLanes);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      const __m256 a = _mm256_broadcast_ss(A + (i + r) * K + k);
#pragma GCC unroll 8
      for (int v = 0; v < V; ++v) acc[r][v] = _mm256_fmadd_ps(a, bv[v], acc[r][v]);
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) _mm256_storeu_ps(C + (i + r) * N + j + v * kLanes, acc[r][v]);
  }
}

// The last count (< 8) columns of R rows from column j as one masked vector: the masked lanes
// are neither read nor written, so this is safe at the end of an allocation, and a scalar chain
// per column would be bound by the latency of its additions.
template <int R>
inline void TailBlock(float* C, const float* A, const float* B, const float* bias, Start start,
                      int64_t i, int j, int count, int N, int K) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes);
  __m256 acc[R];
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) {
    if (start == Start::kC) {
      acc[r] = _mm256_maskload_ps(C + (i + r) * N + j, mask);
    } else {
      acc[r] = bias != nullptr ? _mm256_maskload_ps(bias + j, mask) : _mm256_setzero_ps();
    }
  }
  for (int k = 0; k < K; ++k) {
    const __m256 b = _mm256_maskload_ps(B + static_cast<int64_t>(k) * N + j, mask);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
      acc[r] = _mm256_fmadd_ps(_mm256_broadcast_ss(A + (i + r) * K + k), b, acc[r]);
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < R; ++r) _mm256_maskstore_ps(C + (i + r) * N + j, mask, acc[r]);
}

// R rows: blocks of V vectors, then single vectors, then one masked vector.
template <int R, int V>
void RowTile(float* C, const float* A, const float* B, const float* bias, Start start, int64_t i,
             int N, int K) {
  int j = 0;
  for (; j + V * kLanes <= N; j += V * kLanes) Block<R, V>(C, A, B, bias, start, i, j, N, K);
  if constexpr (V > 1) {
    for (; j + kLanes <= N; j += kLanes) Block<R, 1>(C, A, B, bias, start, i, j, N, K);
  }
  if (j < N) TailBlock<R>(C, A, B, bias, start, i, j, N - j, N, K);
}

// The scalar scan from index `from`, with the best so far.
int ScanFrom(const float* x, int n, int from, int best) {
  for (int j = from; j < n; ++j) {
    if (x[j] > x[best]) best = j;
  }
  return best;
}

}  // namespace

bool Avx2GemmAcc2Enabled() {
  static const bool enabled = SwitchOptOut(switches::kDisableAvx2GemmAcc2);
  return enabled;
}

bool Avx2GemmAcc6Enabled() {
  static const bool enabled = SwitchOptOut(switches::kDisableAvx2GemmAcc6);
  return enabled;
}

void Avx2Gemm(float* C, const float* A, const float* B, const float* bias, int begin, int end,
              int N, int K) {
  int i = begin;
  // Six rows share each B vector loaded, in twelve accumulators: twice the pair tiles' rate on
  // the recogniser's products, whose B stays in the caches, and on the class projection, whose
  // B streams from beyond them.
  for (; i + 5 < end; i += 6) RowTile<6, 2>(C, A, B, bias, Start::kBias, i, N, K);
  for (; i + 1 < end; i += 2) RowTile<2, 4>(C, A, B, bias, Start::kBias, i, N, K);
  if (i < end) RowTile<1, 4>(C, A, B, bias, Start::kBias, i, N, K);
}

void Avx2GemmAccumulate(float* C, const float* A, const float* B, int begin, int end, int N,
                        int K) {
  int i = begin;
  if (Avx2GemmAcc2Enabled()) {
    // The masked last block lets the six-row tiles take any width.
    if (Avx2GemmAcc6Enabled()) {
      for (; i + 5 < end; i += 6) RowTile<6, 2>(C, A, B, nullptr, Start::kC, i, N, K);
    }
    for (; i + 1 < end; i += 2) RowTile<2, 4>(C, A, B, nullptr, Start::kC, i, N, K);
  }
  for (; i < end; ++i) RowTile<1, 4>(C, A, B, nullptr, Start::kC, i, N, K);
}

int Avx2ArgmaxRow(const float* x, int n) {
  if (x == nullptr || n <= 0) return -1;
  if (n < kLanes) return ScanFrom(x, n, 1, 0);
  __m256 best = _mm256_loadu_ps(x);
  __m256i best_index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i index = best_index;
  const __m256i step = _mm256_set1_epi32(kLanes);
  __m256 nan_seen = _mm256_cmp_ps(best, best, _CMP_UNORD_Q);
  int j = kLanes;
  for (; j + kLanes <= n; j += kLanes) {
    const __m256 v = _mm256_loadu_ps(x + j);
    index = _mm256_add_epi32(index, step);
    nan_seen = _mm256_or_ps(nan_seen, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    const __m256 greater = _mm256_cmp_ps(v, best, _CMP_GT_OQ);
    best = _mm256_blendv_ps(best, v, greater);
    best_index = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(best_index), _mm256_castsi256_ps(index), greater));
  }
  // A NaN makes lane order matter in ways the lanes cannot tell: the plain scan decides.
  if (_mm256_movemask_ps(nan_seen) != 0) return ScanFrom(x, n, 1, 0);
  alignas(32) float values[kLanes];
  alignas(32) int indices[kLanes];
  _mm256_store_ps(values, best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(indices), best_index);
  int lane = 0;
  for (int l = 1; l < kLanes; ++l) {
    if (values[l] > values[lane] || (values[l] == values[lane] && indices[l] < indices[lane])) {
      lane = l;
    }
  }
  return ScanFrom(x, n, j, indices[lane]);
}

void GemmAvx2(float* C, const float* A, const float* B, const float* bias, int M, int N, int K) {
  RunGemm(&Avx2Gemm, C, A, B, bias, M, N, K);
}

void GemmAccumulateAvx2(float* C, const float* A, const float* B, int M, int N, int K) {
  RunGemmAccumulate(&Avx2GemmAccumulate, C, A, B, M, N, K);
}

void CtcTop1Avx2(int* classes, float* probs, const float* logits, size_t rows, int T, int V) {
  RunCtcTop1(&Avx2ArgmaxRow, classes, probs, logits, rows, T, V);
}

void GemmCtcTop1Avx2(int* classes, float* probs, const float* A, const float* W, const float* bias,
                     int rows, int K, int V, int T) {
  RunGemmCtcTop1(&Avx2Gemm, &Avx2ArgmaxRow, classes, probs, A, W, bias, rows, K, V, T);
}

}  // namespace tavix::detail::kernels
