// The tile, depthwise and 1x1 kernels of the AVX-512 row of the convolution table: 16 output
// columns per register.
//
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "recognizer/kernels/convolution/convolution_vector.h"

namespace tavix::detail::kernels {
namespace {

struct Vec {
  static constexpr int kLanes = 16;
  // Centred depthwise taps come as shifts of aligned loads: a 512-bit load at any other offset
  // crosses a cache line.
  static constexpr bool kShiftTaps = true;
  static constexpr int kBlock = 8;  // 8 channels x 3 groups: 24 accumulators of the 32 registers
  static constexpr int kGroups = 3;
  // The 1x1 kernel's tile: 6 channels x 2 groups, the AVX2 row's shape at twice the columns.
  // Through the general tile (8 x 3) the 1x1 layers ran slower here than the AVX2 row on a
  // processor that splits each 512-bit operation in two: that tile has no weight panels, no
  // first-level blocking of the input channels and no copy of rows a page apart.
  static constexpr int kPwRows = kPointwisePanel;
  static constexpr int kPwGroups = 2;
  __m512 v;
  static __mmask16 Mask(int n) { return static_cast<__mmask16>((1u << n) - 1u); }
  using LaneMask = __mmask16;
  static LaneMask RangeMask(int lo, int hi) { return static_cast<__mmask16>(Mask(hi) & ~Mask(lo)); }
  static Vec LoadUnder(const float* p, LaneMask m) { return {_mm512_maskz_loadu_ps(m, p)}; }
  static Vec Set1(float f) { return {_mm512_set1_ps(f)}; }
  static Vec Load(const float* p) { return {_mm512_loadu_ps(p)}; }
  static Vec LoadMasked(const float* p, int n) { return {_mm512_maskz_loadu_ps(Mask(n), p)}; }
  static Vec LoadRange(const float* p, int lo, int hi) { return LoadUnder(p, RangeMask(lo, hi)); }
  static Vec Evens(Vec a, Vec b) {
    const __m512i idx =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return {_mm512_permutex2var_ps(a.v, idx, b.v)};
  }
  static Vec Odds(Vec a, Vec b) {
    const __m512i idx =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    return {_mm512_permutex2var_ps(a.v, idx, b.v)};
  }
  // One permute gives the even or odd lanes in order, so the pair order of the AVX2 row (see
  // there) is the column order here.
  static Vec PairEvens(Vec a, Vec b) { return Evens(a, b); }
  static Vec PairOdds(Vec a, Vec b) { return Odds(a, b); }
  static Vec ColumnOrder(Vec a) { return a; }
  // Lanes [n, kLanes) of lo then [0, n) of hi, n in [1, kLanes): a constant once the caller's
  // loop is unrolled, which the instruction's immediate needs.
  [[gnu::always_inline]] static Vec Shift(Vec lo, Vec hi, int n) {
    const __m512i a = _mm512_castps_si512(lo.v), b = _mm512_castps_si512(hi.v);
    // clang-format off
#define TAVIX_SHIFT(k) case k: return {_mm512_castsi512_ps(_mm512_alignr_epi32(b, a, k))};
    switch (n) {
      TAVIX_SHIFT(1) TAVIX_SHIFT(2) TAVIX_SHIFT(3) TAVIX_SHIFT(4) TAVIX_SHIFT(5)
      TAVIX_SHIFT(6) TAVIX_SHIFT(7) TAVIX_SHIFT(8) TAVIX_SHIFT(9) TAVIX_SHIFT(10)
      TAVIX_SHIFT(11) TAVIX_SHIFT(12) TAVIX_SHIFT(13) TAVIX_SHIFT(14) TAVIX_SHIFT(15)
      default: return lo;
    }
#undef TAVIX_SHIFT
    // clang-format on
  }
  // At stride 2 across, the tap column s from the centre (s in -3..-1 or 2..3), from base (the odd
  // lanes of the middle registers for odd s, else the even ones) moved by a lane or two, the lanes
  // moved in taken from other: the register before the middle ones for s < 0 (its last lanes),
  // the one after them for s > 0 (its first). A move by one lane from the neighbour is a lane
  // shift (valignd), which this processor runs faster than a two-source permute: the recogniser's
  // 3x3 layer at stride 2 across ran 1.05 to 1.06 times faster so.
  [[gnu::always_inline]] static Vec StrideTwoTap(Vec base, Vec other, int s) {
    if (s == -1) return Shift(other, base, Vec::kLanes - 1);
    if (s == 2) return Shift(base, other, 1);
    __m512i idx;
    switch (s) {
      case -3:
        idx = _mm512_setr_epi32(29, 31, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
        break;
      case -2:
        idx = _mm512_setr_epi32(30, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
        break;
      default:  // 3
        idx = _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17);
        break;
    }
    return {_mm512_permutex2var_ps(base.v, idx, other.v)};
  }
  static Vec Gather(const float* p, int stride, int n) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i idx = _mm512_mullo_epi32(lanes, _mm512_set1_epi32(stride));
    return {_mm512_mask_i32gather_ps(_mm512_setzero_ps(), Mask(n), idx, p, 4)};
  }
  static Vec GatherRange(const float* p, int stride, int lo, int hi) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i idx = _mm512_mullo_epi32(lanes, _mm512_set1_epi32(stride));
    return {_mm512_mask_i32gather_ps(_mm512_setzero_ps(), RangeMask(lo, hi), idx, p, 4)};
  }
  static Vec Fma(Vec a, Vec b, Vec c) { return {_mm512_fmadd_ps(a.v, b.v, c.v)}; }
  static Vec Add(Vec a, Vec b) { return {_mm512_add_ps(a.v, b.v)}; }
  static Vec Mul(Vec a, Vec b) { return {_mm512_mul_ps(a.v, b.v)}; }
  static Vec Min(Vec a, Vec b) { return {_mm512_min_ps(a.v, b.v)}; }
  // vmaxps answers its second operand when either is NaN or both are zeros: +0 then.
  static Vec Max0(Vec a) { return {_mm512_maskz_max_ps(0xFFFF, a.v, _mm512_setzero_ps())}; }
  static void Store(float* p, Vec a) { _mm512_storeu_ps(p, a.v); }
  static void StoreMasked(float* p, Vec a, int n) { _mm512_mask_storeu_ps(p, Mask(n), a.v); }
};

#include "recognizer/kernels/convolution/convolution_simd.inc"
#include "recognizer/kernels/convolution/depthwise_simd.inc"
#include "recognizer/kernels/convolution/pointwise_simd.inc"

}  // namespace

void ConvTileAvx512(const ConvTileJob& job, int oc_begin, int oc_end, int row_begin, int row_end,
                    int col_begin, int col_end) {
  ConvTileBlocks(job, oc_begin, oc_end, row_begin, row_end, col_begin, col_end);
}

bool DepthwisePlaneAvx512(float* out, const float* in, const float* weight, float bias,
                          const ConvGeometry& g, const AffineHardSwish* affine) {
  return DepthwisePlaneKernel(out, in, weight, bias, g, affine);
}

void PointwiseAvx512(const PointwiseJob& job, int oc_begin, int oc_end, size_t p_begin,
                     size_t p_end) {
  PointwiseBlocks(job, oc_begin, oc_end, p_begin, p_end);
}

}  // namespace tavix::detail::kernels
