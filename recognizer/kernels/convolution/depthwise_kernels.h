// The depthwise kernels by shape and instruction set, their table, and the rule by which the
// depthwise drivers pick one. Every kernel computes one chain per output value: acc = bias (or 0),
// then acc = fma(tap(ky, kx), in(iy, ix), acc) for ky, then kx, ascending, taps outside the input
// left out (or read as zero in a masked step, which leaves a finite sum unchanged). So a kernel's
// values are the reference chain's bit for bit whatever its steps.
//
// Channel ranges: a call for [c_begin, c_end) reads and writes only those channels' planes, taps
// and bias entries, and writes every output value of those planes once.
#pragma once

#include <span>

#include "recognizer/kernels/convolution/convolution_vector.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

// Square kernels of 3, 5, 7 or 9 taps a side at stride 1, any leading padding.
void Avx512DepthwiseConvGeneric(float* out, const float* in, const float* weight, const float* bias,
                                int c_begin, int c_end, int H, int W, int OH, int OW, int KH,
                                int KW, int pad_top, int pad_left);
void Avx2DepthwiseConvGeneric(float* out, const float* in, const float* weight, const float* bias,
                              int c_begin, int c_end, int H, int W, int OH, int OW, int KH, int KW,
                              int pad_top, int pad_left);
// 3x3 taps at stride 2 down and 1 across, padding 1 above and on the left. Nothing for null
// pointers or an empty output.
void Avx512DepthwiseConv3x3(float* out, const float* in, const float* weight, const float* bias,
                            int c_begin, int c_end, int H, int W, int OH, int OW);
void Avx2DepthwiseConv3x3(float* out, const float* in, const float* weight, const float* bias,
                          int c_begin, int c_end, int H, int W, int OH, int OW);

// The steps of the AVX-512 stride-1 kernel, from its switches (each read once per process):
// 5x5 kernels row by row with 25 taps unrolled, those rows also 32 columns a step, and the last
// 1 to 16 columns of a row whose window lies inside the input in one masked step.
struct DepthwiseGenericSteps {
  bool unroll5;
  bool x32;
  bool mask_tail;
};
const DepthwiseGenericSteps& Avx512DepthwiseSteps();

// The shapes the kernels serve.
enum class DepthwiseShape {
  kAny,         // the reference: every geometry
  kStride1,     // square kernels of 3, 5, 7 or 9 at stride 1
  kStride2Down  // 3x3 at stride (2, 1), padding (1, 1)
};
DepthwiseShape DepthwiseShapeOf(const ConvGeometry& g);

// The table: the reference chain first, then the kernels. A row computes channels
// [c_begin, c_end) of one image of geometry g (of its shape).
struct DepthwiseKernelVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  DepthwiseShape shape;
  void (*conv)(float* out, const float* in, const float* weight, const float* bias, int c_begin,
               int c_end, const ConvGeometry& g);
};
std::span<const DepthwiseKernelVariant> DepthwiseKernelVariants();
// The kernel the drivers' rule gives a geometry on a row of instruction set `isa`; null for the
// scalar loop.
const DepthwiseKernelVariant* DepthwiseKernelFor(Isa isa, const ConvGeometry& g);

// One depthwise layer of N images, planes laid one after another, over the pool when `parallel`.
struct DepthwiseLayer {
  float* out;
  const float* in;
  const float* weight;
  const float* bias;
  int N, C;
  ConvGeometry g;
  bool parallel;
};
using DepthwiseLayerRoad = void (*)(const DepthwiseLayer& layer);
// The layer by the drivers' rule: the kernel DepthwiseKernelFor gives (else the scalar loop),
// unless `plane_road`, the row's plane kernel it replaces, was measured faster for this geometry
// (once per process; both give the same bits). The rule's kernel and the measured road are named
// in the variant trace under `driver`.
void DepthwiseByRule(Isa isa, const char* driver, const DepthwiseLayer& layer,
                     DepthwiseLayerRoad plane_road);

}  // namespace tavix::detail::kernels
