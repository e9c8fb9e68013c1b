// The AVX-512 direct convolution kernels (stride 1, one group, planar float images) and their
// table (direct_conv_variants.cpp). Each computes output channels [oc_begin, oc_end) of one image
// and touches no other output; a null bias is zero. Every value is the dense convolution's fused
// multiply-add chain (start value, then per input channel, kernel row and kernel column in order),
// so each kernel gives the bits of the others and of the row's tile kernel. Weights: out_ch x
// in_ch x kernel rows x kernel columns.
//
// - Avx512Conv2dGeneric: any kernel, one channel at a time, no ReLU.
// - Avx512Conv3x3: blocks of 4 over output rows [max(row_begin, 0), row_end) (row_end < 0: all),
//   adding into the output with `accumulate`, input plane ic at input_planes[ic] when the table is
//   given. With at least 32 input channels and 32 interior columns (and no table) a row's vectors
//   go one input channel at a time, the output holding the partial sums. An interior row ends in
//   one masked vector when at most 16 columns are left after its vectors, unless
//   DIRUV_DISABLE_AVX512_MASK_TAIL (read at the first call). Channels left over: the general
//   kernel and a clamp for a whole plane without table or accumulation, else scalar pixels.
// - Avx512Conv3x3Block8: blocks of 8, whole plane; the channels left to Avx512Conv3x3.
// - Avx512ConvRectOc4 (the drivers' 1xK and Kx1), Avx512ConvSquareOc4 (k x k): blocks of 4, the
//   pixels around the vectors through ConvBorderPixelOc4, the channels left to the general kernel.
// - Avx512ConvSquareOc8: blocks of 8, then as Avx512ConvSquareOc4. No ReLU.
// - Avx512Conv2x2ValidOc4, Avx512Conv2x2Valid: 2x2 without padding, output (in_h - 1) x
//   (in_w - 1), blocks of 4 (the channels left to the single-channel kernel) or single channels.
#pragma once

#include <span>

#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

void Avx512Conv2dGeneric(float* out, const float* in, const float* weight, const float* bias,
                         int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                         int out_w, int kernel_h, int kernel_w, int pad_top, int pad_left);
void Avx512Conv3x3(float* out, const float* in, const float* weight, const float* bias,
                   int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h, int out_w,
                   int pad_top, int pad_left, bool relu, const float* const* input_planes,
                   int row_begin, int row_end, bool accumulate);
void Avx512Conv3x3Block8(float* out, const float* in, const float* weight, const float* bias,
                         int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                         int out_w, int pad_top, int pad_left, bool relu,
                         const float* const* input_planes);
void Avx512ConvRectOc4(float* out, const float* in, const float* weight, const float* bias,
                       int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                       int out_w, int kernel_h, int kernel_w, int pad_top, int pad_left);
void Avx512ConvSquareOc4(float* out, const float* in, const float* weight, const float* bias,
                         int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                         int out_w, int kernel, int pad_top, int pad_left);
void Avx512ConvSquareOc8(float* out, const float* in, const float* weight, const float* bias,
                         int oc_begin, int oc_end, int in_ch, int in_h, int in_w, int out_h,
                         int out_w, int kernel, int pad_top, int pad_left);
void Avx512Conv2x2ValidOc4(float* out, const float* in, const float* weight, const float* bias,
                           int oc_begin, int oc_end, int in_ch, int in_h, int in_w, bool relu);
void Avx512Conv2x2Valid(float* out, const float* in, const float* weight, const float* bias,
                        int oc_begin, int oc_end, int in_ch, int in_h, int in_w, bool relu);

// One call of a table row: the drivers' channel range over a whole image.
struct DirectConvCall {
  float* out;
  const float* in;
  const float* weight;
  const float* bias;
  int oc_begin, oc_end, in_ch, in_h, in_w, out_h, out_w, kernel_h, kernel_w, pad_top, pad_left;
  bool relu;
};
using DirectConvFn = void (*)(const DirectConvCall& c);

// The rows in the table's order.
enum class DirectKernel : int {
  kGeneric,
  kConv3x3,
  kConv3x3Block8,
  kRectOc4,
  kSquareOc4,
  kSquareOc8,
  kConv2x2ValidOc4,
  kConv2x2Valid,
  kCount
};

struct DirectConvVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  DirectKernel kernel;
  int block;  // output channels per step: the drivers' channel blocks
  DirectConvFn run;
};

// The shapes a row computes: its kernel size, padding and output size; `relu` only where the
// kernel applies it (the rows without it leave it to their driver).
bool DirectConvFits(DirectKernel k, const DirectConvCall& c);
// Whether the kernel applies the ReLU itself (the 3x3 and 2x2 VALID kernels).
bool DirectConvTakesRelu(DirectKernel k);

// The table's runs of each kernel on AVX-512 registers, in the order of DirectKernel.
std::span<const DirectConvFn> Avx512DirectConvRuns();

// The named kernels; the drivers' roads, the family's sweep test and the benchmark walk them.
std::span<const DirectConvVariant> DirectConvVariants();
const DirectConvVariant& DirectConvRow(DirectKernel k);

}  // namespace tavix::detail::kernels
