// The fused detector stem: a 3x3 stride-2 convolution of the RGB input, a 2x2 max pool of its
// output on one branch and two 2x2 convolutions on the other, joined by one 3x3 stride-2
// convolution over the channel concatenation (pooled stem first), without building it.
#pragma once

namespace tavix::detail::kernels {

// in is [3, in_h, in_w]; out receives final_ch x ((in_h - 1) / 4 + 1) x ((in_w - 1) / 4 + 1)
// values. relu applies to the first three convolutions, final_relu to the last. Returns without
// writing when a pointer is null or a count is below 1.
void MaxPoolConcatConv2d(float* out, const float* in, const float* stem_weight,
                         const float* stem_bias, int stem_ch, const float* branch1_weight,
                         const float* branch1_bias, int branch1_ch, const float* branch2_weight,
                         const float* branch2_bias, int branch2_ch, const float* final_weight,
                         const float* final_bias, int final_ch, int in_h, int in_w, bool relu,
                         bool final_relu);

}  // namespace tavix::detail::kernels
