// The fused 1x1-then-depthwise block on every row of the convolution table against the same row's
// two drivers run one after the other, bit for bit: its blocks of eight channels, the split of
// an image's blocks, and ReLU on the 1x1 result only. The block is opt-in: without
// DIRUV_ENABLE_POINTWISE_DEPTHWISE (another registration sets it) it declines and writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/fused_pointwise.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::pointwise_depthwise_walk {
namespace {

using V = ConvolutionVariant;
class PointwiseDepthwiseWalk : public VariantWalk<V> {};

bool OptedIn() {
  return SwitchOptIn(switches::kEnablePointwiseDepthwise, switches::kDisablePointwiseDepthwise);
}

struct Shape {
  int N, Cin, Cout, H, W;
};
// Blocks of 8, 8 and 4 channels on the calling thread (20 < 32), split ones (33 channels), a
// single short block, one column, the tallest refused and the shortest taken.
constexpr Shape kShapes[] = {{1, 3, 20, 32, 7}, {2, 16, 33, 33, 17}, {1, 1, 1, 32, 1},
                             {2, 5, 8, 40, 40}, {1, 4, 9, 32, 33},   {1, 3, 4, 31, 8}};

TEST_P(PointwiseDepthwiseWalk, EqualsItsTwoDrivers) {
  uint32_t seed = 60;
  for (const Shape& s : kShapes) {
    const size_t plane = static_cast<size_t>(s.H) * s.W;
    const auto x = KernelValues(s.N * s.Cin * plane, seed++);
    const auto wp = KernelValues(static_cast<size_t>(s.Cout) * s.Cin, seed++);
    const auto bp = KernelValues(s.Cout, seed++), wd = KernelValues(9 * s.Cout, seed++);
    const auto bd = KernelValues(s.Cout, seed++);
    for (bool relu : {false, true}) {
      std::vector<float> got(s.N * s.Cout * plane, -7.0f);
      const bool taken =
          RunPointwiseDepthwise(Row(), got.data(), x.data(), wp.data(), bp.data(), wd.data(),
                                bd.data(), s.N, s.Cin, s.Cout, s.H, s.W, relu);
      const std::string what = std::to_string(s.N) + "x" + std::to_string(s.Cin) + "->" +
                               std::to_string(s.Cout) + " " + std::to_string(s.H) + "x" +
                               std::to_string(s.W) + (relu ? " relu" : "");
      if (!OptedIn() || s.H < 32) {
        EXPECT_FALSE(taken) << what;
        EXPECT_EQ(got, std::vector<float>(got.size(), -7.0f)) << what;
        continue;
      }
      ASSERT_TRUE(taken) << what;
      std::vector<float> mid(s.Cout * plane), want(got.size());
      for (int n = 0; n < s.N; ++n) {
        (relu ? Row().pointwise_conv_relu : Row().pointwise_conv)(
            mid.data(), x.data() + n * s.Cin * plane, wp.data(), bp.data(), s.Cout, s.Cin, plane);
        Row().depthwise_conv(want.data() + n * s.Cout * plane, mid.data(), wd.data(), bd.data(),
                             s.Cout, s.H, s.W, s.H, s.W, 3, 3, 1, 1, 1, 1);
      }
      EXPECT_TRUE(SameBits(got, want)) << what;
    }
  }
}

// The driver runs the chosen row, and declines a null pointer whatever the switch says.
TEST(PointwiseDepthwiseDriver, RunsTheChosenRow) {
  const auto x = KernelValues(3 * 32 * 8, 1), wp = KernelValues(12, 2), wd = KernelValues(36, 3);
  std::vector<float> out(4 * 32 * 8);
  VariantTrace trace;
  EXPECT_EQ(PointwiseDepthwiseConvFused(out.data(), x.data(), wp.data(), nullptr, wd.data(),
                                        nullptr, 1, 3, 4, 32, 8, true),
            OptedIn());
  EXPECT_EQ(trace.Of("PointwiseDepthwiseConvFused"),
            std::vector<std::string>{ChosenConvolutionVariant().name});
  EXPECT_FALSE(PointwiseDepthwiseConvFused(out.data(), x.data(), nullptr, nullptr, wd.data(),
                                           nullptr, 1, 3, 4, 32, 8, true));
}

TAVIX_WALK_VARIANTS(PointwiseDepthwiseWalk, V, ConvolutionVariants());

}  // namespace
}  // namespace tavix::detail::kernels::pointwise_depthwise_walk
