/*
 * Hands the fused detector stem to the convolution row chosen for this process, passing every
 * argument through unchanged.
 */
#include "recognizer/kernels/convolution/max_pool_concat_conv.h"

#include "recognizer/kernels/convolution/convolution_variants.h"

namespace tavix::detail::kernels {

void MaxPoolConcatConv2d(float* out, const float* in, const float* stem_weight,
                         const float* stem_bias, int stem_ch, const float* branch1_weight,
                         const float* branch1_bias, int branch1_ch, const float* branch2_weight,
                         const float* branch2_bias, int branch2_ch, const float* final_weight,
                         const float* final_bias, int final_ch, int in_h, int in_w, bool relu,
                         bool final_relu) {
  // Nothing is tested here, so each row's function has to make the null and size checks that the
  // header promises.
  ChosenConvolutionVariant().max_pool_concat_conv2d(
      out, in, stem_weight, stem_bias, stem_ch, branch1_weight, branch1_bias, branch1_ch,
      branch2_weight, branch2_bias, branch2_ch, final_weight, final_bias, final_ch, in_h, in_w,
      relu, final_relu);
}

}  // namespace tavix::detail::kernels
