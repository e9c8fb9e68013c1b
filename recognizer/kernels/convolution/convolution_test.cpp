// Every row of the convolution table against the scalar row, over kernel sizes, strides, pads,
// channel counts around the vector widths and images past the split thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/convolution_vector.h"
#include "recognizer/kernels/convolution/dense_fma_chain.h"
#include "recognizer/kernels/pooling/pooling.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/weight_owners.h"

namespace tavix::detail::kernels::convolution_walk {
namespace {

using V = ConvolutionVariant;
class ConvolutionWalk : public VariantWalk<V> {};

const V& Scalar() { return ConvolutionVariants().front(); }

// An affine chain whose HardSwish sees values on both sides of both clamps.
constexpr AffineHardSwish kChain{2.7f, -0.6f, 0.83f, 0.11f};

std::vector<float> Abs(std::vector<float> v) {
  for (float& f : v) f = std::fabs(f);
  return v;
}

// The vector rows sum in another order and with fused multiply-adds: each value must lie within a
// few rounding steps of the scalar row's, scaled by the sum of |w x| (and |bias|) it is made of,
// which `magnitude` holds. The scalar row itself must match bit for bit.
::testing::AssertionResult Close(const V& row, const std::vector<float>& got,
                                 const std::vector<float>& want,
                                 const std::vector<float>& magnitude) {
  if (row.isa == Isa::kScalar) return SameBits(got, want);
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    const double bound = 1e-5 * magnitude[i] + 1e-30;
    if (!(std::fabs(double{got[i]} - double{want[i]}) <= bound)) {
      return ::testing::AssertionFailure() << "first difference at " << i << ": " << got[i]
                                           << " against " << want[i] << " (bound " << bound << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

struct Tile {
  int N, Cin, M, H, W, k, stride, pad;
  int OH() const { return (H + 2 * pad - k) / stride + 1; }
  int OW() const { return (W + 2 * pad - k) / stride + 1; }
};

// The hand-picked shapes, then a sweep: widths around the 8- and 16-column vectors, pads 0 to 3,
// channel counts around the 8/4/1 channel blocks, kernels 1 to 5 at strides 1 and 2. The rows of
// 200 and 230 columns at stride 2 are wide enough for tiles of three registers that read no
// column outside the row, pad 0 for the row's first tile too.
std::vector<Tile> Tiles() {
  std::vector<Tile> tiles = {
      {1, 1, 1, 1, 1, 1, 1, 0},    {1, 3, 4, 7, 9, 3, 2, 1},    {2, 8, 16, 16, 17, 3, 1, 1},
      {1, 16, 8, 33, 31, 2, 1, 0}, {1, 4, 24, 48, 64, 3, 1, 1}, {3, 5, 7, 12, 20, 5, 2, 2},
      {1, 3, 16, 40, 70, 3, 2, 1}, {1, 2, 9, 20, 20, 7, 1, 3},  {1, 2, 9, 11, 37, 3, 3, 1},
      {1, 3, 4, 5, 70, 5, 3, 2},   {2, 3, 13, 9, 230, 3, 2, 1}, {1, 5, 8, 6, 200, 3, 2, 1},
      {1, 3, 9, 7, 230, 3, 2, 0}};
  const int widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 34, 35, 64};
  const int in_chs[] = {1, 3, 4, 5, 16, 33};
  const int out_chs[] = {1, 3, 4, 5, 7, 8, 9, 13, 15, 16, 17, 20};
  const int kernels[] = {1, 2, 3, 5};
  int i = 0;
  for (int w : widths) {
    for (int stride : {1, 2}) {
      const int k = kernels[i % 4], pad = i % 4;
      const int h = 3 + i % 5;
      if (w + 2 * pad >= k && h + 2 * pad >= k) {
        tiles.push_back({1 + i % 2, in_chs[i % 6], out_chs[i % 12], h, w, k, stride, pad});
      }
      ++i;
    }
  }
  return tiles;
}

TEST_P(ConvolutionWalk, DirectAndConcatenated) {
  for (const Tile& t : Tiles()) {
    const size_t plane = static_cast<size_t>(t.H) * t.W;
    const size_t out_size = static_cast<size_t>(t.N) * t.M * t.OH() * t.OW();
    const auto in = KernelValues(t.N * t.Cin * plane, 1);
    const auto weight = KernelValues(static_cast<size_t>(t.M) * t.Cin * t.k * t.k, 2);
    const auto bias = KernelValues(t.M, 3);
    const auto abs_in = Abs(in), abs_weight = Abs(weight), abs_bias = Abs(bias);
    std::vector<float> magnitude(out_size);
    Scalar().conv2d_batch(magnitude.data(), abs_in.data(), abs_weight.data(), abs_bias.data(), t.N,
                          t.Cin, t.M, t.H, t.W, t.OH(), t.OW(), t.k, t.k, t.stride, t.stride, t.pad,
                          t.pad, false);
    for (bool relu : {false, true}) {
      std::vector<float> got(out_size), want(out_size);
      Row().conv2d_batch(got.data(), in.data(), weight.data(), bias.data(), t.N, t.Cin, t.M, t.H,
                         t.W, t.OH(), t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad, relu);
      Scalar().conv2d_batch(want.data(), in.data(), weight.data(), bias.data(), t.N, t.Cin, t.M,
                            t.H, t.W, t.OH(), t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad,
                            relu);
      EXPECT_TRUE(Close(Row(), got, want, magnitude))
          << "batch " << t.N << " Cin " << t.Cin << " M " << t.M << " " << t.H << "x" << t.W
          << " k " << t.k << " s " << t.stride << " pad " << t.pad << " relu " << relu;
      if (relu) {
        for (float v : got) ASSERT_FALSE(v < 0.0f) << "a negative value after the ReLU";
      }

      // The first image alone, with a null bias, against the batch result of a zero bias.
      const size_t one = static_cast<size_t>(t.M) * t.OH() * t.OW();
      got.assign(one, 0.0f);
      want.assign(one, 0.0f);
      Row().conv2d(got.data(), in.data(), weight.data(), nullptr, t.Cin, t.M, t.H, t.W, t.OH(),
                   t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad, relu);
      Scalar().conv2d(want.data(), in.data(), weight.data(), nullptr, t.Cin, t.M, t.H, t.W, t.OH(),
                      t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad, relu);
      const std::vector<float> first(magnitude.begin(), magnitude.begin() + one);
      EXPECT_TRUE(Close(Row(), got, want, first)) << "one image Cin " << t.Cin << " k " << t.k;
      got.assign(one, 0.0f);
      Row().conv2d_stride2(got.data(), in.data(), weight.data(), nullptr, t.Cin, t.M, t.H, t.W,
                           t.OH(), t.OW(), t.k, t.k, t.stride, t.stride, t.pad, t.pad, relu);
      EXPECT_TRUE(Close(Row(), got, want, first)) << "stride-2 entry Cin " << t.Cin << " k " << t.k;

      // The first image's channels as two inputs of a concatenation.
      const int first_ch = t.Cin / 2 + (t.Cin % 2), second_ch = t.Cin - first_ch;
      const float* inputs[] = {in.data(), in.data() + first_ch * plane};
      const int channels[] = {first_ch, second_ch};
      const int count = second_ch > 0 ? 2 : 1;
      Row().concat_channel_conv2d(got.data(), inputs, channels, count, weight.data(), bias.data(),
                                  t.M, t.H, t.W, t.OH(), t.OW(), t.k, t.k, t.stride, t.stride,
                                  t.pad, t.pad, relu);
      Scalar().concat_channel_conv2d(want.data(), inputs, channels, count, weight.data(),
                                     bias.data(), t.M, t.H, t.W, t.OH(), t.OW(), t.k, t.k, t.stride,
                                     t.stride, t.pad, t.pad, relu);
      EXPECT_TRUE(Close(Row(), got, want, first)) << "concatenated Cin " << t.Cin << " k " << t.k;
      got.assign(one, 0.0f);
      Row().concat_channel_conv2d_split(got.data(), inputs, channels, count, weight.data(),
                                        bias.data(), t.M, t.H, t.W, t.OH(), t.OW(), t.k, t.k,
                                        t.stride, t.stride, t.pad, t.pad, relu);
      EXPECT_TRUE(Close(Row(), got, want, first)) << "split entry Cin " << t.Cin << " k " << t.k;
    }
  }
}

// Shapes past the split thresholds, so the pool's pieces (channel blocks times row bands) are
// checked too; the batch of one equals the single-image driver bit for bit.
TEST_P(ConvolutionWalk, SplitAcrossThePool) {
  const Tile t{1, 24, 20, 61, 67, 3, 1, 1};
  const size_t plane = static_cast<size_t>(t.H) * t.W;
  const size_t out_size = static_cast<size_t>(t.M) * t.OH() * t.OW();
  const auto in = KernelValues(t.Cin * plane, 21), weight = KernelValues(t.M * t.Cin * 9, 22);
  const auto bias = KernelValues(t.M, 23);
  const auto abs_in = Abs(in), abs_weight = Abs(weight), abs_bias = Abs(bias);
  std::vector<float> magnitude(out_size), got(out_size), want(out_size), batch(out_size);
  Scalar().conv2d(magnitude.data(), abs_in.data(), abs_weight.data(), abs_bias.data(), t.Cin, t.M,
                  t.H, t.W, t.OH(), t.OW(), 3, 3, 1, 1, 1, 1, false);
  Row().conv2d(got.data(), in.data(), weight.data(), bias.data(), t.Cin, t.M, t.H, t.W, t.OH(),
               t.OW(), 3, 3, 1, 1, 1, 1, true);
  Scalar().conv2d(want.data(), in.data(), weight.data(), bias.data(), t.Cin, t.M, t.H, t.W, t.OH(),
                  t.OW(), 3, 3, 1, 1, 1, 1, true);
  EXPECT_TRUE(Close(Row(), got, want, magnitude));
  Row().conv2d_batch(batch.data(), in.data(), weight.data(), bias.data(), 1, t.Cin, t.M, t.H, t.W,
                     t.OH(), t.OW(), 3, 3, 1, 1, 1, 1, true);
  EXPECT_TRUE(SameBits(batch, got)) << "a batch of one is the single-image driver";
}

TEST_P(ConvolutionWalk, DenseIsTheFmaChain) {
  if (Row().isa == Isa::kScalar) GTEST_SKIP() << "the scalar row sums without fused steps";
  struct Case {
    int Cin, M, H, W, kh, kw, sh, sw, pad_top, pad_left, pad_bottom, pad_right;
  };
  // Input channels within one pass of the dense kernel, over two with a remainder and over
  // three; channel counts around its 6-channel tile; widths around its 16-column tiles, with
  // the columns after the last (fewer than one register, one, and more) and tiles whose taps
  // reach past one edge of the row or both; the models' 3x3 and 1x3 kernels and a 2x2 and a 5x5.
  // At a column stride of 2 the 3x3 kernel of the RGB stem: rows of two whole 16-column tiles,
  // of a last tile of one register and of two, of one column more, the taps of the last column
  // reaching past the row or not, and a row narrower than one tile.
  const Case cases[] = {
      {1, 1, 3, 16, 3, 3, 1, 1, 1, 1, 1, 1},   {17, 5, 6, 33, 3, 3, 1, 1, 1, 1, 1, 1},
      {40, 13, 5, 70, 3, 3, 1, 1, 1, 1, 1, 1}, {33, 6, 4, 17, 3, 3, 2, 1, 1, 1, 1, 1},
      {24, 20, 1, 40, 1, 3, 1, 1, 0, 1, 0, 1}, {16, 7, 7, 35, 2, 2, 1, 1, 0, 0, 1, 1},
      {3, 12, 9, 64, 5, 5, 1, 1, 2, 2, 2, 2},  {20, 1, 2, 15, 3, 3, 1, 1, 1, 0, 1, 2},
      {9, 24, 3, 48, 3, 3, 1, 1, 0, 3, 2, 0},  {5, 7, 3, 26, 3, 3, 1, 1, 1, 4, 1, 5},
      {7, 8, 3, 60, 3, 3, 1, 1, 1, 1, 1, 1},   {11, 9, 4, 28, 3, 3, 1, 1, 1, 1, 1, 1},
      {3, 16, 7, 64, 3, 3, 2, 2, 1, 1, 1, 1},  {3, 16, 6, 63, 3, 3, 2, 2, 1, 1, 1, 1},
      {3, 16, 5, 65, 3, 3, 2, 2, 1, 1, 1, 1},  {5, 7, 4, 49, 3, 3, 1, 2, 0, 0, 0, 0},
      {17, 13, 6, 99, 3, 3, 2, 2, 1, 1, 1, 1}, {4, 6, 3, 71, 3, 3, 1, 2, 1, 2, 1, 2},
      {2, 3, 3, 20, 3, 3, 2, 2, 1, 1, 1, 1},
  };
  int seed = 40;
  for (const Case& c : cases) {
    const int OH = (c.H + c.pad_top + c.pad_bottom - c.kh) / c.sh + 1;
    const int OW = (c.W + c.pad_left + c.pad_right - c.kw) / c.sw + 1;
    const auto in = KernelValues(static_cast<size_t>(c.Cin) * c.H * c.W, ++seed);
    const auto weight = KernelValues(static_cast<size_t>(c.M) * c.Cin * c.kh * c.kw, ++seed);
    const auto bias = KernelValues(c.M, ++seed);
    for (bool relu : {false, true}) {
      const auto want = DenseFmaChain(in, weight, bias, c.Cin, c.M, c.H, c.W, OH, OW, c.kh, c.kw,
                                      c.sh, c.sw, c.pad_top, c.pad_left, relu);
      std::vector<float> got(want.size());
      Row().conv2d(got.data(), in.data(), weight.data(), bias.data(), c.Cin, c.M, c.H, c.W, OH, OW,
                   c.kh, c.kw, c.sh, c.sw, c.pad_top, c.pad_left, relu);
      EXPECT_TRUE(SameBits(got, want))
          << "Cin " << c.Cin << " M " << c.M << " " << c.H << "x" << c.W << " k " << c.kh << "x"
          << c.kw << " stride " << c.sh << "x" << c.sw << " relu " << relu;
    }
  }
}

struct DepthwiseCase {
  int N, C, H, W, k, sh, sw, pad_top, pad_left, OH, OW;
};

// Output sizes from leading pads and trailing pads `extra` wider, so the windows run past the
// bottom and right edges by other amounts than past the top and left ones.
DepthwiseCase Sized(int N, int C, int H, int W, int k, int sh, int sw, int pad, int extra) {
  const int OH = (H + 2 * pad + extra - k) / sh + 1, OW = (W + 2 * pad + extra - k) / sw + 1;
  return {N, C, H, W, k, sh, sw, pad, pad, OH, OW};
}

// The sweep of the dense walk at equal strides, then the depthwise kernels' own shapes: 3x3, 5x5
// and 7x7 at every stride pair of 1 and 2 over widths around the 8- and 16-column registers and
// the two-register reads of stride 2, pads 0 to 3, heights around the four-row steps, and wider
// rows for the centred taps' steps between the edges; then the shapes no vector depthwise kernel
// takes (even, 9x9) and the corners: a pad past the kernel (rows that see no input), a single
// output column, a 7x7 on two columns.
std::vector<DepthwiseCase> DepthwiseCases() {
  std::vector<DepthwiseCase> cases;
  for (const Tile& t : Tiles()) {
    cases.push_back({t.N, t.Cin, t.H, t.W, t.k, t.stride, t.stride, t.pad, t.pad, t.OH(), t.OW()});
  }
  const int widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 34, 35, 64};
  const int strides[][2] = {{1, 1}, {2, 2}, {2, 1}, {1, 2}};
  int i = 0;
  for (int k : {3, 5, 7}) {
    for (const auto& s : strides) {
      for (int w : widths) {
        const int pad = i % 4, h = 1 + i % 11, extra = i % 3 == 0 ? 1 : 0;
        if (w + 2 * pad + extra >= k && h + 2 * pad + extra >= k) {
          cases.push_back(Sized(1 + i % 2, 1 + i % 3, h, w, k, s[0], s[1], pad, extra));
        }
        ++i;
      }
    }
  }
  // Centred taps on rows wide enough for whole steps between the edges, one and two registers
  // wide, at both lane counts, on planes short enough that no step of rows lies inside them and
  // tall enough for several that do; at 90 columns the last step's second register is part full.
  for (int k : {3, 5, 7}) {
    for (const auto& s : strides) {
      for (int w : {80, 90, 100}) {
        for (int h : {7, 12 * s[0] + 1}) {
          cases.push_back(Sized(1, 2, h, w * s[1], k, s[0], s[1], k / 2, w == 100 ? 1 : 0));
        }
      }
    }
  }
  cases.push_back(Sized(1, 16, 20, 20, 5, 1, 1, 2, 0));  // 5x5 pad 2 with a masked tail
  cases.push_back(Sized(1, 3, 4, 10, 3, 2, 1, 1, 0));    // 3x3 at (2, 1) on ten columns
  cases.push_back(Sized(2, 17, 40, 45, 3, 2, 1, 1, 0));  // split over image and channel
  cases.push_back(Sized(1, 20, 48, 70, 5, 2, 2, 2, 0));  // split over channels
  cases.push_back(Sized(1, 32, 36, 36, 9, 1, 1, 4, 0));  // 9x9: the tile kernel
  cases.push_back(Sized(1, 4, 12, 13, 4, 1, 1, 1, 1));   // even kernel: the tile kernel
  cases.push_back({1, 2, 6, 6, 3, 1, 1, 4, 1, 8, 6});    // pad 4 over a 3x3: whole rows of bias
  cases.push_back({1, 2, 5, 1, 3, 2, 1, 1, 1, 3, 1});    // one output column
  cases.push_back({1, 3, 9, 2, 7, 1, 1, 3, 3, 9, 2});    // 7x7 on two columns
  cases.push_back({2, 3, 5, 21, 3, 1, 3, 1, 1, 5, 7});   // stride 3 across: the tile kernel
  return cases;
}

TEST_P(ConvolutionWalk, Depthwise) {
  for (const DepthwiseCase& t : DepthwiseCases()) {
    const size_t plane = static_cast<size_t>(t.H) * t.W;
    const size_t out_size = static_cast<size_t>(t.N) * t.C * t.OH * t.OW;
    const auto in = KernelValues(t.N * t.C * plane, 4);
    const auto weight = KernelValues(static_cast<size_t>(t.C) * t.k * t.k, 5);
    const auto bias = KernelValues(t.C, 6);
    const auto abs_in = Abs(in), abs_weight = Abs(weight), abs_bias = Abs(bias);
    std::vector<float> magnitude(out_size);
    Scalar().depthwise_conv_batch(magnitude.data(), abs_in.data(), abs_weight.data(),
                                  abs_bias.data(), t.N, t.C, t.H, t.W, t.OH, t.OW, t.k, t.k, t.sh,
                                  t.sw, t.pad_top, t.pad_left, nullptr);
    for (const float* b : {bias.data(), static_cast<const float*>(nullptr)}) {
      // NaN first, so a value the row leaves unwritten shows.
      std::vector<float> got(out_size, NAN), want(out_size);
      Row().depthwise_conv_batch(got.data(), in.data(), weight.data(), b, t.N, t.C, t.H, t.W, t.OH,
                                 t.OW, t.k, t.k, t.sh, t.sw, t.pad_top, t.pad_left, nullptr);
      Scalar().depthwise_conv_batch(want.data(), in.data(), weight.data(), b, t.N, t.C, t.H, t.W,
                                    t.OH, t.OW, t.k, t.k, t.sh, t.sw, t.pad_top, t.pad_left,
                                    nullptr);
      const auto where = [&] {
        return ::testing::Message()
               << "N " << t.N << " C " << t.C << " " << t.H << "x" << t.W << " k " << t.k << " s "
               << t.sh << "," << t.sw << " pad " << t.pad_top << "," << t.pad_left << " out "
               << t.OH << "x" << t.OW << (b == nullptr ? " no bias" : "");
      };
      EXPECT_TRUE(Close(Row(), got, want, magnitude)) << where();

      // The first image through the one-image driver.
      const size_t one = static_cast<size_t>(t.C) * t.OH * t.OW;
      std::vector<float> single(one, NAN);
      Row().depthwise_conv(single.data(), in.data(), weight.data(), b, t.C, t.H, t.W, t.OH, t.OW,
                           t.k, t.k, t.sh, t.sw, t.pad_top, t.pad_left);
      EXPECT_TRUE(SameBits(single, std::vector<float>(got.begin(), got.begin() + one)))
          << "one image " << where();

      // The affine chain at the store: the row's values, then the chain's separate pass.
      std::vector<float> chained(out_size, NAN);
      Row().depthwise_conv_batch(chained.data(), in.data(), weight.data(), b, t.N, t.C, t.H, t.W,
                                 t.OH, t.OW, t.k, t.k, t.sh, t.sw, t.pad_top, t.pad_left, &kChain);
      AffineHardSwishScalar(got.data(), got.size(), kChain);
      EXPECT_TRUE(SameBits(chained, got)) << "affine chain " << where();
    }
  }
}

// Which shapes the depthwise kernels take (the others go to the tile kernel): square kernels of 3,
// 5 and 7 taps at strides 1 and 2 each way, whatever the pads. A shape declined writes nothing.
TEST(DepthwiseKernels, TakeTheirShapes) {
  struct Case {
    int kh, kw, sh, sw, pad;
    bool taken;
  };
  const Case cases[] = {{3, 3, 1, 1, 1, true},  {3, 3, 2, 2, 1, true},  {3, 3, 2, 1, 1, true},
                        {3, 3, 1, 2, 1, true},  {5, 5, 1, 1, 2, true},  {5, 5, 2, 1, 2, true},
                        {7, 7, 1, 1, 3, true},  {3, 3, 1, 1, 0, true},  {9, 9, 1, 1, 4, false},
                        {4, 4, 1, 1, 1, false}, {3, 5, 1, 1, 1, false}, {1, 1, 1, 1, 0, false},
                        {3, 3, 3, 1, 1, false}, {3, 3, 1, 3, 1, false}};
  const std::pair<const char*, DepthwisePlaneFn> kernels[] = {{"avx2", &DepthwisePlaneAvx2},
                                                              {"avx512", &DepthwisePlaneAvx512}};
  const bool runs[] = {IsaSupportedAvx2(), IsaSupportedAvx512()};
  const auto in = KernelValues(20 * 20, 30), weight = KernelValues(81, 31);
  for (int i = 0; i < 2; ++i) {
    if (!runs[i]) {
      std::printf("[  skipped ] the %s depthwise kernel: this processor cannot run it\n",
                  kernels[i].first);
      continue;
    }
    for (const Case& c : cases) {
      const int oh = (20 + 2 * c.pad - c.kh) / c.sh + 1, ow = (20 + 2 * c.pad - c.kw) / c.sw + 1;
      const ConvGeometry g{20, 20, oh, ow, c.kh, c.kw, c.sh, c.sw, c.pad, c.pad};
      std::vector<float> out(static_cast<size_t>(oh) * ow, NAN);
      EXPECT_EQ(kernels[i].second(out.data(), in.data(), weight.data(), 0.5f, g, nullptr), c.taken)
          << kernels[i].first << " " << c.kh << "x" << c.kw << " s " << c.sh << "," << c.sw;
      if (!c.taken) {
        for (float v : out) ASSERT_TRUE(std::isnan(v)) << "a declined shape wrote its output";
      }
    }
  }
}

// The pool's share of a depthwise convolution: from 500,000 multiply-adds, with 16 channels for
// one image and two planes for a batch.
TEST(DepthwiseSplit, Thresholds) {
  const int64_t plane = 9 * 32 * 32;
  EXPECT_FALSE(DepthwiseParallel(1, 16, plane));  // 147,456
  EXPECT_TRUE(DepthwiseParallel(1, 64, 9 * 64 * 64));
  EXPECT_FALSE(DepthwiseParallel(1, 15, 40000));  // 600,000 but 15 channels
  EXPECT_TRUE(DepthwiseParallel(1, 16, 31250));   // 500,000
  EXPECT_FALSE(DepthwiseParallel(1, 16, 31249));  // 499,984
  EXPECT_TRUE(DepthwiseParallel(2, 3, 83334));    // a batch needs no 16 channels
  EXPECT_FALSE(DepthwiseParallel(2, 3, 83333));   // 499,998
}

using PointwiseFn = void (*)(float*, const float*, const float*, const float*, int, int, size_t);
using PointwiseBatchFn = void (*)(float*, const float*, const float*, const float*, int, int, int,
                                  size_t);

// The vector rows' pointwise contract: from the bias, acc = fma(w(oc, ic), in(ic, s), acc) over
// the input channels in order, whatever tile, tail or split a value falls in.
std::vector<float> FmaChain(const std::vector<float>& in, const std::vector<float>& weight,
                            const float* bias, int N, int M, int Cin, size_t plane) {
  std::vector<float> out(static_cast<size_t>(N) * M * plane);
  for (int n = 0; n < N; ++n) {
    for (int oc = 0; oc < M; ++oc) {
      for (size_t s = 0; s < plane; ++s) {
        float acc = bias != nullptr ? bias[oc] : 0.0f;
        for (int ic = 0; ic < Cin; ++ic) {
          acc = std::fma(weight[static_cast<size_t>(oc) * Cin + ic],
                         in[(static_cast<size_t>(n) * Cin + ic) * plane + s], acc);
        }
        out[(static_cast<size_t>(n) * M + oc) * plane + s] = acc;
      }
    }
  }
  return out;
}

// The scalar row's ReLU: the value when above zero, else +0 (a NaN included).
std::vector<float> ReluOf(std::vector<float> v) {
  for (float& f : v) f = f > 0.0f ? f : 0.0f;
  return v;
}

TEST_P(ConvolutionWalk, Pointwise) {
  struct Case {
    int N, M, Cin;
    size_t plane;
  };
  std::vector<Case> cases;
  const int out_chs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 15, 16, 17, 20, 40, 48};
  const int in_chs[] = {1, 3, 4, 5, 64, 65};
  const size_t planes[] = {1, 15, 16, 17, 30, 31, 32, 63, 64, 100, 2047, 2048, 8192};
  int i = 0;
  for (size_t plane : planes) {
    for (int step = 0; step < 3; ++step, ++i) {
      cases.push_back({1 + i % 2, out_chs[i % 16], in_chs[i % 6], plane});
    }
  }
  cases.push_back({2, 48, 65, 1000});  // past the split threshold, with a tail
  // More input channels than one pass of the 1x1 kernel takes, over more output channels than
  // one of its stretches, with a column tail.
  cases.push_back({1, 100, 300, 100});
  // More input channels than one pass over planes a page or more apart, whose rows each pass
  // first copies: column tail 6.
  cases.push_back({1, 20, 200, 1030});
  // More output channels than one piece of the pool's split over such planes, where the later
  // pieces of a band of columns read the rows its first one copied: two images, bands of one or
  // two column tiles with two passes, of three or four with one (the planes 16 KiB apart).
  cases.push_back({2, 52, 130, 2060});
  cases.push_back({2, 52, 40, 4130});
  for (const Case& c : cases) {
    const auto in = KernelValues(c.N * c.Cin * c.plane, 7);
    const auto weight = KernelValues(static_cast<size_t>(c.M) * c.Cin, 8);
    const auto bias = KernelValues(c.M, 9);
    const bool vector = Row().isa != Isa::kScalar;
    std::vector<float> chain[2][2];  // [relu][batch], for the vector rows only
    if (vector) {
      chain[0][0] = FmaChain(in, weight, bias.data(), 1, c.M, c.Cin, c.plane);
      chain[0][1] = FmaChain(in, weight, nullptr, c.N, c.M, c.Cin, c.plane);
      chain[1][0] = ReluOf(chain[0][0]);
      chain[1][1] = ReluOf(chain[0][1]);
    }
    for (bool relu : {false, true}) {
      PointwiseFn V::*entry = relu ? &V::pointwise_conv_relu : &V::pointwise_conv;
      PointwiseBatchFn V::*batch_entry =
          relu ? &V::pointwise_conv_relu_batch : &V::pointwise_conv_batch;
      std::vector<float> got(c.M * c.plane), want(c.M * c.plane);
      (Row().*entry)(got.data(), in.data(), weight.data(), bias.data(), c.M, c.Cin, c.plane);
      if (vector) {
        want = chain[relu][0];
      } else {
        (Scalar().*entry)(want.data(), in.data(), weight.data(), bias.data(), c.M, c.Cin, c.plane);
      }
      EXPECT_TRUE(SameBits(got, want)) << "M " << c.M << " Cin " << c.Cin << " plane " << c.plane;

      got.assign(c.N * c.M * c.plane, 0.0f);
      want.assign(got.size(), 0.0f);
      (Row().*batch_entry)(got.data(), in.data(), weight.data(), nullptr, c.N, c.M, c.Cin, c.plane);
      if (vector) {
        want = chain[relu][1];
      } else {
        (Scalar().*batch_entry)(want.data(), in.data(), weight.data(), nullptr, c.N, c.M, c.Cin,
                                c.plane);
      }
      EXPECT_TRUE(SameBits(got, want)) << "batch " << c.N << " M " << c.M << " Cin " << c.Cin;
    }
  }
}

// A loaded model's weights (registered with their owner) are read from the packing the row keeps
// of them: the same chain, bit for bit, over panel tails (13 channels), several passes over the
// input channels and column tails; and weights freed and replaced by others at the same address,
// as a reused allocation places them, are packed anew, never read from the old packing.
TEST_P(ConvolutionWalk, OwnedPointwiseWeights) {
  if (Row().isa == Isa::kScalar) GTEST_SKIP() << "the scalar row sums without fused steps";
  struct Case {
    int M, Cin;
    size_t plane;
  };
  const Case cases[] = {{13, 5, 37}, {48, 300, 100}, {7, 130, 4000}, {96, 64, 2049}};
  for (const Case& c : cases) {
    const auto in = KernelValues(c.Cin * c.plane, 31);
    auto weight = KernelValues(static_cast<size_t>(c.M) * c.Cin, 32);
    const auto bias = KernelValues(c.M, 33);
    std::vector<float> got(c.M * c.plane);
    {
      const WeightRegistration owner(weight.data(), weight.size());
      for (int call = 0; call < 2; ++call) {  // the packing made, then the packing kept
        Row().pointwise_conv(got.data(), in.data(), weight.data(), bias.data(), c.M, c.Cin,
                             c.plane);
        EXPECT_TRUE(SameBits(got, FmaChain(in, weight, bias.data(), 1, c.M, c.Cin, c.plane)))
            << "M " << c.M << " Cin " << c.Cin << " call " << call;
      }
    }
    const float* address = weight.data();
    const auto next = KernelValues(weight.size(), 34);
    std::copy(next.begin(), next.end(), weight.begin());
    ASSERT_EQ(weight.data(), address);
    const WeightRegistration next_owner(weight.data(), weight.size());
    Row().pointwise_conv(got.data(), in.data(), weight.data(), bias.data(), c.M, c.Cin, c.plane);
    EXPECT_TRUE(SameBits(got, FmaChain(in, weight, bias.data(), 1, c.M, c.Cin, c.plane)))
        << "new weights at the old address, M " << c.M;
  }
}

// The fused forms' contract, for either row: from the bias, the products in input-channel order
// (one fused multiply-add each on the vector rows, a product and a sum on the scalar row), then
// the residual, then the tail as the scalar row writes it.
std::vector<float> FusedChain(const std::vector<float>& in, const std::vector<float>& weight,
                              const float* bias, const float* residual, int N, int M, int Cin,
                              size_t plane, PointwiseTail tail, bool fused) {
  std::vector<float> out(static_cast<size_t>(N) * M * plane);
  for (int n = 0; n < N; ++n) {
    for (int oc = 0; oc < M; ++oc) {
      const size_t o = (static_cast<size_t>(n) * M + oc) * plane;
      for (size_t s = 0; s < plane; ++s) {
        float acc = bias != nullptr ? bias[oc] : 0.0f;
        for (int ic = 0; ic < Cin; ++ic) {
          const float w = weight[static_cast<size_t>(oc) * Cin + ic];
          const float x = in[(static_cast<size_t>(n) * Cin + ic) * plane + s];
          acc = fused ? std::fma(w, x, acc) : acc + w * x;
        }
        if (residual != nullptr) acc += residual[o + s];
        switch (tail) {
          case PointwiseTail::kNone:
            break;
          case PointwiseTail::kRelu:
            acc = acc > 0.0f ? acc : 0.0f;
            break;
          case PointwiseTail::kSwish:
            acc = acc / (1.0f + std::exp(-acc));
            break;
          case PointwiseTail::kHardSwish:
            acc = acc * std::fmin(std::fmax(acc * 0.16666667f + 0.5f, 0.0f), 1.0f);
            break;
        }
        out[o + s] = acc;
      }
    }
  }
  return out;
}

// Every tail with a separate residual, the residual in place (residual == out) and none, over
// channel counts around the register blocks, planes around the vector widths and images past
// both split thresholds (2,000,000 for one image, 3,000,000 for several).
TEST_P(ConvolutionWalk, FusedPointwise) {
  struct Case {
    int N, M, Cin;
    size_t plane;
  };
  std::vector<Case> cases;
  const int out_chs[] = {1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 17, 20, 40, 48};
  const int in_chs[] = {0, 1, 3, 4, 5, 64, 65};
  const size_t planes[] = {1, 15, 16, 17, 31, 32, 63, 64, 100, 2047};
  int i = 0;
  for (size_t plane : planes) {
    for (int step = 0; step < 2; ++step, ++i) {
      cases.push_back({1 + i % 2, out_chs[i % 14], in_chs[i % 7], plane});
    }
  }
  cases.push_back({1, 40, 64, 800});   // 2,048,000: one image over the pool
  cases.push_back({3, 20, 50, 1000});  // 3,000,000: a batch over the pool
  cases.push_back({3, 20, 50, 999});   // 2,997,000: a batch in one piece
  // Several passes over the input channels, the residual in place among them: partial sums must
  // never be left in out, which the last pass reads as the residual.
  cases.push_back({2, 13, 260, 37});
  cases.push_back({1, 100, 129, 600});
  cases.push_back({2, 13, 260, 1041});  // each pass's rows copied first, column tail 1
  const bool fused = Row().isa != Isa::kScalar;
  for (const Case& c : cases) {
    const size_t out_size = static_cast<size_t>(c.N) * c.M * c.plane;
    const auto in = KernelValues(static_cast<size_t>(c.N) * c.Cin * c.plane + 1, 21);
    const auto weight = KernelValues(static_cast<size_t>(c.M) * c.Cin + 1, 22);
    const auto bias = KernelValues(c.M, 23);
    auto residual = KernelValues(out_size, 24);
    for (float& r : residual) r *= 4.0f;  // moves HardSwish's values through both clamps
    for (PointwiseTail tail : {PointwiseTail::kNone, PointwiseTail::kRelu, PointwiseTail::kSwish,
                               PointwiseTail::kHardSwish}) {
      const int t = static_cast<int>(tail);
      if (c.Cin == 0) {
        std::vector<float> got(out_size, 7.0f);
        Row().pointwise_conv_fused(got.data(), in.data(), weight.data(), bias.data(),
                                   residual.data(), c.N, c.M, 0, c.plane, tail, &kChain);
        EXPECT_TRUE(SameBits(got, std::vector<float>(out_size, 7.0f))) << "no input channels";
        continue;
      }
      const float* b = (i + t) % 3 == 0 ? nullptr : bias.data();
      const auto want =
          FusedChain(in, weight, b, residual.data(), c.N, c.M, c.Cin, c.plane, tail, fused);
      std::vector<float> got(out_size);
      Row().pointwise_conv_fused(got.data(), in.data(), weight.data(), b, residual.data(), c.N, c.M,
                                 c.Cin, c.plane, tail, nullptr);
      EXPECT_TRUE(SameBits(got, want)) << "tail " << t << " N " << c.N << " M " << c.M << " Cin "
                                       << c.Cin << " plane " << c.plane;
      std::vector<float> in_place = residual;
      Row().pointwise_conv_fused(in_place.data(), in.data(), weight.data(), b, in_place.data(), c.N,
                                 c.M, c.Cin, c.plane, tail, nullptr);
      EXPECT_TRUE(SameBits(in_place, want)) << "in place, tail " << t << " M " << c.M;
      const auto bare = FusedChain(in, weight, b, nullptr, c.N, c.M, c.Cin, c.plane, tail, fused);
      Row().pointwise_conv_fused(got.data(), in.data(), weight.data(), b, nullptr, c.N, c.M, c.Cin,
                                 c.plane, tail, nullptr);
      EXPECT_TRUE(SameBits(got, bare)) << "no residual, tail " << t << " M " << c.M;
      // The affine chain at the store, the residual in place: the values above, then the chain's
      // separate pass.
      std::vector<float> chained = residual;
      Row().pointwise_conv_fused(chained.data(), in.data(), weight.data(), b, chained.data(), c.N,
                                 c.M, c.Cin, c.plane, tail, &kChain);
      std::vector<float> chain_want = want;
      AffineHardSwishScalar(chain_want.data(), chain_want.size(), kChain);
      EXPECT_TRUE(SameBits(chained, chain_want)) << "affine chain, tail " << t << " M " << c.M;
    }
    ++i;
  }
}

// The fused stem is its steps through the same row, bit for bit: the row's stride-2 convolution,
// the 2x2 maximum, the row's two 2x2 SAME convolutions and its concatenated convolution.
std::vector<float> StemThroughSteps(const V& row, const std::vector<float>& in, int h, int w,
                                    int c1, int c2a, int c2b, int c3,
                                    const std::vector<float>* weights, bool relu, bool final_relu) {
  const int oh = (h - 1) / 2 + 1, ow = (w - 1) / 2 + 1;
  const size_t plane = static_cast<size_t>(oh) * ow;
  std::vector<float> stem(c1 * plane), pooled(c1 * plane), b2a(c2a * plane), b2b(c2b * plane);
  std::vector<float> out(static_cast<size_t>(c3) * ((h - 1) / 4 + 1) * ((w - 1) / 4 + 1));
  row.conv2d(stem.data(), in.data(), weights[0].data(), weights[1].data(), 3, c1, h, w, oh, ow, 3,
             3, 2, 2, 1, 1, relu);
  MaxPool2x2Same(pooled.data(), stem.data(), c1, oh, ow);
  row.conv2d(b2a.data(), stem.data(), weights[2].data(), weights[3].data(), c1, c2a, oh, ow, oh, ow,
             2, 2, 1, 1, 0, 0, relu);
  row.conv2d(b2b.data(), b2a.data(), weights[4].data(), weights[5].data(), c2a, c2b, oh, ow, oh, ow,
             2, 2, 1, 1, 0, 0, relu);
  const float* inputs[2] = {pooled.data(), b2b.data()};
  const int channels[2] = {c1, c2b};
  row.concat_channel_conv2d(out.data(), inputs, channels, 2, weights[6].data(), weights[7].data(),
                            c3, oh, ow, (h - 1) / 4 + 1, (w - 1) / 4 + 1, 3, 3, 2, 2, 1, 1,
                            final_relu);
  return out;
}

TEST_P(ConvolutionWalk, MaxPoolConcatStem) {
  const int c1 = 8, c2a = 4, c2b = 8, c3 = 16;
  const auto w1 = KernelValues(c1 * 27, 10), b1 = KernelValues(c1, 11);
  const auto w2a = KernelValues(c2a * c1 * 4, 12), b2a = KernelValues(c2a, 13);
  const auto w2b = KernelValues(c2b * c2a * 4, 14), b2b = KernelValues(c2b, 15);
  const auto w3 = KernelValues(c3 * (c1 + c2b) * 9, 16), b3 = KernelValues(c3, 17);
  const std::vector<float> weights[] = {w1, b1, w2a, b2a, w2b, b2b, w3, b3};
  for (const auto& [h, w] : {std::pair{1, 1}, std::pair{9, 13}, std::pair{64, 96}}) {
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
      EXPECT_TRUE(
          SameBits(got, StemThroughSteps(Row(), in, h, w, c1, c2a, c2b, c3, weights, relu, !relu)))
          << h << "x" << w;
      if (Row().isa == Isa::kScalar) {
        EXPECT_TRUE(SameBits(got, want)) << h << "x" << w;
        continue;
      }
      // Four convolutions in another order of sums: near the reference, not equal to it.
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], 1e-4 * (1.0 + std::fabs(want[i])))
            << h << "x" << w << " at " << i;
      }
    }
  }
}

TAVIX_WALK_VARIANTS(ConvolutionWalk, V, ConvolutionVariants());

}  // namespace
}  // namespace tavix::detail::kernels::convolution_walk
