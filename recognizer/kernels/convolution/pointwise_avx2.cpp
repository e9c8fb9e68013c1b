// The AVX2+FMA 1x1 kernels (pointwise_avx2.h): blocks of 4 output channels, the weights
// broadcast from their rows, each input vector shared by the block's channels; single pixels at
// the ragged ends in scalar fused multiply-adds, never a masked access.
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "recognizer/kernels/convolution/pointwise_avx2.h"

namespace tavix::detail::kernels {
namespace {

struct Job {
  float* out;
  const float* in;
  const float* weight;
  const float* bias;
  const float* residual;
  int in_ch;
  size_t plane;
  Avx2PointwiseTail tail;
};

float Start(const Job& j, int oc) { return j.bias != nullptr ? j.bias[oc] : 0.0f; }

float Finished(const Job& j, float sum, size_t at) {
  if (j.tail == Avx2PointwiseTail::kNone) return sum;
  sum += j.residual[at];
  return j.tail == Avx2PointwiseTail::kAddRelu && !(sum > 0.0f) ? 0.0f : sum;
}

// Pixel p of channels [oc, oc + B).
template <int B>
void Pixel(const Job& j, int oc, size_t p) {
  float acc[B];
#pragma GCC unroll 8
  for (int b = 0; b < B; ++b) acc[b] = Start(j, oc + b);
  for (int ic = 0; ic < j.in_ch; ++ic) {
    const float x = j.in[ic * j.plane + p];
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
      acc[b] = std::fma(j.weight[static_cast<size_t>(oc + b) * j.in_ch + ic], x, acc[b]);
    }
  }
#pragma GCC unroll 8
  for (int b = 0; b < B; ++b) {
    const size_t at = (oc + b) * j.plane + p;
    j.out[at] = Finished(j, acc[b], at);
  }
}

// Pixels [p, p + 8T) of channels [oc, oc + B), the input channels four at a time.
template <int B, int T>
[[gnu::always_inline]] inline void Step(const Job& j, int oc, size_t p) {
  __m256 acc[B][T];
#pragma GCC unroll 8
  for (int b = 0; b < B; ++b) {
    const __m256 start = _mm256_set1_ps(Start(j, oc + b));
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) acc[b][t] = start;
  }
  const float* w = j.weight + static_cast<size_t>(oc) * j.in_ch;
  const float* x0 = j.in + p;
#pragma GCC unroll 4
  for (int ic = 0; ic < j.in_ch; ++ic) {
    __m256 x[T];
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) x[t] = _mm256_loadu_ps(x0 + ic * j.plane + 8 * t);
#pragma GCC unroll 8
    for (int b = 0; b < B; ++b) {
      const __m256 wb = _mm256_broadcast_ss(w + static_cast<size_t>(b) * j.in_ch + ic);
#pragma GCC unroll 8
      for (int t = 0; t < T; ++t) acc[b][t] = _mm256_fmadd_ps(wb, x[t], acc[b][t]);
    }
  }
#pragma GCC unroll 8
  for (int b = 0; b < B; ++b) {
    const size_t at = (oc + b) * j.plane + p;
#pragma GCC unroll 8
    for (int t = 0; t < T; ++t) {
      __m256 v = acc[b][t];
      if (j.tail != Avx2PointwiseTail::kNone) {
        v = _mm256_add_ps(v, _mm256_loadu_ps(j.residual + at + 8 * t));
        // vmaxps answers its second operand for a NaN and for zeros: +0 then.
        if (j.tail == Avx2PointwiseTail::kAddRelu) v = _mm256_max_ps(v, _mm256_setzero_ps());
      }
      _mm256_storeu_ps(j.out + at + 8 * t, v);
    }
  }
}

// Pixels [p0, p1) of channels [oc, oc + B): single pixels up to a multiple of 8 when `align`,
// then 24 at a time when `wide`, then 8, then single pixels.
template <int B>
void Pixels(const Job& j, int oc, size_t p0, size_t p1, bool align, bool wide) {
  size_t p = p0;
  if (align) {
    for (; p < p1 && p % 8 != 0; ++p) Pixel<B>(j, oc, p);
  }
  if (wide) {
    for (; p + 24 <= p1; p += 24) Step<B, 3>(j, oc, p);
  }
  for (; p + 8 <= p1; p += 8) Step<B, 1>(j, oc, p);
  for (; p < p1; ++p) Pixel<B>(j, oc, p);
}

// Channels [oc_begin, oc_end) in blocks of 4, then one at a time.
void Channels(const Job& j, int oc_begin, int oc_end, size_t p0, size_t p1, bool blocks_wide) {
  int oc = oc_begin;
  for (; oc + 4 <= oc_end; oc += 4) Pixels<4>(j, oc, p0, p1, blocks_wide, blocks_wide);
  for (; oc < oc_end; ++oc) Pixels<1>(j, oc, p0, p1, blocks_wide, false);
}

}  // namespace

void Avx2PointwiseConv(float* out, const float* in, const float* weight, const float* bias,
                       int oc_begin, int oc_end, int in_ch, size_t plane, size_t p_begin,
                       size_t p_end) {
  if (p_end == 0 || p_end > plane) p_end = plane;
  if (p_begin >= p_end) return;
  const Job j{out, in, weight, bias, nullptr, in_ch, plane, Avx2PointwiseTail::kNone};
  Channels(j, oc_begin, oc_end, p_begin, p_end, true);
}

void Avx2PointwiseConvAdd(float* out, const float* in, const float* weight, const float* bias,
                          const float* residual, int oc_begin, int oc_end, int in_ch,
                          size_t plane) {
  const Job j{out, in, weight, bias, residual, in_ch, plane, Avx2PointwiseTail::kAdd};
  Channels(j, oc_begin, oc_end, 0, plane, false);
}

void Avx2PointwiseConvAddRelu(float* out, const float* in, const float* weight, const float* bias,
                              const float* residual, int oc_begin, int oc_end, int in_ch,
                              size_t plane) {
  const Job j{out, in, weight, bias, residual, in_ch, plane, Avx2PointwiseTail::kAddRelu};
  Channels(j, oc_begin, oc_end, 0, plane, false);
}

}  // namespace tavix::detail::kernels
