// The AVX2+_mm256_fmadd_ps row of the element-wise table: whole vectors with unaligned loads and
// stores, then the last few elements one by one with the same single-rounding operations, so an
// element's result never depends on its position. The broadcast and in-place forms are the shared
// drivers around this row's kernels; sigmoid, swish, GELU and the narrowing copy stay the scalar
// loops.
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "recognizer/kernels/elementwise/elementwise_variants.h"

namespace tavix::detail::kernels {
namespace {

constexpr size_t kLanes = 8;
constexpr float kSixth = 0.1666666716337204f;

// out[i] = vec(in[i]) over whole vectors, then tail(in[i]).
template <class Vec, class Tail>
inline void Map(float* out, const float* in, size_t n, Vec vec, Tail tail) {
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) _mm256_storeu_ps(out + i, vec(_mm256_loadu_ps(in + i)));
  for (; i < n; ++i) out[i] = tail(in[i]);
}

// out[i] = vec(a[i], b[i]), then tail.
template <class Vec, class Tail>
inline void Zip(float* out, const float* a, const float* b, size_t n, Vec vec, Tail tail) {
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    _mm256_storeu_ps(out + i, vec(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
  for (; i < n; ++i) out[i] = tail(a[i], b[i]);
}

// The scalar tails' clamps, which agree with the vector maximum and minimum also for NaN.
inline float HardSigmoidTail(float y) { return y > 1.0f ? 1.0f : (y > 0.0f ? y : 0.0f); }
inline float HardSwishTail(float x) {
  const float g = std::fma(x, kSixth, 0.5f);
  return (g > 1.0f ? 1.0f : (g < 0.0f ? 0.0f : g)) * x;
}

}  // namespace

void ReluAvx2(float* out, const float* in, size_t n) {
  const __m256 zero = _mm256_setzero_ps();
  Map(
      out, in, n, [&](__m256 x) { return _mm256_max_ps(x, zero); },
      [](float x) { return x > 0.0f ? x : 0.0f; });
}

void SquareAvx2(float* out, const float* in, size_t n) {
  if (out == nullptr || in == nullptr) return;
  Map(
      out, in, n, [](__m256 x) { return _mm256_mul_ps(x, x); }, [](float x) { return x * x; });
}

void ScaleShiftAvx2(float* out, const float* in, size_t n, float scale, float shift) {
  const __m256 s = _mm256_set1_ps(scale), t = _mm256_set1_ps(shift);
  Map(
      out, in, n, [&](__m256 x) { return _mm256_fmadd_ps(x, s, t); },
      [&](float x) { return std::fma(x, scale, shift); });
}

void HardSigmoidAvx2(float* out, const float* in, size_t n, float alpha, float beta) {
  const __m256 a = _mm256_set1_ps(alpha), b = _mm256_set1_ps(beta), zero = _mm256_setzero_ps(),
               one = _mm256_set1_ps(1.0f);
  // max(y, 0) gives 0 for a NaN y, as the tail's comparisons do.
  Map(
      out, in, n,
      [&](__m256 x) { return _mm256_min_ps(_mm256_max_ps(_mm256_fmadd_ps(x, a, b), zero), one); },
      [&](float x) { return HardSigmoidTail(std::fma(x, alpha, beta)); });
}

void HardSwishAvx2(float* out, const float* in, size_t n) {
  const __m256 sixth = _mm256_set1_ps(kSixth), half = _mm256_set1_ps(0.5f),
               zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  // max(0, g) and min(1, .) keep a NaN g, as the tail does.
  Map(
      out, in, n,
      [&](__m256 x) {
        return _mm256_mul_ps(
            _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_fmadd_ps(x, sixth, half))), x);
      },
      [](float x) { return HardSwishTail(x); });
}

void BinaryElementwiseAvx2(float* out, const float* a, const float* b, size_t n, BinaryOp op) {
  switch (op) {
    case BinaryOp::kAdd:
      return Zip(
          out, a, b, n, [](__m256 x, __m256 y) { return _mm256_add_ps(x, y); },
          [](float x, float y) { return x + y; });
    case BinaryOp::kSub:
      return Zip(
          out, a, b, n, [](__m256 x, __m256 y) { return _mm256_sub_ps(x, y); },
          [](float x, float y) { return x - y; });
    case BinaryOp::kMul:
      return Zip(
          out, a, b, n, [](__m256 x, __m256 y) { return _mm256_mul_ps(x, y); },
          [](float x, float y) { return x * y; });
    case BinaryOp::kDiv:
      return Zip(
          out, a, b, n, [](__m256 x, __m256 y) { return _mm256_div_ps(x, y); },
          [](float x, float y) { return x / y; });
  }
}

void BinaryScalarAvx2(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped) {
  const __m256 v = _mm256_set1_ps(s);
  switch (op) {
    case BinaryOp::kAdd:
      return Map(
          out, in, n, [&](__m256 x) { return _mm256_add_ps(x, v); },
          [&](float x) { return x + s; });
    case BinaryOp::kMul:
      return Map(
          out, in, n, [&](__m256 x) { return _mm256_mul_ps(x, v); },
          [&](float x) { return x * s; });
    case BinaryOp::kSub:
      if (swapped) {
        return Map(
            out, in, n, [&](__m256 x) { return _mm256_sub_ps(v, x); },
            [&](float x) { return s - x; });
      }
      return Map(
          out, in, n, [&](__m256 x) { return _mm256_sub_ps(x, v); },
          [&](float x) { return x - s; });
    case BinaryOp::kDiv:
      if (swapped) {
        return Map(
            out, in, n, [&](__m256 x) { return _mm256_div_ps(v, x); },
            [&](float x) { return s / x; });
      }
      return Map(
          out, in, n, [&](__m256 x) { return _mm256_div_ps(x, v); },
          [&](float x) { return x / s; });
  }
}

void BinaryBroadcastAvx2(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                         size_t b_repeat, BinaryOp op) {
  RunBinaryBroadcast(&BinaryElementwiseAvx2, &BinaryScalarAvx2, out, a, b, n, a_repeat, b_repeat,
                     op);
}

void BinaryInplaceAvx2(float* a, const float* b, size_t n, BinaryOp op) {
  RunBinaryInplace(&BinaryElementwiseAvx2, a, b, n, op);
}

void BinaryBroadcastRightInplaceAvx2(float* a, const float* b, size_t n, size_t run, size_t count,
                                     BinaryOp op) {
  RunBinaryBroadcastRightInplace(&BinaryElementwiseAvx2, &BinaryScalarAvx2, a, b, n, run, count,
                                 op);
}

}  // namespace tavix::detail::kernels
