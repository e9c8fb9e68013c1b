// The 2x2 SAME convolution kernels and their table (conv2x2_same_variants.cpp): stride 1, no
// padding before, the output the size of the input, zeros past the last row and column. Each
// computes output channels [oc_begin, oc_end) over output rows [row_begin, row_end) of one image
// (a begin below 0 counts as 0, an end below 0 or past the plane as the plane's height), in blocks
// of 8 output channels (DIRUV_DISABLE_AVX2_CONV2X2_SAME8 and DIRUV_DISABLE_AVX512_CONV2X2_SAME8,
// each read at its kernel's first call, skip them), then of 4, then single ones; every value is
// the dense convolution's fused multiply-add chain (bias, then per input channel the four taps in
// order), ReLU at the store. Weights: 4 floats per output and input channel.
#pragma once

#include <span>

#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

using Conv2x2SameFn = void (*)(float* out, const float* in, const float* weight, const float* bias,
                               int oc_begin, int oc_end, int in_ch, int height, int width,
                               bool relu, int row_begin, int row_end);

void Avx2Conv2x2Same8(float* out, const float* in, const float* weight, const float* bias,
                      int oc_begin, int oc_end, int in_ch, int height, int width, bool relu,
                      int row_begin, int row_end);
void Avx512Conv2x2Same8(float* out, const float* in, const float* weight, const float* bias,
                        int oc_begin, int oc_end, int in_ch, int height, int width, bool relu,
                        int row_begin, int row_end);

struct Conv2x2SameVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  Conv2x2SameFn kernel;
};

// The named 2x2 SAME kernels, the narrowest first; the convolution drivers' 2x2 SAME roads call
// them, the family's sweep test and the convolution benchmark walk them.
std::span<const Conv2x2SameVariant> Conv2x2SameVariants();

}  // namespace tavix::detail::kernels
