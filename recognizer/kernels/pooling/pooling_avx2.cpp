// The AVX2 row of the pooling table: the 2x nearest upsampling with its skip addition,
// whole output vectors from half as many low values, then the last values one by one; each
// value is one addition, as in the scalar loop.
#include <immintrin.h>

#include <cstddef>

#include "recognizer/kernels/pooling/pooling_variants.h"

namespace tavix::detail::kernels {

void ResizePlanesAvx2(float* out, const float* low, const float* skip, size_t planes, int h,
                      int w) {
  const size_t low_plane = static_cast<size_t>(h) * w;
  const size_t out_w = 2 * static_cast<size_t>(w);
  const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  for (size_t p = 0; p < planes; ++p) {
    const float* src_plane = low + p * low_plane;
    for (int y = 0; y < 2 * h; ++y) {
      const float* src = src_plane + static_cast<size_t>(y / 2) * w;
      const float* s = skip + p * low_plane * 4 + static_cast<size_t>(y) * out_w;
      float* dst = out + p * low_plane * 4 + static_cast<size_t>(y) * out_w;
      size_t x = 0;
      // Four low values make eight output values: each low value twice, in order.
      for (; x + 8 <= out_w; x += 8) {
        const __m256 v = _mm256_castps128_ps256(_mm_loadu_ps(src + x / 2));
        const __m256 doubled = _mm256_permutevar8x32_ps(v, pairs);
        _mm256_storeu_ps(dst + x, _mm256_add_ps(doubled, _mm256_loadu_ps(s + x)));
      }
      for (; x < out_w; ++x) dst[x] = src[x / 2] + s[x];
    }
  }
}

void NearestResize2xAddAvx2(float* out, const float* low, const float* skip, int n, int c, int h,
                            int w) {
  RunNearestResize2xAdd(&ResizePlanesAvx2, out, low, skip, n, c, h, w);
}

}  // namespace tavix::detail::kernels
