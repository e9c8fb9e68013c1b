// The AVX2 kernels of the detector mask: the threshold 8 values at a time, the dilation's two
// passes 32 bytes at a time; the ends of a row one by one, with the same comparisons and ORs.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "recognizer/kernels/detector_mask/detector_mask_variants.h"

namespace tavix::detail::kernels {

// Rows lie back to back, so they are handled as one run of rows * width values and a vector may
// straddle a row end. With 3 rows of 17, n is 51: six vectors cover 48 values and the last loop
// does 3.
void Avx2ThresholdMaskRows(uint8_t* mask, const float* prob, int rows, int width, float thresh) {
  const size_t n = static_cast<size_t>(rows) * width;
  const __m256 t = _mm256_set1_ps(thresh);
  const __m128i one = _mm_set1_epi32(1);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // thresh < p, ordered: false for NaN.
    const __m256i lanes =
        _mm256_castps_si256(_mm256_cmp_ps(t, _mm256_loadu_ps(prob + i), _CMP_LT_OQ));
    // A true lane is all ones, that is -1 as an integer. It must become 1 before packing, because
    // the unsigned pack below would clamp -1 to 0 and lose the foreground.
    const __m128i lo = _mm_and_si128(_mm256_castsi256_si128(lanes), one);
    const __m128i hi = _mm_and_si128(_mm256_extracti128_si256(lanes, 1), one);
    const __m128i words = _mm_packs_epi32(lo, hi);
    // Stores exactly 8 bytes, so the last full vector never writes past mask + n.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(mask + i), _mm_packus_epi16(words, words));
  }
  for (; i < n; ++i) mask[i] = thresh < prob[i] ? 1 : 0;
}

// t and m must be different buffers: the OR needs the original left neighbour. Row 0 1 0 0 gives 0
// 1 1 0; done in place, the 1 would spread on to the row's end.
void Avx2DilateMaskRowsHorizontal(uint8_t* t, const uint8_t* m, int rows, int width) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = m + static_cast<size_t>(r) * width;
    uint8_t* dst = t + static_cast<size_t>(r) * width;
    // Column 0 has no left neighbour. Starting at x = 1 also keeps the load at src + x - 1 inside
    // the row, so the first full vector needs a width of 33.
    dst[0] = src[0];
    int x = 1;
    for (; x + 32 <= width; x += 32) {
      const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x - 1));
      const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_or_si256(left, here));
    }
    for (; x < width; ++x) dst[x] = src[x - 1] | src[x];
  }
}

// u and t point at the whole mask, and begin and end are absolute rows. Row begin reads row begin
// - 1 of t, which may belong to another part of a split, so the horizontal pass must have finished
// for all rows first. Writes stay within rows [begin, end) of u.
void Avx2DilateMaskRowsVertical(uint8_t* u, const uint8_t* t, int begin, int end, int width) {
  for (int r = begin; r < end; ++r) {
    const size_t at = static_cast<size_t>(r) * width;
    if (r == 0) {
      std::memcpy(u, t, static_cast<size_t>(width));
      continue;
    }
    int x = 0;
    for (; x + 32 <= width; x += 32) {
      const __m256i above =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at - width + x));
      const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at + x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + at + x), _mm256_or_si256(above, here));
    }
    for (; x < width; ++x) u[at + x] = t[at - width + x] | t[at + x];
  }
}

}  // namespace tavix::detail::kernels
