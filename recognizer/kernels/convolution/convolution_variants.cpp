#include "recognizer/kernels/convolution/convolution_variants.h"

namespace tavix::detail::kernels {
namespace {

// convolution_avx2.cpp and convolution_avx512.cpp add their rows below the scalar one, widest last.
constexpr ConvolutionVariant kRows[] = {
    {"scalar", Isa::kScalar, &IsaSupportedScalar, &Conv2dScalar, &Conv2dBatchScalar,
     &ConcatChannelConv2dScalar, &DepthwiseConvBatchScalar, &PointwiseConvScalar,
     &PointwiseConvReluScalar, &PointwiseConvBatchScalar, &PointwiseConvReluBatchScalar,
     &MaxPoolConcatConv2dScalar},
};

}  // namespace

std::span<const ConvolutionVariant> ConvolutionVariants() { return kRows; }

const ConvolutionVariant& ChosenConvolutionVariant() {
  static const ConvolutionVariant& chosen = WidestAllowed(ConvolutionVariants());
  return chosen;
}

}  // namespace tavix::detail::kernels
