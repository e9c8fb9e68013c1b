// The AVX-512 row of the matrix product and CTC table. Every output element is one chain of
// fused multiply-adds, k in order, from its bias (or 0, or its C value); the tiles only choose
// how many chains advance together, so neither a tile switch nor a split of the rows changes a
// result, and the results equal the AVX2 row's.
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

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
  // What the class projection's online fold needs besides.
  static Vec Set1(float x) { return _mm512_set1_ps(x); }
  static Vec Max(Vec a, Vec b) { return _mm512_max_ps(a, b); }
  static Vec Min(Vec a, Vec b) { return _mm512_min_ps(a, b); }
  static Vec Add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
  static Vec Sub(Vec a, Vec b) { return _mm512_sub_ps(a, b); }
  static Vec Mul(Vec a, Vec b) { return _mm512_mul_ps(a, b); }
  static Vec RoundNearest(Vec a) {
    return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  static Vec Pow2(Vec k) {
    const __m512i biased = _mm512_add_epi32(_mm512_cvtps_epi32(k), _mm512_set1_epi32(127));
    return _mm512_castsi512_ps(_mm512_slli_epi32(biased, 23));
  }
  // Lanes from `count` on take fill.
  static Vec KeepFirst(Vec v, int count, Vec fill) {
    if (count >= kWidth) return v;
    if (count <= 0) return fill;
    return _mm512_mask_mov_ps(fill, First(count), v);
  }
  static Vec FillNaN(Vec v, Vec fill) {
    return _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q), fill);
  }
  static unsigned EqualBits(Vec a, Vec b) { return _mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ); }
  static float HMax(Vec v) { return _mm512_reduce_max_ps(v); }
  static float HSum(Vec v) { return _mm512_reduce_add_ps(v); }
};

#include "recognizer/kernels/gemm_ctc/gemm_tiles.inc"

// A whole packed block (two vectors) for eight rows: sixteen accumulators.
constexpr int kGroupVecs = 2;
constexpr int kTallRows = 8;
#include "recognizer/kernels/gemm_ctc/ctc_kernels.inc"

// Named registers and two k steps an iteration unless switched off; A-pack and prefetch opt in.
CtcForms CtcTallForms() {
  static const CtcForms forms{
      SwitchOptOut(switches::kDisableAvx512CtcNamed), SwitchOptOut(switches::kDisableCtcK2),
      SwitchOptIn(switches::kEnableCtcApack, switches::kDisableCtcApack),
      SwitchOptIn(switches::kEnableCtcPrefetch, switches::kDisableCtcPrefetch)};
  return forms;
}

const char* TallFormName(const CtcForms& forms) {
  if (forms.named) return forms.k2 ? "named k2" : "named k1";
  return forms.k2 ? "indexed k2" : "indexed k1";
}

// The tall tiles the environment allows; one of them takes rows while a whole tile fits: 4 rows
// of four vectors when DIRUV_ENABLE_AVX512_GEMM4ROW, else 16 rows of one vector when the 16-row
// narrow pair opts in, else 8 rows of two, else 4 of two. The narrow tiles hold 16 or 8
// accumulators and load each B vector once for 16, 8 or 4 rows.
enum class TallTile { kNone, kWide4, kNarrow16, kNarrow8, kNarrow4 };

TallTile AllowedTallTile() {
  static const TallTile tile = [] {
    if (SwitchPresent(switches::kEnableAvx512Gemm4Row)) return TallTile::kWide4;
    if (SwitchOptIn(switches::kEnableAvx512Gemm16Narrow, switches::kDisableAvx512Gemm16Narrow)) {
      return TallTile::kNarrow16;
    }
    if (SwitchOptOut(switches::kDisableAvx512Gemm8Narrow)) return TallTile::kNarrow8;
    if (SwitchOptOut(switches::kDisableAvx512Gemm4Narrow)) return TallTile::kNarrow4;
    return TallTile::kNone;
  }();
  return tile;
}

const char* TallTileName(TallTile tile) {
  switch (tile) {
    case TallTile::kWide4:
      return "4-row wide";
    case TallTile::kNarrow16:
      return "16-row narrow";
    case TallTile::kNarrow8:
      return "8-row narrow";
    case TallTile::kNarrow4:
      return "4-row narrow";
    case TallTile::kNone:
      break;
  }
  return "2-row";
}

// Rows from i while the allowed tall tile fits; returns the first row left.
int TallRows(float* C, const float* A, const float* B, const float* bias, int i, int end, int N,
             int K) {
  switch (AllowedTallTile()) {
    case TallTile::kWide4:
      for (; i + 3 < end; i += 4) RowTile<4, 4>(C, A, B, bias, Start::kBias, i, N, K);
      break;
    case TallTile::kNarrow16:
      for (; i + 15 < end; i += 16) RowTile<16, 1>(C, A, B, bias, Start::kBias, i, N, K);
      break;
    case TallTile::kNarrow8:
      for (; i + 7 < end; i += 8) RowTile<8, 2>(C, A, B, bias, Start::kBias, i, N, K);
      break;
    case TallTile::kNarrow4:
      for (; i + 3 < end; i += 4) RowTile<4, 2>(C, A, B, bias, Start::kBias, i, N, K);
      break;
    case TallTile::kNone:
      break;
  }
  return i;
}

