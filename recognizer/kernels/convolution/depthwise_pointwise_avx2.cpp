// The fused depthwise-pointwise kernel on AVX2 registers (8 lanes, FMA).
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
#include "recognizer/kernels/elementwise/lanes_avx2.inc"
#include "recognizer/kernels/elementwise/gelu_lanes.inc"
#include "recognizer/kernels/convolution/depthwise_pointwise_simd.inc"
// clang-format on

}  // namespace

void Avx2DepthwisePointwiseConv5x5(float* output, const float* input, const float* dw_weight,
                                   const float* dw_bias, const float* pw_weight,
                                   const float* pw_bias, int in_channels, int out_channels,
                                   int height, int width, int activation, int row_begin,
                                   int row_end) {
  FusedRows5x5Quads(output, input, dw_weight, dw_bias, pw_weight, pw_bias, in_channels,
                    out_channels, height, width, activation, row_begin, row_end,
                    DepthwisePointwiseBuffer::kAvx2Rows);
}

}  // namespace tavix::detail::kernels
