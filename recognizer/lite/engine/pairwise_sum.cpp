/*
 * Adds floats by a plain loop, eight parallel lanes or a recursive split, chosen by length.
 */
#include "recognizer/lite/engine/pairwise_sum.h"

namespace tavix::vesk {

float PairwiseSum(const float* a, size_t n) {
  if (n < 8) {
    float s = 0.0f;
    for (size_t i = 0; i < n; ++i) s = s + a[i];
    return s;
  }
  if (n <= 128) {
    float r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    size_t i = 8;
    for (; i + 8 <= n; i += 8) {
      for (int j = 0; j < 8; ++j) r[j] = r[j] + a[i + j];
    }
    float s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) s = s + a[i];
    return s;
  }
  // The first part stays a multiple of 8: n = 136 splits into 64 and 72.
  const size_t m = 8 * (n / 16);
  return PairwiseSum(a, m) + PairwiseSum(a + m, n - m);
}

}  // namespace tavix::vesk
