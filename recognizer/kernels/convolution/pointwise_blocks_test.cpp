// The 1x1 block kernels against the fused multiply-add chain, their block rules and the roads of
// PointwiseConv. The switches are read once per process: the CMake registrations run this program
// again under each setting, and the cases below read which setting they are under.
#include "recognizer/kernels/convolution/pointwise_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/lanes_in_memory.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::pointwise_blocks {
namespace {

using namespace switches;

// The block kernels on 16 lanes in memory: the AVX-512 kernels' own code, run on any processor
// and under the sanitizers, a masked load reading only the lanes of its mask.
namespace lanes {
using Vec = MemoryLanes<16>;

#include "recognizer/kernels/convolution/pointwise_blocks_simd.inc"

// Filled by position, in the same order as the AVX-512 set: 16 with a pixel range, 16 over the
// whole plane, 8, 4.
constexpr PointwiseBlockKernels kKernels{&BlockConv16, &BlockConv16Plain, &BlockConv8, &BlockConv4};
// The rows on lanes need no processor feature, so their support check holds everywhere.
bool Always() { return true; }
// The table's kernels, in the table's order, on lanes.
constexpr PointwiseBlockVariant kRows[] = {
    {"LanesConv4", Isa::kScalar, &Always, 4, &BlockConv4},
    {"LanesConv8", Isa::kScalar, &Always, 8, &BlockConv8},
    {"LanesConv16Plain", Isa::kScalar, &Always, 16, &BlockConv16Plain},
};
}  // namespace lanes

// One layer's sizes and values. The seeds are fixed and differ between input, weight and bias, so
// two layers of equal sizes hold equal values. Inside the initialisers out_ch, in_ch and plane
// mean the constructor's parameters, not the members.
struct Layer {
  Layer(int out_ch, int in_ch, size_t plane, bool with_bias = true)
      : out_ch(out_ch),
        in_ch(in_ch),
        plane(plane),
        in(KernelValues(static_cast<size_t>(in_ch) * plane, 3)),
        weight(KernelValues(static_cast<size_t>(out_ch) * in_ch, 5)),
        bias(with_bias ? KernelValues(out_ch, 7) : std::vector<float>()) {}
  // The kernels take a null pointer as "no bias". An empty vector's data() is not guaranteed to be
  // null, so the empty case is mapped by hand.
  const float* Bias() const { return bias.empty() ? nullptr : bias.data(); }
  // Every output a NaN that no kernel writes, so that an element left unwritten shows.
  std::vector<float> Blank() const {
    // The cast comes first so that the product is computed in size_t and not in int.
    return std::vector<float>(static_cast<size_t>(out_ch) * plane,
                              std::numeric_limits<float>::quiet_NaN());
  }
  std::vector<float> Want() const {
    std::vector<float> out = Blank();
    // The first row of the table is the reference every test compares with, run here over all
    // channels in one call. A reordered table would silently change what the tests measure
    // against.
    PointwiseBlockVariants()[0].conv(out.data(), in.data(), weight.data(), Bias(), 0, out_ch, in_ch,
                                     plane);
    return out;
  }
  int out_ch, in_ch;
  size_t plane;
  // The input is in_ch planes one after another, the weight out_ch rows of in_ch values, and the
  // bias one value per output channel or empty.
  std::vector<float> in, weight, bias;
};

// ---- The walk of the block kernels ----------------------------------------------------------

struct Shape {
  const char* what;
  int out_ch, in_ch;
  size_t plane;
  bool bias;
};

// The sizes are picked for their remainders. 40 channels are 16 + 16 + 8, and 35 are 16 + 16 + 3.
// Counted in tiles of 32 pixels, a plane of 100 leaves 4, one of 90 leaves 26 (a full lower half
// of 16 and 10 of the upper), and one of 80 leaves exactly the lower 16. A plane of 7 never fills
// a vector.
constexpr Shape kShapes[] = {
    {"40 channels: two blocks of 16, then one of 8", 40, 16, 100, true},
    {"16 channels from 64 inputs: the input tiles, the last one 4 pixels", 16, 64, 100, true},
    {"6 channels: a block of 4, then two alone", 6, 3, 30, true},
    {"a plane below one vector: scalar columns only", 9, 5, 7, true},
    {"no input channel: the bias alone", 20, 0, 37, true},
    {"no bias: the sums alone", 24, 17, 65, false},
    {"odd inputs over a ragged plane", 35, 33, 131, true},
    {"a wide layer over the packed tiles", 48, 96, 200, true},
    {"the last tile's upper half partly in the plane", 16, 64, 90, true},
    {"the last tile's lower half alone in the plane", 24, 64, 80, true},
};

using PointwiseBlockWalk = VariantWalk<PointwiseBlockVariant>;

// With in_ch 0 the input and weight vectors are empty, so a kernel must not read either of them
// and has to write the bias across the plane.
TEST_P(PointwiseBlockWalk, EveryShapeIsTheChainBitForBit) {
  for (const Shape& s : kShapes) {
    const Layer layer(s.out_ch, s.in_ch, s.plane, s.bias);
    std::vector<float> got = layer.Blank();
    Row().conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, s.out_ch, s.in_ch,
               s.plane);
    // Blank output is NaN, so an element a kernel skipped fails here just as a wrongly rounded one
    // does.
    EXPECT_TRUE(SameBits(got, layer.Want())) << s.what;
  }
}

