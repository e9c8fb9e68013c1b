// 2x2 stride-2 transposed convolutions (weight [C, M, 2, 2]); activation 0 none, 1 ReLU,
// 2 sigmoid after the bias.
#pragma once

namespace tavix::detail::kernels {

void ConvTranspose2x2(float* out, const float* in, const float* weight, const float* bias, int C,
                      int M, int H, int W, int activation);
void ConvTranspose2x2Batch(float* out, const float* in, const float* weight, const float* bias,
                           int N, int C, int M, int H, int W, int activation);
// One image: sigmoid(up2(ReLU(up1(x) * scale + shift))) with W2 [C1, C2, 2, 2] (the product
// rounded before the sum; no affine step when scale is null); output [C2, 4H, 4W].
void ConvTranspose2x2Chain(float* out, const float* in, const float* W1, const float* B1,
                           const float* scale, const float* shift, const float* W2, const float* B2,
                           int C, int C1, int C2, int H, int W);

}  // namespace tavix::detail::kernels
