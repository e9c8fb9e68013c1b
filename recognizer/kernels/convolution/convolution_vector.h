// What the vector rows of the convolution table share: the tile and depthwise kernels of
// convolution_avx2.cpp and convolution_avx512.cpp, each built with its instruction set's flags, and
// the drivers of convolution_vector.cpp (thresholds, splitting, plane tables), built without them,
// which call the row's tile kernel. Only plain data crosses between the two.
#pragma once

#include <cstddef>

#include "recognizer/kernels/convolution/affine_hard_swish.h"

namespace tavix::detail::kernels {

struct ConvGeometry {
  int H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left;
};

// Output channels of one image, read through one plane pointer per input channel.
struct ConvTileJob {
  float* out;
  const float* const* planes;
  int cin;
  const float* weight;  // filter oc at weight + oc * cin * kh * kw
  const float* bias;    // null: zero
  ConvGeometry g;
  bool relu;
  // Added to each value after its products, laid like out (it may be out); null: nothing.
  const float* residual = nullptr;
  // x * min(max(x / 6 + 1/2, 0), 1) at the store, after the residual (relu off).
  bool hard_swish = false;
  // The affine chain at the store, after everything else; null: none.
  const AffineHardSwish* affine = nullptr;
};

// Output channels [oc_begin, oc_end), rows [row_begin, row_end) and columns [col_begin, col_end)
// of the job: bias, then per input channel, kernel row and kernel column one fused multiply-add,
// zero outside the input, then the residual, ReLU or HardSwish and the affine chain at the store
// when set.
using ConvTileFn = void (*)(const ConvTileJob& job, int oc_begin, int oc_end, int row_begin,
                            int row_end, int col_begin, int col_end);
void ConvTileAvx2(const ConvTileJob& job, int oc_begin, int oc_end, int row_begin, int row_end,
                  int col_begin, int col_end);
void ConvTileAvx512(const ConvTileJob& job, int oc_begin, int oc_end, int row_begin, int row_end,
                    int col_begin, int col_end);

// The AVX-512 row's tile drivers of Conv2d and ConcatChannelConv2d, which its drivers of the
// stride-2 and 16-channel-concatenation shapes (stride2_concat.h) fall back to.
void Conv2dTileAvx512(float* out, const float* in, const float* weight, const float* bias, int Cin,
                      int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                      int pad_top, int pad_left, bool relu);
void ConcatChannelConv2dTileAvx512(float* out, const float* const* inputs, const int* channels,
                                   int count, const float* weight, const float* bias, int M, int H,
                                   int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                   int pad_top, int pad_left, bool relu);

// One channel plane of a depthwise convolution (weight: its kh * kw taps) for square kernels of
// 3, 5 or 7 taps at strides 1 and 2: the bias, then the taps in kernel-row, kernel-column order as
// fused multiply-adds, zero outside the input, then the affine chain when `affine` is not null.
// False, writing nothing, for any other shape.
using DepthwisePlaneFn = bool (*)(float* out, const float* in, const float* weight, float bias,
                                  const ConvGeometry& g, const AffineHardSwish* affine);
bool DepthwisePlaneAvx2(float* out, const float* in, const float* weight, float bias,
                        const ConvGeometry& g, const AffineHardSwish* affine);
bool DepthwisePlaneAvx512(float* out, const float* in, const float* weight, float bias,
                          const ConvGeometry& g, const AffineHardSwish* affine);

// Output channels per panel of packed 1x1 weights (pointwise_packing.h): the vector rows' 1x1
// tile height.
constexpr int kPointwisePanel = 6;

// Where the planes are this large (rows 4 KiB apart or more), the 1x1 kernels read the input rows
// of a column tile from a copy of them side by side (see pointwise_simd.inc).
inline constexpr size_t kPointwiseCopyPlane = 1024;
// The input channels one pass of those kernels takes; past it a column tile takes several.
inline constexpr int kPointwiseDepth = 128;

// The copied input rows of one band of columns, every input channel, kept from one piece of a
// layer to the next that one thread runs: the pool's pieces of a band differ only in their output
// channels, so they read the same rows. `rows` holds `capacity` floats (64-byte aligned); `in`,
// `p_begin` and `p_end` name what it holds (null: nothing yet).
struct PointwiseTileRows {
  float* rows = nullptr;
  size_t capacity = 0;
  const float* in = nullptr;
  size_t p_begin = 0, p_end = 0;
};

// One image of a 1x1 convolution, laid as Cin planes of `plane` floats in and M planes out.
struct PointwiseJob {
  float* out;
  const float* in;
  const float* weight;  // row oc at weight + oc * cin
  const float* bias;    // null: zero
  int cin;
  size_t plane;
  bool relu;
  // As in ConvTileJob: added after the products (it may be out), and HardSwish at the store.
  const float* residual = nullptr;
  bool hard_swish = false;
  // The weights packed in panels (PackedPointwiseWeights), or null: read from `weight`.
  const float* packed = nullptr;
  const AffineHardSwish* affine = nullptr;  // as in ConvTileJob
  // Null: every piece copies the rows it reads for itself.
  PointwiseTileRows* tile_rows = nullptr;
};

// Output channels [oc_begin, oc_end) and columns [p_begin, p_end) of the job, each value exactly
// the general tile's: from the bias one fused multiply-add per input channel in order, then the
// residual, then ReLU or HardSwish, then the affine chain.
using PointwiseFn = void (*)(const PointwiseJob& job, int oc_begin, int oc_end, size_t p_begin,
                             size_t p_end);
void PointwiseAvx2(const PointwiseJob& job, int oc_begin, int oc_end, size_t p_begin, size_t p_end);
void PointwiseAvx512(const PointwiseJob& job, int oc_begin, int oc_end, size_t p_begin,
                     size_t p_end);

// The stride-1 2x2 maximum of `planes` planes of H x W (the window clipped at the right and bottom
// edges), as the pooling family's rows compute it.
using MaxPoolPlanesFn = void (*)(float* out, const float* in, size_t planes, int H, int W);

// One instruction set's kernels with their register shape.
struct ConvTileKernel {
  int lanes;  // output columns per register
  int width;  // output columns of the tile kernel's widest tile (its Vec::kGroups registers)
  int block;  // output channels per piece of the pool's split
  ConvTileFn tile;
  DepthwisePlaneFn depthwise;
  MaxPoolPlanesFn max_pool;
  // The 1x1 convolutions' own kernel, with the channel block and column tile its pieces are cut
  // in; a block of 0: none, they go through the tile kernel as one-row convolutions (a function's
  // address is no constant expression in every build, the block is).
  PointwiseFn pointwise = nullptr;
  int pointwise_block = 0;
  int pointwise_columns = 0;
};

// Output rows [begin, end) of the detector stem's tail (see DetStemTail), all 16 channels, two
// output rows at a time through the rows of the intermediate tensors those rows read, in
// per-thread scratch: the two 2x2 convolutions (ReLU) and the final 3x3 convolution through the
// instruction set's tile kernel, in its order (bias, input channel, kernel row, kernel column),
// the pooled branch through its maximum. The results are those of the three steps through the
// same row's drivers, bit for bit.
void Avx2DetStemTail(float* out, const float* in, const float* w2a, const float* b2a,
                     const float* w2b, const float* b2b, const float* w3, const float* b3, int H,
                     int W, int OH, int OW, int begin, int end, bool relu);
void Avx512DetStemTail(float* out, const float* in, const float* w2a, const float* b2a,
                       const float* w2b, const float* b2b, const float* w3, const float* b3, int H,
                       int W, int OH, int OW, int begin, int end, bool relu);

// The AVX-512 row's general 1x1 road with a residual (or none) and ReLU (or none) at the store:
// the road its residual and ReLU kernels are measured against.
void GeneralEpilogueAvx512(float* out, const float* in, const float* weight, const float* bias,
                           const float* residual, int N, int M, int Cin, size_t plane, bool relu);

}  // namespace tavix::detail::kernels
