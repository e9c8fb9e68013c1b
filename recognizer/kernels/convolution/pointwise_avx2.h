// The AVX2+FMA 1x1 convolution kernels and their table (pointwise_avx2_variants.cpp). Each writes
// output channels [oc_begin, oc_end) of one image (in_ch planes of `plane` floats in, weight row
// oc of in_ch floats, bias null for zero): from the bias one fused multiply-add per input channel
// in order, vector lanes and single pixels alike, the general 1x1 road's chain. The Add forms add
// residual[oc * plane + p] to the finished sum, the AddRelu form then stores +0 for a sum that is
// not greater than zero (NaN included). Avx2PointwiseConv covers the pixels [p_begin, p_end) (an
// end of 0 or past the plane: the plane's end; a begin past the end: nothing), the Add forms the
// whole plane.
#pragma once

#include <cstddef>
#include <span>

#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

void Avx2PointwiseConv(float* out, const float* in, const float* weight, const float* bias,
                       int oc_begin, int oc_end, int in_ch, size_t plane, size_t p_begin,
                       size_t p_end);
void Avx2PointwiseConvAdd(float* out, const float* in, const float* weight, const float* bias,
                          const float* residual, int oc_begin, int oc_end, int in_ch,
                          size_t plane);
void Avx2PointwiseConvAddRelu(float* out, const float* in, const float* weight, const float* bias,
                              const float* residual, int oc_begin, int oc_end, int in_ch,
                              size_t plane);

// What a row of the table adds to the sum.
enum class Avx2PointwiseTail { kNone, kAdd, kAddRelu };

struct PointwiseAvx2Call {
  float* out;
  const float* in;
  const float* weight;
  const float* bias;
  const float* residual;  // the Add forms'
  int oc_begin, oc_end, in_ch;
  size_t plane, p_begin, p_end;  // the pixel range: Avx2PointwiseConv's only
};

struct PointwiseAvx2Variant {
  const char* name;
  Isa isa;
  bool (*supported)();
  Avx2PointwiseTail tail;
  void (*run)(const PointwiseAvx2Call& c);
};

// The named AVX2 1x1 kernels, walked by the family's sweep test and the convolution benchmark.
std::span<const PointwiseAvx2Variant> PointwiseAvx2Variants();

}  // namespace tavix::detail::kernels
