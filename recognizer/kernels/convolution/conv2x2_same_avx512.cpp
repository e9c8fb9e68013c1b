// The AVX-512 2x2 SAME kernel: 16 output columns per register.
//
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "recognizer/kernels/convolution/conv2x2_same.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

#include "recognizer/kernels/convolution/vec16_avx512.inc"

#include "recognizer/kernels/convolution/conv2x2_same_simd.inc"

}  // namespace

void Avx512Conv2x2Same8(float* out, const float* in, const float* weight, const float* bias,
                        int oc_begin, int oc_end, int in_ch, int height, int width, bool relu,
                        int row_begin, int row_end) {
  static const bool blocks8 = SwitchOptOut(switches::kDisableAvx512Conv2x2Same8);
  Conv2x2SameKernel(out, in, weight, bias, oc_begin, oc_end, in_ch, height, width, relu, row_begin,
                    row_end, blocks8);
}

}  // namespace tavix::detail::kernels
