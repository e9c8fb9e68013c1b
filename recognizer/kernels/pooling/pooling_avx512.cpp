// The AVX-512 row of the pooling table: the 2x nearest upsampling with its skip addition,
// whole output vectors from half as many low values, then the last values one by one; each
// value is one addition, as in the scalar loop.
#include <immintrin.h>

#include <cstddef>

#include "recognizer/kernels/pooling/pooling_variants.h"

namespace tavix::detail::kernels {

void ResizePlanesAvx512(float* out, const float* low, const float* skip, size_t planes, int h,
                        int w) {
  const size_t low_plane = static_cast<size_t>(h) * w;
  const size_t out_w = 2 * static_cast<size_t>(w);
  const __m512i pairs = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  for (size_t p = 0; p < planes; ++p) {
    const float* src_plane = low + p * low_plane;
    for (int y = 0; y < 2 * h; ++y) {
      const float* src = src_plane + static_cast<size_t>(y / 2) * w;
      const float* s = skip + p * low_plane * 4 + static_cast<size_t>(y) * out_w;
      float* dst = out + p * low_plane * 4 + static_cast<size_t>(y) * out_w;
      size_t x = 0;
      // Eight low values make sixteen output values: each low value twice, in order.
      for (; x + 16 <= out_w; x += 16) {
        const __m512 v = _mm512_castps256_ps512(_mm256_loadu_ps(src + x / 2));
        const __m512 doubled = _mm512_permutexvar_ps(pairs, v);
        _mm512_storeu_ps(dst + x, _mm512_add_ps(doubled, _mm512_loadu_ps(s + x)));
      }
      for (; x < out_w; ++x) dst[x] = src[x / 2] + s[x];
    }
  }
}

void NearestResize2xAddAvx512(float* out, const float* low, const float* skip, int n, int c, int h,
                              int w) {
  RunNearestResize2xAdd(&ResizePlanesAvx512, out, low, skip, n, c, h, w);
}

}  // namespace tavix::detail::kernels
