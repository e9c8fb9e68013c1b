// The 512-bit loop of the FMA peak probe: twelve independent accumulators, so the loop is bound by
// the processor's FMA throughput and not by one chain's latency.
#include <immintrin.h>

#include <cstdint>

#include "bench/recognizer/fma_peak/fma_peak.h"

namespace fma_peak {

float Run512(int64_t rounds) {
  __m512 acc[12];
  for (int i = 0; i < 12; ++i) acc[i] = _mm512_set1_ps(0.001f * static_cast<float>(i));
  const __m512 a = _mm512_set1_ps(0.999999f), b = _mm512_set1_ps(1e-7f);
  for (int64_t r = 0; r < rounds; ++r) {
    for (int i = 0; i < 12; ++i) acc[i] = _mm512_fmadd_ps(acc[i], a, b);
    // Keeps the compiler from folding the rounds together.
    __asm__ volatile("" : "+v"(acc[0]), "+v"(acc[6]));
  }
  __m512 sum = acc[0];
  for (int i = 1; i < 12; ++i) sum = _mm512_add_ps(sum, acc[i]);
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, sum);
  float total = 0.0f;
  for (float v : lanes) total += v;
  return total;
}

}  // namespace fma_peak