// A caller may hand out channels in pieces, so a kernel must not assume that oc_begin is a
// multiple of its block. A cut at 13 gives a first call of 13 channels and a second that starts at
// 13 with 24 left, which groups the channels differently from one call over 37.
TEST_P(PointwiseBlockWalk, ChannelRangesSplitAnywhereGiveTheSameBits) {
  const Layer layer(37, 70, 90);
  const std::vector<float> want = layer.Want();
  for (int cut : {1, 4, 8, 13, 16, 32}) {
    std::vector<float> got = layer.Blank();
    Row().conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, cut, layer.in_ch,
               layer.plane);
    // The second call gets the same base pointers as the first: channel numbers are absolute, and
    // the kernel itself steps to row and plane number cut.
    Row().conv(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), cut, layer.out_ch,
               layer.in_ch, layer.plane);
    EXPECT_TRUE(SameBits(got, want)) << "cut at channel " << cut;
  }
}

// The suite runs over the table's rows here and over the rows on lanes below, so the block code is
// exercised even where the processor has no AVX-512.
TAVIX_WALK_VARIANTS(PointwiseBlockWalk, PointwiseBlockVariant, PointwiseBlockVariants());
INSTANTIATE_TEST_SUITE_P(
    OnLanes, PointwiseBlockWalk,
    ::testing::ValuesIn(RowsOf<PointwiseBlockVariant>(std::span(lanes::kRows))),
    RowName<PointwiseBlockVariant>);

// The kernels of the roads: the AVX-512 ones where this processor runs them, else the same code
// on lanes in memory.
const PointwiseBlockKernels& RoadKernels() {
  // Both sets have static storage, so the reference outlives the call.
  return IsaSupportedAvx512() ? Avx512PointwiseBlockKernels() : lanes::kKernels;
}

// 32 channels are two whole blocks of 16. The ranges are 0 to 5, 5 to 37, 37 to 38, 38 to 100 and
// 100 to 1000: shorter than a vector, from an unaligned start, a single pixel, a long run, and an
// end that must be cut to the plane of 150.
TEST(PointwiseBlockConv16, PixelRangesOfWholeBlocksSplitAnywhere) {
  const Layer layer(32, 19, 150);
  const std::vector<float> want = layer.Want();
  std::vector<float> got = layer.Blank();
  size_t from = 0;
  for (size_t to : {size_t{5}, size_t{37}, size_t{38}, size_t{100}, size_t{1000}}) {
    RoadKernels().conv16(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, 32,
                         layer.in_ch, layer.plane, from, to);
    // Each range starts where the last one ended, so together they cover every pixel once.
    from = to;
  }
  EXPECT_TRUE(SameBits(got, want)) << "an end past the plane is the plane";
}

