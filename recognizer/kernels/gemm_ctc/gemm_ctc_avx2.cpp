// The AVX2+FMA row of the matrix product and CTC table. Every output element is one chain of
// fused multiply-adds, k in order, from its bias (or 0, or its C value); the tiles only choose
// how many chains advance together, so their shapes never change a result.
#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

// AVX2 vectors of 8 floats.
struct Lanes {
  using Vec = __m256;
  using Mask = __m256i;
  static constexpr int kWidth = 8;
  static Vec Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  static Vec Zero() { return _mm256_setzero_ps(); }
  static Vec Broadcast(const float* p) { return _mm256_broadcast_ss(p); }
  static Vec Fma(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }
  static Mask First(int count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static Vec MaskedLoad(const float* p, Mask m) { return _mm256_maskload_ps(p, m); }
  static void MaskedStore(float* p, Mask m, Vec v) { _mm256_maskstore_ps(p, m, v); }
  // What the class projection's online fold needs besides.
  static Vec Set1(float x) { return _mm256_set1_ps(x); }
  static Vec Max(Vec a, Vec b) { return _mm256_max_ps(a, b); }
  static Vec Min(Vec a, Vec b) { return _mm256_min_ps(a, b); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  static Vec Sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
  static Vec Mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
  static Vec RoundNearest(Vec a) {
    return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  static Vec Pow2(Vec k) {
    const __m256i biased = _mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127));
    return _mm256_castsi256_ps(_mm256_slli_epi32(biased, 23));
  }
  // Lanes from `count` on take fill.
  static Vec KeepFirst(Vec v, int count, Vec fill) {
    if (count >= kWidth) return v;
    return _mm256_blendv_ps(fill, v, _mm256_castsi256_ps(First(count)));
  }
  static Vec FillNaN(Vec v, Vec fill) {
    return _mm256_blendv_ps(v, fill, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
  }
  static unsigned EqualBits(Vec a, Vec b) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_EQ_OQ)));
  }
  static float HMax(Vec v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
  }
  static float HSum(Vec v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
  }
};

#include "recognizer/kernels/gemm_ctc/gemm_tiles.inc"

// Half a packed block (two vectors) for six rows: twelve accumulators, two weight vectors and a
// broadcast in the sixteen registers.
constexpr int kGroupVecs = 2;
constexpr int kTallRows = 6;
#include "recognizer/kernels/gemm_ctc/ctc_kernels.inc"

// The AVX2 tall tile keeps its named registers and one k step an iteration.
CtcForms CtcTallForms() { return {true, false, false, false}; }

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
  if (n < Lanes::kWidth) return ScanFrom(x, n, 1, 0);
  __m256 best = _mm256_loadu_ps(x);
  __m256i best_index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i index = best_index;
  const __m256i step = _mm256_set1_epi32(Lanes::kWidth);
  __m256 nan_seen = _mm256_cmp_ps(best, best, _CMP_UNORD_Q);
  int j = Lanes::kWidth;
  for (; j + Lanes::kWidth <= n; j += Lanes::kWidth) {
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
  alignas(32) float values[Lanes::kWidth];
  alignas(32) int indices[Lanes::kWidth];
  _mm256_store_ps(values, best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(indices), best_index);
  int lane = 0;
  for (int l = 1; l < Lanes::kWidth; ++l) {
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

void Avx2GemmCtcTop1(float* scores, const float* A, const float* packed, const float* bias,
                     int rows, int cols, int K, int* best, float* max, float* sum) {
  GemmCtcTop1Packed(scores, A, packed, bias, rows, cols, K, best, max, sum);
}

}  // namespace tavix::detail::kernels
