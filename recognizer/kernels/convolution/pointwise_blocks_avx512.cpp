// The 1x1 block kernels of pointwise_blocks.h on AVX-512 registers.
//
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "recognizer/kernels/convolution/pointwise_blocks.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

#include "recognizer/kernels/convolution/vec16_avx512.inc"

#include "recognizer/kernels/convolution/pointwise_blocks_simd.inc"

}  // namespace

// The body is the include above compiled on the AVX-512 vectors; the unnamed namespace keeps that
// copy private to this file, so other files can include the same code on other vectors without a
// clash. Channels run over oc_begin to oc_end and pixels over s_begin to s_end, both ends
// exclusive.
void Avx512PointwiseConv16(float* out, const float* in, const float* weight, const float* bias,
                           int oc_begin, int oc_end, int in_ch, size_t plane, size_t s_begin,
                           size_t s_end) {
  BlockConv16(out, in, weight, bias, oc_begin, oc_end, in_ch, plane, s_begin, s_end);
}

// Without a pixel range it has the signature of the 8 and 4 kernels, so the three can be swapped
// behind one function pointer type.
void Avx512PointwiseConv16Plain(float* out, const float* in, const float* weight, const float* bias,
                                int oc_begin, int oc_end, int in_ch, size_t plane) {
  BlockConv16Plain(out, in, weight, bias, oc_begin, oc_end, in_ch, plane);
}

void Avx512PointwiseConv8(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, size_t plane) {
  BlockConv8(out, in, weight, bias, oc_begin, oc_end, in_ch, plane);
}

void Avx512PointwiseConv4(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, size_t plane) {
  BlockConv4(out, in, weight, bias, oc_begin, oc_end, in_ch, plane);
}

const PointwiseBlockKernels& Avx512PointwiseBlockKernels() {
  // The pointers are matched to the members by position. The last three share a signature, so
  // swapping them would still compile. Static storage keeps the returned reference valid.
  static constexpr PointwiseBlockKernels k{&Avx512PointwiseConv16, &Avx512PointwiseConv16Plain,
                                           &Avx512PointwiseConv8, &Avx512PointwiseConv4};
  return k;
}

}  // namespace tavix::detail::kernels
