// Direct, concatenated-input, depthwise and pointwise convolution drivers (NCHW, zero padding).
// Each output value starts from its bias (0 when bias is null) and receives the products in
// input-channel, kernel-row, kernel-column order; relu stores the sum when above 0, else +0.
#pragma once

#include <cstddef>

#include "recognizer/kernels/convolution/affine_hard_swish.h"

namespace tavix::detail::kernels {

void Conv2d(float* out, const float* in, const float* weight, const float* bias, int Cin, int M,
            int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
            bool relu);
void Conv2dBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                 int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                 int pad_top, int pad_left, bool relu);
// One image over the channel concatenation of `count` inputs (input i has channels[i] planes).
void ConcatChannelConv2d(float* out, const float* const* inputs, const int* channels, int count,
                         const float* weight, const float* bias, int M, int H, int W, int OH,
                         int OW, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
                         bool relu);
// Weight [C, 1, kh, kw]; no activation. The output must not overlap the input; every output value
// is written. With fewer than 16 channels the one-image form stays on the calling thread.
void DepthwiseConv(float* out, const float* in, const float* weight, const float* bias, int C,
                   int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                   int pad_left);
void DepthwiseConvBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                        int C, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                        int pad_top, int pad_left);
// DepthwiseConvBatch followed by the affine chain, applied to each value as it is stored.
void DepthwiseConvAffineHardSwishBatch(float* out, const float* in, const float* weight,
                                       const float* bias, int N, int C, int H, int W, int OH,
                                       int OW, int kh, int kw, int sh, int sw, int pad_top,
                                       int pad_left, const AffineHardSwish& affine);
// 1x1 convolution of one image, weight [M, Cin].
void PointwiseConv(float* out, const float* in, const float* weight, const float* bias, int M,
                   int Cin, size_t plane);
void PointwiseConvRelu(float* out, const float* in, const float* weight, const float* bias, int M,
                       int Cin, size_t plane);
void PointwiseConvBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                        int M, int Cin, size_t plane);
void PointwiseConvReluBatch(float* out, const float* in, const float* weight, const float* bias,
                            int N, int M, int Cin, size_t plane);

}  // namespace tavix::detail::kernels
