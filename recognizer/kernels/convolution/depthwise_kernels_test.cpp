// The depthwise kernels walked against the reference chain on every row of their table, the
// AVX-512 kernels also on lanes in memory, the steps their switches choose, and the drivers' rule.
#include "recognizer/kernels/convolution/depthwise_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "recognizer/kernels/convolution/convolution.h"
#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/lanes_in_memory.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::depthwise_kernels {
namespace {

using namespace switches;

// Serves as the supported hook of the in-memory rows: they need no instruction set, so they run on
// machines where the AVX2 or AVX-512 rows cannot.
bool Always() { return true; }

// The AVX-512 kernels' own code on 16 lanes, with the AVX-512 kernel's switches.
namespace lanes16 {
using Vec = MemoryLanes<16>;
// Must stand, like Vec, before the include: the shared code picks both up by name from the
// enclosing namespace. The value matches the AVX-512 unit's; if the two drift apart, the walk
// covers a different path from the real kernel's.
constexpr bool kDepthwiseTwoRegisterSteps = false;
#include "recognizer/kernels/convolution/depthwise_kernels_simd.inc"
void Generic(float* out, const float* in, const float* weight, const float* bias, int c_begin,
             int c_end, const ConvGeometry& g) {
  // Passing the real kernel's name files the step records under it, which the step tests look up.
  // The steps come from the process's switches, as in the real kernel. The taps' width is not
  // passed because stride-1 kernels are square.
  DepthwiseGenericRange("Avx512DepthwiseConvGeneric", Avx512DepthwiseSteps(), out, in, weight, bias,
                        c_begin, c_end, g.H, g.W, g.OH, g.OW, g.kh, g.pad_top, g.pad_left);
}
void Down(float* out, const float* in, const float* weight, const float* bias, int c_begin,
          int c_end, const ConvGeometry& g) {
  Depthwise3x3Range(out, in, weight, bias, c_begin, c_end, g.H, g.W, g.OH, g.OW);
}
}  // namespace lanes16

// The AVX2 kernels' code on 8 lanes.
namespace lanes8 {
using Vec = MemoryLanes<8>;
// True as in the AVX2 unit, so steps of two registers, 16 columns here, are walked as well. The
// separate namespace lets the same include be compiled a second time in this unit with another
// Vec.
constexpr bool kDepthwiseTwoRegisterSteps = true;
#include "recognizer/kernels/convolution/depthwise_kernels_simd.inc"
void Generic(float* out, const float* in, const float* weight, const float* bias, int c_begin,
             int c_end, const ConvGeometry& g) {
  // All steps off, the same values as the AVX2 unit's kSteps, whatever the AVX-512 switches say.
  DepthwiseGenericRange("Avx2DepthwiseConvGeneric", DepthwiseGenericSteps{false, false, false}, out,
                        in, weight, bias, c_begin, c_end, g.H, g.W, g.OH, g.OW, g.kh, g.pad_top,
                        g.pad_left);
}
void Down(float* out, const float* in, const float* weight, const float* bias, int c_begin,
          int c_end, const ConvGeometry& g) {
  Depthwise3x3Range(out, in, weight, bias, c_begin, c_end, g.H, g.W, g.OH, g.OW);
}
}  // namespace lanes8

// Shaped like the kernels' own table so the same walk can take them. DepthwiseKernelFor searches
// only kDepthwiseRows, so these rows can never be picked by the drivers' rule.
constexpr DepthwiseKernelVariant kLaneRows[] = {
    {"Lanes16Generic", Isa::kScalar, &Always, DepthwiseShape::kStride1, &lanes16::Generic},
    {"Lanes16Conv3x3", Isa::kScalar, &Always, DepthwiseShape::kStride2Down, &lanes16::Down},
    {"Lanes8Generic", Isa::kScalar, &Always, DepthwiseShape::kStride1, &lanes8::Generic},
    {"Lanes8Conv3x3", Isa::kScalar, &Always, DepthwiseShape::kStride2Down, &lanes8::Down},
};

// A layer of C channels; outputs start as NaN, and a guard of NaNs follows the last plane.
struct Layer {
  ConvGeometry g;
  int C;
  // Decides only which pointer Bias() hands out; the bias values are filled either way.
  bool has_bias;
  std::vector<float> in, weight, bias;
  // Longer than the widest step of 32 columns, so a full step that starts just past the last plane
  // still lands inside the vector and shows up as a changed NaN.
  static constexpr size_t kGuard = 40;

