// The "avx512" kernel table: vectors of 16 floats with fused multiply-add. This unit alone is
// built with the AVX-512 F, DQ, BW and VL flags; nothing in it is reached before the table
// choice has found them usable. Its narrow pointwise slot runs the same 128-bit code as the
// "avx2" table's.
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recognizer/lite/kernels/kernel_table.h"

namespace tavix::vesk {
namespace {

struct V {
  using T = __m512;
  static constexpr int kLanes = 16;
  static constexpr int kRowBlock = 128;
  static constexpr int kGemmTile = 8;
  static constexpr int kHalfTile = 16;

  static T Load(const float* p) { return _mm512_loadu_ps(p); }
  static void Store(float* p, T v) { _mm512_storeu_ps(p, v); }
  static T Set(float f) { return _mm512_set1_ps(f); }
  static T Fma(T a, T b, T c) { return _mm512_fmadd_ps(a, b, c); }
  static T Fnma(T a, T b, T c) { return _mm512_fnmadd_ps(a, b, c); }
  static T Add(T a, T b) { return _mm512_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm512_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm512_mul_ps(a, b); }
  static T Div(T a, T b) { return _mm512_div_ps(a, b); }
  static T Max(T a, T b) { return _mm512_max_ps(a, b); }
  static T Min(T a, T b) { return _mm512_min_ps(a, b); }
  static __mmask16 Gt(T a, T b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  static __mmask16 Lt(T a, T b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static T Select(__mmask16 mask, T a, T b) { return _mm512_mask_blend_ps(mask, b, a); }
  static T Neg(T a) {
    return _mm512_castsi512_ps(
        _mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(static_cast<int>(0x80000000u))));
  }
  static T Trunc(T a) { return _mm512_roundscale_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  static T Pow2(T t) {
    const __m512i e = _mm512_add_epi32(_mm512_cvttps_epi32(t), _mm512_set1_epi32(127));
    return _mm512_castsi512_ps(_mm512_slli_epi32(e, 23));
  }
  static T ExponentField(T u) {
    const __m512i bits = _mm512_srli_epi32(_mm512_castps_si512(u), 23);
    return _mm512_cvtepi32_ps(_mm512_and_si512(bits, _mm512_set1_epi32(0xFF)));
  }
  static T MantissaHalf(T u) {
    const __m512i bits = _mm512_and_si512(_mm512_castps_si512(u), _mm512_set1_epi32(0x807FFFFF));
    return _mm512_castsi512_ps(_mm512_or_si512(bits, _mm512_set1_epi32(0x3F000000)));
  }
  static T Iota() { return _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
};

#include "recognizer/lite/kernels/simd_kernels.inc"

constexpr KernelTable kAvx512Table = {
    "avx512",      kBlock,   PackWeights, GemmPacked,    DepthwiseConv1d,     ArgmaxProb,
    DepthwiseConv, StemConv, Conv3x3Row,  SoftplusScale, NarrowPointwiseConv, GemmPackedAccumulate,
    SoftmaxRow,    Gelu,
};

}  // namespace

const KernelTable* LiteAvx512KernelTable() { return &kAvx512Table; }

}  // namespace tavix::vesk
