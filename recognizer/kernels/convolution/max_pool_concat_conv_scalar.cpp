/*
 * Runs the detector stem as five separate steps over whole intermediate images. The shared driver
 * checks its arguments, sizes the thread's buffers, then convolves the input, pools the result,
 * runs the two-convolution branch on the unpooled result and joins both in the last convolution.
 * The steps come in as function pointers, so one sequence can serve different kernels; the scalar
 * entry supplies the scalar ones. Each step reads what an earlier one wrote, so their order
 * matters.
 */
#include <cstddef>
#include <vector>

#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/pooling/pooling.h"

namespace tavix::detail::kernels {
namespace {

// Each thread keeps its four buffers (with their capacity) between calls, so a detector run
// allocates them once per thread.
struct StemScratch {
  // Resizing keeps old values, so every step must write the whole of its output before the next
  // one reads it.
  std::vector<float> stem, pooled, branch1, branch2;
};

StemScratch& Scratch() {
  thread_local StemScratch scratch;
  return scratch;
}

}  // namespace

void RunMaxPoolConcatConv2d(const StemSteps& steps, float* out, const float* in,
                            const float* stem_weight, const float* stem_bias, int stem_ch,
                            const float* branch1_weight, const float* branch1_bias, int branch1_ch,
                            const float* branch2_weight, const float* branch2_bias, int branch2_ch,
                            const float* final_weight, const float* final_bias, int final_ch,
                            int in_h, int in_w, bool relu, bool final_relu) {
  // The biases are required too, unlike in the pointwise forms, where null stands for zeros.
  if (out == nullptr || in == nullptr || stem_weight == nullptr || stem_bias == nullptr ||
      branch1_weight == nullptr || branch1_bias == nullptr || branch2_weight == nullptr ||
      branch2_bias == nullptr || final_weight == nullptr || final_bias == nullptr) {
    return;
  }
  if (stem_ch < 1 || branch1_ch < 1 || branch2_ch < 1 || final_ch < 1 || in_h < 1 || in_w < 1) {
    return;
  }
  // Half the input, rounded up: 641 gives 321 and 640 gives 320. All four buffers share this plane
  // size.
  const int oh = (in_h - 1) / 2 + 1, ow = (in_w - 1) / 2 + 1;
  const size_t plane = static_cast<size_t>(oh) * static_cast<size_t>(ow);
  StemScratch& s = Scratch();
  s.stem.resize(static_cast<size_t>(stem_ch) * plane);
  s.pooled.resize(static_cast<size_t>(stem_ch) * plane);
  s.branch1.resize(static_cast<size_t>(branch1_ch) * plane);
  s.branch2.resize(static_cast<size_t>(branch2_ch) * plane);

  steps.conv2d(s.stem.data(), in, stem_weight, stem_bias, 3, stem_ch, in_h, in_w, oh, ow, 3, 3, 2,
               2, 1, 1, relu);
  // The pool keeps the plane size, so its output can be joined with the branch. It goes to its own
  // buffer because the first branch convolution still needs the unpooled stem.
  steps.max_pool(s.pooled.data(), s.stem.data(), static_cast<size_t>(stem_ch), oh, ow);
  // The 2x2 convolutions keep the size: no padding before, zeros beyond the last row and column.
  steps.conv2d(s.branch1.data(), s.stem.data(), branch1_weight, branch1_bias, stem_ch, branch1_ch,
               oh, ow, oh, ow, 2, 2, 1, 1, 0, 0, relu);
  steps.conv2d(s.branch2.data(), s.branch1.data(), branch2_weight, branch2_bias, branch1_ch,
               branch2_ch, oh, ow, oh, ow, 2, 2, 1, 1, 0, 0, relu);
  // The order fixes which final weights meet which channels: the first stem_ch input channels of
  // each filter belong to the pooled stem, the rest to the branch.
  const float* inputs[2] = {s.pooled.data(), s.branch2.data()};
  const int channels[2] = {stem_ch, branch2_ch};
  // Dividing by 4 at once equals halving twice: 641 goes to 321 and then 161, and 640 / 4 + 1 is
  // 161 as well.
  steps.concat_channel_conv2d(out, inputs, channels, 2, final_weight, final_bias, final_ch, oh, ow,
                              (in_h - 1) / 4 + 1, (in_w - 1) / 4 + 1, 3, 3, 2, 2, 1, 1, final_relu);
}

void MaxPoolConcatConv2dScalar(float* out, const float* in, const float* stem_weight,
                               const float* stem_bias, int stem_ch, const float* branch1_weight,
                               const float* branch1_bias, int branch1_ch,
                               const float* branch2_weight, const float* branch2_bias,
                               int branch2_ch, const float* final_weight, const float* final_bias,
                               int final_ch, int in_h, int in_w, bool relu, bool final_relu) {
  // The table is constant and static, so the reference passed to the driver costs no setup per
  // call.
  static constexpr StemSteps kScalarSteps{&Conv2dScalar, &MaxPool2x2Same,
                                          &ConcatChannelConv2dScalar};
  RunMaxPoolConcatConv2d(kScalarSteps, out, in, stem_weight, stem_bias, stem_ch, branch1_weight,
                         branch1_bias, branch1_ch, branch2_weight, branch2_bias, branch2_ch,
                         final_weight, final_bias, final_ch, in_h, in_w, relu, final_relu);
}

}  // namespace tavix::detail::kernels
