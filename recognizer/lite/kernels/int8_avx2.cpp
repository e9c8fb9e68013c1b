// The "int8-avx2" micro-kernel: 16-bit products summed in pairs, then in fours. Built alone
// with -mavx2 -mfma; chosen only where the processor has them.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace tavix::vesk {

void LiteInt8Avx2Kernel(const int8_t* a, const uint8_t*, int rows, const int8_t* w, int padded_cols,
                        const int32_t*, int32_t* out) {
  // The pairwise horizontal add leaves columns as 0 1 4 5 | 2 3 6 7 per accumulator.
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  for (int r = 0; r < rows; ++r) {
    const int8_t* row = a + static_cast<size_t>(r) * padded_cols;
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int g = 0; g < padded_cols / 4; ++g) {
      int32_t four;
      std::memcpy(&four, row + 4 * g, 4);
      const __m256i x = _mm256_cvtepi8_epi16(_mm_set1_epi32(four));
      const int8_t* group = w + static_cast<size_t>(g) * 64;
      __m256i m[4];
      for (int q = 0; q < 4; ++q) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group + 16 * q));
        m[q] = _mm256_madd_epi16(_mm256_cvtepi8_epi16(bytes), x);
      }
      lo = _mm256_add_epi32(lo, _mm256_hadd_epi32(m[0], m[1]));
      hi = _mm256_add_epi32(hi, _mm256_hadd_epi32(m[2], m[3]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * 16),
                        _mm256_permutevar8x32_epi32(lo, order));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * 16 + 8),
                        _mm256_permutevar8x32_epi32(hi, order));
  }
}

}  // namespace tavix::vesk
