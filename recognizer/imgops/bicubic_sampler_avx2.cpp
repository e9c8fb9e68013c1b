// Built with AVX2 and FMA only for this file. Weights, floors and clamped indices are formed for
// eight positions at once; only the pixel fetches are per lane.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "recognizer/imgops/bicubic_sampler.h"

namespace tavix::detail {
namespace {

struct AxisTaps {
  __m256 w[4];
  __m256i index[4];  // clamped to [0, side - 1]
};

// Limits the coordinates before any integer conversion. max_ps returns its second operand when
// the first is NaN, so a NaN lands on the lower limit.
AxisTaps Taps(__m256 pos, int32_t side) {
  const float limit = static_cast<float>(std::max(side, 16));
  __m256 p = _mm256_max_ps(pos, _mm256_set1_ps(-limit));
  p = _mm256_min_ps(p, _mm256_set1_ps(2.0f * limit));
  const __m256 floor = _mm256_floor_ps(p);
  const __m256 f = _mm256_sub_ps(p, floor);
  const __m256i base = _mm256_cvttps_epi32(floor);  // exact: floor is integral and limited

  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 a = _mm256_set1_ps(-0.75f);
  const __m256 s = _mm256_sub_ps(one, f);
  const __m256 u = _mm256_mul_ps(_mm256_mul_ps(s, s), f);
  const __m256 v = _mm256_mul_ps(f, f);
  const __m256 w = _mm256_mul_ps(s, v);

  AxisTaps taps;
  taps.w[0] = _mm256_mul_ps(u, a);
  taps.w[1] =
      _mm256_fmadd_ps(v, _mm256_fmadd_ps(f, _mm256_set1_ps(1.25f), _mm256_set1_ps(-2.25f)), one);
  // 1 - U*a and the final - W*a are single-rounding fused operations; the middle subtraction
  // rounds on its own.
  const __m256 head = _mm256_fnmadd_ps(u, a, one);
  taps.w[2] = _mm256_fnmadd_ps(w, a, _mm256_sub_ps(head, taps.w[1]));
  taps.w[3] = _mm256_mul_ps(w, a);

  const __m256i zero = _mm256_setzero_si256();
  const __m256i last = _mm256_set1_epi32(side - 1);
  for (int k = 0; k < 4; ++k) {
    __m256i i = _mm256_add_epi32(base, _mm256_set1_epi32(k - 1));
    taps.index[k] = _mm256_min_epi32(_mm256_max_epi32(i, zero), last);
  }
  return taps;
}

void SampleBlock(const RgbView& view, const float* xs, const float* ys, int count, uint8_t* out) {
  alignas(32) float x_in[8] = {};
  alignas(32) float y_in[8] = {};
  std::memcpy(x_in, xs, sizeof(float) * count);
  std::memcpy(y_in, ys, sizeof(float) * count);
  const AxisTaps cols = Taps(_mm256_load_ps(x_in), view.width);
  const AxisTaps rows = Taps(_mm256_load_ps(y_in), view.height);

  alignas(32) int32_t col_index[4][8];
  alignas(32) int32_t row_index[4][8];
  for (int k = 0; k < 4; ++k) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(col_index[k]), cols.index[k]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(row_index[k]), rows.index[k]);
  }

  alignas(32) int32_t bytes[3][8];
  for (int c = 0; c < 3; ++c) {
    __m256 z = _mm256_setzero_ps();
    for (int k = 0; k < 4; ++k) {
      alignas(32) float p[4][8];
      for (int lane = 0; lane < 8; ++lane) {
        const uint8_t* row = view.data + row_index[k][lane] * view.stride + c;
        for (int j = 0; j < 4; ++j) p[j][lane] = row[3 * static_cast<int64_t>(col_index[j][lane])];
      }
      __m256 r = _mm256_mul_ps(cols.w[0], _mm256_load_ps(p[0]));
      r = _mm256_fmadd_ps(cols.w[1], _mm256_load_ps(p[1]), r);
      r = _mm256_fmadd_ps(cols.w[2], _mm256_load_ps(p[2]), r);
      r = _mm256_fmadd_ps(cols.w[3], _mm256_load_ps(p[3]), r);
      z = _mm256_fmadd_ps(r, rows.w[k], z);
    }
    // Round to nearest even (the default mode), then limit to a byte.
    __m256i q = _mm256_cvtps_epi32(z);
    q = _mm256_min_epi32(_mm256_max_epi32(q, _mm256_setzero_si256()), _mm256_set1_epi32(255));
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[c]), q);
  }
  for (int lane = 0; lane < count; ++lane) {
    for (int c = 0; c < 3; ++c) out[3 * lane + c] = static_cast<uint8_t>(bytes[c][lane]);
  }
}

}  // namespace

void sample_bicubic_rgb_avx2(const RgbView& view, const float* xs, const float* ys, int n,
                             uint8_t* out) {
  for (int start = 0; start < n; start += 8) {
    const int count = std::min(8, n - start);
    SampleBlock(view, xs + start, ys + start, count, out + 3 * static_cast<int64_t>(start));
  }
}

}  // namespace tavix::detail