  Layer(const ConvGeometry& geometry, int channels, bool with_bias = true)
      : g(geometry), C(channels), has_bias(with_bias) {
    in = KernelValues(static_cast<size_t>(C) * g.H * g.W, 11);
    weight = KernelValues(static_cast<size_t>(C) * g.kh * g.kw, 12);
    bias = KernelValues(C, 13);
  }
  // Null is a legal bias: the chain then starts from 0.
  const float* Bias() const { return has_bias ? bias.data() : nullptr; }
  size_t OutPlane() const { return static_cast<size_t>(g.OH) * g.OW; }
  // A NaN start exposes an output that is never written, and also one that is read before it is
  // written, since NaN carries through every later sum.
  std::vector<float> Blank() const {
    return std::vector<float>(C * OutPlane() + kGuard, std::numeric_limits<float>::quiet_NaN());
  }
  // The first row of the table must stay the reference chain, as its geometry is unrestricted. The
  // guard is part of the result, so comparing whole vectors also checks that nothing was written
  // past the last plane.
  std::vector<float> Want() const {
    std::vector<float> want = Blank();
    DepthwiseKernelVariants().front().conv(want.data(), in.data(), weight.data(), Bias(), 0, C, g);
    return want;
  }
};

// Output sizes of a layer padded by pad on every side.
ConvGeometry Padded(int H, int W, int k, int sh, int sw, int pad) {
  // The order of the braces, here and in the literal geometries below, is H, W, OH, OW, kh, kw,
  // sh, sw, pad_top, pad_left. For H 20, k 5, stride 1 and pad 2 the output height is (20 + 4 - 5)
  // / 1 + 1 = 20.
  return {H, W, (H + 2 * pad - k) / sh + 1, (W + 2 * pad - k) / sw + 1, k, k, sh, sw, pad, pad};
}

std::vector<ConvGeometry> ShapesOf(DepthwiseShape shape) {
  std::vector<ConvGeometry> shapes;
  if (shape == DepthwiseShape::kStride2Down) {
    // Odd heights make the last output row lose its lowest taps: H 7 gives 4 rows, and row 3 reads
    // input rows 5 to 7, of which 7 is outside. With H 4 the last row reads 1 to 3, all inside. H
    // 1 loses taps above and below at once.
    for (int H : {1, 2, 4, 7, 9}) {
      for (int W : {1, 2, 9, 10, 17, 18, 33, 40}) shapes.push_back(Padded(H, W, 3, 2, 1, 1));
    }
    shapes.push_back({4, 10, 2, 10, 3, 3, 2, 1, 1, 1});  // columns 1 to 8 one step on AVX2
    // Output column 12 still reads input column 11, but columns 13 and 14 have no tap inside the
    // 12 input columns and must come out as the bias alone.
    shapes.push_back({6, 12, 2, 15, 3, 3, 2, 1, 1, 1});  // outputs past the input's right edge
    return shapes;
  }
  for (int k : {3, 5, 7, 9}) {
    // No padding, the padding that keeps the size, and the largest at which each corner output
    // still has one tap inside the input.
    for (int pad : {0, k / 2, k - 1}) {
      for (int W : {2, 9, 16, 17, 20, 33, 50}) {
        const ConvGeometry g = Padded(k + 3, W, k, 1, 1, pad);
        // The height is 4 + 2 * pad, so only the width can fail: W 2 under 5 taps without padding
        // gives 2 - 5 + 1 = -2, which would be no valid output size.
        if (g.OW >= 1 && g.OH >= 1) shapes.push_back(g);
      }
    }
  }
  shapes.push_back(Padded(20, 20, 5, 1, 1, 2));         // one 16-column step, then a tail of 2
  shapes.push_back(Padded(12, 70, 5, 1, 1, 2));         // 32-column steps, then 16, then 6
  shapes.push_back({2, 2, 2, 2, 7, 7, 1, 1, 3, 3});     // the left border is the whole row
  // With 4 rows of padding, output rows 0 and 1 read input rows -4 to -1 only, so they are the
  // bias alone; row 2 is the first to reach input row 0.
  shapes.push_back({6, 40, 10, 30, 3, 3, 1, 1, 4, 1});  // whole rows above the input
  shapes.push_back({9, 40, 9, 60, 3, 3, 1, 1, 1, 1});   // outputs past the input's right edge
  // Column 0 reads input columns -5 to -1, so it has no tap inside; column 5 is the first whose
  // whole window is.
  shapes.push_back({9, 40, 9, 30, 5, 5, 1, 1, 2, 5});   // a wide left border
  return shapes;
}

std::string Described(const ConvGeometry& g) {
  return std::to_string(g.kh) + "x" + std::to_string(g.kw) + " at (" + std::to_string(g.sh) + ", " +
         std::to_string(g.sw) + ") pad (" + std::to_string(g.pad_top) + ", " +
         std::to_string(g.pad_left) + ") from " + std::to_string(g.H) + "x" + std::to_string(g.W) +
         " to " + std::to_string(g.OH) + "x" + std::to_string(g.OW);
}

using DepthwiseKernelWalk = VariantWalk<DepthwiseKernelVariant>;

TEST_P(DepthwiseKernelWalk, EveryShapeIsTheChainBitForBit) {
  // Comparing the chain with itself would prove nothing.
  if (Row().shape == DepthwiseShape::kAny) GTEST_SKIP() << "the reference itself";
  for (const ConvGeometry& g : ShapesOf(Row().shape)) {
    for (bool with_bias : {true, false}) {
      const Layer layer(g, 3, with_bias);
      std::vector<float> got = layer.Blank();
      Row().conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, 3, g);
      EXPECT_TRUE(SameBits(got, layer.Want())) << Described(g) << (with_bias ? "" : ", no bias");
    }
  }
}

