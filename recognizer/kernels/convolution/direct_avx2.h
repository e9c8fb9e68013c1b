// The AVX2+FMA direct convolution kernels and their table (direct_avx2_variants.cpp). Each writes
// output channels [oc_begin, oc_end) of one image (input in_ch planes of in_h x in_w, weights
// out_ch x in_ch x kernel_h x kernel_w, bias null for zero) and starts every value from its bias,
// then per input channel, kernel row and kernel column in order one fused multiply-add, taps
// outside the input skipped: the dense convolution's chain, vector lanes and border pixels alike.
// Output (oy, ox) reads input row oy * stride - pad_top + ky and column ox * stride - pad_left + kx.
// Row ranges: a begin below 0 is 0, an end below 0 or past the output is its height. With
// `accumulate` the value already in the output is added to the sum before the ReLU and the store.
// DIRUV_DISABLE_AVX2_CONV3_X16 (read at the 3x3 kernel's first call) keeps its steps at 8 columns.
//
// The 3x3 block kernels hand the channels left after their last block to the narrower kernels
// (the general kernel, then a clamp, for Avx2Conv3x3X16; Oc4 then the single-channel kernel for
// Oc8) when the call covers every row without `accumulate`; otherwise the left-over channels run
// one at a time through the block kernel's own row loop, over the call's rows and with its
// `accumulate`, so that any channel range gives the chain's values.
#pragma once

#include <span>

#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

// Any kernel at stride 1, no ReLU.
int Avx2Conv2dGeneric(float* out, const float* in, const float* weight, const float* bias,
                      int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                      int out_w, int kernel_h, int kernel_w, int pad_top, int pad_left);
// 2x2, stride 1, VALID: output (in_h - 1) x (in_w - 1).
int Avx2Conv2x2Valid(float* out, const float* in, const float* weight, const float* bias,
                     int oc_begin, int oc_end, int in_ch, int in_h, int in_w, bool relu);
// 3x3, stride 1, 4 output channels by 16 (or 8) columns per step.
int Avx2Conv3x3X16(float* out, const float* in, const float* weight, const float* bias,
                   int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h, int out_w,
                   int pad_top, int pad_left, bool relu, int row_begin, int row_end,
                   bool accumulate);
// 3x3, stride 2, one output channel at a time, every row, the even columns gathered.
int Avx2Conv3x3Stride2(float* out, const float* in, const float* weight, const float* bias,
                       int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                       int out_w, int pad_top, int pad_left, bool relu);
// 3x3, stride 2, 4 or 8 output channels per step over 8 columns, the even columns shuffled out of
// two plain loads.
int Avx2Conv3x3Stride2Oc4(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                          int out_w, int pad_top, int pad_left, bool relu, int row_begin,
                          int row_end, bool accumulate);
int Avx2Conv3x3Stride2Oc8(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                          int out_w, int pad_top, int pad_left, bool relu, int row_begin,
                          int row_end, bool accumulate);

// The shapes of the table's rows.
enum class DirectForm {
  kGeneric,      // stride 1, any kernel, no ReLU, every row
  kValid2x2,     // 2x2, stride 1, no pads, output one smaller, every row
  kConv3x3,      // 3x3, stride 1, row ranges and accumulate
  kStride2,      // 3x3, stride 2, every row
  kStride2Rows,  // 3x3, stride 2, row ranges and accumulate
};

// One call of a row: the arguments every kernel of the table takes a part of.
struct DirectCall {
  float* out;
  const float* in;
  const float* weight;
  const float* bias;
  int oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w, kernel_h, kernel_w, pad_top, pad_left;
  bool relu;
  int row_begin, row_end;
  bool accumulate;
};

struct DirectVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  DirectForm form;
  void (*run)(const DirectCall& c);
};

// The named AVX2 direct kernels; the convolution drivers' AVX2 roads call them, the family's
// sweep test and the convolution benchmark walk them.
std::span<const DirectVariant> DirectAvx2Variants();
// The row of the table named `name` (a kernel's name above); null when there is none.
const DirectVariant* DirectAvx2Row(const char* name);

}  // namespace tavix::detail::kernels
