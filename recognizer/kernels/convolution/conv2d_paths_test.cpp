// The roads the vector rows' Conv2d and Conv2dBatch take by shape, instruction set and switch,
// read from the variant trace, and each road's result against the fused multiply-add chain. The
// switches are read once per process (DIRUV_DISABLE_STRIDE2_TILE4 and
// DIRUV_DISABLE_AVX512_STRIDE2_BATCH_TILE4 at every call): CMakeLists.txt runs this program again
// under each of them, and every case says which road that switch leads it to.
#include "recognizer/kernels/convolution/conv2d_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/convolution/dense_fma_chain.h"
#include "recognizer/kernels/convolution/road_test_util.h"
#include "recognizer/kernels/kernel_values.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::conv2d_paths {
namespace {

// The switches of these roads.
const Switch* const kPathSwitches[] = {
    &switches::kDisableAvx512Conv2x2Same,     &switches::kDisableAvx512Conv1RowPf,
    &switches::kDisableAvx512Conv2x2SerialOc, &switches::kDisableAvx512Conv2x2RowPf,
    &switches::kEnableAvx512Conv2x2RowTile,   &switches::kDisableAvx2Conv2x2Same,
    &switches::kDisableAvx512Conv2x2Tile4,    &switches::kDisableStride2Tile4,
    &switches::kEnableAvx2Stride2Tile8,       &switches::kDisableAvx512Stride2BatchTile4,
    &switches::kEnableAvx512ConvWide8,        &switches::kDisableAvx512ConvWide8,
    &switches::kEnableAvx512Conv3x3Tile8,     &switches::kDisableAvx512Conv3x3Tile8,
};

// The braces in kCases fill these fields by position, so a new field in the middle shifts every
// row of the table. `stride` and `pad` each serve both directions. `oh` and `ow` are written out,
// not derived: 40 rows under a 3x3 kernel at stride 2, pad 1 give (40 + 2 - 3) / 2 + 1 = 20, while
// a 2x2 SAME case keeps 40 rows with pad 0. A case with fewer than three turns leaves the
// remaining entries empty.
struct PathCase {
  const char* what;
  Isa isa;
  int batch, cin, m, h, w, kh, kw, stride, pad, oh, ow;
  bool relu;
  const char* path;  // without any of the switches
  RoadTurn turns[3];
};

using namespace switches;

// Output sizes are given, as the drivers take them: 2x2 SAME keeps the input's size.
// clang-format off
const PathCase kCases[] = {
    {"2x2 SAME, 8 outputs, 40 rows: by rows",
     Isa::kAvx512, 1, 16, 8, 40, 40, 2, 2, 1, 0, 40, 40, true, "conv2x2-same-rows",
     {{&kDisableAvx512Conv1RowPf, "conv2x2-same-serial"},
      {&kDisableAvx512Conv2x2Same, "avx2-conv2x2-same-rows"}}},
    {"2x2 SAME, 8 outputs, 20 rows: one serial call",
     Isa::kAvx512, 1, 4, 8, 20, 21, 2, 2, 1, 0, 20, 21, false, "conv2x2-same-serial",
     {{&kDisableAvx512Conv2x2Same, "avx2-conv2x2-same-blocks4"}}},
    {"2x2 SAME, 8 inputs to 16 outputs: by rows",
     Isa::kAvx512, 1, 8, 16, 40, 37, 2, 2, 1, 0, 40, 37, true, "conv2x2-same-rows",
     {{&kDisableAvx512Conv2x2SerialOc, "conv2x2-same-blocks4"},
      {&kDisableAvx512Conv2x2RowPf, "conv2x2-same-serial"},
      {&kDisableAvx512Conv2x2Same, "avx2-conv2x2-same-rows"}}},
    {"2x2 SAME, 16 to 24: blocks of 4",
     Isa::kAvx512, 1, 16, 24, 20, 20, 2, 2, 1, 0, 20, 20, true, "conv2x2-same-blocks4",
     {{&kEnableAvx512Conv2x2RowTile, "conv2x2-same-row-tiles"},
      {&kDisableAvx512Conv2x2Same, "avx2-conv2x2-same-blocks4"}}},
    {"AVX2 2x2 SAME, 8 outputs, 40 rows: by rows",
     Isa::kAvx2, 1, 16, 8, 40, 33, 2, 2, 1, 0, 40, 33, false, "avx2-conv2x2-same-rows",
     {{&kDisableAvx2Conv2x2Same, "avx2-generic"}}},
    {"AVX2 2x2 SAME, 3 outputs: the general road",
     Isa::kAvx2, 1, 16, 3, 40, 40, 2, 2, 1, 0, 40, 40, true, "avx2-generic", {}},
    {"AVX2 2x2 SAME, 16 to 40: blocks of 4",
     Isa::kAvx2, 1, 16, 40, 34, 20, 2, 2, 1, 0, 34, 20, true, "avx2-conv2x2-same-blocks4",
     {{&kDisableAvx2Conv2x2Same, "avx2-generic"}}},
    {"2x2 VALID, 8 inputs: blocks of 4",
     Isa::kAvx512, 1, 8, 6, 20, 20, 2, 2, 1, 0, 19, 19, true, "conv2x2-valid-oc4",
     {{&kDisableAvx512Conv2x2Tile4, "conv2x2-valid"}}},
    {"2x2 VALID, 4 inputs: single channels",
     Isa::kAvx512, 1, 4, 9, 20, 20, 2, 2, 1, 0, 19, 19, false, "conv2x2-valid", {}},
    {"AVX2 2x2 VALID",
     Isa::kAvx2, 1, 8, 9, 20, 30, 2, 2, 1, 0, 19, 29, true, "avx2-conv2x2-valid", {}},
    {"AVX2 3x3 stride 2, 16 to 16: blocks of 4",
     Isa::kAvx2, 1, 16, 16, 40, 40, 3, 3, 2, 1, 20, 20, true, "avx2-stride2-oc4",
     {{&kEnableAvx2Stride2Tile8, "avx2-stride2-oc8"}, {&kDisableStride2Tile4, "avx2-stride2"}}},
    {"AVX2 3x3 stride 2, RGB to 8: blocks of 4, 8 with the opt-in",
     Isa::kAvx2, 1, 3, 8, 30, 50, 3, 3, 2, 1, 15, 25, false, "avx2-stride2-oc4",
     {{&kEnableAvx2Stride2Tile8, "avx2-stride2-oc8"}, {&kDisableStride2Tile4, "avx2-stride2"}}},
    {"AVX2 3x3 stride 2, 3 outputs: single channels",
     Isa::kAvx2, 1, 5, 3, 20, 20, 3, 3, 2, 1, 10, 10, true, "avx2-stride2", {}},
    {"AVX-512 3x3 stride 2: the row's stride-2 driver",
     Isa::kAvx512, 1, 5, 7, 20, 20, 3, 3, 2, 1, 10, 10, true, "stride2-avx512", {}},
    {"AVX-512 RGB stem at stride 2: the row's stride-2 driver",
     Isa::kAvx512, 1, 3, 16, 130, 132, 3, 3, 2, 1, 65, 66, true, "stride2-avx512", {}},
    {"1x3 without ReLU: the line road",
     Isa::kAvx512, 1, 24, 20, 1, 40, 1, 3, 1, 0, 1, 38, false, "line", {}},
    {"1x3 with ReLU: the general road",
     Isa::kAvx512, 1, 24, 20, 1, 40, 1, 3, 1, 0, 1, 38, true, "generic", {}},
    {"5x5 without ReLU",
     Isa::kAvx512, 1, 3, 12, 9, 30, 5, 5, 1, 2, 9, 30, false, "square-oc4", {}},
    {"5x5 with ReLU: the general road, clamped after",
     Isa::kAvx512, 1, 3, 6, 9, 30, 5, 5, 1, 2, 9, 30, true, "generic", {}},
    {"7x7, 32 inputs of 32 x 32: blocks of 4, of 8 with the opt-in",
     Isa::kAvx512, 1, 32, 9, 32, 33, 7, 7, 1, 3, 32, 33, false, "square-oc4",
     {{&kEnableAvx512ConvWide8, "square-oc8"}}},
    {"3x3 stride 1",
     Isa::kAvx512, 1, 9, 24, 10, 40, 3, 3, 1, 1, 10, 40, true, "conv3x3", {}},
    {"3x3, 32 inputs over 128 x 128: blocks of 4, of 8 with the opt-in",
     Isa::kAvx512, 1, 32, 9, 128, 128, 3, 3, 1, 1, 128, 128, true, "conv3x3",
     {{&kEnableAvx512Conv3x3Tile8, "conv3x3-block8"}}},
    {"3x3, 32 inputs over 64 x 128: too small a plane for blocks of 8",
     Isa::kAvx512, 1, 32, 9, 64, 128, 3, 3, 1, 1, 64, 128, false, "conv3x3", {}},
    {"AVX2 3x3 stride 1",
     Isa::kAvx2, 1, 9, 24, 10, 40, 3, 3, 1, 1, 10, 40, true, "avx2-conv3x3", {}},
    {"AVX2 1x3 with ReLU: the general kernel, then ReLU",
     Isa::kAvx2, 1, 24, 20, 1, 40, 1, 3, 1, 0, 1, 38, true, "avx2-generic", {}},
    {"AVX2 5x5 without ReLU: the general kernel",
     Isa::kAvx2, 1, 3, 12, 9, 30, 5, 5, 1, 2, 9, 30, false, "avx2-generic", {}},
    {"AVX2 4x4: outside the square-or-line family",
     Isa::kAvx2, 1, 3, 5, 12, 13, 4, 4, 1, 1, 11, 12, true, "tile", {}},
    {"4x4: outside the square-or-line family",
     Isa::kAvx512, 1, 3, 5, 12, 13, 4, 4, 1, 1, 11, 12, true, "tile", {}},
    // Batches: one index per block of one image.
    {"a batch of 2x2 VALID, 8 inputs: blocks of 4",
     Isa::kAvx512, 2, 8, 6, 20, 20, 2, 2, 1, 0, 19, 19, true, "conv2x2-valid-oc4",
     {{&kDisableAvx512Conv2x2Tile4, "conv2x2-valid"}}},
    {"a batch of AVX2 2x2 VALID",
     Isa::kAvx2, 3, 5, 6, 12, 40, 2, 2, 1, 0, 11, 39, false, "avx2-conv2x2-valid", {}},
    {"a batch at stride 2: the packed kernel in blocks of 4",
     Isa::kAvx512, 2, 5, 7, 21, 40, 3, 3, 2, 1, 11, 20, true, "stride2-packed-4",
     {{&kDisableAvx512Stride2BatchTile4, "stride2-packed-1"}}},
    {"a batch at stride 2 on AVX2, 16 to 16 on a small plane",
     Isa::kAvx2, 2, 16, 16, 20, 20, 3, 3, 2, 1, 10, 10, true, "avx2-stride2-oc4",
     {{&kEnableAvx2Stride2Tile8, "avx2-stride2-oc8"}, {&kDisableStride2Tile4, "avx2-stride2"}}},
    {"a batch at stride 2 on AVX2, 3 outputs",
     Isa::kAvx2, 2, 4, 3, 20, 20, 3, 3, 2, 1, 10, 10, true, "avx2-stride2", {}},
    {"a batch of 3x3 stride 1",
     Isa::kAvx512, 2, 4, 9, 10, 20, 3, 3, 1, 1, 10, 20, false, "conv3x3", {}},
    {"a batch of 5x1 without ReLU: the line road",
     Isa::kAvx512, 3, 4, 6, 12, 20, 5, 1, 1, 2, 12, 20, false, "line", {}},
    {"a batch of 5x5 with ReLU: the tile kernel's split",
     Isa::kAvx512, 2, 4, 6, 12, 20, 5, 5, 1, 2, 12, 20, true, "batch-tile", {}},
    {"a batch of 7x7, 32 inputs of 32 x 32",
     Isa::kAvx512, 2, 32, 8, 32, 32, 7, 7, 1, 3, 32, 32, false, "square-oc4",
     {{&kEnableAvx512ConvWide8, "square-oc8"}}},
    {"a batch of AVX2 3x3 stride 1: blocks of 4",
     Isa::kAvx2, 3, 4, 9, 10, 20, 3, 3, 1, 1, 10, 20, true, "avx2-conv3x3", {}},
    {"a batch of AVX2 5x5: each image alone",
     Isa::kAvx2, 2, 3, 6, 12, 21, 5, 5, 1, 2, 12, 21, true, "batch-tile", {}},
};
// clang-format on

const ConvolutionVariant& RowOf(Isa isa) {
  // Any set other than kAvx512 gets the AVX2 row, so a case for a further instruction set needs a
  // branch here first. The row comes back even where the processor can't run it; the caller asks
  // supported() before calling its kernels.
  return isa == Isa::kAvx512 ? ConvolutionAvx512Row() : ConvolutionAvx2Row();
}

// The one expectation for both halves of the test, planned and run. A case whose turns are {}
// expects its default road under every switch, so a switch that starts to affect such a shape
// needs a turn added to that case.
const char* WantedPath(const PathCase& c) { return RoadHere(kPathSwitches, c.path, c.turns); }

// Checks two things for each case: the road's name, which catches a shape sent to the wrong kernel
// even when the sums agree, and the output bits, which catch a wrong kernel or cut on the right
// road. Where the processor lacks the row's instructions only the name is checked, through the
// planner.
TEST(Conv2dPaths, EachShapeTakesItsRoadAndSumsTheFmaChain) {
  for (const PathCase& c : kCases) {
    const ConvolutionVariant& row = RowOf(c.isa);
    if (!row.supported()) {
      // The road the plan picks there, without running it.
      const ConvShape shape{
          c.cin, c.m, {c.h, c.w, c.oh, c.ow, c.kh, c.kw, c.stride, c.stride, c.pad, c.pad}, c.relu};
      // The multiply-adds of one image. The first factor is widened, so the whole product is
      // computed in 64 bits. The 3x3 case of 32 inputs, 9 outputs and 128 x 128 gives 9 * 128 *
      // 128 * 32 * 9 = 42467328, above the default minimum of 4000000; 2x2 SAME from 4 to 8
      // channels over 20 x 21 gives 53760, below it.
      const int64_t work = int64_t{c.m} * c.oh * c.ow * c.cin * c.kh * c.kw;
      // PlanConv2d takes the parallel decision from its caller, so it is worked out here from the
      // work and the output channels: with fewer than 8 outputs an image counts as serial whatever
      // its work. The batch planner takes no such argument.
      const ConvPlan plan =
          c.batch == 1 ? PlanConv2d(c.isa, shape, work >= ConvParallelMinWork() && c.m >= 8)
                       : PlanConv2dBatch(c.isa, c.batch, shape);
      // Compares the characters: both sides are C strings, and EXPECT_EQ would compare their
      // addresses.
      EXPECT_STREQ(plan.path, WantedPath(c)) << c.what;
      // Leaves a mark in the log that this case had only its plan checked, since the test still
      // passes without a single sum compared.
      std::printf("[  planned ] %s: this processor cannot run the %s row\n", c.what, row.name);
      // Goes on to the next case instead of skipping the test, so the cases of the other row still
      // run on this processor.
      continue;
    }
    // Floats per image; the images of a batch lie one after another. For 2 images of 4 channels
    // over 12 x 20 this is 960, and the second image starts at index 960.
    const size_t in_image = static_cast<size_t>(c.cin) * c.h * c.w;
    const size_t out_image = static_cast<size_t>(c.m) * c.oh * c.ow;
    const auto in = KernelValues(in_image * c.batch, 71);
    // One weight set and one bias set serve every image of the batch, while the input above is
    // generated for the whole batch length.
    const auto weight = KernelValues(static_cast<size_t>(c.m) * c.cin * c.kh * c.kw, 72);
    const auto bias = KernelValues(c.m, 73);
    // The fill shows outputs that no index of the cut wrote: with ReLU no right value is negative,
    // and without it the leftover -7 is compared with the chain's value like any other.
    std::vector<float> got(out_image * c.batch, -7.0f);
    // Must exist before the call below, whose steps it is read for. Being local to the loop body,
    // it starts anew for each case.
    VariantTrace trace;
    // Single images go through the batch entry too. The trace lookup below expects them under the
    // one-image driver's name, so this also checks that a batch of 1 is handed to that driver.
    row.conv2d_batch(got.data(), in.data(), weight.data(), bias.data(), c.batch, c.cin, c.m, c.h,
                     c.w, c.oh, c.ow, c.kh, c.kw, c.stride, c.stride, c.pad, c.pad, c.relu);
    const auto steps = trace.Of(c.batch == 1 ? "Conv2dVec" : "Conv2dBatchVec");
    // Stops the test here, because back() on an empty list is undefined.
    ASSERT_FALSE(steps.empty()) << c.what;
    EXPECT_EQ(steps.back(), WantedPath(c)) << c.what;
    // The roads of the named AVX2 kernels run them or the tile kernel, by a measurement.
    const std::string path = steps.back();
    // Goes by the road, not by the case's instruction set: an AVX-512 case that a switch sends to
    // "avx2-conv2x2-same-rows" counts as named, while an AVX2 case on "tile" or "batch-tile" does
    // not. A new named AVX2 road therefore has to keep the "avx2-" prefix.
    const bool named = path.starts_with("avx2-");
    // One record per call, not per image: the AVX2 batch of 3 also expects exactly 1.
    EXPECT_EQ(trace.Of("Conv2dAvx2Named").size(), named ? 1u : 0u) << c.what;
    // The reference chain takes one image, so each is cut out and compared alone. With 6 outputs
    // of 19 x 19 an image holds 2166 floats, and image 1 is got[2166, 4332).
    for (int n = 0; n < c.batch; ++n) {
      const std::vector<float> image(in.begin() + n * in_image, in.begin() + (n + 1) * in_image);
      const auto want = DenseFmaChain(image, weight, bias, c.cin, c.m, c.h, c.w, c.oh, c.ow, c.kh,
                                      c.kw, c.stride, c.stride, c.pad, c.pad, c.relu);
      const std::vector<float> part(got.begin() + n * out_image, got.begin() + (n + 1) * out_image);
      // Bits are compared, with no tolerance, so a kernel that adds the products in another order
      // or rounds between multiply and add can fail here. EXPECT lets the remaining images and
      // cases still report.
      EXPECT_TRUE(SameBits(part, want)) << c.what << ", image " << n;
    }
  }
}

// The minimum work of a parallel Conv2d is read once and accepted only as a whole number above
// 0; the run under "12x" (CMakeLists.txt) keeps the default.
TEST(Conv2dPaths, MinimumParallelWork) {
  const char* text = SwitchText(switches::kConvParallelMinWork);
  // The null check comes first, as a std::string can't be built from null. Only "1" is known here
  // as an accepted setting: unset and "12x" both expect 4000000, and a run under another whole
  // number would need its own expectation.
  const int64_t want = text != nullptr && std::string(text) == "1" ? 1 : 4000000;
  EXPECT_EQ(ConvParallelMinWork(), want);
}

}  // namespace
}  // namespace tavix::detail::kernels::conv2d_paths
