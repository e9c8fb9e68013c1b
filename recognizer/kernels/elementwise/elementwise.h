// Element-wise and activation drivers. Each runs the chosen row of elementwise_variants.h, and
// every row gives the values of the scalar loops.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tavix::detail::kernels {

enum class BinaryOp : int { kAdd = 0, kSub = 1, kMul = 2, kDiv = 3 };

// y[i] += a x[i] (the scalar row rounds the product first, the vector rows fuse it).
void Axpy(float* y, const float* x, float a, size_t n);
void Relu(float* out, const float* in, size_t n);
void Sigmoid(float* out, const float* in, size_t n);
void HardSigmoid(float* out, const float* in, size_t n, float alpha, float beta);
void HardSwish(float* out, const float* in, size_t n);
void Swish(float* out, const float* in, size_t n);
// A group of 0, larger than n or not dividing n counts as n; the exact form is element-wise.
void Gelu(float* out, const float* in, size_t n, size_t group);
// GELU by erf: nothing for null pointers or n = 0.
void ExactGelu(float* out, const float* in, size_t n);
void Square(float* out, const float* in, size_t n);
void ScaleShift(float* out, const float* in, size_t n, float scale, float shift);
// min(max(in[i], lo), hi); a NaN input stays NaN, a NaN bound bounds nothing.
void Clip(float* out, const float* in, size_t n, float lo, float hi);

void BinaryElementwise(float* out, const float* a, const float* b, size_t n, BinaryOp op);
// in[i] op s, or s op in[i] when swapped.
void BinaryScalar(float* out, const float* in, size_t n, float s, BinaryOp op, bool swapped);
// out[i] = a[i / a_repeat] op b[i / b_repeat].
void BinaryBroadcast(float* out, const float* a, const float* b, size_t n, size_t a_repeat,
                     size_t b_repeat, BinaryOp op);
void BinaryInplace(float* a, const float* b, size_t n, BinaryOp op);
// a's n values in runs of `run`; run r combines with b[r mod count], b on the right.
void BinaryBroadcastRightInplace(float* a, const float* b, size_t n, size_t run, size_t count,
                                 BinaryOp op);

// The low 32 bits of n 64-bit values, read byte-wise so that `in` needs no 8-byte alignment (the
// small-convolution gather uses it as a stride-2 copy of 32-bit values).
void NarrowInt64ToInt32(int32_t* out, const int64_t* in, int n);

inline float ApplyBinary(float a, float b, BinaryOp op) {
  switch (op) {
    case BinaryOp::kAdd:
      return a + b;
    case BinaryOp::kSub:
      return a - b;
    case BinaryOp::kMul:
      return a * b;
    case BinaryOp::kDiv:
      return a / b;
  }
  return 0.0f;
}

inline float SigmoidOf(float x) { return 1.0f / (1.0f + std::exp(-x)); }
inline float SwishOf(float x) { return x / (1.0f + std::exp(-x)); }
inline float GeluOf(float x) { return (std::erf(x * 0.7071067690849304f) + 1.0f) * x * 0.5f; }

}  // namespace tavix::detail::kernels
