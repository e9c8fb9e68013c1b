// The one-pass depthwise-then-pointwise kernels: a depthwise convolution with its bias, then a
// 1x1 convolution with its bias and an activation (1 ReLU, 2 HardSwish, 3 GELU, else none), for
// one image, row by row, through a per-thread scratch row of the depthwise result, so the whole
// intermediate tensor never exists. Layout: channel planes of height x width; depthwise weight k x
// k per channel, row-major; pointwise weight [out_channels, in_channels]; a null bias is zero.
// Both sums start from their bias and take one fused multiply-add per term in ascending order, so
// every kernel and form gives the same values before the activation; GELU takes the vector
// approximation in whole vectors and the library's erff in the scalar columns. Each kernel
// returns at once for a null output, input or weight or a count below 1.
#pragma once

#include <cstddef>
#include <span>

#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

// 5x5, stride 1, pad 2: output rows [row_begin, row_end) (row_begin below 0 is 0; row_end below 0
// or past height is height), every output channel and column; GELU by erf.
void Avx2DepthwisePointwiseConv5x5(float* output, const float* input, const float* dw_weight,
                                   const float* dw_bias, const float* pw_weight,
                                   const float* pw_bias, int in_channels, int out_channels,
                                   int height, int width, int activation, int row_begin,
                                   int row_end);
// The same on 16 lanes with blocks of eight output channels where they divide the count, in the
// forms of Avx512DepthwisePointwise5x5Forms; gelu_approx is accepted and ignored.
void Avx512DepthwisePointwiseConv5x5(float* output, const float* input, const float* dw_weight,
                                     const float* dw_bias, const float* pw_weight,
                                     const float* pw_bias, int in_channels, int out_channels,
                                     int height, int width, int activation, bool gelu_approx,
                                     int row_begin, int row_end);
// 3x3, stride 1, pad 1, the whole image; GELU by the tanh form when gelu_approx.
void Avx512DepthwisePointwiseConv3x3(float* output, const float* input, const float* dw_weight,
                                     const float* dw_bias, const float* pw_weight,
                                     const float* pw_bias, int in_channels, int out_channels,
                                     int height, int width, int activation, bool gelu_approx);

// The AVX-512 5x5 kernel's opt-in forms, each on when its DIRUV_ENABLE_AVX512_DWPW5_ switch is
// present and its DISABLE one is not (read once per process): eight-channel blocks read a
// per-thread packed copy of their weights; the depthwise stage first takes 32 columns a step;
// eight-channel blocks keep named register accumulators. None changes a value.
struct DepthwisePointwiseForms {
  bool pwpack, x32, named;
};
DepthwisePointwiseForms Avx512DepthwisePointwise5x5Forms();

// The calling thread's buffer of the kind, at least `floats` long; it only grows, and lives until
// the thread ends.
enum class DepthwisePointwiseBuffer : int { kAvx2Rows, kAvx512Rows, kAvx512Packed, kAvx512Rows3x3 };
float* DepthwisePointwiseScratch(DepthwisePointwiseBuffer which, size_t floats);

// The kernels as one table for the sweep test and the benchmark. A row runs output rows
// [row_begin, row_end) of one image of its kernel size; the whole-image kernel ignores the range.
struct DepthwisePointwiseVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  int kernel;  // 5 or 3
  void (*run)(float* output, const float* input, const float* dw_weight, const float* dw_bias,
              const float* pw_weight, const float* pw_bias, int in_channels, int out_channels,
              int height, int width, int activation, bool gelu_approx, int row_begin, int row_end);
};
std::span<const DepthwisePointwiseVariant> DepthwisePointwiseVariants();

}  // namespace tavix::detail::kernels
