// The AVX-512 1x1 convolution kernels that finish each value with a residual add, a residual add
// and ReLU, or a ReLU alone, so that each output value is written once, and the AVX-512 row's
// roads through them. Every value is the 1x1 chain (acc = bias or +0, then acc = fma(w(oc, ic),
// in(ic, s), acc) for ic ascending), then acc + residual(oc, s) rounded once, then, for the ReLU
// forms, the value where above zero and +0 otherwise (NaN and -0 included): the bits of the row's
// general 1x1 road with the same residual and tail.
//
// Residual: the planes of out's layout; it is out itself (each element read just before it is
// written) or does not overlap out.
#pragma once

#include <cstddef>
#include <span>

#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

// Blocks of 8 channels, the channels left to the 4-channel twin (the add-and-ReLU 8 is its twin
// under a second name); blocks of 4, then single channels. 16 positions a step, then a scalar
// tail; input channels four at a time, then singly.
void Avx512PointwiseConvAdd8(float* out, const float* in, const float* weight, const float* bias,
                             const float* residual, int oc_begin, int oc_end, int in_ch,
                             size_t plane);
void Avx512PointwiseConvAdd4(float* out, const float* in, const float* weight, const float* bias,
                             const float* residual, int oc_begin, int oc_end, int in_ch,
                             size_t plane);
void Avx512PointwiseConvAddRelu8(float* out, const float* in, const float* weight,
                                 const float* bias, const float* residual, int oc_begin, int oc_end,
                                 int in_ch, size_t plane);
void Avx512PointwiseConvAddRelu4(float* out, const float* in, const float* weight,
                                 const float* bias, const float* residual, int oc_begin, int oc_end,
                                 int in_ch, size_t plane);
void Avx512PointwiseConvRelu8(float* out, const float* in, const float* weight, const float* bias,
                              int oc_begin, int oc_end, int in_ch, size_t plane);
void Avx512PointwiseConvRelu4(float* out, const float* in, const float* weight, const float* bias,
                              int oc_begin, int oc_end, int in_ch, size_t plane);

enum class PointwiseEpilogue { kAdd, kAddRelu, kRelu };

// One signature for every member: the ReLU kernels ignore the residual.
using PointwiseEpilogueKernel = void (*)(float* out, const float* in, const float* weight,
                                         const float* bias, const float* residual, int oc_begin,
                                         int oc_end, int in_ch, size_t plane);

// The table: the chain with each epilogue first (the references of the sweep), then the kernels.
struct PointwiseEpilogueVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  PointwiseEpilogue epilogue;
  int block;  // the output channels of one block (1 for the references)
  PointwiseEpilogueKernel conv;
};
std::span<const PointwiseEpilogueVariant> PointwiseEpilogueVariants();

// The kernels of one instruction set by epilogue and block (8 or 4), for the roads: the AVX-512
// ones on this processor, the same code on lanes in memory in the family's test.
struct PointwiseEpilogueKernels {
  PointwiseEpilogueKernel add8, add4, add_relu8, add_relu4, relu8, relu4;
};
const PointwiseEpilogueKernels& Avx512PointwiseEpilogueKernels();

// N images of the row's 1x1 convolution with the epilogue (residual null for kRelu), by the
// block rules: one image in units of a channel block, PointwiseShouldParallelize deciding the
// pool; several in units of image and block, over the pool from 3,000,000 multiply-adds.
// `general` runs the same layer on the row's general road; it is taken instead where it was
// measured faster for the geometry (once per process; both give the same bits). The kernel and
// the measured road are named in the variant trace under the driver's name.
using PointwiseEpilogueRoad = void (*)(float* out, const float* in, const float* weight,
                                       const float* bias, const float* residual, int batch,
                                       int out_ch, int in_ch, size_t plane, bool relu);
void PointwiseEpilogueAvx512(
    float* out, const float* in, const float* weight, const float* bias, const float* residual,
    int batch, int out_ch, int in_ch, size_t plane, PointwiseEpilogue epilogue,
    PointwiseEpilogueRoad general,
    const PointwiseEpilogueKernels& kernels = Avx512PointwiseEpilogueKernels());

}  // namespace tavix::detail::kernels
