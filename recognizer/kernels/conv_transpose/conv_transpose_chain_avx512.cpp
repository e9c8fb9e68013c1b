// The AVX-512 kernel of the 16-16-1 transposed-convolution chain: per input pixel the 16 middle
// channels of its four first-layer taps live in four registers, so the middle map is never
// written; the second layer is 16 lane reductions, and the 16 sums of one pixel's 4 x 4 output
// block go through the vector sigmoid together.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/runtime/parallel_executor.h"

namespace tavix::detail::kernels {
namespace {

constexpr int kChannels = 16;

// The weights packed once per call: w1 as (input channel, tap) vectors over the middle channels,
// w2 as one vector over the middle channels per output tap.
struct PackedChain {
  __m512 w1[kChannels][4];
  __m512 w2[4];
  __m512 b1;
  float b2;
};

// The sum of the 16 lanes: upper 8 onto lower 8, then 4, 2 and 1.
float LaneSum(__m512 v) {
  const __m256 h8 = _mm256_add_ps(_mm512_castps512_ps256(v),
                                  _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
  const __m128 h4 = _mm_add_ps(_mm256_castps256_ps128(h8), _mm256_extractf128_ps(h8, 1));
  const __m128 h2 = _mm_add_ps(h4, _mm_movehl_ps(h4, h4));
  return _mm_cvtss_f32(_mm_add_ss(h2, _mm_shuffle_ps(h2, h2, 1)));
}

void ChainRows(const PackedChain& k, float* out, const float* in, int in_h, int in_w, int r0,
               int r1) {
  const size_t in_plane = static_cast<size_t>(in_h) * in_w;
  const size_t out_w = 4 * static_cast<size_t>(in_w);
  const __m512 zero = _mm512_setzero_ps();
  alignas(64) float block[16];
  for (int y = r0; y < r1; ++y) {
    for (int x = 0; x < in_w; ++x) {
      __m512 acc[4] = {k.b1, k.b1, k.b1, k.b1};
      const float* pixel = in + static_cast<size_t>(y) * in_w + x;
      for (int ic = 0; ic < kChannels; ++ic) {
        const __m512 v = _mm512_set1_ps(pixel[ic * in_plane]);
        for (int t = 0; t < 4; ++t) acc[t] = _mm512_fmadd_ps(v, k.w1[ic][t], acc[t]);
      }
      for (int t1 = 0; t1 < 4; ++t1) {
        const __m512 mid = _mm512_max_ps(acc[t1], zero);
        for (int t2 = 0; t2 < 4; ++t2) {
          block[4 * t1 + t2] = LaneSum(_mm512_mul_ps(mid, k.w2[t2])) + k.b2;
        }
      }
      SigmoidAvx512(block, block, 16);
      // Value 4 t1 + t2 goes to row 4y + 2 dy1 + dy2, column 4x + 2 dx1 + dx2.
      for (int t1 = 0; t1 < 4; ++t1) {
        for (int t2 = 0; t2 < 4; ++t2) {
          const size_t row = 4 * static_cast<size_t>(y) + 2 * (t1 / 2) + t2 / 2;
          const size_t col = 4 * static_cast<size_t>(x) + 2 * (t1 % 2) + t2 % 2;
          out[row * out_w + col] = block[4 * t1 + t2];
        }
      }
    }
  }
}

}  // namespace

void Avx512ConvTranspose2x2Chain16x16x1(float* out, const float* in, const float* w1,
                                        const float* b1, const float* w2, const float* b2, int in_h,
                                        int in_w) {
  PackedChain k;
  for (int ic = 0; ic < kChannels; ++ic) {
    for (int t = 0; t < 4; ++t) {
      alignas(64) float lanes[kChannels];
      for (int m = 0; m < kChannels; ++m) lanes[m] = w1[(ic * kChannels + m) * 4 + t];
      k.w1[ic][t] = _mm512_load_ps(lanes);
    }
  }
  for (int t = 0; t < 4; ++t) {
    alignas(64) float lanes[kChannels];
    for (int m = 0; m < kChannels; ++m) lanes[m] = w2[m * 4 + t];
    k.w2[t] = _mm512_load_ps(lanes);
  }
  k.b1 = b1 != nullptr ? _mm512_loadu_ps(b1) : _mm512_setzero_ps();
  k.b2 = b2 != nullptr ? b2[0] : 0.0f;
  const int64_t work = static_cast<int64_t>(in_h) * in_w * 256;
  if (work < 1000000 || in_h == 1) {
    ChainRows(k, out, in, in_h, in_w, 0, in_h);
    return;
  }
  ParallelFor(in_h, [&](int r0, int r1) { ChainRows(k, out, in, in_h, in_w, r0, r1); });
}

}  // namespace tavix::detail::kernels
