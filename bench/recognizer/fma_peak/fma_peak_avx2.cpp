// The 256-bit loop of the FMA peak probe: twelve independent accumulators, so the loop is bound by
// the processor's FMA throughput and not by one chain's latency.
#include <immintrin.h>

#include <cstdint>

#include "bench/recognizer/fma_peak/fma_peak.h"

namespace fma_peak {

float Run256(int64_t rounds) {
  __m256 acc[12];
  for (int i = 0; i < 12; ++i) acc[i] = _mm256_set1_ps(0.001f * static_cast<float>(i));
  const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
  for (int64_t r = 0; r < rounds; ++r) {
    for (int i = 0; i < 12; ++i) acc[i] = _mm256_fmadd_ps(acc[i], a, b);
    // Keeps the compiler from folding the rounds together.
    __asm__ volatile("" : "+x"(acc[0]), "+x"(acc[6]));
  }
  __m256 sum = acc[0];
  for (int i = 1; i < 12; ++i) sum = _mm256_add_ps(sum, acc[i]);
  return _mm_cvtss_f32(_mm256_castps256_ps128(sum));
}

}  // namespace fma_peak
