// The 1x1 kernels with a residual add and ReLU walked against the chain with the same epilogue on
// every row of their table (the AVX-512 code also on lanes in memory), and the AVX-512 row's
// roads through them.
#include "recognizer/kernels/convolution/pointwise_epilogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "recognizer/kernels/convolution/lanes_in_memory.h"
#include "recognizer/kernels/convolution/pointwise_blocks.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::pointwise_epilogue {
namespace {

namespace lanes {
using Vec = MemoryLanes<16>;
#include "recognizer/kernels/convolution/pointwise_epilogue_simd.inc"
using E = PointwiseEpilogue;
// The unnamed residual parameter only gives the function the signature of the table's conv
// pointer; what the caller passes there is dropped and the template sees null.
void Relu8(float* out, const float* in, const float* weight, const float* bias, const float*,
           int oc_begin, int oc_end, int in_ch, size_t plane) {
  EpilogueConv8<E::kRelu>(out, in, weight, bias, nullptr, oc_begin, oc_end, in_ch, plane);
}
void Relu4(float* out, const float* in, const float* weight, const float* bias, const float*,
           int oc_begin, int oc_end, int in_ch, size_t plane) {
  EpilogueConv4<E::kRelu>(out, in, weight, bias, nullptr, oc_begin, oc_end, in_ch, plane);
}
// Both add-and-ReLU entries name the four-channel instance, mirroring Avx512PointwiseConvAddRelu8,
// which forwards to its four-channel twin.
constexpr PointwiseEpilogueKernels kKernels{&EpilogueConv8<E::kAdd>,
                                            &EpilogueConv4<E::kAdd>,
                                            &EpilogueConv4<E::kAddRelu>,
                                            &EpilogueConv4<E::kAddRelu>,
                                            &Relu8,
                                            &Relu4};
// The lanes live in ordinary memory, so these rows need no processor check.
bool Always() { return true; }
// There is no eight-channel add-and-ReLU row, since it would walk the same function twice.
constexpr PointwiseEpilogueVariant kRows[] = {
    {"LanesAdd8", Isa::kScalar, &Always, E::kAdd, 8, &EpilogueConv8<E::kAdd>},
    {"LanesAdd4", Isa::kScalar, &Always, E::kAdd, 4, &EpilogueConv4<E::kAdd>},
    {"LanesAddRelu4", Isa::kScalar, &Always, E::kAddRelu, 4, &EpilogueConv4<E::kAddRelu>},
    {"LanesRelu8", Isa::kScalar, &Always, E::kRelu, 8, &Relu8},
    {"LanesRelu4", Isa::kScalar, &Always, E::kRelu, 4, &Relu4},
};
}  // namespace lanes

using E = PointwiseEpilogue;

// The single-channel row of an epilogue is the yardstick for its wider blocks. Without a match the
// first row is returned, so a table that lost its block-1 row shows up as differing values rather
// than a bad reference.
const PointwiseEpilogueVariant& ReferenceOf(E e) {
  for (const PointwiseEpilogueVariant& row : PointwiseEpilogueVariants()) {
    if (row.block == 1 && row.epilogue == e) return row;
  }
  return PointwiseEpilogueVariants().front();
}

// Inputs of one convolution in planar layout: in is in_ch planes, residual is out_ch planes,
// weight is one row of in_ch values per output channel. Each tensor has its own seed, so that
// mixing two of them up changes the result.
struct Layer {
  int out_ch, in_ch;
  size_t plane;
  bool has_bias;
  std::vector<float> in, weight, bias, residual;
  Layer(int m, int cin, size_t p, bool with_bias = true)
      : out_ch(m), in_ch(cin), plane(p), has_bias(with_bias) {
    in = KernelValues(static_cast<size_t>(cin) * p, 21);
    weight = KernelValues(static_cast<size_t>(m) * cin, 22);
    bias = KernelValues(m, 23);
    residual = KernelValues(static_cast<size_t>(m) * p, 24);
  }
  const float* Bias() const { return has_bias ? bias.data() : nullptr; }
  // Filled with NaN so that an element a kernel forgets to write stands out against the reference.
  std::vector<float> Blank() const {
    return std::vector<float>(out_ch * plane, std::numeric_limits<float>::quiet_NaN());
  }
  // The residual is passed for every epilogue, kRelu included, because all rows share one
  // signature.
  std::vector<float> Want(E e) const {
    std::vector<float> want = Blank();
    ReferenceOf(e).conv(want.data(), in.data(), weight.data(), Bias(), residual.data(), 0, out_ch,
                        in_ch, plane);
    return want;
  }
};

struct Shape {
  const char* what;
  int out_ch, in_ch;
  size_t plane;
  bool bias;
};

// With 16 lanes, a plane of 40 is two steps and 8 left over, 131 is eight steps and 3, and 48
// leaves no tail. 21 output channels split into 8, 8, 4 and 1, and 19 inputs into four groups of
// four and 3. With in_ch 0 the input and weight vectors are empty, so a kernel must go straight to
// bias and epilogue.
constexpr Shape kShapes[] = {
    {"13 channels: a block of 8, then 4 and 1", 13, 16, 40, true},
    {"a plane below one step: the scalar tails only", 9, 6, 7, true},
    {"no input channel: the epilogue of the bias", 6, 0, 33, true},
    {"no bias", 8, 5, 48, false},
    {"inputs not a multiple of four over a ragged plane", 21, 19, 131, true},
};

using PointwiseEpilogueWalk = VariantWalk<PointwiseEpilogueVariant>;

TEST_P(PointwiseEpilogueWalk, EveryShapeIsTheChainWithItsEpilogueBitForBit) {
  for (const Shape& s : kShapes) {
    const Layer layer(s.out_ch, s.in_ch, s.plane, s.bias);
    std::vector<float> got = layer.Blank();
    Row().conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(),
               layer.residual.data(), 0, s.out_ch, s.in_ch, s.plane);
    EXPECT_TRUE(SameBits(got, layer.Want(Row().epilogue))) << s.what;
  }
}

