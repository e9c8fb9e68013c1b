// The tile and depthwise kernels of the AVX2+FMA row of the convolution table: 8 output columns
// per register.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recognizer/kernels/convolution/convolution_vector.h"

namespace tavix::detail::kernels {
namespace {

struct Vec {
  static constexpr int kLanes = 8;
  // Depthwise taps load at their own offsets: a 256-bit load crosses a cache line at half of
  // them, and a shift across its two halves takes two instructions; built as shifts, the 3x3
  // layers ran at 0.85 of the loads' rate here and the 5x5 ones no faster.
  static constexpr bool kShiftTaps = false;
  // 4 channels x 2 groups: 8 accumulators, so that the loaded columns and the broadcast weight
  // stay in the 16 registers too (with 3 groups the accumulators spill).
  static constexpr int kBlock = 4;
  static constexpr int kGroups = 2;
  // The 1x1 kernel's tile: 6 channels x 2 groups, 12 accumulators beside the two input registers
  // and the broadcast weight.
  static constexpr int kPwRows = kPointwisePanel;
  static constexpr int kPwGroups = 2;
  __m256 v;
  static __m256i Mask(int n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  using LaneMask = __m256i;
  static Vec LoadUnder(const float* p, LaneMask m) { return {_mm256_maskload_ps(p, m)}; }
  static Vec Set1(float f) { return {_mm256_set1_ps(f)}; }
  static Vec Load(const float* p) { return {_mm256_loadu_ps(p)}; }
  // vmaskmovps reads nothing of the lanes it leaves out, so a tail never leaves its row.
  static Vec LoadMasked(const float* p, int n) { return {_mm256_maskload_ps(p, Mask(n))}; }
  static __m256i RangeMask(int lo, int hi) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(hi), lane),
                            _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(lo - 1)));
  }
  static Vec LoadRange(const float* p, int lo, int hi) { return LoadUnder(p, RangeMask(lo, hi)); }
  // The even or odd lanes of a then b in pair order: vshufps takes two of each 128-bit half of a
  // and of b, so the lanes hold columns 0 1 4 5 2 3 6 7 of the ordered result. Registers in pair
  // order add up lane by lane like ordered ones; ColumnOrder (vpermpd) puts a sum in order once,
  // where Evens and Odds pay it for every load.
  static Vec PairEvens(Vec a, Vec b) {
    return {_mm256_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0))};
  }
  static Vec PairOdds(Vec a, Vec b) {
    return {_mm256_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1))};
  }
  static Vec ColumnOrder(Vec a) {
    return {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(a.v), 0xD8))};
  }
  static Vec Evens(Vec a, Vec b) { return ColumnOrder(PairEvens(a, b)); }
  static Vec Odds(Vec a, Vec b) { return ColumnOrder(PairOdds(a, b)); }
  // Every lane gathers, the ones outside [lo, hi) from lane lo's column (inside the row), and is
  // then cleared. The masked gather gave wrong sums at a column stride of 3 on the emulated
  // Haswell the tests run under, where the unmasked one is right on both.
  static Vec GatherRange(const float* p, int stride, int lo, int hi) {
    const __m256i in = RangeMask(lo, hi);
    const __m256i idx =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
    const __m256i safe = _mm256_blendv_epi8(_mm256_set1_epi32(lo * stride), idx, in);
    return {_mm256_and_ps(_mm256_i32gather_ps(p, safe, 4), _mm256_castsi256_ps(in))};
  }
  static Vec Gather(const float* p, int stride, int n) { return GatherRange(p, stride, 0, n); }
  static Vec Fma(Vec a, Vec b, Vec c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
  static Vec Add(Vec a, Vec b) { return {_mm256_add_ps(a.v, b.v)}; }
  static Vec Mul(Vec a, Vec b) { return {_mm256_mul_ps(a.v, b.v)}; }
  static Vec Min(Vec a, Vec b) { return {_mm256_min_ps(a.v, b.v)}; }
  // vmaxps answers its second operand when either is NaN or both are zeros: +0 then.
  static Vec Max0(Vec a) { return {_mm256_max_ps(a.v, _mm256_setzero_ps())}; }
  static void Store(float* p, Vec a) { _mm256_storeu_ps(p, a.v); }
  static void StoreMasked(float* p, Vec a, int n) { _mm256_maskstore_ps(p, Mask(n), a.v); }
};

#include "recognizer/kernels/convolution/convolution_simd.inc"
#include "recognizer/kernels/convolution/depthwise_simd.inc"
#include "recognizer/kernels/convolution/pointwise_simd.inc"

// After the general tile and the 1x1 kernel, whose tile and register shape it uses.
#include "recognizer/kernels/convolution/dense_simd.inc"

}  // namespace

void ConvTileAvx2(const ConvTileJob& job, int oc_begin, int oc_end, int row_begin, int row_end,
                  int col_begin, int col_end) {
  DenseBlocks(job, oc_begin, oc_end, row_begin, row_end, col_begin, col_end);
}

bool DepthwisePlaneAvx2(float* out, const float* in, const float* weight, float bias,
                        const ConvGeometry& g, const AffineHardSwish* affine) {
  return DepthwisePlaneKernel(out, in, weight, bias, g, affine);
}

void PointwiseAvx2(const PointwiseJob& job, int oc_begin, int oc_end, size_t p_begin,
                   size_t p_end) {
  PointwiseBlocks(job, oc_begin, oc_end, p_begin, p_end);
}

}  // namespace tavix::detail::kernels
