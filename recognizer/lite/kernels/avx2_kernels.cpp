// The "avx2" kernel table: vectors of 8 floats with fused multiply-add. This unit alone is built
// with -mavx2 -mfma; nothing in it is reached before the table choice has found both usable.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recognizer/lite/kernels/kernel_table.h"

namespace tavix::vesk {
namespace {

// The vector operations that the included kernel source is written against, so V has to be defined
// before that include.
struct V {
  using T = __m256;
  static constexpr int kLanes = 8;
  static constexpr int kRowBlock = 96;
  static constexpr int kGemmTile = 6;
  static constexpr int kHalfTile = 12;

  // Unaligned access, so p needs no alignment, but 8 floats must be readable there.
  static T Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T Set(float f) { return _mm256_set1_ps(f); }
  // a * b + c with a single rounding; Fnma gives c - a * b.
  static T Fma(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
  static T Fnma(T a, T b, T c) { return _mm256_fnmadd_ps(a, b, c); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T Div(T a, T b) { return _mm256_div_ps(a, b); }
  static T Max(T a, T b) { return _mm256_max_ps(a, b); }
  static T Min(T a, T b) { return _mm256_min_ps(a, b); }
  // Ordered comparison: a lane holding NaN compares false. True lanes are all ones, as Select
  // needs.
  static T Gt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static T Lt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  // blendv takes its second operand where the mask's sign bit is set, hence the swapped order: a
  // where true, b elsewhere.
  static T Select(T mask, T a, T b) { return _mm256_blendv_ps(b, a, mask); }
  // Flips the sign bit, so 0 becomes -0, which 0 - a would not give.
  static T Neg(T a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  static T Trunc(T a) { return _mm256_round_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
  // Builds 2^t in the exponent bits for whole t: 3 gives 130 << 23, which is 8.0. Exact for t from
  // -126 to 127; beyond 128 the shift spills into the sign bit.
  static T Pow2(T t) {
    const __m256i e = _mm256_add_epi32(_mm256_cvttps_epi32(t), _mm256_set1_epi32(127));
    return _mm256_castsi256_ps(_mm256_slli_epi32(e, 23));
  }
  // The exponent with its bias of 127 still in it: 8.0 gives 130. The mask drops the sign.
  static T ExponentField(T u) {
    const __m256i bits = _mm256_srli_epi32(_mm256_castps_si256(u), 23);
    return _mm256_cvtepi32_ps(_mm256_and_si256(bits, _mm256_set1_epi32(0xFF)));
  }
  // Keeps sign and fraction and sets the exponent to 126, so a positive normal value lands in
  // [0.5, 1). 6.0 gives 0.75, and with its exponent field 129, 0.75 * 2^(129 - 126) is 6.0 again.
  static T MantissaHalf(T u) {
    const __m256i bits = _mm256_and_si256(_mm256_castps_si256(u), _mm256_set1_epi32(0x807FFFFF));
    return _mm256_castsi256_ps(_mm256_or_si256(bits, _mm256_set1_epi32(0x3F000000)));
  }
  static T Iota() { return _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7); }
};

#include "recognizer/lite/kernels/simd_kernels.inc"

// Filled by position, so the order must follow the fields of KernelTable.
constexpr KernelTable kAvx2Table = {
    "avx2",        kBlock,   PackWeights, GemmPacked,    DepthwiseConv1d,     ArgmaxProb,
    DepthwiseConv, StemConv, Conv3x3Row,  SoftplusScale, NarrowPointwiseConv, GemmPackedAccumulate,
    SoftmaxRow,    Gelu,
};

}  // namespace

// Points to a constant with static storage, so callers may keep the pointer and must not free it.
const KernelTable* LiteAvx2KernelTable() { return &kAvx2Table; }

}  // namespace tavix::vesk