TEST_P(DepthwiseKernelWalk, ChannelRangesWriteTheirPlanesOnly) {
  if (Row().shape == DepthwiseShape::kAny) GTEST_SKIP() << "the reference itself";
  // Index 9 depends on the order in ShapesOf: a 6x17 input padded by 1 under 3x3 taps for the
  // stride-1 rows, a 2x2 input for the stride-2 rows. Reordering or dropping earlier shapes
  // changes what is tested here.
  const ConvGeometry g = ShapesOf(Row().shape)[9];
  const Layer layer(g, 5);
  const std::vector<float> want = layer.Want();
  for (int cut : {1, 2, 4}) {
    std::vector<float> got = layer.Blank();
    // The upper channels go first, so the planes below the cut must still be NaN. The second call
    // then fills those, and the full comparison shows whether it disturbed the upper planes or the
    // guard.
    Row().conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), cut, 5, g);
    for (size_t i = 0; i < cut * layer.OutPlane(); ++i) ASSERT_TRUE(std::isnan(got[i])) << i;
    Row().conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, cut, g);
    EXPECT_TRUE(SameBits(got, want)) << "cut at channel " << cut << ", " << Described(g);
  }
}

TAVIX_WALK_VARIANTS(DepthwiseKernelWalk, DepthwiseKernelVariant, DepthwiseKernelVariants());
// A second instantiation of the same suite, under its own prefix, runs both tests above on the
// in-memory rows too.
INSTANTIATE_TEST_SUITE_P(OnLanes, DepthwiseKernelWalk,
                         ::testing::ValuesIn(RowsOf<DepthwiseKernelVariant>(std::span(kLaneRows))),
                         RowName<DepthwiseKernelVariant>);

TEST(DepthwiseKernels, TheStrideTwoPairWritesNothingForAnEmptyOutputOrNullPointers) {
  const Layer layer({4, 10, 2, 10, 3, 3, 2, 1, 1, 1}, 2);
  std::vector<float> got = layer.Blank();
  for (const DepthwiseKernelVariant& row : kLaneRows) {
    // Only the stride-2 kernels promise to do nothing for such calls; the stride-1 ones are not
    // held to it.
    if (row.shape != DepthwiseShape::kStride2Down) continue;
    row.conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, 2,
             {4, 10, 0, 10, 3, 3, 2, 1, 1, 1});
    row.conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, 2,
             {4, 10, 2, 0, 3, 3, 2, 1, 1, 1});
    row.conv(got.data(), nullptr, layer.weight.data(), layer.Bias(), 0, 2, layer.g);
    row.conv(got.data(), layer.in.data(), nullptr, layer.Bias(), 0, 2, layer.g);
  }
  // The buffer is shared by all the calls and never reset, so one comparison at the end catches a
  // write by any of them.
  EXPECT_TRUE(SameBits(got, layer.Blank()));
}

