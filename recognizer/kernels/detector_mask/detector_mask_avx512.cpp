// The AVX-512 threshold of the detector mask: 16 values at a time into 16 bytes through a
// comparison mask, the rest one by one with the same comparison.
#include <immintrin.h>

#include <cstddef>

#include "recognizer/kernels/detector_mask/detector_mask_variants.h"

namespace tavix::detail::kernels {

void Avx512ThresholdMaskRows(uint8_t* mask, const float* prob, int rows, int width, float thresh) {
  const size_t n = static_cast<size_t>(rows) * width;
  const __m512 t = _mm512_set1_ps(thresh);
  const __m128i one = _mm_set1_epi8(1);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // thresh < p, ordered: false for NaN.
    const __mmask16 above = _mm512_cmp_ps_mask(t, _mm512_loadu_ps(prob + i), _CMP_LT_OQ);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + i), _mm_maskz_mov_epi8(above, one));
  }
  for (; i < n; ++i) mask[i] = thresh < prob[i] ? 1 : 0;
}

}  // namespace tavix::detail::kernels