// Callers may divide the channels among themselves, so a channel's bits must not depend on the
// block it lands in. Of 29 channels, a cut at 1 leaves 28 (8, 8, 8, 4) and a cut at 13 leaves 16
// (8, 8), which moves the same channel between block sizes.
TEST_P(PointwiseEpilogueWalk, ChannelRangesSplitAnywhereAndAnInPlaceResidualGiveTheSameBits) {
  const Layer layer(29, 23, 70);
  const std::vector<float> want = layer.Want(Row().epilogue);
  for (int cut : {1, 4, 8, 13}) {
    std::vector<float> got = layer.Blank();
    // Only the range changes between the two calls; the pointers stay at channel 0.
    for (auto [b, e] : {std::pair{0, cut}, std::pair{cut, layer.out_ch}}) {
      Row().conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(),
                 layer.residual.data(), b, e, layer.in_ch, layer.plane);
    }
    EXPECT_TRUE(SameBits(got, want)) << "cut at channel " << cut;
  }
  // Here out and residual are one buffer, so each residual value has to be read before its own
  // output is stored over it.
  std::vector<float> in_place = layer.residual;
  Row().conv(in_place.data(), layer.in.data(), layer.weight.data(), layer.Bias(), in_place.data(),
             0, layer.out_ch, layer.in_ch, layer.plane);
  EXPECT_TRUE(SameBits(in_place, want)) << "the residual in the output";
}

