// Per-channel batch normalisation, softmax rows, spatial means and the squeeze-excitation gate.
#pragma once

#include <cstddef>

#include "recognizer/kernels/elementwise/elementwise.h"

namespace tavix::detail::kernels {

// out[k * plane + i] = in[...] * scale[k mod C] + shift[k mod C] over N * C planes; out may be
// in. Nothing for null pointers or a count of 0.
void BatchNormAffine(float* out, const float* in, const float* scale, const float* shift, int N,
                     int C, size_t plane);
void BatchNormGelu(float* out, const float* in, const float* scale, const float* shift, int N,
                   int C, size_t plane);
void BatchNormSwish(float* out, const float* in, const float* scale, const float* shift, int N,
                    int C, size_t plane);
void BatchNormSwishBinary(float* out, const float* in, const float* scale, const float* shift,
                          const float* other, int N, int C, size_t plane, BinaryOp op);

// Each of `rows` rows of `cols` values becomes its softmax, in place.
void SoftmaxRowsInplace(float* data, size_t rows, size_t cols);

// out[i] = mean of plane i; a plane of 0 writes nothing.
void SpatialMean(float* out, const float* in, size_t planes, size_t plane);

// x * g (x * (g + 1) with residual) per plane, g the clamped hard-sigmoid gate of the block.
void SqueezeExcitationGateInplace(float* data, const float* w1, const float* b1, const float* w2,
                                  const float* b2, int N, int C, int Cm, size_t plane, float alpha,
                                  float beta, bool residual);

}  // namespace tavix::detail::kernels
