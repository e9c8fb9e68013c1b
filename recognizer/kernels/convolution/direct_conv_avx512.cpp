// The direct convolution kernels of direct_conv.h on AVX-512 registers.
//
// GCC 12's AVX-512 headers build their undefined vectors from themselves, which its own
// uninitialised-use warnings then report at every inlined intrinsic.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

#include "recognizer/kernels/convolution/direct_conv.h"
#include "recognizer/runtime/switches.h"

namespace tavix::detail::kernels {
namespace {

#include "recognizer/kernels/convolution/vec16_avx512.inc"

bool DirectMaskTailOn() {
  // Initialised once, at the first call, and thread-safe as a function-local static; changing the
  // switch later in the process has no effect.
  static const bool on = SwitchOptOut(switches::kDisableAvx512MaskTail);
  return on;
}

#include "recognizer/kernels/convolution/direct_conv_simd.inc"

}  // namespace

// Without a relu parameter the sums come out unclamped, and a caller that wants ReLU has to apply
// it afterwards.
void Avx512Conv2dGeneric(float* out, const float* in, const float* weight, const float* bias,
                         int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                         int out_w, int kernel_h, int kernel_w, int pad_top, int pad_left) {
  DirectGeneric(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w, kernel_h,
                kernel_w, pad_top, pad_left);
}

// With `input_planes` given, `in` may be null and the planes may lie anywhere in memory.
void Avx512Conv3x3(float* out, const float* in, const float* weight, const float* bias,
                   int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h, int out_w,
                   int pad_top, int pad_left, bool relu, const float* const* input_planes,
                   int row_begin, int row_end, bool accumulate) {
  // The last argument picks how an interior row ends. With 20 columns and a pad of 1, one vector
  // covers columns 1 to 16 and three columns remain, for one masked vector or for scalar pixels.
  // The masked one also multiplies zeros past the right edge, which can turn a sum of -0 into +0.
  DirectConv3x3(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w, pad_top,
                pad_left, relu, input_planes, row_begin, row_end, accumulate, DirectMaskTailOn());
}

void Avx512Conv3x3Block8(float* out, const float* in, const float* weight, const float* bias,
                         int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                         int out_w, int pad_top, int pad_left, bool relu,
                         const float* const* input_planes) {
  // There is no row range or accumulation to pass on: the whole plane is overwritten. The tail
  // flag is the one Avx512Conv3x3 uses, so both end their rows alike.
  DirectConv3x3Block8(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w,
                      pad_top, pad_left, relu, input_planes, DirectMaskTailOn());
}

void Avx512ConvRectOc4(float* out, const float* in, const float* weight, const float* bias,
                       int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                       int out_w, int kernel_h, int kernel_w, int pad_top, int pad_left) {
  // The final false starts directly with blocks of 4: 9 channels are two blocks and one channel
  // left over.
  DirectBlocked(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w, kernel_h,
                kernel_w, pad_top, pad_left, false);
}

void Avx512ConvSquareOc4(float* out, const float* in, const float* weight, const float* bias,
                         int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                         int out_w, int kernel, int pad_top, int pad_left) {
  DirectBlocked(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w, kernel,
                kernel, pad_top, pad_left, false);
}

void Avx512ConvSquareOc8(float* out, const float* in, const float* weight, const float* bias,
                         int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                         int out_w, int kernel, int pad_top, int pad_left) {
  // The final true puts blocks of 8 first: 15 channels go as 8, then 4, then three single ones.
  DirectBlocked(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w, kernel,
                kernel, pad_top, pad_left, true);
}

void Avx512Conv2x2ValidOc4(float* out, const float* in, const float* weight, const float* bias,
                           int oc_begin, int oc_end, int in_ch, int in_h, int in_w, bool relu) {
  // No output size is passed because the input fixes it: 20x20 gives 19x19. The final true selects
  // blocks of 4, so 6 channels are one block and two single ones.
  DirectConv2x2Valid(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, relu, true);
}

void Avx512Conv2x2Valid(float* out, const float* in, const float* weight, const float* bias,
                        int oc_begin, int oc_end, int in_ch, int in_h, int in_w, bool relu) {
  DirectConv2x2Valid(out, in, weight, bias, oc_begin, oc_end, in_ch, in_h, in_w, relu, false);
}

// The array comes from the included kernel code and is indexed by the value of DirectKernel, so
// reordering either one alone would run the wrong kernel.
std::span<const DirectConvFn> Avx512DirectConvRuns() { return kDirectRuns; }

}  // namespace tavix::detail::kernels
