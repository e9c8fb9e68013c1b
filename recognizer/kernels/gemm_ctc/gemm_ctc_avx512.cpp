// The AVX-512 row of the matrix product and CTC table. Every output element is one chain of
// fused multiply-adds, k in order, from its bias (or 0, or its C value); the tiles only choose
// how many chains advance together, so neither a tile switch nor a split of the rows changes a
// result, and the results equal the AVX2 row's.
#include <immintrin.h>

#include <cstdint>

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

// AVX-512 vectors of 16 floats.
struct Lanes {
  using Vec = __m512;
  using Mask = __mmask16;
  static constexpr int kWidth = 16;
  static Vec Load(const float* p) { return _mm512_loadu_ps(p); }
  static void Store(float* p, Vec v) { _mm512_storeu_ps(p, v); }
  static Vec Zero() { return _mm512_setzero_ps(); }
  static Vec Broadcast(const float* p) { return _mm512_set1_ps(*p); }
  static Vec Fma(Vec a, Vec b, Vec c) { return _mm512_fmadd_ps(a, b, c); }
  static Mask First(int count) { return static_cast<Mask>((1u << count) - 1u); }
  static Vec MaskedLoad(const float* p, Mask m) { return _mm512_maskz_loadu_ps(m, p); }
  static void MaskedStore(float* p, Mask m, Vec v) { _mm512_mask_storeu_ps(p, m, v); }
};

#include "recognizer/kernels/gemm_ctc/gemm_tiles.inc"

// The tall tiles the environment allows. Each takes rows while a whole tile fits, the tallest
// first: 16 rows of one vector, 8 rows of two, 4 of two; or 4 rows of four vectors ahead of all
// of them. The narrow tiles hold 16 accumulators and load each B vector once for 8 or 16 rows.
struct TallTiles {
  bool wide4, narrow16, narrow8, narrow4;
};

const TallTiles& AllowedTallTiles() {
  static const TallTiles tiles{SwitchPresent(switches::kEnableAvx512Gemm4Row),
                               SwitchOptOut(switches::kDisableAvx512Gemm16Narrow),
                               SwitchOptOut(switches::kDisableAvx512Gemm8Narrow),
                               SwitchOptOut(switches::kDisableAvx512Gemm4Narrow)};
  return tiles;
}

// Rows from i while tall tiles fit; returns the first row left.
int TallRows(float* C, const float* A, const float* B, const float* bias, Start start, int i,
             int end, int N, int K) {
  const TallTiles& tiles = AllowedTallTiles();
  if (tiles.wide4) {
    for (; i + 3 < end; i += 4) RowTile<4, 4>(C, A, B, bias, start, i, N, K);
    return i;
  }
  if (tiles.narrow16) {
    for (; i + 15 < end; i += 16) RowTile<16, 1>(C, A, B, bias, start, i, N, K);
  }
  if (tiles.narrow8) {
    for (; i + 7 < end; i += 8) RowTile<8, 2>(C, A, B, bias, start, i, N, K);
  }
  if (tiles.narrow4) {
    for (; i + 3 < end; i += 4) RowTile<4, 2>(C, A, B, bias, start, i, N, K);
  }
  return i;
}

}  // namespace

void Avx512GemmLastRow(float* C, const float* A, const float* B, const float* bias, int row, int N,
                       int K) {
  RowTile<1, 4>(C, A, B, bias, Start::kBias, row, N, K);
}

void Avx512Gemm(float* C, const float* A, const float* B, const float* bias, int begin, int end,
                int N, int K) {
  int i = TallRows(C, A, B, bias, Start::kBias, begin, end, N, K);
  for (; i + 1 < end; i += 2) RowTile<2, 4>(C, A, B, bias, Start::kBias, i, N, K);
  if (i < end) Avx512GemmLastRow(C, A, B, bias, i, N, K);
}

void Avx512GemmAccumulate(float* C, const float* A, const float* B, int begin, int end, int N,
                          int K) {
  static const bool acc2 = SwitchOptOut(switches::kDisableAvx512GemmAcc2);
  static const bool acc4 = acc2 && SwitchOptOut(switches::kDisableAvx512GemmAcc4);
  int i = begin;
  if (acc2) i = TallRows(C, A, B, nullptr, Start::kC, i, end, N, K);
  if (acc4 && N % 64 == 0) {
    for (; i + 3 < end; i += 4) RowTile<4, 4>(C, A, B, nullptr, Start::kC, i, N, K);
  }
  if (acc2) {
    for (; i + 1 < end; i += 2) RowTile<2, 4>(C, A, B, nullptr, Start::kC, i, N, K);
  }
  for (; i < end; ++i) RowTile<1, 4>(C, A, B, nullptr, Start::kC, i, N, K);
}

int Avx512ArgmaxRow(const float* x, int n) {
  if (x == nullptr || n <= 0) return -1;
  if (n < Lanes::kWidth) return ScanFrom(x, n, 1, 0);
  __m512 best = _mm512_loadu_ps(x);
  __m512i best_index = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m512i index = best_index;
  const __m512i step = _mm512_set1_epi32(Lanes::kWidth);
  __mmask16 nan_seen = _mm512_cmp_ps_mask(best, best, _CMP_UNORD_Q);
  int j = Lanes::kWidth;
  for (; j + Lanes::kWidth <= n; j += Lanes::kWidth) {
    const __m512 v = _mm512_loadu_ps(x + j);
    index = _mm512_add_epi32(index, step);
    nan_seen |= _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
    const __mmask16 greater = _mm512_cmp_ps_mask(v, best, _CMP_GT_OQ);
    best = _mm512_mask_mov_ps(best, greater, v);
    best_index = _mm512_mask_mov_epi32(best_index, greater, index);
  }
  // A NaN makes lane order matter in ways the lanes cannot tell: the plain scan decides.
  if (nan_seen != 0) return ScanFrom(x, n, 1, 0);
  alignas(64) float values[Lanes::kWidth];
  alignas(64) int indices[Lanes::kWidth];
  _mm512_store_ps(values, best);
  _mm512_store_si512(indices, best_index);
  int lane = 0;
  for (int l = 1; l < Lanes::kWidth; ++l) {
    if (values[l] > values[lane] || (values[l] == values[lane] && indices[l] < indices[lane])) {
      lane = l;
    }
  }
  return ScanFrom(x, n, j, indices[lane]);
}

void GemmAvx512(float* C, const float* A, const float* B, const float* bias, int M, int N, int K) {
  RunGemm(&Avx512Gemm, C, A, B, bias, M, N, K);
}

void GemmAccumulateAvx512(float* C, const float* A, const float* B, int M, int N, int K) {
  RunGemmAccumulate(&Avx512GemmAccumulate, C, A, B, M, N, K);
}

void CtcTop1Avx512(int* classes, float* probs, const float* logits, size_t rows, int T, int V) {
  RunCtcTop1(&Avx512ArgmaxRow, classes, probs, logits, rows, T, V);
}

void GemmCtcTop1Avx512(int* classes, float* probs, const float* A, const float* W,
                       const float* bias, int rows, int K, int V, int T) {
  RunGemmCtcTop1(&Avx512Gemm, &Avx512ArgmaxRow, classes, probs, A, W, bias, rows, K, V, T);
}

}  // namespace tavix::detail::kernels