// 20 channels are a block of 16 and 4 left over. The first range starts at the plane's end (64 of
// 64), the second has equal ends inside the plane. In both cases the leftover channels must stay
// untouched as well.
TEST(PointwiseBlockConv16, AnEmptyPixelRangeWritesNothingNotEvenLeftoverChannels) {
  const Layer layer(20, 8, 64);
  std::vector<float> got = layer.Blank();
  RoadKernels().conv16(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, 20,
                       layer.in_ch, layer.plane, 64, 80);
  RoadKernels().conv16(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0, 20,
                       layer.in_ch, layer.plane, 10, 10);
  EXPECT_TRUE(SameBits(got, layer.Blank()));
}

// ---- The block rules, under each setting of their switches -----------------------------------

// The settings the registrations run this program in.
enum Setting { kDefaults, kNarrowRules, kMastersOff };

// The result also indexes the three-column expectations below, so the enum's order and theirs must
// agree. The switch for all 16 blocks is asked first and decides when both are present.
Setting RuleSetting() {
  if (SwitchPresent(kDisableAvx512Pointwise16)) return kMastersOff;
  if (SwitchPresent(kDisableAvx512Pointwise16Tiny)) return kNarrowRules;
  return kDefaults;
}

struct BlockCase {
  const char* what;
  int out_ch, in_ch;
  size_t plane;
  int block[3];  // by Setting
};

// Each row gives the block under defaults, narrow rules and masters off. 48 from 32 on 1536 shows
// all three: 16 by default, 8 once the tiny rule is off, and 4 with the masters off.
constexpr BlockCase kBlocks[] = {
    {"48 from 32 on 2048: the general 16 rule", 48, 32, 2048, {16, 16, 4}},
    {"48 from 32 on 1536: the 1536 plane, else rule (e) of 8", 48, 32, 1536, {16, 8, 4}},
    {"24 from 16 on 4096: the tiny rule, else too few channels for 8", 24, 16, 4096, {16, 4, 4}},
    {"32 from 16 on 2048: the tiny rule, else the 32-output rule", 32, 16, 2048, {16, 16, 4}},
    {"16 from 48 on 2048: the narrow rule", 16, 48, 2048, {16, 4, 4}},
    {"192 from 192 on 128: the small-plane rule of 8", 192, 192, 128, {8, 4, 4}},
    {"192 from 192 on 256: the wide rule of 8", 192, 192, 256, {8, 8, 4}},
    {"64 from 24 on 512: rule (e) of 8", 64, 24, 512, {8, 8, 4}},
    {"40 from 8 on 4096: too few inputs for every rule", 40, 8, 4096, {4, 4, 4}},
    {"16 from 16 on 1024: 4", 16, 16, 1024, {4, 4, 4}},
};

TEST(PointwiseBlockRules, EachLayerGetsTheBlockOfItsSetting) {
  const Setting setting = RuleSetting();
  for (const BlockCase& c : kBlocks) {
    const int want = c.block[setting];
    EXPECT_EQ(PointwiseOutputBlock(c.out_ch, c.in_ch, c.plane), want) << c.what;
    EXPECT_EQ(PointwiseUse16Block(c.out_ch, c.in_ch, c.plane), want == 16) << c.what;
    // The rule of 8 is compared only where 16 was not chosen, because the rule of 16 goes first
    // and a layer may satisfy both.
    if (want != 16) {
      EXPECT_EQ(PointwiseUse8Block(c.out_ch, c.in_ch, c.plane), want == 8) << c.what;
    }
  }
}

