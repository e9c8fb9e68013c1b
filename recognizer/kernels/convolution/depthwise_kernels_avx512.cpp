// The depthwise kernels of depthwise_kernels.h on AVX-512 registers: 16 columns per register.
//
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "recognizer/kernels/convolution/depthwise_kernels.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

#include "recognizer/kernels/convolution/vec16_avx512.inc"

// 16 columns a step outside the 5x5 rows' 32-column form.
constexpr bool kDepthwiseTwoRegisterSteps = false;

#include "recognizer/kernels/convolution/depthwise_kernels_simd.inc"

}  // namespace

void Avx512DepthwiseConvGeneric(float* out, const float* in, const float* weight, const float* bias,
                                int c_begin, int c_end, int H, int W, int OH, int OW, int KH,
                                int KW, int pad_top, int pad_left) {
  (void)KW;  // square kernels only
  DepthwiseGenericRange("Avx512DepthwiseConvGeneric", Avx512DepthwiseSteps(), out, in, weight, bias,
                        c_begin, c_end, H, W, OH, OW, KH, pad_top, pad_left);
}

void Avx512DepthwiseConv3x3(float* out, const float* in, const float* weight, const float* bias,
                            int c_begin, int c_end, int H, int W, int OH, int OW) {
  Depthwise3x3Range(out, in, weight, bias, c_begin, c_end, H, W, OH, OW);
}

}  // namespace tavix::detail::kernels
