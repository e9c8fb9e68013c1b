// The AVX-512 row of the element-wise table (elementwise_kernels.inc over this unit's vectors).
// The broadcast and in-place forms are the shared drivers around this row's kernels; swish and
// the narrowing copy stay the scalar loops.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "recognizer/kernels/elementwise/elementwise_variants.h"

namespace tavix::detail::kernels {
namespace {

struct Lanes {
  using Vec = __m512;
  static constexpr size_t kWidth = 16;
  static Vec Load(const float* p) { return _mm512_loadu_ps(p); }
  static void Store(float* p, Vec v) { _mm512_storeu_ps(p, v); }
  static Vec Zero() { return _mm512_setzero_ps(); }
  static Vec Set1(float x) { return _mm512_set1_ps(x); }
  static Vec Max(Vec a, Vec b) { return _mm512_max_ps(a, b); }
  static Vec Min(Vec a, Vec b) { return _mm512_min_ps(a, b); }
  static Vec Add(Vec a, Vec b) { return _mm512_add_ps(a, b); }
  static Vec Sub(Vec a, Vec b) { return _mm512_sub_ps(a, b); }
  static Vec Mul(Vec a, Vec b) { return _mm512_mul_ps(a, b); }
  static Vec Div(Vec a, Vec b) { return _mm512_div_ps(a, b); }
  static Vec Fma(Vec a, Vec b, Vec c) { return _mm512_fmadd_ps(a, b, c); }
  static Vec Abs(Vec a) { return _mm512_andnot_ps(_mm512_set1_ps(-0.0f), a); }
  // 1 with the sign of a.
  static Vec SignedOne(Vec a) {
    return _mm512_or_ps(_mm512_and_ps(a, _mm512_set1_ps(-0.0f)), _mm512_set1_ps(1.0f));
  }
  // The approximate GELU's last step: x (1/2 + T / 2), the sum fused.
  static Vec ApproxGeluOut(Vec x, Vec t) {
    const Vec half = _mm512_set1_ps(0.5f);
    return _mm512_mul_ps(x, _mm512_fmadd_ps(half, t, half));
  }
  static Vec RoundNearest(Vec a) {
    return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  // 2^k for integral k in [-126, 127]: k + 127 in the exponent bits.
  static Vec Pow2(Vec k) {
    const __m512i biased = _mm512_add_epi32(_mm512_cvtps_epi32(k), _mm512_set1_epi32(127));
    return _mm512_castsi512_ps(_mm512_slli_epi32(biased, 23));
  }
};

}  // namespace

#define TAVIX_ISA_NAME(name) name##Avx512
#include "recognizer/kernels/elementwise/elementwise_kernels.inc"
#undef TAVIX_ISA_NAME

}  // namespace tavix::detail::kernels
