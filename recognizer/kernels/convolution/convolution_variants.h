// The variants of the convolution kernels, one table from plainest to widest. The drivers of
// convolution.h and max_pool_concat_conv.h run the widest row this processor runs (DIRUV_FORCE_ISA
// and DIRUV_DISABLE_AVX512 narrow it); the family's test walks every row against the scalar row and
// its benchmark measures every row, so a row cannot be added unchecked or unmeasured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/convolution/convolution_vector.h"
#include "recognizer/kernels/convolution/max_pool_concat_conv.h"
#include "recognizer/kernels/variant_table.h"

namespace tavix::detail::kernels {

// What a fused 1x1 convolution does after its products and optional residual.
enum class PointwiseTail { kNone, kRelu, kSwish, kHardSwish };

struct ConvolutionVariant {
  const char* name;
  Isa isa;
  bool (*supported)();
  void (*conv2d)(float* out, const float* in, const float* weight, const float* bias, int Cin,
                 int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                 int pad_left, bool relu);
  void (*conv2d_batch)(float* out, const float* in, const float* weight, const float* bias, int N,
                       int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                       int pad_top, int pad_left, bool relu);
  void (*concat_channel_conv2d)(float* out, const float* const* inputs, const int* channels,
                                int count, const float* weight, const float* bias, int M, int H,
                                int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                                int pad_left, bool relu);
  // The same contracts through the row's kernels of 3x3 stride-2 convolutions and of
  // concatenations of 16-channel inputs, where it has them (other shapes: the entries above).
  void (*conv2d_stride2)(float* out, const float* in, const float* weight, const float* bias,
                         int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh,
                         int sw, int pad_top, int pad_left, bool relu);
  void (*concat_channel_conv2d_split)(float* out, const float* const* inputs, const int* channels,
                                      int count, const float* weight, const float* bias, int M,
                                      int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                      int pad_top, int pad_left, bool relu);
  void (*depthwise_conv)(float* out, const float* in, const float* weight, const float* bias, int C,
                         int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                         int pad_left);
  // N images of the depthwise convolution, then the affine chain when `affine` is not null.
  void (*depthwise_conv_batch)(float* out, const float* in, const float* weight, const float* bias,
                               int N, int C, int H, int W, int OH, int OW, int kh, int kw, int sh,
                               int sw, int pad_top, int pad_left, const AffineHardSwish* affine);
  void (*pointwise_conv)(float* out, const float* in, const float* weight, const float* bias, int M,
                         int Cin, size_t plane);
  void (*pointwise_conv_relu)(float* out, const float* in, const float* weight, const float* bias,
                              int M, int Cin, size_t plane);
  void (*pointwise_conv_batch)(float* out, const float* in, const float* weight, const float* bias,
                               int N, int M, int Cin, size_t plane);
  void (*pointwise_conv_relu_batch)(float* out, const float* in, const float* weight,
                                    const float* bias, int N, int M, int Cin, size_t plane);
  // N images of the 1x1 convolution, plus the residual (laid like out, may be out, null: none),
  // then the tail, then the affine chain (null: none); nothing for a null out, in or weight, a
  // non-positive count or plane 0.
  void (*pointwise_conv_fused)(float* out, const float* in, const float* weight, const float* bias,
                               const float* residual, int N, int M, int Cin, size_t plane,
                               PointwiseTail tail, const AffineHardSwish* affine);
  void (*max_pool_concat_conv2d)(float* out, const float* in, const float* stem_weight,
                                 const float* stem_bias, int stem_ch, const float* branch1_weight,
                                 const float* branch1_bias, int branch1_ch,
                                 const float* branch2_weight, const float* branch2_bias,
                                 int branch2_ch, const float* final_weight, const float* final_bias,
                                 int final_ch, int in_h, int in_w, bool relu, bool final_relu);
};

// Every row built into this program, the scalar reference first and the widest last.
std::span<const ConvolutionVariant> ConvolutionVariants();
// The vector rows, each built with its instruction set's flags (convolution_avx2.cpp,
// convolution_avx512.cpp).
const ConvolutionVariant& ConvolutionAvx2Row();
const ConvolutionVariant& ConvolutionAvx512Row();
// The row the drivers use, chosen once per process.
const ConvolutionVariant& ChosenConvolutionVariant();

// Shared by the scalar and the vector drivers (convolution_scalar.cpp): the minimum work of a
// parallel Conv2d (DIRUV_CONV_PARALLEL_MIN_WORK, else 4,000,000); the table of `count` planes laid
// one after another; the table of a concatenation's planes, false when an input is null or has no
// channels.
int64_t ConvParallelMinWork();
// Whether a depthwise convolution of N images of C channels, each plane `plane_work` multiply-adds,
// goes to the pool: from 500,000 multiply-adds, with at least 16 channels for one image and at
// least two planes for a batch.
bool DepthwiseParallel(int N, int C, int64_t plane_work);
// The multiply-adds of one depthwise plane of geometry g.
int64_t DepthwisePlaneWork(const ConvGeometry& g);
// Whether every size and stride of g is at least 1: the entries write nothing otherwise.
bool GeometryValid(const ConvGeometry& g);
// The planes [0, units) of a depthwise convolution, laid one after another in `in` and `out`,
// plane u of channel u % C: body(out plane, in plane, the channel's taps, its bias or null, g,
// affine) for each, over the pool when `parallel`.
using DepthwisePlaneBody = void (*)(float* out, const float* in, const float* taps,
                                    const float* bias, const ConvGeometry& g,
                                    const AffineHardSwish* affine);
void DepthwisePlanes(DepthwisePlaneBody body, float* out, const float* in, const float* weight,
                     const float* bias, int C, int units, const ConvGeometry& g, bool parallel,
                     const AffineHardSwish* affine = nullptr);
std::vector<const float*> PlanesOf(const float* in, int count, size_t plane);
bool ConcatenatedPlanes(const float* const* inputs, const int* channels, int count, size_t in_plane,
                        std::vector<const float*>* planes);

// The scalar reference (row 0): the loops that define every result, built with
// -ffp-contract=off.
void Conv2dScalar(float* out, const float* in, const float* weight, const float* bias, int Cin,
                  int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                  int pad_left, bool relu);
void Conv2dBatchScalar(float* out, const float* in, const float* weight, const float* bias, int N,
                       int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                       int pad_top, int pad_left, bool relu);
void ConcatChannelConv2dScalar(float* out, const float* const* inputs, const int* channels,
                               int count, const float* weight, const float* bias, int M, int H,
                               int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                               int pad_left, bool relu);
void DepthwiseConvScalar(float* out, const float* in, const float* weight, const float* bias, int C,
                         int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                         int pad_left);
void DepthwiseConvBatchScalar(float* out, const float* in, const float* weight, const float* bias,
                              int N, int C, int H, int W, int OH, int OW, int kh, int kw, int sh,
                              int sw, int pad_top, int pad_left, const AffineHardSwish* affine);
void PointwiseConvScalar(float* out, const float* in, const float* weight, const float* bias, int M,
                         int Cin, size_t plane);
void PointwiseConvReluScalar(float* out, const float* in, const float* weight, const float* bias,
                             int M, int Cin, size_t plane);
void PointwiseConvBatchScalar(float* out, const float* in, const float* weight, const float* bias,
                              int N, int M, int Cin, size_t plane);
void PointwiseConvReluBatchScalar(float* out, const float* in, const float* weight,
                                  const float* bias, int N, int M, int Cin, size_t plane);
void FusedPointwiseScalar(float* out, const float* in, const float* weight, const float* bias,
                          const float* residual, int N, int M, int Cin, size_t plane,
                          PointwiseTail tail, const AffineHardSwish* affine);
// The affine chain over n values in place through the element-wise family's scalar row, whose
// values every row's chain at the store equals (no step of it is a fused multiply-add).
void AffineHardSwishScalar(float* p, size_t n, const AffineHardSwish& a);
// The fused 1x1-then-depthwise block (PointwiseDepthwiseConvFused) through one row's drivers: per
// block of 8 channels the row's 1x1 convolution (ReLU when asked) into per-thread scratch, then
// its 3x3 stride-1 pad-1 depthwise convolution into out; the blocks of an image over the pool
// from 2 blocks and 32 channels.
bool RunPointwiseDepthwise(const ConvolutionVariant& row, float* out, const float* X,
                           const float* Wp, const float* Bp, const float* Wd, const float* Bd,
                           int N, int Cin, int Cout, int H, int W, bool relu);
// The AVX2 row's tile driver of ConcatChannelConv2d, which its driver of concatenations of
// 16-channel inputs falls back to.
void ConcatChannelConv2dTileAvx2(float* out, const float* const* inputs, const int* channels,
                                 int count, const float* weight, const float* bias, int M, int H,
                                 int W, int OH, int OW, int kh, int kw, int sh, int sw,
                                 int pad_top, int pad_left, bool relu);
// The fused detector stem through one row's steps: its Conv2d (the stem and the two 2x2 SAME
// convolutions), its 2x2 maximum and its ConcatChannelConv2d, in the thread's own buffers.
struct StemSteps {
  decltype(ConvolutionVariant::conv2d) conv2d;
  void (*max_pool)(float* out, const float* in, size_t planes, int H, int W);
  decltype(ConvolutionVariant::concat_channel_conv2d) concat_channel_conv2d;
};
void RunMaxPoolConcatConv2d(const StemSteps& steps, float* out, const float* in,
                            const float* stem_weight, const float* stem_bias, int stem_ch,
                            const float* branch1_weight, const float* branch1_bias, int branch1_ch,
                            const float* branch2_weight, const float* branch2_bias, int branch2_ch,
                            const float* final_weight, const float* final_bias, int final_ch,
                            int in_h, int in_w, bool relu, bool final_relu);
void MaxPoolConcatConv2dScalar(float* out, const float* in, const float* stem_weight,
                               const float* stem_bias, int stem_ch, const float* branch1_weight,
                               const float* branch1_bias, int branch1_ch,
                               const float* branch2_weight, const float* branch2_bias,
                               int branch2_ch, const float* final_weight, const float* final_bias,
                               int final_ch, int in_h, int in_w, bool relu, bool final_relu);

}  // namespace tavix::detail::kernels
