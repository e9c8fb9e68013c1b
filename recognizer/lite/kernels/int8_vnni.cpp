// The "int8-avx512vnni" micro-kernel: unsigned-by-signed four-byte dot products. The
// activations arrive shifted by 128, so 128 times each column's weight sum comes off at the end.
// Built alone with the AVX-512 VNNI flags; chosen only where the processor has them.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace tavix::vesk {

void LiteInt8VnniKernel(const int8_t*, const uint8_t* au, int rows, const int8_t* w,
                        int padded_cols, const int32_t* col_sums, int32_t* out) {
  __m512i acc[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                    _mm512_setzero_si512()};
  for (int g = 0; g < padded_cols / 4; ++g) {
    const __m512i weights = _mm512_loadu_si512(w + static_cast<size_t>(g) * 64);
    for (int r = 0; r < rows; ++r) {
      int32_t four;
      std::memcpy(&four, au + static_cast<size_t>(r) * padded_cols + 4 * g, 4);
      acc[r] = _mm512_dpbusd_epi32(acc[r], _mm512_set1_epi32(four), weights);
    }
  }
  const __m512i shift = _mm512_slli_epi32(_mm512_loadu_si512(col_sums), 7);
  for (int r = 0; r < rows; ++r) {
    _mm512_storeu_si512(out + r * 16, _mm512_sub_epi32(acc[r], shift));
  }
}

}  // namespace tavix::vesk
