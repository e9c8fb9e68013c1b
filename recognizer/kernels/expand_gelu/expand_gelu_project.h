// Inverted-residual blocks evaluated without storing their expanded activation: 1x1 expand,
// exact GELU, 1x1 project and the block's input added back. Channel-major planes; weights
// [E, C] and [C, E] row-major; null biases count as zeros.
#pragma once

#include <cstddef>

namespace tavix::detail::kernels {

// One image: out = in + B2 + W2 . GELU(W1 . in + B1) per pixel, by the widest row of
// expand_gelu_variants.h (the vector rows' fused sums and erf approximation differ from the scalar
// loop in the last bits); tiles of pixels split over the pool past 2^18 multiply-adds. Nothing for
// a null out, in, W1 or W2, C or E not positive or plane 0. out may equal in (a pixel is read whole
// first).
void ExpandGeluProjectAdd(float* out, const float* in, const float* W1, const float* B1,
                          const float* W2, const float* B2, int C, int E, size_t plane);

// d = depthwise(x) + Bd with the given kernel, stride and top/left pads, output H x W; then
// out = d + Wp . GELU(We . d + Be) + Bp per pixel, image after image. out and x must not
// overlap. Nothing for null out, x, Wd, We or Wp or a non-positive N, C, E, H or W.
void DepthwiseExpandGeluProjectAdd(float* out, const float* x, const float* Wd, const float* Bd,
                                   const float* We, const float* Be, const float* Wp,
                                   const float* Bp, int N, int C, int E, int H, int W, int kh,
                                   int kw, int sh, int sw, int pad_top, int pad_left);

}  // namespace tavix::detail::kernels
