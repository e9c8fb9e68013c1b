// Fused convolution blocks that exist only as vector kernels. Without one they answer false and
// write nothing, and the caller computes the block from its separate operators.
#pragma once

namespace tavix::detail::kernels {

// Depthwise convolution, then a 1x1 convolution and activation (1 ReLU, 2 HardSwish, 3 GELU by
// erf, else none) with same-size output, in one pass over each image's rows. Runs 5x5 at stride 1
// and pad 2 (AVX-512 or AVX2) and 3x3 at stride 1 and pad 1 below 12,000,000 of C * M * H * W
// (AVX-512, on the calling thread); false, writing nothing, for anything else.
bool DepthwisePointwiseConvFused(float* out, const float* x, const float* Wd, const float* Bd,
                                 const float* Wp, const float* Bp, int N, int C, int M, int H,
                                 int W, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
                                 int activation);

// The detector stem's last three nodes in one pass: out [1, 16, (H-1)/2+1, (W-1)/2+1] from X
// [1, 16, H, W] = ReLU(conv2x2(ReLU(conv2x2(X) + B1)) + B2) beside the 2x2 stride-1 maximum of X
// (pooled channels first), through a 3x3 stride-2 pad-1 convolution (W3: 16 x 32 x 3 x 3, B3 null:
// zero), ReLU when `relu`. The 2x2 convolutions take zeros below and right of X. AVX-512 or AVX2
// only, from 512 rows and 64 columns, unless DIRUV_DISABLE_DET_STEM_TAIL; false, writing nothing,
// otherwise.
bool DetStemTail(float* out, const float* X, const float* W1, const float* B1, const float* W2,
                 const float* B2, const float* W3, const float* B3, int H, int W, bool relu);

}  // namespace tavix::detail::kernels
