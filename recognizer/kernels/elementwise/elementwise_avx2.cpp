// The AVX2+FMA row of the element-wise table (elementwise_kernels.inc over this unit's vectors).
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
  using Vec = __m256;
  static constexpr size_t kWidth = 8;
  static Vec Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  static Vec Zero() { return _mm256_setzero_ps(); }
  static Vec Set1(float x) { return _mm256_set1_ps(x); }
  static Vec Max(Vec a, Vec b) { return _mm256_max_ps(a, b); }
  static Vec Min(Vec a, Vec b) { return _mm256_min_ps(a, b); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  static Vec Sub(Vec a, Vec b) { return _mm256_sub_ps(a, b); }
  static Vec Mul(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
  static Vec Div(Vec a, Vec b) { return _mm256_div_ps(a, b); }
  static Vec Fma(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }
  static Vec Abs(Vec a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  // 1 with the sign of a.
  static Vec SignedOne(Vec a) {
    return _mm256_or_ps(_mm256_and_ps(a, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(1.0f));
  }
  // The approximate GELU's last step: (x + T x) / 2, the sum fused.
  static Vec ApproxGeluOut(Vec x, Vec t) {
    return _mm256_mul_ps(_mm256_fmadd_ps(t, x, x), _mm256_set1_ps(0.5f));
  }
  static Vec RoundNearest(Vec a) {
    return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  // 2^k for integral k in [-126, 127]: k + 127 in the exponent bits.
  static Vec Pow2(Vec k) {
    const __m256i biased = _mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127));
    return _mm256_castsi256_ps(_mm256_slli_epi32(biased, 23));
  }
};

}  // namespace

#define TAVIX_ISA_NAME(name) name##Avx2
#include "recognizer/kernels/elementwise/elementwise_kernels.inc"
#undef TAVIX_ISA_NAME

}  // namespace tavix::detail::kernels
