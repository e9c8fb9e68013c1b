// The variants of the transposed convolution kernels, one table from plainest to widest. The
// drivers of conv_transpose.h run the widest row this processor runs (DIRUV_FORCE_ISA and
// DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "recognizer/kernels/conv_transpose/conv_transpose.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

struct ConvTransposeVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  void (*conv_transpose2x2)(float* out, const float* in, const float* weight, const float* bias,
                            int C, int M, int H, int W, int activation);
  void (*conv_transpose2x2_batch)(float* out, const float* in, const float* weight,
                                  const float* bias, int N, int C, int M, int H, int W,
                                  int activation);
  // sigmoid(up2(ReLU(up1(x) * scale + shift))), the affine step only with a non-null scale.
  void (*conv_transpose2x2_chain)(float* out, const float* in, const float* W1, const float* B1,
                                  const float* scale, const float* shift, const float* W2,
                                  const float* B2, int C, int C1, int C2, int H, int W);
};

// Every row built into this program, the scalar reference first and the widest last.
std::span<const ConvTransposeVariant> ConvTransposeVariants();
// The row the drivers use, chosen once per process.
const ConvTransposeVariant& ChosenConvTransposeVariant();

// The scalar reference (row 0): the loops that define every result, built with
// -ffp-contract=off.
void ConvTranspose2x2Scalar(float* out, const float* in, const float* weight, const float* bias,
                            int C, int M, int H, int W, int activation);
void ConvTranspose2x2BatchScalar(float* out, const float* in, const float* weight,
                                 const float* bias, int N, int C, int M, int H, int W,
                                 int activation);
void ConvTranspose2x2ChainScalar(float* out, const float* in, const float* W1, const float* B1,
                                 const float* scale, const float* shift, const float* W2,
                                 const float* B2, int C, int C1, int C2, int H, int W);

// The vector rows: the drivers of conv_transpose_drivers.cpp around the kernels below, which
// compute every output value as one fused multiply-add chain from its bias, input channels in
// order (so every vector path gives the bits of every other).
void ConvTranspose2x2Avx2(float* out, const float* in, const float* weight, const float* bias,
                          int C, int M, int H, int W, int activation);
void ConvTranspose2x2BatchAvx2(float* out, const float* in, const float* weight, const float* bias,
                               int N, int C, int M, int H, int W, int activation);
void ConvTranspose2x2ChainAvx2(float* out, const float* in, const float* W1, const float* B1,
                               const float* scale, const float* shift, const float* W2,
                               const float* B2, int C, int C1, int C2, int H, int W);
void ConvTranspose2x2Avx512(float* out, const float* in, const float* weight, const float* bias,
                            int C, int M, int H, int W, int activation);
void ConvTranspose2x2BatchAvx512(float* out, const float* in, const float* weight,
                                 const float* bias, int N, int C, int M, int H, int W,
                                 int activation);
void ConvTranspose2x2ChainAvx512(float* out, const float* in, const float* W1, const float* B1,
                                 const float* scale, const float* shift, const float* W2,
                                 const float* B2, int C, int C1, int C2, int H, int W);

// Output channels [oc_begin, oc_end) over input rows [max(row_begin, 0), r1), r1 = in_h when
// row_end is negative or beyond in_h; out_ch is the weights' channel stride. Planes of 65536
// values or more accumulate in registers, smaller ones update the output in place (the
// DIRUV_*_TRANSPOSE_ACC switches move the line).
using ConvTransposeAccKernel = void (*)(float* out, const float* in, const float* weight,
                                        const float* bias, int oc_begin, int oc_end, int in_ch,
                                        int out_ch, int in_h, int in_w, int row_begin, int row_end);
// Whole planes of [oc_begin, oc_end) in blocks of four channels, the rest through the Acc kernel.
using ConvTransposeTile4Kernel = void (*)(float* out, const float* in, const float* weight,
                                          const float* bias, int oc_begin, int oc_end, int in_ch,
                                          int out_ch, int in_h, int in_w);
void Avx2ConvTranspose2x2Acc(float* out, const float* in, const float* weight, const float* bias,
                             int oc_begin, int oc_end, int in_ch, int out_ch, int in_h, int in_w,
                             int row_begin, int row_end);
void Avx512ConvTranspose2x2Acc(float* out, const float* in, const float* weight, const float* bias,
                               int oc_begin, int oc_end, int in_ch, int out_ch, int in_h, int in_w,
                               int row_begin, int row_end);
void Avx512ConvTranspose2x2Tile4(float* out, const float* in, const float* weight,
                                 const float* bias, int oc_begin, int oc_end, int in_ch, int out_ch,
                                 int in_h, int in_w);

// Input rows [row_begin, row_end) of the chain before its sigmoid (scale null: no affine step;
// b1, shift and b2 may be null): per input row, the first layer's two output rows of every channel
// into mid (C1 * 4 * in_w floats), each scaled and shifted, then rectified, then the second
// layer's four output rows of every channel; one image, out [C2, 4 H, 4 W].
using ConvTransposeChainRowsKernel = void (*)(float* out, const float* in, const float* w1,
                                              const float* b1, const float* scale,
                                              const float* shift, const float* w2, const float* b2,
                                              int C, int C1, int C2, int H, int W, int row_begin,
                                              int row_end, float* mid);
void Avx2ConvTranspose2x2ChainRows(float* out, const float* in, const float* w1, const float* b1,
                                   const float* scale, const float* shift, const float* w2,
                                   const float* b2, int C, int C1, int C2, int H, int W,
                                   int row_begin, int row_end, float* mid);
void Avx512ConvTranspose2x2ChainRows(float* out, const float* in, const float* w1, const float* b1,
                                     const float* scale, const float* shift, const float* w2,
                                     const float* b2, int C, int C1, int C2, int H, int W,
                                     int row_begin, int row_end, float* mid);

// The chain of 16 to 16 to 1 channels in one pass (ReLU between, the vector sigmoid at the end):
// one image, out one plane of 4 in_h by 4 in_w; b1 and b2 may be null. Split over rows from
// 1000000 multiply-adds.
void Avx512ConvTranspose2x2Chain16x16x1(float* out, const float* in, const float* w1,
                                        const float* b1, const float* w2, const float* b2, int in_h,
                                        int in_w);

// The activation after a transposed convolution, in place: 1 ReLU, 2 sigmoid (the vector sigmoid
// directly when its DIRUV_ENABLE_*_TRANSPOSE_SIGMOID / DIRUV_ENABLE_AVX2_SIGMOID switch asks for
// it, else the Sigmoid driver), anything else nothing.
void ApplyTransposeActivation(float* data, size_t count, int activation);
// The four-channel blocks of the AVX-512 row are opt-in.
bool Transpose2x2Tile4Enabled();

}  // namespace tavix::detail::kernels