TEST_P(PointwiseEpilogueWalk, TheReluStoresPlusZeroForNanMinusZeroAndNegativeSums) {
  if (Row().epilogue == E::kAdd) GTEST_SKIP() << "no ReLU";
  // One input channel of zeros, so each sum is its bias (plus a zero residual).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> bias = {nan, -0.0f, -2.0f, 3.5f};
  const std::vector<float> in(20, 0.0f), weight(4, 1.0f), residual(80, 0.0f);
  // The fill of 7 equals neither expected value, so an element left unwritten fails.
  std::vector<float> got(80, 7.0f);
  Row().conv(got.data(), in.data(), weight.data(), bias.data(), residual.data(), 0, 4, 1, 20);
  for (size_t s = 0; s < 20; ++s) {
    for (int oc = 0; oc < 3; ++oc) {
      // The sign needs its own check because -0.0f == 0.0f holds, and the comparison below would
      // accept a minus zero.
      EXPECT_EQ(std::signbit(got[oc * 20 + s]), false) << oc;
      EXPECT_EQ(got[oc * 20 + s], 0.0f) << oc;
    }
    EXPECT_EQ(got[60 + s], 3.5f);
  }
}

TAVIX_WALK_VARIANTS(PointwiseEpilogueWalk, PointwiseEpilogueVariant, PointwiseEpilogueVariants());
// Adds the in-memory rows to the same tests, so the shared kernel code is walked even where the
// AVX-512 rows cannot run.
INSTANTIATE_TEST_SUITE_P(
    OnLanes, PointwiseEpilogueWalk,
    ::testing::ValuesIn(RowsOf<PointwiseEpilogueVariant>(std::span(lanes::kRows))),
    RowName<PointwiseEpilogueVariant>);

TEST(PointwiseEpilogueKernels, TheAddAndReluEightIsItsFourChannelTwin) {
  if (!IsaSupportedAvx512()) GTEST_SKIP() << "this processor cannot run the AVX-512 kernels";
  const Layer layer(13, 10, 50);
  std::vector<float> eight = layer.Blank(), four = layer.Blank();
  Avx512PointwiseConvAddRelu8(eight.data(), layer.in.data(), layer.weight.data(), layer.Bias(),
                              layer.residual.data(), 0, 13, 10, 50);
  Avx512PointwiseConvAddRelu4(four.data(), layer.in.data(), layer.weight.data(), layer.Bias(),
                              layer.residual.data(), 0, 13, 10, 50);
  EXPECT_TRUE(SameBits(eight, four));
}

// ---- The AVX-512 row's roads, on the lanes where this processor lacks the registers ---------

const PointwiseEpilogueKernels& RoadKernels() {
  // Either table fits the driver, so its choice of road is tested on any processor. The traced
  // kernel names stay those of the AVX-512 functions even when the lanes do the work.
  return IsaSupportedAvx512() ? Avx512PointwiseEpilogueKernels() : lanes::kKernels;
}

// The general road the kernels' road is measured against: the chains, image by image.
void ChainRoad(float* out, const float* in, const float* weight, const float* bias,
               const float* residual, int batch, int out_ch, int in_ch, size_t plane, bool relu) {
  // Images lie back to back, so image n starts n * out_ch * plane into out and residual and n *
  // in_ch * plane into in; weight and bias are shared. A null residual means plain ReLU whatever
  // the relu flag says.
  for (int n = 0; n < batch; ++n) {
    const E e = residual == nullptr ? E::kRelu : relu ? E::kAddRelu : E::kAdd;
    ReferenceOf(e).conv(out + n * out_ch * plane, in + n * in_ch * plane, weight, bias,
                        residual != nullptr ? residual + n * out_ch * plane : nullptr, 0, out_ch,
                        in_ch, plane);
  }
}

