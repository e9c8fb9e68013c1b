// Fused convolution blocks that exist only as vector kernels. Without one they answer false and
// write nothing, and the caller computes the block from its separate operators.
#pragma once

namespace tavix::detail::kernels {

// Depthwise convolution, then a 1x1 convolution and activation (0 none, 1 ReLU, 2 HardSwish,
// 3 GELU) with same-size output.
bool DepthwisePointwiseConvFused(float* out, const float* x, const float* Wd, const float* Bd,
                                 const float* Wp, const float* Bp, int N, int C, int M, int H,
                                 int W, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
                                 int activation);

// The detector stem's last three nodes in one pass: out [1, 16, (H-1)/2+1, (W-1)/2+1] from X
// [1, 16, H, W].
bool DetStemTail(float* out, const float* X, const float* W1, const float* B1, const float* W2,
                 const float* B2, const float* W3, const float* B3, int H, int W, bool relu);

}  // namespace tavix::detail::kernels
