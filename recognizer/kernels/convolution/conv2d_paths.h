// Which road a dense convolution of a vector row takes, from the shape, the row's instruction set
// and the switches, and how that road cuts the output for the pool. Plain data only: the row's
// drivers (convolution_vector.cpp) carry the plan out with the row's kernels, and the tests read
// the road's name from the variant trace.
#pragma once

#include <cstdint>

#include "recognizer/kernels/convolution/conv2x2_same.h"
#include "recognizer/kernels/convolution/convolution_vector.h"
#include "recognizer/kernels/convolution/direct_conv.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

enum class ConvCut {
  kTuned,          // the row's own split of the tile kernel (channel blocks times row bands)
  kRows,           // one output row of every channel per index
  kRowTiles,       // 8 output rows of every channel per index
  kChannelBlocks,  // `block` output channels of one image per index
  kStride2Packed,  // as kChannelBlocks, through the AVX-512 stride-2 kernel
};

// The named AVX2 kernel a road calls over its cut (direct_avx2.h, conv2x2_same.h); none: the
// row's tile kernel.
enum class DirectRoad {
  kNone,
  kSame2x2,     // Avx2Conv2x2Same8
  kValid2x2,    // Avx2Conv2x2Valid
  kConv3x3,     // Avx2Conv3x3X16
  kStride2,     // Avx2Conv3x3Stride2
  kStride2Oc4,  // Avx2Conv3x3Stride2Oc4
  kStride2Oc8,  // Avx2Conv3x3Stride2Oc8
  kGeneric,     // Avx2Conv2dGeneric, then ReLU in place
};

struct ConvPlan {
  const char* path;  // a string literal, recorded in the variant trace
  ConvCut cut;
  int block;  // channels per index of the channel cuts
  bool parallel;
  // The 2x2 SAME roads' kernel; null: the row's tile kernel.
  Conv2x2SameFn same2x2 = nullptr;
  // The AVX2 roads' named kernel. The drivers run it, or the row's tile kernel where that was
  // measured faster for the geometry (both leave the same sums): ConvPlanWithoutNamed.
  DirectRoad direct = DirectRoad::kNone;
  // The named direct kernel of an AVX-512 channel-block road; null: the row's tile kernel. With
  // `relu` the road clamps each finished plane where the kernel takes no ReLU.
  const DirectConvVariant* direct512 = nullptr;
  // The AVX-512 3x3 stride-2 road: the row's stride-2 driver over the whole image, which takes
  // the RGB stem form or the packed kernel's channel blocks by its switches.
  bool stride2_avx512 = false;
  // The road is measured once per geometry against the row's tile kernel (its own split), which
  // gives the same sums, and the faster one runs.
  bool against_tile = false;
};

// The road a plan with a named AVX2 kernel is measured against: the row's tile kernel over the
// same cut (2x2 SAME) or in its own split.
ConvPlan ConvPlanWithoutNamed(const ConvPlan& p);

struct ConvShape {
  int cin, m;
  ConvGeometry g;
  bool relu;
};

// The 2x2 VALID path's 4-channel blocks: DIRUV_DISABLE_AVX512_CONV2X2_TILE4 absent, at least 4
// outputs, 8 inputs and a 16 x 16 input.
bool Conv2x2Tile4Enabled(int out_ch, int in_ch, int in_h, int in_w);
// The 3x3 path's 8-channel blocks: the DIRUV_ENABLE_AVX512_CONV3X3_TILE8 pair on.
bool Conv3x3Tile8Enabled();
// The 5x5 and 7x7 path's 8-channel blocks: the DIRUV_ENABLE_AVX512_CONV_WIDE8 pair on, at least
// 8 outputs, 32 inputs and a 32 x 32 input, kernel 5 or 7.
bool ConvWide8Enabled(int out_ch, int in_ch, int in_h, int in_w, int kernel);

// One image (Conv2d): `par` is the image's parallel decision (work and output channels).
ConvPlan PlanConv2d(Isa isa, const ConvShape& s, bool par);
// `batch` images of one weight set (Conv2dBatch, batch > 1).
ConvPlan PlanConv2dBatch(Isa isa, int batch, const ConvShape& s);

// The number of indices of a plan over `images` images.
int PlanIndices(const ConvPlan& p, const ConvShape& s, int images);

}  // namespace tavix::detail::kernels