// ---- The AVX-512 kernel's steps, under each setting of its switches --------------------------

TEST(DepthwiseKernelSteps, TheSwitchesChooseTheStepsOfTheStrideOneKernel) {
  // Expectations follow the same switches as Avx512DepthwiseSteps, so the test holds under any
  // setting. The steps are fixed at first use, so each setting needs its own process. The
  // disabling switch wins over the enabling one, and 32 columns count only when the unrolled rows
  // are on.
  const bool unroll = !SwitchPresent(kDisableAvx512Dw5Unroll);
  const bool x32 = SwitchPresent(kEnableAvx512Dw5X32) && !SwitchPresent(kDisableAvx512Dw5X32);
  const char* tail = SwitchPresent(kDisableAvx512MaskTail) ? "tail by columns" : "masked tail";
  struct Case {
    int k;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {5,
       {!unroll ? "general"
        : x32   ? "5x5 unrolled, 32 columns"
                : "5x5 unrolled",
        tail}},
      {3, {"general", tail}},
      {7, {"general", tail}},
  };
  for (const Case& c : cases) {
    const Layer layer(Padded(20, 20, c.k, 1, 1, c.k / 2), 2);
    std::vector<float> got = layer.Blank();
    VariantTrace trace;
    lanes16::Generic(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, 2, layer.g);
    // Each choice is expected once although two channels are computed.
    EXPECT_EQ(trace.Of("Avx512DepthwiseConvGeneric"), c.steps) << c.k << "x" << c.k;
    EXPECT_TRUE(SameBits(got, layer.Want())) << c.k << "x" << c.k;
  }
}

TEST(DepthwiseKernelSteps, TheAvx2KernelHasNeitherTheUnrolledRowsNorTheMaskedTail) {
  const Layer layer(Padded(20, 20, 5, 1, 1, 2), 1);
  std::vector<float> got = layer.Blank();
  VariantTrace trace;
  lanes8::Generic(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, 1, layer.g);
  EXPECT_EQ(trace.Of("Avx2DepthwiseConvGeneric"),
            (std::vector<std::string>{"general", "tail by columns"}));
}

// ---- The drivers' rule -----------------------------------------------------------------------

