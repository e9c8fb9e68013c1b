/*
 * Forwards each free convolution function to the matching entry of the row that
 * ChosenConvolutionVariant() returns. The row is asked for on every call and no state is kept
 * here. Arguments pass through unchanged and unchecked, a null bias included, so sizes and buffers
 * must already fit what the row's kernels expect.
 */
#include "recognizer/kernels/convolution/convolution.h"

#include "recognizer/kernels/convolution/convolution_variants.h"

namespace tavix::detail::kernels {

void Conv2d(float* out, const float* in, const float* weight, const float* bias, int Cin, int M,
            int H, int W, int OH, int OW, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
            bool relu) {
  ChosenConvolutionVariant().conv2d(out, in, weight, bias, Cin, M, H, W, OH, OW, kh, kw, sh, sw,
                                    pad_top, pad_left, relu);
}

void Conv2dBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                 int Cin, int M, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                 int pad_top, int pad_left, bool relu) {
  ChosenConvolutionVariant().conv2d_batch(out, in, weight, bias, N, Cin, M, H, W, OH, OW, kh, kw,
                                          sh, sw, pad_top, pad_left, relu);
}

// The weights span the concatenated channels: two inputs with channels {8, 16} need weights for 24
// input channels per output.
void ConcatChannelConv2d(float* out, const float* const* inputs, const int* channels, int count,
                         const float* weight, const float* bias, int M, int H, int W, int OH,
                         int OW, int kh, int kw, int sh, int sw, int pad_top, int pad_left,
                         bool relu) {
  ChosenConvolutionVariant().concat_channel_conv2d(out, inputs, channels, count, weight, bias, M, H,
                                                   W, OH, OW, kh, kw, sh, sw, pad_top, pad_left,
                                                   relu);
}

void DepthwiseConvBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                        int C, int H, int W, int OH, int OW, int kh, int kw, int sh, int sw,
                        int pad_top, int pad_left) {
  ChosenConvolutionVariant().depthwise_conv_batch(out, in, weight, bias, N, C, H, W, OH, OW, kh, kw,
                                                  sh, sw, pad_top, pad_left);
}

// A 1x1 kernel needs no height or width, only `plane`, the values per channel: 20 x 30 gives 600.
void PointwiseConv(float* out, const float* in, const float* weight, const float* bias, int M,
                   int Cin, size_t plane) {
  ChosenConvolutionVariant().pointwise_conv(out, in, weight, bias, M, Cin, plane);
}

void PointwiseConvRelu(float* out, const float* in, const float* weight, const float* bias, int M,
                       int Cin, size_t plane) {
  ChosenConvolutionVariant().pointwise_conv_relu(out, in, weight, bias, M, Cin, plane);
}

// M comes before Cin here, the reverse of Conv2dBatch. Both are int, so the compiler accepts
// swapped arguments silently.
void PointwiseConvBatch(float* out, const float* in, const float* weight, const float* bias, int N,
                        int M, int Cin, size_t plane) {
  ChosenConvolutionVariant().pointwise_conv_batch(out, in, weight, bias, N, M, Cin, plane);
}

// ReLU is chosen by the entry called, not by a flag as in Conv2dBatch.
void PointwiseConvReluBatch(float* out, const float* in, const float* weight, const float* bias,
                            int N, int M, int Cin, size_t plane) {
  ChosenConvolutionVariant().pointwise_conv_relu_batch(out, in, weight, bias, N, M, Cin, plane);
}

}  // namespace tavix::detail::kernels
