// The AVX-512 1x1 convolution kernels of fixed output-channel blocks, the rules that pick a block
// for a layer, and the drivers' roads through them. The kernels keep the one chain every 1x1 row
// computes: acc = bias (or +0), then acc = fma(w(oc, ic), in(ic, s), acc) for ic ascending, so
// their results are bit for bit those of the general 1x1 tile whatever the block, the switches or
// the split of the layer.
//
// Names: the block-8 and block-4 kernels are the ones the drivers' rules call the packed kernel
// and its tail (Avx512PointwiseConvPacked is Avx512PointwiseConv8, Avx512PointwiseConvPackedTail
// is Avx512PointwiseConv4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

// Channels [oc_begin, oc_end) of one image over pixels [s_begin, min(s_end, plane)): tiles of 16
// channels by 16 pixels; channels past the last full block of 16 go to Avx512PointwiseConv8 over
// the whole plane. A sub-range of the plane needs a channel range a multiple of 16 long.
void Avx512PointwiseConv16(float* out, const float* in, const float* weight, const float* bias,
                           int oc_begin, int oc_end, int in_ch, size_t plane, size_t s_begin,
                           size_t s_end);
// Avx512PointwiseConv16 over the whole plane.
void Avx512PointwiseConv16Plain(float* out, const float* in, const float* weight, const float* bias,
                                int oc_begin, int oc_end, int in_ch, size_t plane);
// Blocks of 8 channels (from large shapes, over a per-thread copy of the input in 32-pixel
// tiles); the channels left go to Avx512PointwiseConv4.
void Avx512PointwiseConv8(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, size_t plane);
// Blocks of 4 channels, then single channels.
void Avx512PointwiseConv4(float* out, const float* in, const float* weight, const float* bias,
                          int oc_begin, int oc_end, int in_ch, size_t plane);

// The block rules of the AVX-512 1x1 drivers; each switch is read at the first call that reaches
// its test.
bool PointwiseUse16Block(int out_ch, int in_ch, size_t plane);
bool PointwiseUse8Block(int out_ch, int in_ch, size_t plane);
bool PointwiseReluUse8Block(int out_ch, int in_ch, size_t plane);
// 16, 8 or 4 by the rules above.
int PointwiseOutputBlock(int out_ch, int in_ch, size_t plane);
// Whether a 1x1 layer of `work` multiply-adds in `units` pieces goes to the pool. The callers
// whose serial switch must not apply pass plane 0.
bool PointwiseShouldParallelize(int64_t work, int units, int out_ch, size_t plane);

// The 1x1 kernels of channel blocks, one table: the scalar chain first (the reference of the
// sweep), then the AVX-512 kernels. A row computes channels [oc_begin, oc_end) of one image over
// the whole plane.
struct PointwiseBlockVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  int block;  // the output channels of one tile (1 for the reference)
  void (*conv)(float* out, const float* in, const float* weight, const float* bias, int oc_begin,
               int oc_end, int in_ch, size_t plane);
};
std::span<const PointwiseBlockVariant> PointwiseBlockVariants();
// The row of block 16, 8 or 4.
const PointwiseBlockVariant& PointwiseBlockRow(int block);

// The four block kernels of one instruction set, for the drivers' roads: the AVX-512 ones on this
// processor, the same kernels on lanes in memory in the family's test.
struct PointwiseBlockKernels {
  void (*conv16)(float* out, const float* in, const float* weight, const float* bias, int oc_begin,
                 int oc_end, int in_ch, size_t plane, size_t s_begin, size_t s_end);
  void (*conv16_plain)(float* out, const float* in, const float* weight, const float* bias,
                       int oc_begin, int oc_end, int in_ch, size_t plane);
  void (*conv8)(float* out, const float* in, const float* weight, const float* bias, int oc_begin,
                int oc_end, int in_ch, size_t plane);
  void (*conv4)(float* out, const float* in, const float* weight, const float* bias, int oc_begin,
                int oc_end, int in_ch, size_t plane);
};
const PointwiseBlockKernels& Avx512PointwiseBlockKernels();

// One image's 1x1 convolution (no residual, no activation) through a whole road.
using PointwiseRoad = void (*)(float* out, const float* in, const float* weight, const float* bias,
                               int out_ch, int in_ch, size_t plane);
// PointwiseConv of the AVX-512 row: the opt-in spatial modes, else the block the rules give, run
// in channel-block units by `kernels`; `general` is the row's general 1x1 road, taken instead where
// it was measured faster for this geometry (once per process: the first call of the same channels
// on a plane of about the same size takes the general road, the second the rules' road, each
// timed; both give the same bits). Each road is named in the variant trace.
void PointwiseConvAvx512(float* out, const float* in, const float* weight, const float* bias,
                         int out_ch, int in_ch, size_t plane, PointwiseRoad general,
                         const PointwiseBlockKernels& kernels = Avx512PointwiseBlockKernels());
// PointwiseConvBatch of the AVX-512 row for two images or more: units of one image's channel
// block, by the rules' block, over the pool from 3,000,000 multiply-adds; `general` the row's
// general batch road, measured against it as above. Nothing for null pointers or empty sizes.
using PointwiseBatchRoad = void (*)(float* out, const float* in, const float* weight,
                                    const float* bias, int batch, int out_ch, int in_ch,
                                    size_t plane);
void PointwiseConvBatchAvx512(float* out, const float* in, const float* weight, const float* bias,
                              int batch, int out_ch, int in_ch, size_t plane,
                              PointwiseBatchRoad general,
                              const PointwiseBlockKernels& kernels = Avx512PointwiseBlockKernels());
// PointwiseConv of the AVX2 row: large planes in pixel tiles of all channels through `tiles`
// (a kernel of a channel and pixel range), else blocks of 4 channels through Avx2PointwiseConv;
// either measured against the row's general road as above.
using PointwiseTileRoad = void (*)(float* out, const float* in, const float* weight,
                                   const float* bias, int out_ch, int in_ch, size_t plane,
                                   size_t p_begin, size_t p_end);
void PointwiseConvAvx2(float* out, const float* in, const float* weight, const float* bias,
                       int out_ch, int in_ch, size_t plane, PointwiseRoad general,
                       PointwiseTileRoad tiles);

}  // namespace tavix::detail::kernels