TEST(PointwiseEpilogueRoads, EachFormTakesTheKernelOfItsBlockRuleAndGivesTheChainsValues) {
  struct Case {
    const char* what;
    E epilogue;
    int batch, out_ch, in_ch;
    size_t plane;
  };
  const Case cases[] = {
      {"ReLU, a detector-sized layer", E::kRelu, 1, 32, 16, 2048},
      {"ReLU, a small one", E::kRelu, 1, 12, 8, 100},
      {"ReLU, a batch", E::kRelu, 2, 40, 16, 2048},
      {"add, the 8-block layer", E::kAdd, 1, 24, 32, 3000},
      {"add, a small one", E::kAdd, 1, 6, 3, 50},
      {"add, a batch", E::kAdd, 3, 20, 12, 300},
      {"add and ReLU", E::kAddRelu, 1, 32, 16, 2048},
      {"add and ReLU, a batch", E::kAddRelu, 2, 9, 7, 64},
  };
  for (const Case& c : cases) {
    // Multiplying both channel counts by the batch makes the buffers long enough for all images: 3
    // images of 12 planes are 36 input planes. The weights come out larger than needed, and only
    // the first out_ch * in_ch are used.
    const Layer layer(c.out_ch * c.batch, c.in_ch * c.batch, c.plane);
    // One weight matrix for every image.
    const float* residual = c.epilogue == E::kRelu ? nullptr : layer.residual.data();
    std::vector<float> got = layer.Blank(), want = layer.Blank();
    ChainRoad(want.data(), layer.in.data(), layer.weight.data(), layer.Bias(), residual, c.batch,
              c.out_ch, c.in_ch, c.plane, c.epilogue != E::kAdd);
    VariantTrace trace;
    PointwiseEpilogueAvx512(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(),
                            residual, c.batch, c.out_ch, c.in_ch, c.plane, c.epilogue, &ChainRoad,
                            RoadKernels());
    EXPECT_TRUE(SameBits(got, want)) << c.what;
    const bool several = c.batch > 1;
    bool eight = false;
    std::string driver;
    // The expected block comes from the same rule functions the driver should follow. Plain adds
    // have separate rules for one image and for a batch; the two ReLU forms share one rule for
    // both.
    switch (c.epilogue) {
      case E::kAdd:
        eight = several ? PointwiseOutputBlock(c.out_ch, c.in_ch, c.plane) == 8
                        : PointwiseUse8Block(c.out_ch, c.in_ch, c.plane);
        driver = several ? "PointwiseConvAddBatch" : "PointwiseConvAdd";
        break;
      case E::kAddRelu:
        eight = PointwiseReluUse8Block(c.out_ch, c.in_ch, c.plane);
        driver = several ? "PointwiseConvAddReluBatch" : "PointwiseConvAddRelu";
        break;
      case E::kRelu:
        eight = PointwiseReluUse8Block(c.out_ch, c.in_ch, c.plane);
        driver = several ? "PointwiseConvReluBatch" : "PointwiseConvRelu";
        break;
    }
    const std::string form = c.epilogue == E::kAdd       ? "Add"
                             : c.epilogue == E::kAddRelu ? "AddRelu"
                                                         : "Relu";
    const std::vector<std::string> steps = trace.Of(driver);
    // ASSERT rather than EXPECT, because the lines below index both steps. The second may name
    // either road, as a measured choice can differ from run to run.
    ASSERT_EQ(steps.size(), 2u) << c.what;
    EXPECT_EQ(steps[0], "Avx512PointwiseConv" + form + (eight ? "8" : "4")) << c.what;
    EXPECT_TRUE(steps[1] == "measured: blocks" || steps[1] == "measured: general") << steps[1];
  }
}

// Running a second road for comparison would add to the first road's output instead of the
// residual, which is already overwritten. The road must therefore come from the rule, not from a
// measurement.
TEST(PointwiseEpilogueRoads, AnInPlaceResidualRunsTheKernelsOnce) {
  const Layer layer(16, 8, 300);
  const std::vector<float> want = layer.Want(E::kAddRelu);
  // A copy, so that the layer's own residual stays intact.
  std::vector<float> got = layer.residual;
  VariantTrace trace;
  PointwiseEpilogueAvx512(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(),
                          got.data(), 1, 16, 8, 300, E::kAddRelu, &ChainRoad, RoadKernels());
  EXPECT_TRUE(SameBits(got, want));
  EXPECT_EQ(trace.Of("PointwiseConvAddRelu").back(), "in place: rule");
}

}  // namespace
}  // namespace tavix::detail::kernels::pointwise_epilogue