// The tall tiles pay for themselves on big products only: K >= 64 and N >= 2048.
bool BigProduct(int N, int K) { return K >= 64 && N >= 2048; }

}  // namespace

void Avx512GemmSingleRow(float* C, const float* A, const float* B, const float* bias, int row, int N,
                       int K) {
  RowTile<1, 4>(C, A, B, bias, Start::kBias, row, N, K);
}

void Avx512Gemm(float* C, const float* A, const float* B, const float* bias, int begin, int end,
                int N, int K) {
  int i = begin;
  const bool big = BigProduct(N, K);
  TraceVariant(__func__, big ? TallTileName(AllowedTallTile()) : "2-row");
  if (big) i = TallRows(C, A, B, bias, i, end, N, K);
  for (; i + 1 < end; i += 2) RowTile<2, 4>(C, A, B, bias, Start::kBias, i, N, K);
  if (i < end) Avx512GemmSingleRow(C, A, B, bias, i, N, K);
}

void Avx512GemmAccumulate(float* C, const float* A, const float* B, int begin, int end, int N,
                          int K) {
  static const bool acc2 = SwitchOptOut(switches::kDisableAvx512GemmAcc2);
  static const bool acc4 = acc2 && SwitchOptOut(switches::kDisableAvx512GemmAcc4);
  // The accumulating products (the small convolutions' taps) take no tall tile: 4 rows of four
  // vectors when N is whole blocks of 64, then 2 rows, then single rows.
  const bool four = acc4 && N % 64 == 0;
  TraceVariant(__func__, four ? "4-row" : acc2 ? "2-row" : "single rows");
  int i = begin;
  if (four) {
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

void Avx512GemmCtcTop1(float* scores, const float* A, const float* packed, const float* bias,
                       int rows, int cols, int K, int* best, float* max, float* sum) {
  const CtcForms& forms = CtcTallForms();
  if (rows >= kTallRows) TraceVariant(__func__, TallFormName(forms));
  if (UsesAPack(forms, rows, K)) TraceVariant(__func__, "a-pack");
  if (forms.prefetch) TraceVariant(__func__, "prefetch");
  GemmCtcTop1Packed(scores, A, packed, bias, rows, cols, K, best, max, sum);
}

void Avx512GemmCtcTop1Rows(float* out, const float* A, const float* W, const float* bias, int rows,
                           int cols, int K, int ldW) {
  if (out == nullptr || A == nullptr || W == nullptr || rows < 1 || cols < 1 || K < 1 ||
      ldW < cols) {
    return;
  }
  // Four rows of one 16-column vector (masked at the end) per step: one weight load for four
  // chains, k in order from the bias.
  for (int j = 0; j < cols; j += Lanes::kWidth) {
    const int count = cols - j < Lanes::kWidth ? cols - j : Lanes::kWidth;
    const __mmask16 mask = Lanes::First(count);
    const __m512 start = bias != nullptr ? _mm512_maskz_loadu_ps(mask, bias + j) : Lanes::Zero();
    int i = 0;
    for (; i + 4 <= rows; i += 4) {
      __m512 acc[4] = {start, start, start, start};
      for (int k = 0; k < K; ++k) {
        const __m512 w = _mm512_maskz_loadu_ps(mask, W + static_cast<int64_t>(k) * ldW + j);
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
          acc[r] = Lanes::Fma(Lanes::Broadcast(A + static_cast<int64_t>(i + r) * K + k), w, acc[r]);
        }
      }
      for (int r = 0; r < 4; ++r) {
        _mm512_mask_storeu_ps(out + static_cast<int64_t>(i + r) * cols + j, mask, acc[r]);
      }
    }
    for (; i < rows; ++i) {
      __m512 acc = start;
      for (int k = 0; k < K; ++k) {
        const __m512 w = _mm512_maskz_loadu_ps(mask, W + static_cast<int64_t>(k) * ldW + j);
        acc = Lanes::Fma(Lanes::Broadcast(A + static_cast<int64_t>(i) * K + k), w, acc);
      }
      _mm512_mask_storeu_ps(out + static_cast<int64_t>(i) * cols + j, mask, acc);
    }
  }
}

float Avx512ExpSumRow(const float* x, int n, float max) {
  if (x == nullptr || n <= 0) return 0.0f;
  const __m512 shift = _mm512_set1_ps(max);
  __m512 acc = _mm512_setzero_ps();
  int i = 0;
  for (; i + Lanes::kWidth <= n; i += Lanes::kWidth) {
    acc = _mm512_add_ps(acc, CtcExp(_mm512_sub_ps(_mm512_loadu_ps(x + i), shift)));
  }
  // GCC's reduction walks halves, quarters, then pairs: 8+8, 4+4, 2+2, 1+1.
  float s = _mm512_reduce_add_ps(acc);
  for (; i < n; ++i) s += std::exp(x[i] - max);
  return s;
}

}  // namespace tavix::detail::kernels
