// The AVX2 row of the pooling table: pooling_kernels.inc over this unit's vectors of 8 floats, and
// the 3x2 average pool's rows.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>

#include "recognizer/kernels/pooling/pooling_variants.h"

namespace tavix::detail::kernels {
namespace {

struct Lanes {
  using Vec = __m256;
  static constexpr size_t kWidth = 8;
  static Vec Load(const float* p) { return _mm256_loadu_ps(p); }
  static Vec LoadHalf(const float* p) { return _mm256_zextps128_ps256(_mm_loadu_ps(p)); }
  static void Store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
  static Vec Max(Vec a, Vec b) { return _mm256_max_ps(a, b); }
  static Vec DupLow(Vec v) {
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
  }
};

}  // namespace

#define TAVIX_ISA_NAME(name) name##Avx2
#include "recognizer/kernels/pooling/pooling_kernels.inc"
#undef TAVIX_ISA_NAME

namespace {

// The even and the odd values of 16 consecutive ones, each in order.
inline void Deinterleave(const float* p, __m256& even, __m256& odd) {
  const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
  even = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
  odd = _mm256_castpd_ps(_mm256_permute4x64_pd(
      _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
}

}  // namespace

// Eight outputs a step, their six values added in the scalar loop's order from 0 (so -0 sums
// alike), then the tail of the row one by one.
void AveragePool3x2RowsAvx2(float* out, const float* in, size_t planes, int H, int W) {
  const int oh = (H - 3) / 3 + 1;
  const int ow = (W - 2) / 2 + 1;
  const size_t plane = static_cast<size_t>(H) * W;
  const __m256 sixth = _mm256_set1_ps(kOneSixth);
  for (size_t p = 0; p < planes; ++p) {
    const float* src = in + p * plane;
    float* dst = out + p * static_cast<size_t>(oh) * ow;
    for (int y = 0; y < oh; ++y) {
      const float* rows = src + static_cast<size_t>(3 * y) * W;
      int x = 0;
      for (; x + 8 <= ow; x += 8) {
        __m256 sum = _mm256_setzero_ps();
        for (int ky = 0; ky < 3; ++ky) {
          __m256 even, odd;
          Deinterleave(rows + static_cast<size_t>(ky) * W + 2 * x, even, odd);
          sum = _mm256_add_ps(_mm256_add_ps(sum, even), odd);
        }
        _mm256_storeu_ps(dst + static_cast<size_t>(y) * ow + x, _mm256_mul_ps(sum, sixth));
      }
      for (; x < ow; ++x) {
        float sum = 0.0f;
        for (int ky = 0; ky < 3; ++ky) {
          for (int kx = 0; kx < 2; ++kx) sum += rows[static_cast<size_t>(ky) * W + 2 * x + kx];
        }
        dst[static_cast<size_t>(y) * ow + x] = sum * kOneSixth;
      }
    }
  }
}

}  // namespace tavix::detail::kernels
