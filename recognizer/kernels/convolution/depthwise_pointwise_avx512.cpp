// The fused depthwise-pointwise kernels on AVX-512 registers (16 lanes).
//
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "recognizer/kernels/convolution/depthwise_pointwise.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// In this order: the vectors, the GELU forms over them, the kernels over both.
// clang-format off
#include "recognizer/kernels/elementwise/lanes_avx512.inc"
#include "recognizer/kernels/elementwise/gelu_lanes.inc"
#include "recognizer/kernels/convolution/depthwise_pointwise_simd.inc"
// clang-format on

}  // namespace

void Avx512DepthwisePointwiseConv5x5(float* output, const float* input, const float* dw_weight,
                                     const float* dw_bias, const float* pw_weight,
                                     const float* pw_bias, int in_channels, int out_channels,
                                     int height, int width, int activation, bool gelu_approx,
                                     int row_begin, int row_end) {
  FusedRows5x5Switched(output, input, dw_weight, dw_bias, pw_weight, pw_bias, in_channels,
                       out_channels, height, width, activation, gelu_approx, row_begin, row_end);
}

void Avx512DepthwisePointwiseConv3x3(float* output, const float* input, const float* dw_weight,
                                     const float* dw_bias, const float* pw_weight,
                                     const float* pw_bias, int in_channels, int out_channels,
                                     int height, int width, int activation, bool gelu_approx) {
  FusedImage3x3Quads(output, input, dw_weight, dw_bias, pw_weight, pw_bias, in_channels,
                     out_channels, height, width, activation, gelu_approx);
}

}  // namespace tavix::detail::kernels
