/*
 * Routes convolution calls to one of several implementations of the same kernels, held as rows of
 * function pointers. The first kernel call builds the table of rows, picks one through
 * WidestAllowed, and keeps that pick for the rest of the process. Each public function then passes
 * the chosen row and its own name through Traced and forwards its arguments to the matching entry.
 * The only state held here is the table and the pick, both set once; the functions do no shape
 * checks or arithmetic of their own.
 */
#include "recognizer/kernels/convolution/convolution_variants.h"

#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/convolution/max_pool_concat_conv.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// Entries are matched to the fields of ConvolutionVariant by position, so this list must follow
// the declaration order there. A swap is not sure to be caught by the compiler: the plain and Relu
// pointwise entries, for instance, are called with identical argument lists. Conv2dScalar and
// ConcatChannelConv2dScalar each fill two slots.
constexpr ConvolutionVariant kScalarRow = {"scalar",
                                           Isa::kScalar,
                                           &IsaSupportedScalar,
                                           &Conv2dScalar,
                                           &Conv2dBatchScalar,
                                           &ConcatChannelConv2dScalar,
                                           &Conv2dScalar,
                                           &ConcatChannelConv2dScalar,
                                           &DepthwiseConvScalar,
                                           &DepthwiseConvBatchScalar,
                                           &PointwiseConvScalar,
                                           &PointwiseConvReluScalar,
                                           &PointwiseConvBatchScalar,
                                           &PointwiseConvReluBatchScalar,
                                           &FusedPointwiseScalar,
                                           &MaxPoolConcatConv2dScalar};

}  // namespace

// Initialization of the local static runs once, even if several threads make the first call
// together.
std::span<const ConvolutionVariant> ConvolutionVariants() {
  // The vector rows live in their own units (their own instruction-set flags), so the table is
  // put together at first use rather than at load time.
  static const ConvolutionVariant rows[] = {kScalarRow, ConvolutionAvx2Row(),
                                            ConvolutionAvx512Row()};
  // The span only points at the rows. It stays valid after the return because the array is static;
  // a plain local array would leave it dangling.
  return rows;
}

// The choice is frozen at the first call, so anything that would alter the result of WidestAllowed
// has to be in place before any kernel runs.
const ConvolutionVariant& ChosenConvolutionVariant() {
  static const ConvolutionVariant& chosen = WidestAllowed(ConvolutionVariants());
  return chosen;
}

// The drivers: the chosen row's entry.

void Conv2d(float* out, const float* in, const float* weight, const float* bias, int Cin, int M,
            int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
            bool relu) {
  // __func__ yields the name of the function it is written in, so it has to stay in each driver.
  // Moved into a shared helper, it would give every kernel the helper's name.
  Traced(ChosenConvolutionVariant(), __func__)
      .conv2d(out, in, weight, bias, Cin, M, H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left, relu);
}

void Conv2dBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                 int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                 int pad_top, int pad_left, bool relu) {
  Traced(ChosenConvolutionVariant(), __func__)
      .conv2d_batch(out, in, weight, bias, N, Cin, M, H, W, OH, OW, kh, kw, sh, sw, pad_top,
                    pad_left, relu);
}

// There is no single Cin here: the input widths arrive through channels, with count giving the
// number of inputs.
void ConcatChannelConv2d(float* out, const float* const* inputs, const int* channels, int count,
                         const float* weight, const float* bias, int M, int H, int W, int OH,
                         int OW, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
                         bool relu) {
  Traced(ChosenConvolutionVariant(), __func__)
      .concat_channel_conv2d(out, inputs, channels, count, weight, bias, M, H, W, OH, OW, kh, kw,
                             sh, sw, pad_top, pad_left, relu);
}

// One C stands where Conv2d has Cin and M, and there is no relu flag.
void DepthwiseConv(float* out, const float* in, const float* weight, const float* bias, int C,
                   int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top,
                   int pad_left) {
  Traced(ChosenConvolutionVariant(), __func__)
      .depthwise_conv(out, in, weight, bias, C, H, W, OH, OW, kh, kw, sh, sw, pad_top, pad_left);
}

void DepthwiseConvBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                        int C, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                        int pad_top, int pad_left) {
  // The trailing nullptr means no AffineHardSwish is handed over; the next driver calls this same
  // entry with one.
  Traced(ChosenConvolutionVariant(), __func__)
      .depthwise_conv_batch(out, in, weight, bias, N, C, H, W, OH, OW, kh, kw, sh, sw, pad_top,
                            pad_left, nullptr);
}

// Shares the depthwise_conv_batch entry with DepthwiseConvBatch, yet passes its own name to
// Traced. Taking affine by reference means the pointer handed on is not null, which keeps the two
// cases distinct; it is the address of the caller's object, not a copy.
void DepthwiseConvAffineHardSwishBatch(float* out, const float* in, const float* weight,
                                       const float* bias, int N, int C, int H, int W, int OH,
                                       int OW, int kh, int kw, int sh, int sw, int pad_top,
                                       int pad_left, const AffineHardSwish& affine) {
  Traced(ChosenConvolutionVariant(), __func__)
      .depthwise_conv_batch(out, in, weight, bias, N, C, H, W, OH, OW, kh, kw, sh, sw, pad_top,
                            pad_left, &affine);
}

// M comes before Cin here, the reverse of Conv2d. Both are int, so a mix-up compiles: 32 channels
// in and 64 out is passed as 64, 32 here but as 32, 64 to Conv2d.
void PointwiseConv(float* out, const float* in, const float* weight, const float* bias, int M,
                   int Cin, size_t plane) {
  Traced(ChosenConvolutionVariant(), __func__).pointwise_conv(out, in, weight, bias, M, Cin, plane);
}

// Relu is a separate entry for the pointwise kernels, not a bool argument as in Conv2d.
void PointwiseConvRelu(float* out, const float* in, const float* weight, const float* bias, int M,
                       int Cin, size_t plane) {
  Traced(ChosenConvolutionVariant(), __func__)
      .pointwise_conv_relu(out, in, weight, bias, M, Cin, plane);
}

void PointwiseConvBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                        int M, int Cin, size_t plane) {
  Traced(ChosenConvolutionVariant(), __func__)
      .pointwise_conv_batch(out, in, weight, bias, N, M, Cin, plane);
}

// N goes ahead of M and Cin, giving three adjacent ints whose order the compiler cannot check.
void PointwiseConvReluBatch(float* out, const float* in, const float* weight, const float* bias,
                            int N, int M, int Cin, size_t plane) {
  Traced(ChosenConvolutionVariant(), __func__)
      .pointwise_conv_relu_batch(out, in, weight, bias, N, M, Cin, plane);
}

// The two flags are independent and adjacent, relu first and final_relu last, so swapping them
// compiles without complaint.
void MaxPoolConcatConv2d(float* out, const float* in, const float* stem_weight,
                         const float* stem_bias, int stem_ch, const float* branch1_weight,
                         const float* branch1_bias, int branch1_ch, const float* branch2_weight,
                         const float* branch2_bias, int branch2_ch, const float* final_weight,
                         const float* final_bias, int final_ch, int in_h, int in_w, bool relu,
                         bool final_relu) {
  Traced(ChosenConvolutionVariant(), __func__)
      .max_pool_concat_conv2d(out, in, stem_weight, stem_bias, stem_ch, branch1_weight,
                              branch1_bias, branch1_ch, branch2_weight, branch2_bias, branch2_ch,
                              final_weight, final_bias, final_ch, in_h, in_w, relu, final_relu);
}

}  // namespace tavix::detail::kernels
