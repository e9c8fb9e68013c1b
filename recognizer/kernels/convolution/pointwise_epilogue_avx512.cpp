// The 1x1 kernels of pointwise_epilogue.h on AVX-512 registers.
//
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "recognizer/kernels/convolution/pointwise_epilogue.h"

namespace tavix::detail::kernels {
namespace {

#include "recognizer/kernels/convolution/vec16_avx512.inc"

#include "recognizer/kernels/convolution/pointwise_epilogue_simd.inc"

}  // namespace

// The range is in absolute channels: out, weight, bias and residual all point at channel 0, so a
// caller that splits the work passes the same pointers with another [oc_begin, oc_end). A null
// bias adds nothing, and residual may be out itself.
void Avx512PointwiseConvAdd8(float* out, const float* in, const float* weight, const float* bias,
                             const float* residual, int oc_begin, int oc_end, int in_ch,
                             size_t plane) {
  EpilogueConv8<PointwiseEpilogue::kAdd>(out, in, weight, bias, residual, oc_begin, oc_end, in_ch,
                                         plane);
}

// Block size changes only the grouping, not the bits: 13 channels go as 4, 4, 4 and 1 here and as
// 8, 4 and 1 in the kernel above.
void Avx512PointwiseConvAdd4(float* out, const float* in, const float* weight, const float* bias,
                             const float* residual, int oc_begin, int oc_end, int in_ch,
                             size_t plane) {
  EpilogueConv4<PointwiseEpilogue::kAdd>(out, in, weight, bias, residual, oc_begin, oc_end, in_ch,
                                         plane);
}

// The residual joins the sum before the ReLU, so a negative convolution value can still give a
// positive output: -2 with a residual of 5 stores 3.
void Avx512PointwiseConvAddRelu4(float* out, const float* in, const float* weight,
                                 const float* bias, const float* residual, int oc_begin, int oc_end,
                                 int in_ch, size_t plane) {
  EpilogueConv4<PointwiseEpilogue::kAddRelu>(out, in, weight, bias, residual, oc_begin, oc_end,
                                             in_ch, plane);
}

// Fills the eight-channel place with the four-channel kernel, so both entries agree by
// construction.
void Avx512PointwiseConvAddRelu8(float* out, const float* in, const float* weight,
                                 const float* bias, const float* residual, int oc_begin, int oc_end,
                                 int in_ch, size_t plane) {
  Avx512PointwiseConvAddRelu4(out, in, weight, bias, residual, oc_begin, oc_end, in_ch, plane);
}

// The ReLU form has no residual parameter; the shared template gets null in its place, so its
// kRelu path must not read that pointer.
void Avx512PointwiseConvRelu8(float* out, const float* in, const float* weight, const float* bias,
                              int oc_begin, int oc_end, int in_ch, size_t plane) {
  EpilogueConv8<PointwiseEpilogue::kRelu>(out, in, weight, bias, nullptr, oc_begin, oc_end, in_ch,
                                          plane);
}

void Avx512PointwiseConvRelu4(float* out, const float* in, const float* weight, const float* bias,
                              int oc_begin, int oc_end, int in_ch, size_t plane) {
  EpilogueConv4<PointwiseEpilogue::kRelu>(out, in, weight, bias, nullptr, oc_begin, oc_end, in_ch,
                                          plane);
}

}  // namespace tavix::detail::kernels