TEST(DepthwiseRule, EachShapeGoesToTheKernelOfItsShapeOrToTheScalarLoop) {
  struct Case {
    const char* what;
    ConvGeometry g;
    const char* avx2;  // null: the scalar loop
    const char* avx512;
  };
  const Case cases[] = {
      {"3x3 at (1, 1)",
       {32, 32, 32, 32, 3, 3, 1, 1, 1, 1},
       "Avx2DepthwiseConvGeneric",
       "Avx512DepthwiseConvGeneric"},
      {"5x5 at (1, 1), pad 2",
       {20, 20, 20, 20, 5, 5, 1, 1, 2, 2},
       "Avx2DepthwiseConvGeneric",
       "Avx512DepthwiseConvGeneric"},
      {"9x9 at (1, 1), no pad",
       {20, 20, 12, 12, 9, 9, 1, 1, 0, 0},
       "Avx2DepthwiseConvGeneric",
       "Avx512DepthwiseConvGeneric"},
      {"3x3 at (2, 1), pad (1, 1)",
       {4, 10, 2, 10, 3, 3, 2, 1, 1, 1},
       "Avx2DepthwiseConv3x3",
       "Avx512DepthwiseConv3x3"},
      {"3x3 at (2, 2)", {8, 8, 4, 4, 3, 3, 2, 2, 1, 1}, nullptr, nullptr},
      {"3x3 at (2, 1), pad (0, 1)", {8, 8, 3, 8, 3, 3, 2, 1, 0, 1}, nullptr, nullptr},
      {"3x3 at (2, 1), pad (1, 0)", {8, 8, 4, 6, 3, 3, 2, 1, 1, 0}, nullptr, nullptr},
      {"4x4 at (1, 1)", {8, 8, 5, 5, 4, 4, 1, 1, 0, 0}, nullptr, nullptr},
      {"3x5 at (1, 1)", {8, 8, 6, 4, 3, 5, 1, 1, 0, 0}, nullptr, nullptr},
      {"11x11 at (1, 1)", {12, 12, 2, 2, 11, 11, 1, 1, 0, 0}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The lookup goes by the table alone and never asks whether the machine supports the row, so
    // both columns are checked on any machine.
    const DepthwiseKernelVariant* avx2 = DepthwiseKernelFor(Isa::kAvx2, c.g);
    const DepthwiseKernelVariant* avx512 = DepthwiseKernelFor(Isa::kAvx512, c.g);
    EXPECT_EQ(std::string(avx2 != nullptr ? avx2->name : "scalar loop"),
              c.avx2 != nullptr ? c.avx2 : "scalar loop")
        << c.what;
    EXPECT_EQ(std::string(avx512 != nullptr ? avx512->name : "scalar loop"),
              c.avx512 != nullptr ? c.avx512 : "scalar loop")
        << c.what;
    // Null even for shapes the vector rows serve: the only scalar row is the reference, whose
    // shape kAny never matches.
    EXPECT_EQ(DepthwiseKernelFor(Isa::kScalar, c.g), nullptr) << c.what;
  }
}

// The driver names the rule's kernel of its row and the road it measured (or kept, for the
// scalar loop); the values stay the chain's on either road.
TEST(DepthwiseRule, TheDriversNameTheRulesKernelAndGiveTheChainsValues) {
  const ConvolutionVariant& row = ChosenConvolutionVariant();
  const ConvGeometry shapes[] = {
      {32, 32, 32, 32, 3, 3, 1, 1, 1, 1}, {20, 20, 20, 20, 5, 5, 1, 1, 2, 2},
      {8, 40, 4, 40, 3, 3, 2, 1, 1, 1},   {16, 16, 8, 8, 3, 3, 2, 2, 1, 1},
      {20, 20, 17, 17, 4, 4, 1, 1, 0, 0},
  };
  for (const ConvGeometry& g : shapes) {
    for (int N : {1, 2}) {
      // The layer's channels stand for N images of 3 channels laid one after another. Taps and
      // bias are allocated for all of them, but only the first 3 channels' entries are read.
      const Layer layer(g, 3 * N);
      const int C = 3;
      std::vector<float> got = layer.Blank();
      std::vector<float> want = layer.Blank();
      // The batch's images share the taps and the bias of one image's channels.
      for (int n = 0; n < N; ++n) {
        DepthwiseKernelVariants().front().conv(
            want.data() + n * C * layer.OutPlane(),
            layer.in.data() + static_cast<size_t>(n) * C * g.H * g.W, layer.weight.data(),
            layer.Bias(), 0, C, g);
      }
      VariantTrace trace;
      DepthwiseConvBatch(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), N, C, g.H,
                         g.W, g.OH, g.OW, g.kh, g.kw, g.sh, g.sw, g.pad_top, g.pad_left);
      // The scalar row's sums are its own (unfused, the reference of the other rows).
      if (row.isa != Isa::kScalar) {
        EXPECT_TRUE(SameBits(got, want)) << Described(g) << ", " << N << " images";
      }
      // A batch of one image is recorded under the single-image driver's name.
      const char* driver = N == 1 ? "DepthwiseConv" : "DepthwiseConvBatch";
      std::vector<std::string> steps = trace.Of(driver);
      std::erase(steps, std::string(row.name));  // the batch entry's own record of its row
      if (row.isa == Isa::kScalar) {
        EXPECT_TRUE(steps.empty()) << Described(g);
        continue;
      }
      // What remains are the rule's two records in order: the kernel it names, then the road
      // taken. The last two shapes have no kernel, so they take the kept road.
      const DepthwiseKernelVariant* kernel = DepthwiseKernelFor(row.isa, g);
      ASSERT_EQ(steps.size(), 2u) << Described(g);
      if (kernel == nullptr) {
        EXPECT_EQ(steps, (std::vector<std::string>{"scalar loop", "kept: plane kernel"}));
        continue;
      }
      EXPECT_EQ(steps[0], kernel->name) << Described(g);
      // Which road wins depends on timing, so either answer passes; the values were already
      // compared above.
      EXPECT_TRUE(steps[1] == "measured: rule" || steps[1] == "measured: plane kernel") << steps[1];
    }
  }
}

}  // namespace
}  // namespace tavix::detail::kernels::depthwise_kernels
