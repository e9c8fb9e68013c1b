// 1x1 convolutions fused with a residual add and an activation, for one image or a batch, and
// the pointwise-then-depthwise block. Layout: channel planes of `plane` floats, weight [Cout, Cin]
// row-major, bias null for zeros, residual shaped like the output; image n of a batch starts at
// n * C * plane. out must not overlap X; the residual may be out itself. Every value starts from
// its bias, receives the products in input-channel order, then the residual, then the activation.
// They run the chosen row of the convolution table (convolution_variants.h): the vector rows do
// the products as one fused multiply-add chain and apply the residual, ReLU or HardSwish and the
// affine chain in the same pass.
#pragma once

#include <cstddef>

#include "recognizer/kernels/convolution/affine_hard_swish.h"

namespace tavix::detail::kernels {

void PointwiseConvAdd(float* out, const float* X, const float* W, const float* bias, const float* R,
                      int Cout, int Cin, size_t plane);
void PointwiseConvAddRelu(float* out, const float* X, const float* W, const float* bias,
                          const float* R, int Cout, int Cin, size_t plane);
void PointwiseConvAddSwish(float* out, const float* X, const float* W, const float* bias,
                           const float* R, int Cout, int Cin, size_t plane);

// The batch forms write nothing for a null out, X, W or R, a non-positive count or plane 0.
void PointwiseConvAddBatch(float* out, const float* X, const float* W, const float* bias,
                           const float* R, int N, int Cout, int Cin, size_t plane);
void PointwiseConvAddReluBatch(float* out, const float* X, const float* W, const float* bias,
                               const float* R, int N, int Cout, int Cin, size_t plane);
void PointwiseConvAddSwishBatch(float* out, const float* X, const float* W, const float* bias,
                                const float* R, int N, int Cout, int Cin, size_t plane);
void PointwiseConvHardSwishBatch(float* out, const float* X, const float* W, const float* bias,
                                 int N, int Cout, int Cin, size_t plane);
// The 1x1 convolution followed by the affine chain, applied to each value as it is stored.
void PointwiseConvAffineHardSwishBatch(float* out, const float* X, const float* W,
                                       const float* bias, int N, int Cout, int Cin, size_t plane,
                                       const AffineHardSwish& affine);

// relu?(1x1 convolution) followed by a 3x3 stride-1 pad-1 depthwise convolution (Wd [Cout, 9]),
// in blocks of 8 channels so the intermediate never exists whole. Answers false, writing
// nothing, unless DIRUV_ENABLE_POINTWISE_DEPTHWISE is set and DIRUV_DISABLE_POINTWISE_DEPTHWISE
// is not (read once), every size is positive and H >= 32.
bool PointwiseDepthwiseConvFused(float* out, const float* X, const float* Wp, const float* Bp,
                                 const float* Wd, const float* Bd, int N, int Cin, int Cout, int H,
                                 int W, bool relu);

}  // namespace tavix::detail::kernels
