// Every AVX2 1x1 kernel against the fused multiply-add chain from the bias, bit for bit: input
// channels below, at and past a group of 4 (0 included: the bias alone), channel ranges of 6 (a
// block and two single channels) and starting past channel 0, planes around the 8- and 24-pixel
// steps, pixel ranges with a head before the first multiple of 8 (5 to 40: three single pixels,
// one 24-pixel step, one 8-pixel step), an end of 0 for the whole plane and empty ranges, with and
// without bias; the Add forms with a residual, the ReLU form with negative and NaN sums. Values
// outside the ranges keep what they held; the tensors lie in vectors of their exact size, so under
// ASan a load past a plane's end is caught.
#include "recognizer/kernels/convolution/pointwise_avx2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::pointwise_avx2 {
namespace {

using V = PointwiseAvx2Variant;
class PointwiseAvx2Walk : public VariantWalk<V> {};

struct Case {
  int in_ch, m, oc_begin, oc_end;
  size_t plane, p_begin, p_end;
};

std::vector<Case> Cases() {
  std::vector<Case> cases = {{3, 6, 0, 6, 30, 0, 0},   {8, 6, 0, 6, 40, 5, 40},
                             {0, 5, 0, 5, 17, 0, 0},   {5, 9, 1, 8, 64, 0, 64},
                             {4, 4, 0, 4, 40, 20, 10}, {7, 8, 2, 8, 33, 33, 0},
                             {9, 13, 0, 13, 100, 3, 97}, {2, 3, 0, 3, 7, 0, 100}};
  int i = 0;
  for (size_t plane : {1u, 8u, 9u, 23u, 24u, 25u, 31u, 32u, 48u, 57u, 200u}) {
    const int m = 1 + i % 9;
    cases.push_back({1 + i % 6, m, 0, m, plane, 0, 0});
    cases.push_back({1 + (i + 3) % 6, m, 0, m, plane, plane / 3, plane - plane / 5});
    ++i;
  }
  return cases;
}

TEST_P(PointwiseAvx2Walk, EqualsTheFmaChainInsideItsRanges) {
  const Avx2PointwiseTail tail = Row().tail;
  int seed = 500;
  for (const Case& c : Cases()) {
    const auto in = KernelValues(static_cast<size_t>(c.in_ch) * c.plane, ++seed);
    const auto weight = KernelValues(static_cast<size_t>(c.m) * c.in_ch, ++seed);
    const auto bias = KernelValues(c.m, ++seed);
    auto residual = KernelValues(static_cast<size_t>(c.m) * c.plane, ++seed);
    residual[0] = std::numeric_limits<float>::quiet_NaN();
    const auto before = KernelValues(static_cast<size_t>(c.m) * c.plane, ++seed);
    // The pixel range of the plain form; the Add forms take the whole plane.
    size_t p0 = 0, p1 = c.plane;
    if (tail == Avx2PointwiseTail::kNone) {
      p1 = c.p_end == 0 || c.p_end > c.plane ? c.plane : c.p_end;
      p0 = c.p_begin;
    }
    for (bool with_bias : {true, false}) {
      std::vector<float> expected = before;
      for (int oc = c.oc_begin; oc < c.oc_end; ++oc) {
        for (size_t p = p0; p < p1; ++p) {
          float acc = with_bias ? bias[oc] : 0.0f;
          for (int ic = 0; ic < c.in_ch; ++ic) {
            acc = std::fma(weight[static_cast<size_t>(oc) * c.in_ch + ic], in[ic * c.plane + p],
                           acc);
          }
          const size_t at = oc * c.plane + p;
          if (tail != Avx2PointwiseTail::kNone) acc += residual[at];
          if (tail == Avx2PointwiseTail::kAddRelu && !(acc > 0.0f)) acc = 0.0f;
          expected[at] = acc;
        }
      }
      std::vector<float> got = before;
      Row().run({got.data(), in.data(), weight.data(), with_bias ? bias.data() : nullptr,
                 residual.data(), c.oc_begin, c.oc_end, c.in_ch, c.plane, c.p_begin, c.p_end});
      EXPECT_TRUE(SameBits(got, expected))
          << c.in_ch << " to " << c.m << " channels [" << c.oc_begin << ", " << c.oc_end
          << "), plane " << c.plane << " pixels [" << c.p_begin << ", " << c.p_end << ") bias "
          << with_bias;
    }
  }
}

TAVIX_WALK_VARIANTS(PointwiseAvx2Walk, V, PointwiseAvx2Variants());

// The AVX2 row's 1x1 convolution with a residual (then ReLU), one image and a batch: the named
// kernels' road or the general one by a measurement, the chain's sums either way, the residual in
// the output's place too (the road runs once): the first call of a geometry takes the general
// road, the second the named kernels.
TEST(PointwiseAvx2Drivers, TheResidualRoadsSumTheChainAndRunAnInPlaceCallOnce) {
  const ConvolutionVariant& row = ConvolutionAvx2Row();
  if (!row.supported()) GTEST_SKIP() << "this processor cannot run the AVX2 row";
  struct Layer {
    int n, m, in_ch;
    size_t plane;
    PointwiseTail tail;
  };
  int seed = 900;
  // Sizes no other test of the program gives a 1x1 layer, so that no measurement came first.
  for (const Layer& l : {Layer{1, 11, 7, 1001, PointwiseTail::kNone},
                         Layer{1, 47, 39, 3001, PointwiseTail::kRelu},
                         Layer{3, 9, 5, 701, PointwiseTail::kRelu},
                         Layer{2, 33, 17, 5001, PointwiseTail::kNone}}) {
    const size_t out_size = static_cast<size_t>(l.n) * l.m * l.plane;
    const auto in = KernelValues(static_cast<size_t>(l.n) * l.in_ch * l.plane, ++seed);
    const auto weight = KernelValues(static_cast<size_t>(l.m) * l.in_ch, ++seed);
    const auto bias = KernelValues(l.m, ++seed);
    const auto residual = KernelValues(out_size, ++seed);
    std::vector<float> want(out_size);
    for (int n = 0; n < l.n; ++n) {
      for (int oc = 0; oc < l.m; ++oc) {
        for (size_t p = 0; p < l.plane; ++p) {
          float acc = bias[oc];
          for (int ic = 0; ic < l.in_ch; ++ic) {
            acc = std::fma(weight[static_cast<size_t>(oc) * l.in_ch + ic],
                           in[(static_cast<size_t>(n) * l.in_ch + ic) * l.plane + p], acc);
          }
          const size_t at = (static_cast<size_t>(n) * l.m + oc) * l.plane + p;
          acc += residual[at];
          want[at] = l.tail == PointwiseTail::kRelu && !(acc > 0.0f) ? 0.0f : acc;
        }
      }
    }
    VariantTrace trace;
    std::vector<float> in_place = residual;
    row.pointwise_conv_fused(in_place.data(), in.data(), weight.data(), bias.data(),
                             in_place.data(), l.n, l.m, l.in_ch, l.plane, l.tail, nullptr);
    EXPECT_TRUE(SameBits(in_place, want)) << l.m << " channels, in place";
    std::vector<float> apart(out_size, -5.0f);
    row.pointwise_conv_fused(apart.data(), in.data(), weight.data(), bias.data(), residual.data(),
                             l.n, l.m, l.in_ch, l.plane, l.tail, nullptr);
    EXPECT_TRUE(SameBits(apart, want)) << l.m << " channels";
    const auto roads = trace.Of("PointwiseBlocksAvx2");
    ASSERT_EQ(roads.size(), 2u) << l.m << " channels";
    EXPECT_EQ(roads, (std::vector<std::string>{"measured: general", "measured: blocks"}))
        << l.m << " channels";
  }
}

// A batch of the AVX2 row's plain 1x1 convolution: the named kernels' road or the general one by
// a measurement, each image the chain from the bias.
TEST(PointwiseAvx2Drivers, ABatchSumsTheChainOnEitherRoad) {
  const ConvolutionVariant& row = ConvolutionAvx2Row();
  if (!row.supported()) GTEST_SKIP() << "this processor cannot run the AVX2 row";
  constexpr int kImages = 3, kM = 13, kIn = 21;
  constexpr size_t kPlane = 2003;
  const auto in = KernelValues(kImages * kIn * kPlane, 41);
  const auto weight = KernelValues(kM * kIn, 42), bias = KernelValues(kM, 43);
  std::vector<float> want(kImages * kM * kPlane);
  for (int n = 0; n < kImages; ++n) {
    for (int oc = 0; oc < kM; ++oc) {
      for (size_t p = 0; p < kPlane; ++p) {
        float acc = bias[oc];
        for (int ic = 0; ic < kIn; ++ic) {
          acc = std::fma(weight[oc * kIn + ic], in[(n * kIn + ic) * kPlane + p], acc);
        }
        want[(n * kM + oc) * kPlane + p] = acc;
      }
    }
  }
  VariantTrace trace;
  for (int call = 0; call < 2; ++call) {
    std::vector<float> got(want.size(), -5.0f);
    row.pointwise_conv_batch(got.data(), in.data(), weight.data(), bias.data(), kImages, kM, kIn,
                             kPlane);
    EXPECT_TRUE(SameBits(got, want)) << "call " << call;
  }
  EXPECT_EQ(trace.Of("PointwiseBlocksAvx2").size(), 2u);
}

}  // namespace
}  // namespace tavix::detail::kernels::pointwise_avx2
