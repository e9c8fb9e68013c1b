// The variants of the expand-GELU-project block, one table from plainest to widest: each row
// computes the block for a range of pixels of one image. ExpandGeluProjectAdd runs the widest row
// this processor runs (DIRUV_FORCE_ISA and DIRUV_DISABLE_AVX512 narrow it); the family's test walks
// every row against the scalar row.
#pragma once

#include <cstddef>
#include <span>

#include "recognizer/kernels/expand_gelu/expand_gelu_project.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

// out = in + B2 + W2 . GELU(W1 . in + B1) for the pixels [begin, end) of planes of `plane` values;
// writes exactly those outputs. Trusts its arguments (the driver checks them).
using ExpandGeluRange = void (*)(float* out, const float* in, const float* W1, const float* B1,
                                 const float* W2, const float* B2, int C, int E, size_t plane,
                                 size_t begin, size_t end);

// The fused depthwise block on the output rows [row_begin, row_end) of one image (row_end < 0 or
// past H: to H): d = the 3x3, stride 1, pad 1 depthwise convolution plus Bd, each tap fused in
// row-major order, a tap outside the image skipped; then the row's expand-GELU-project over d as
// an image of W pixels, d the residual. out and in must not overlap.
using DepthwiseExpandGeluRows = void (*)(float* out, const float* in, const float* Wd,
                                         const float* Bd, const float* We, const float* Be,
                                         const float* Wp, const float* Bp, int C, int E, int H,
                                         int W, int row_begin, int row_end);

struct ExpandGeluVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  ExpandGeluRange expand_gelu_project_add;
  size_t tile;  // pixels per tile: the driver's ranges start on a multiple of it
  // Null: the depthwise block always takes the general path (depthwise, then the block).
  DepthwiseExpandGeluRows depthwise_rows;
};

std::span<const ExpandGeluVariant> ExpandGeluVariants();
const ExpandGeluVariant& ChosenExpandGeluVariant();

// The scalar reference: sums in index order, each product rounded, the library erf.
void ExpandGeluProjectAddScalar(float* out, const float* in, const float* W1, const float* B1,
                                const float* W2, const float* B2, int C, int E, size_t plane,
                                size_t begin, size_t end);
// Tiles of 8 (16) pixels: each hidden value B1[j] then W1[j][c] X[c] for c ascending, fused; the
// element-wise family's vector GELU by erf over the hidden tile; each output X[c] + B2[c], then
// W2[c][j] G[j] for j ascending, fused. The AVX-512 kernel runs a partial last tile with zero
// lanes; the AVX2 kernel takes the pixels after its last whole tile one at a time with the
// library erf (their last bits may differ). The driver's ranges start on whole tiles, so a pixel
// takes the same road whatever the split. The AVX-512 kernel packs a range of at least
// 64 pixels of whole groups of 8 channels into blocks of 32 and streams each group of 8 weight
// rows over all of them instead (unless DIRUV_DISABLE_EXPAND_WEIGHT_BLOCKING), with the same bits.
// Nothing for an empty range or one past the plane.
void Avx2ExpandGeluProjectAdd(float* out, const float* in, const float* W1, const float* B1,
                              const float* W2, const float* B2, int C, int E, size_t plane,
                              size_t begin, size_t end);
void Avx512ExpandGeluProjectAdd(float* out, const float* in, const float* W1, const float* B1,
                                const float* W2, const float* B2, int C, int E, size_t plane,
                                size_t begin, size_t end);
void Avx512DepthwiseExpandGeluProjectAdd(float* out, const float* in, const float* Wd,
                                         const float* Bd, const float* We, const float* Be,
                                         const float* Wp, const float* Bp, int C, int E, int H,
                                         int W, int row_begin, int row_end);

// The driver's rules, the same for every row: the block splits its pixel tiles over the pool
// from 131072 multiply-adds of C E pixels and 2 tiles (measured at the recogniser's shapes); the
// fused depthwise path is taken only under DIRUV_ENABLE_AVX512_DW_EXPAND_GELU without
// DIRUV_DISABLE_AVX512_DW_EXPAND_GELU, on a row that has it, for the 3x3, stride 1, pad 1 geometry,
// its rows split from 32 rows an image.
bool ExpandGeluSplits(int C, int E, size_t pixels, size_t tiles);
bool DepthwiseExpandGeluFusedAllowed();

}  // namespace tavix::detail::kernels