// The ReLU rule does not follow the plain one. 32 from 16 on 2048 has plain blocks of 16, 16 and 4
// over the three settings, while its ReLU form uses 8, not 8, and 8.
TEST(PointwiseBlockRules, TheReluFormsHaveTheirOwnRule) {
  const Setting setting = RuleSetting();
  struct Case {
    int out_ch, in_ch;
    size_t plane;
    bool want[3];
  };
  const Case cases[] = {{32, 16, 2048, {true, false, true}},
                        {128, 256, 256, {false, true, false}},
                        {31, 16, 4096, {false, false, false}}};
  for (const Case& c : cases) {
    EXPECT_EQ(PointwiseReluUse8Block(c.out_ch, c.in_ch, c.plane), c.want[setting])
        << c.out_ch << " from " << c.in_ch << " on " << c.plane;
  }
}

// The work is passed apart from the sizes, so a case can move one condition and leave the others
// satisfied.
TEST(PointwiseBlockRules, ParallelFromTwoMillionMultiplyAddsAnd32Channels) {
  const Setting setting = RuleSetting();
  struct Case {
    const char* what;
    int64_t work;
    int units, out_ch;
    size_t plane;
    bool want[3];
  };
  // The first case is a true product, 48 x 32 x 2048 = 3145728. The second stays one multiply-add
  // below two million. The plane of 2047 turns serial only in the narrow setting, and plane 0 is
  // exempt even there.
  const Case cases[] = {
      {"48 from 32 on 2048, 3 blocks", 3145728, 3, 48, 2048, {true, true, true}},
      {"below the work", 1999999, 3, 48, 2048, {false, false, false}},
      {"one unit", 3145728, 1, 48, 2048, {false, false, false}},
      {"16 channels", 3145728, 3, 16, 4096, {false, false, false}},
      {"a plane of 2047: serial under its switch", 3000000, 3, 48, 2047, {true, false, true}},
      {"plane 0: the switch does not apply", 3000000, 3, 48, 0, {true, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointwiseShouldParallelize(c.work, c.units, c.out_ch, c.plane), c.want[setting])
        << c.what;
  }
}

// ---- The roads of PointwiseConv ---------------------------------------------------------------

// The general road where the AVX-512 row's is not there: the chain.
void ChainRoad(float* out, const float* in, const float* weight, const float* bias, int out_ch,
               int in_ch, size_t plane) {
  // It stands in for the general road when the AVX-512 row cannot run. It computes the expected
  // bits itself, so the comparison holds whichever road a call takes.
  PointwiseBlockVariants()[0].conv(out, in, weight, bias, 0, out_ch, in_ch, plane);
}

// The order is that of the road columns in RoadCase, which are indexed by this value.
enum Mode { kDefaultRoad, kG4, kSpatial, kColumnBlocks, kSerial };

// Several modes may be opted into at once; the first one found here wins, so the order of these
// checks has to match the driver's precedence for the expected names to hold.
Mode RoadMode() {
  if (SwitchOptIn(kEnableAvx512Pointwise16G4, kDisableAvx512Pointwise16G4)) return kG4;
  if (SwitchOptIn(kEnableAvx512Pointwise16Spatial, kDisableAvx512Pointwise16Spatial)) {
    return kSpatial;
  }
  if (SwitchOptIn(kEnableAvx512Pointwise16Block, kDisableAvx512Pointwise16Block)) {
    return kColumnBlocks;
  }
  if (SwitchOptIn(kEnableAvx512Pointwise16Serial, kDisableAvx512Pointwise16Serial)) return kSerial;
  return kDefaultRoad;
}

struct RoadCase {
  const char* what;
  int out_ch, in_ch;
  size_t plane;
  const char* road[5];  // by Mode
};

constexpr const char* k16 = "Avx512PointwiseConv16Plain";
// A mode that does not fit a layer falls back to the block kernel. 32 outputs are two blocks of 16
// and keep only column-blocks and serial; 40 are two and a half and keep only serial; layers with
// blocks of 8 or 4 ignore every mode.
constexpr RoadCase kRoads[] = {
    {"48 from 32 on 2048: every mode",
     48,
     32,
     2048,
     {k16, "g4", "spatial", "column-blocks", "serial"}},
    {"32 outputs: too few for the spatial groups",
     32,
     32,
     2048,
     {k16, k16, k16, "column-blocks", "serial"}},
    {"40 outputs: not whole blocks of 16", 40, 16, 4096, {k16, k16, k16, k16, "serial"}},
    {"a plane of 1536: no mode", 48, 32, 1536, {k16, k16, k16, k16, k16}},
    {"8-channel blocks",
     64,
     24,
     512,
     {"Avx512PointwiseConv8", "Avx512PointwiseConv8", "Avx512PointwiseConv8",
      "Avx512PointwiseConv8", "Avx512PointwiseConv8"}},
    {"4-channel blocks",
     16,
     16,
     1024,
     {"Avx512PointwiseConv4", "Avx512PointwiseConv4", "Avx512PointwiseConv4",
      "Avx512PointwiseConv4", "Avx512PointwiseConv4"}},
};

// Each layer goes through the real row where AVX-512 is present, and otherwise through the same
// driver with the chain as general road and the kernels on lanes.
TEST(PointwiseConvRoads, Avx512TakesTheModeOrTheBlockOfItsRules) {
  const bool rules_default = RuleSetting() == kDefaults;
  for (const RoadCase& c : kRoads) {
    const Layer layer(c.out_ch, c.in_ch, c.plane);
    // Twice: the first two calls of a geometry run one road each, timed (see MeasuredRoads).
    for (int call = 0; call < 2; ++call) {
      // The output is blanked again for each call, so the second road cannot pass on values the
      // first one left behind.
      std::vector<float> got = layer.Blank();
      VariantTrace trace;
      if (IsaSupportedAvx512()) {
        ConvolutionAvx512Row().pointwise_conv(got.data(), layer.in.data(), layer.weight.data(),
                                              layer.Bias(), c.out_ch, c.in_ch, c.plane);
      } else {
        PointwiseConvAvx512(got.data(), layer.in.data(), layer.weight.data(), layer.Bias(),
                            c.out_ch, c.in_ch, c.plane, &ChainRoad, lanes::kKernels);
      }
      // The trace is created anew for each call, so its first step belongs to this call. Later
      // steps are not compared, as they may depend on timing.
      const auto steps = trace.Of("PointwiseConvAvx512");
      ASSERT_FALSE(steps.empty()) << c.what;
      // The expected names were written for the default block rules. Under the other settings only
      // the bits are checked.
      if (rules_default) {
        EXPECT_EQ(steps.front(), c.road[RoadMode()]) << c.what;
      }
      EXPECT_TRUE(SameBits(got, layer.Want())) << c.what << ", call " << call;
    }
  }
}

// Image n starts n x out_ch x plane values into the output and n x in_ch x plane into the input,
// while all images share one weight and one bias.
void ChainBatchRoad(float* out, const float* in, const float* weight, const float* bias, int batch,
                    int out_ch, int in_ch, size_t plane) {
  for (int n = 0; n < batch; ++n) {
    ChainRoad(out + static_cast<size_t>(n) * out_ch * plane,
              in + static_cast<size_t>(n) * in_ch * plane, weight, bias, out_ch, in_ch, plane);
  }
}

TEST(PointwiseConvRoads, Avx512BatchesTakeTheBlockOfTheirRules) {
  struct Case {
    const char* what;
    int batch, out_ch, in_ch;
    size_t plane;
    const char* road;  // under the default rules
  };
  const Case cases[] = {{"2 images, 48 from 32 on 2048", 2, 48, 32, 2048, k16},
                        {"3 images, 64 from 24 on 512", 3, 64, 24, 512, "Avx512PointwiseConv8"},
                        {"2 small images", 2, 6, 3, 30, "Avx512PointwiseConv4"}};
  for (const Case& c : cases) {
    // The images one after another: one layer of batch x in_ch input planes.
    const Layer images(c.out_ch, c.batch * c.in_ch, c.plane);
    // Sized by hand, because the layer's own Blank and Want cover one image. Its weight also has
    // batch times the values needed: for 2 images of 48 from 32 it holds 48 x 64, of which the
    // first 48 x 32 are used.
    std::vector<float> want(static_cast<size_t>(c.batch) * c.out_ch * c.plane);
    ChainBatchRoad(want.data(), images.in.data(), images.weight.data(), images.Bias(), c.batch,
                   c.out_ch, c.in_ch, c.plane);
    // Two calls, as for single images, so that both roads of a geometry get their turn and are
    // compared.
    for (int call = 0; call < 2; ++call) {
      std::vector<float> got(want.size(), std::numeric_limits<float>::quiet_NaN());
      VariantTrace trace;
      if (IsaSupportedAvx512()) {
        ConvolutionAvx512Row().pointwise_conv_batch(got.data(), images.in.data(),
                                                    images.weight.data(), images.Bias(), c.batch,
                                                    c.out_ch, c.in_ch, c.plane);
      } else {
        PointwiseConvBatchAvx512(got.data(), images.in.data(), images.weight.data(), images.Bias(),
                                 c.batch, c.out_ch, c.in_ch, c.plane, &ChainBatchRoad,
                                 lanes::kKernels);
      }
      const auto steps = trace.Of("PointwiseConvBatchAvx512");
      ASSERT_FALSE(steps.empty()) << c.what;
      if (RuleSetting() == kDefaults) {
        EXPECT_EQ(steps.front(), c.road) << c.what;
      }
      EXPECT_TRUE(SameBits(got, want)) << c.what << ", call " << call;
    }
  }
  // Ordinary numbers serve here instead of NaN, since the vectors are compared with ==, and a NaN
  // is unequal even to itself.
  std::vector<float> untouched(4, 1.0f);
  const Layer layer(2, 2, 2);
  PointwiseConvBatchAvx512(untouched.data(), layer.in.data(), layer.weight.data(), layer.Bias(), 0,
                           2, 2, 2, &ChainBatchRoad, lanes::kKernels);
  EXPECT_EQ(untouched, std::vector<float>(4, 1.0f)) << "no image: nothing written";
}

// The last three cases each lower one size of the first, to a plane of 4096, 8 outputs or 4
// inputs, and each alone is enough to keep the layer on blocks.
TEST(PointwiseConvRoads, Avx2SplitsLargePlanesIntoPixelTiles) {
  if (!IsaSupportedAvx2()) GTEST_SKIP() << "this processor has no AVX2";
  // The tiles are on unless this switch is present.
  const bool spatial = !SwitchPresent(kDisableAvx2PointwiseSpatial);
  struct Case {
    const char* what;
    int out_ch, in_ch;
    size_t plane;
    bool tiles;
  };
  // 8192 is 64 tiles of 128. 8200 is 32 tiles of 256 and a last one of 8 pixels, so the short end
  // is covered too.
  const Case cases[] = {{"16 from 24 on 8192: tiles of 128", 16, 24, 8192, true},
                        {"16 from 8 on 8200: tiles of 256, the last one short", 16, 8, 8200, true},
                        {"a plane of 4096", 16, 24, 4096, false},
                        {"8 outputs", 8, 24, 8192, false},
                        {"4 inputs", 16, 4, 8192, false}};
  for (const Case& c : cases) {
    const Layer layer(c.out_ch, c.in_ch, c.plane);
    std::vector<float> got = layer.Blank();
    VariantTrace trace;
    ConvolutionAvx2Row().pointwise_conv(got.data(), layer.in.data(), layer.weight.data(),
                                        layer.Bias(), c.out_ch, c.in_ch, c.plane);
    const auto steps = trace.Of("PointwiseConvAvx2");
    ASSERT_FALSE(steps.empty()) << c.what;
    // With the switch present even the tiled cases must report blocks; the bits must match either
    // way.
    EXPECT_EQ(steps.front(), c.tiles && spatial ? "spatial" : "blocks") << c.what;
    EXPECT_TRUE(SameBits(got, layer.Want())) << c.what;
  }
}

}  // namespace
}  // namespace tavix::detail::kernels::pointwise_blocks
