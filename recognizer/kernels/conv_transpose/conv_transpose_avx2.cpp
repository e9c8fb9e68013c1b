// The AVX2+FMA kernels of the transposed-convolution table (conv_transpose_kernels.inc over this
// unit's vectors of 8 floats).
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

struct Lanes {
  using Vec = __m256;
  static constexpr int kWidth = 8;
  static Vec Load(const float* p) { return _mm256_loadu_ps(p); }
  static Vec LoadHalf(const float* p) { return _mm256_zextps128_ps256(_mm_loadu_ps(p)); }
  static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  static Vec Set1(float x) { return _mm256_set1_ps(x); }
  static Vec Fma(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }
  // max(x * s + t, 0), the product rounded first; 0 for a NaN (max answers its second operand).
  static Vec AffineRelu(Vec x, Vec s, Vec t) {
    return _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(x, s), t), _mm256_setzero_ps());
  }
  static Vec DupLow(Vec v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  }
  static Vec DupHigh(Vec v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
  }
  static Vec TapPair(const float* w) {
    double pair;
    std::memcpy(&pair, w, sizeof pair);
    return _mm256_castpd_ps(_mm256_set1_pd(pair));
  }
};

// Registers for planes of 65536 values or more unless switched off; in place below.
bool RegisterAccumulation(size_t out_plane) {
  static const bool off = SwitchPresent(switches::kDisableAvx2TransposeAcc);
  return !off && out_plane >= 65536;
}

}  // namespace

#define TAVIX_ISA_NAME(name) Avx2##name
#include "recognizer/kernels/conv_transpose/conv_transpose_kernels.inc"
#undef TAVIX_ISA_NAME

}  // namespace tavix::detail::kernels
