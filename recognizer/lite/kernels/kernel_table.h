// The lite nets call their float kernels only through one of three constant tables, "scalar"
// (block 2), "avx2" (block 16) and "avx512" (block 32), chosen once per net. The block is two
// vectors of the table's kernels: the unit to which the nets pad per-pixel channel counts and
// weight panels. A packed weight buffer belongs to the table that packed it.
#pragma once

#include <cstddef>

namespace tavix::vesk {

// Activation codes the kernels take: 0 none, 1 HardSwish, 2 Relu, anything else none.
enum LiteActivation : int { kLiteActNone = 0, kLiteActHardSwish = 1, kLiteActRelu = 2 };

struct KernelTable {
  const char* name;
  int block;
  // Slot 0: rows x cols (rows = outputs) into panels of `block` rows, zero-padded.
  void (*LitePackWeights)(const float* src, int rows, int cols, float* dst);
  // Slot 1: Y = act(X * packed W + bias) for the first block * floor(N / block) columns.
  void (*LiteGemmPacked)(const float* X, int M, int K, int ldX, const float* Wp, const float* bias,
                         int N, float* Y, int ldY, int act);
  // Slot 2: 9-tap depthwise convolution along the rows, zero-padded by 4 at both ends.
  void (*LiteDepthwiseConv1d)(const float* in, int rows, int channels, const float* weights,
                              const float* bias, float* out);
  // Slot 3: index of the first maximum and 1 / sum(exp(x - max)).
  void (*LiteArgmaxProb)(const float* row, int n, int* index, float* prob);
  // Slot 4: KxK depthwise convolution, channels-last, output rows [row_begin, row_end).
  void (*LiteDepthwiseConv)(const float* in, int height, int width, int channels,
                            const float* weights, const float* bias, int kernel, int stride,
                            int pad, float* out, int out_width, int row_begin, int row_end,
                            int act);
  // Slot 5: KxK convolution of a one-channel image into out_channels channels.
  void (*LiteStemConv)(const float* in, int height, int width, int out_channels,
                       const float* weights, const float* bias, int kernel, int stride, int pad,
                       float* out, int out_width, int row_begin, int row_end, int act);
  // Slot 6: one run of output pixels of a 3x3 stride-1 convolution from three input rows.
  void (*LiteConv3x3Row)(const float* const in[3], int count, int n, int in_stride,
                         const float* const w[3], const float* bias, int C, float* out,
                         int out_stride, int act);
  // Slot 7: in place, softplus(x) * scale.
  void (*LiteSoftplusScale)(float* values, size_t n, float scale);
  // Slot 8: 1x1 convolution with at most 4 outputs from weights stored 4 wide.
  void (*LiteNarrowPointwiseConv)(const float* in, int rows, int in_channels, int in_stride,
                                  const float* weights, const float* bias, int out_channels,
                                  float* out, int out_stride, int act);
  // Slot 9: Y = act(Y + X * packed W).
  void (*LiteGemmPackedAccumulate)(const float* X, int M, int K, int ldX, const float* Wp, int N,
                                   float* Y, int ldY, int act);
  // Slot 10: softmax of one row in place.
  void (*LiteSoftmaxRow)(float* row, int n);
  // Slot 11: exact (erf) GELU in place.
  void (*LiteGelu)(float* values, int n);
};

// The instances, unconditionally: asking for one does not check the processor.
const KernelTable* LiteScalarKernelTable();
const KernelTable* LiteAvx2KernelTable();
const KernelTable* LiteAvx512KernelTable();

// The choice by DIRUV_FORCE_ISA, DIRUV_DISABLE_AVX512 and the processor, read at every call.
const KernelTable* LiteSelectKernelTable();

// The choice from given values; force_isa is the switch's text ("" when unset).
const KernelTable* LiteKernelTableFor(const char* force_isa, bool disable_avx512, bool avx2_ok,
                                      bool avx512_ok);

}  // namespace tavix::vesk
