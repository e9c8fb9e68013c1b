// Every row of the convolution table against the scalar row, over kernel sizes, strides, pads,
// channel counts around the vector widths and images past the split thresholds.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/variant_test_util.h"

namespace tavix::detail::kernels::convolution_walk {
namespace {

using V = ConvolutionVariant;
class ConvolutionWalk : public VariantWalk<V> {};

const V& Scalar() { return ConvolutionVariants().front(); }

struct Tile {
  int N, Cin, M, H, W, k, stride, pad;
  int OH() const { return (H + 2 * pad - k) / stride + 1; }
  int OW() const { return (W + 2 * pad - k) / stride + 1; }
};
constexpr Tile kTiles[] = {{1, 1, 1, 1, 1, 1, 1, 0},    {1, 3, 4, 7, 9, 3, 2, 1},
                           {2, 8, 16, 16, 17, 3, 1, 1}, {1, 16, 8, 33, 31, 2, 1, 0},
                           {1, 4, 24, 48, 64, 3, 1, 1}, {3, 5, 7, 12, 20, 5, 2, 2}};

TEST_P(ConvolutionWalk, DirectAndConcatenated) {
  for (const Tile& t : kTiles) {
    const size_t plane = static_cast<size_t>(t.H) * t.W;
    const size_t out_size = static_cast<size_t>(t.N) * t.M * t.OH() * t.OW();
    const auto in = KernelValues(t.N * t.Cin * plane, 1);
    const auto weight = KernelValues(static_cast<size_t>(t.M) * t.Cin * t.k * t.k, 2);
    const auto bias = KernelValues(t.M, 3);
    for (bool relu : {false, true}) {
      std::vector<float> got(out_size), want(out_size);
      Row().conv2d_batch(got.data(), in.data(), weight.data(), bias.data(), t.N, t.Cin, t.M, t.H,
                         t.W, t.OH(), t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad, relu);
      Scalar().conv2d_batch(want.data(), in.data(), weight.data(), bias.data(), t.N, t.Cin, t.M,
                            t.H, t.W, t.OH(), t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad,
                            relu);
      EXPECT_TRUE(SameBits(got, want)) << "batch Cin " << t.Cin << " M " << t.M << " k " << t.k;

      const size_t one = static_cast<size_t>(t.M) * t.OH() * t.OW();
      got.assign(one, 0.0f);
      want.assign(one, 0.0f);
      Row().conv2d(got.data(), in.data(), weight.data(), nullptr, t.Cin, t.M, t.H, t.W, t.OH(),
                   t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad, relu);
      Scalar().conv2d(want.data(), in.data(), weight.data(), nullptr, t.Cin, t.M, t.H, t.W, t.OH(),
                      t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad, relu);
      EXPECT_TRUE(SameBits(got, want)) << "one image Cin " << t.Cin << " k " << t.k;

      // The first image's channels as two inputs of a concatenation.
      const int first = t.Cin / 2 + (t.Cin % 2), second = t.Cin - first;
      const float* inputs[] = {in.data(), in.data() + first * plane};
      const int channels[] = {first, second};
      const int count = second > 0 ? 2 : 1;
      Row().concat_channel_conv2d(got.data(), inputs, channels, count, weight.data(), bias.data(),
                                  t.M, t.H, t.W, t.OH(), t.OW(), t.k, t.k, t.stride, t.stride,
                                  t.pad, t.pad, relu);
      Scalar().concat_channel_conv2d(want.data(), inputs, channels, count, weight.data(),
                                     bias.data(), t.M, t.H, t.W, t.OH(), t.OW(), t.k, t.k, t.stride,
                                     t.stride, t.pad, t.pad, relu);
      EXPECT_TRUE(SameBits(got, want)) << "concatenated Cin " << t.Cin << " k " << t.k;
    }
  }
}

TEST_P(ConvolutionWalk, Depthwise) {
  for (const Tile& t : kTiles) {
    const size_t plane = static_cast<size_t>(t.H) * t.W;
    const size_t out_size = static_cast<size_t>(t.N) * t.Cin * t.OH() * t.OW();
    const auto in = KernelValues(t.N * t.Cin * plane, 4);
    const auto weight = KernelValues(static_cast<size_t>(t.Cin) * t.k * t.k, 5);
    const auto bias = KernelValues(t.Cin, 6);
    for (const float* b : {bias.data(), static_cast<const float*>(nullptr)}) {
      std::vector<float> got(out_size), want(out_size);
      Row().depthwise_conv_batch(got.data(), in.data(), weight.data(), b, t.N, t.Cin, t.H, t.W,
                                 t.OH(), t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad);
      Scalar().depthwise_conv_batch(want.data(), in.data(), weight.data(), b, t.N, t.Cin, t.H, t.W,
                                    t.OH(), t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad);
      EXPECT_TRUE(SameBits(got, want)) << "C " << t.Cin << " k " << t.k << " s " << t.stride;
    }
  }
}

using PointwiseFn = void (*)(float*, const float*, const float*, const float*, int, int, size_t);
using PointwiseBatchFn = void (*)(float*, const float*, const float*, const float*, int, int, int,
                                  size_t);

TEST_P(ConvolutionWalk, Pointwise) {
  for (const Tile& t : kTiles) {
    const size_t plane = static_cast<size_t>(t.H) * t.W;
    const auto in = KernelValues(t.N * t.Cin * plane, 7);
    const auto weight = KernelValues(static_cast<size_t>(t.M) * t.Cin, 8);
    const auto bias = KernelValues(t.M, 9);
    for (PointwiseFn V::*entry : {&V::pointwise_conv, &V::pointwise_conv_relu}) {
      std::vector<float> got(t.M * plane), want(t.M * plane);
      (Row().*entry)(got.data(), in.data(), weight.data(), bias.data(), t.M, t.Cin, plane);
      (Scalar().*entry)(want.data(), in.data(), weight.data(), bias.data(), t.M, t.Cin, plane);
      EXPECT_TRUE(SameBits(got, want)) << "M " << t.M << " Cin " << t.Cin << " plane " << plane;
    }
    for (PointwiseBatchFn V::*entry : {&V::pointwise_conv_batch, &V::pointwise_conv_relu_batch}) {
      std::vector<float> got(t.N * t.M * plane), want(t.N * t.M * plane);
      (Row().*entry)(got.data(), in.data(), weight.data(), nullptr, t.N, t.M, t.Cin, plane);
      (Scalar().*entry)(want.data(), in.data(), weight.data(), nullptr, t.N, t.M, t.Cin, plane);
      EXPECT_TRUE(SameBits(got, want)) << "batch M " << t.M << " Cin " << t.Cin;
    }
  }
}

TEST_P(ConvolutionWalk, MaxPoolConcatStem) {
  const int c1 = 8, c2a = 4, c2b = 8, c3 = 16;
  const auto w1 = KernelValues(c1 * 27, 10), b1 = KernelValues(c1, 11);
  const auto w2a = KernelValues(c2a * c1 * 4, 12), b2a = KernelValues(c2a, 13);
  const auto w2b = KernelValues(c2b * c2a * 4, 14), b2b = KernelValues(c2b, 15);
  const auto w3 = KernelValues(c3 * (c1 + c2b) * 9, 16), b3 = KernelValues(c3, 17);
  for (const auto [h, w] : {std::pair{1, 1}, std::pair{9, 13}, std::pair{64, 96}}) {
    const auto in = KernelValues(3 * h * w, 18);
    const size_t out_size = static_cast<size_t>(c3) * ((h - 1) / 4 + 1) * ((w - 1) / 4 + 1);
    for (bool relu : {false, true}) {
      std::vector<float> got(out_size), want(out_size);
      Row().max_pool_concat_conv2d(got.data(), in.data(), w1.data(), b1.data(), c1, w2a.data(),
                                   b2a.data(), c2a, w2b.data(), b2b.data(), c2b, w3.data(),
                                   b3.data(), c3, h, w, relu, !relu);
      Scalar().max_pool_concat_conv2d(want.data(), in.data(), w1.data(), b1.data(), c1, w2a.data(),
                                      b2a.data(), c2a, w2b.data(), b2b.data(), c2b, w3.data(),
                                      b3.data(), c3, h, w, relu, !relu);
      EXPECT_TRUE(SameBits(got, want)) << h << "x" << w;
    }
  }
}

TAVIX_WALK_VARIANTS(ConvolutionWalk, V, ConvolutionVariants());

}  // namespace
}  // namespace tavix::detail::kernels::convolution_walk
