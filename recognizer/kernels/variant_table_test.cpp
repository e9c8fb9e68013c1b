// The choice of every family's row: the widest the processor runs and the switches allow. The
// kernels' test program runs once more with DIRUV_FORCE_ISA=scalar (see CMakeLists.txt), since
// that switch is read once per process.
#include "recognizer/kernels/variant_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/detector_mask/detector_mask_variants.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/kernels/normalization/normalization_variants.h"
#include "recognizer/kernels/pooling/pooling_variants.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels {
namespace {

// Works out the expected row with its own loop instead of calling WidestAllowed, so a mistake in
// that template shows up as a difference. Also checks the table shape the rule depends on: scalar
// first, then rising instruction sets.
template <class Variant>
void ExpectChoice(std::span<const Variant> rows, const Variant& chosen, const char* family) {
  // Must come first, because front() on an empty span is undefined. A failed ASSERT leaves only
  // this helper, so the caller still goes on to the next family.
  ASSERT_FALSE(rows.empty()) << family;
  EXPECT_STREQ(rows.front().name, "scalar") << family << ": the scalar row comes first";
  EXPECT_EQ(rows.front().isa, Isa::kScalar) << family;
  // Strictly rising codes, such as 1, 2, 3, also rule out two rows for one instruction set. The
  // order matters because the last row that passes wins, so a misplaced row would be chosen over a
  // wider one.
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_GT(static_cast<int>(rows[i].isa), static_cast<int>(rows[i - 1].isa))
        << family << ": rows go from plainest to widest";
  }
  const Variant* want = &rows.front();
  for (const Variant& row : rows) {
    if (row.supported() && IsaAllowed(row.isa)) want = &row;
  }
  // Compares addresses, not contents: the chosen variant has to be the table's own row, and a copy
  // with equal fields would fail.
  EXPECT_EQ(&chosen, want) << family << " chose " << chosen.name;
  const char* forced = std::getenv("DIRUV_FORCE_ISA");
  if (forced != nullptr && std::strcmp(forced, "scalar") == 0) {
    EXPECT_EQ(chosen.isa, Isa::kScalar) << family << " under DIRUV_FORCE_ISA=scalar";
  }
}

// Each table is paired with the accessor its drivers use; a new family needs its own line here to
// be covered.
TEST(VariantChoice, EveryFamilyTakesTheWidestAllowedRow) {
  ExpectChoice(ElementwiseVariants(), ChosenElementwiseVariant(), "elementwise");
  ExpectChoice(NormalizationVariants(), ChosenNormalizationVariant(), "normalization");
  ExpectChoice(PoolingVariants(), ChosenPoolingVariant(), "pooling");
  ExpectChoice(GemmCtcVariants(), ChosenGemmCtcVariant(), "gemm_ctc");
  ExpectChoice(ConvolutionVariants(), ChosenConvolutionVariant(), "convolution");
  ExpectChoice(ConvTransposeVariants(), ChosenConvTransposeVariant(), "conv_transpose");
  ExpectChoice(DetectorMaskVariants(), ChosenDetectorMaskVariant(), "detector_mask");
}

// Without the switch only the scalar expectation is tested; the two refusals are checked in the
// run that forces the scalar row.
TEST(VariantChoice, ForceSwitchNarrowsTheAllowedSets) {
  EXPECT_TRUE(IsaAllowed(Isa::kScalar));
  const char* forced = std::getenv("DIRUV_FORCE_ISA");
  if (forced != nullptr && std::strcmp(forced, "scalar") == 0) {
    EXPECT_FALSE(IsaAllowed(Isa::kAvx2));
    EXPECT_FALSE(IsaAllowed(Isa::kAvx512));
  }
}

// Each driver records the row it ran, so the rules above are seen in what the drivers do, on
// every instruction set the program is registered under.
TEST(VariantChoice, EveryDriverRunsItsFamilysChosenRow) {
  // Sized for the small shapes below, for example one 8 x 8 plane of 64 values for the max pool.
  // The numeric results are not looked at, only the recorded rows.
  std::vector<float> a(64, 0.5f), b(64, 0.25f), out(64);
  std::vector<int> classes(4);
  std::vector<uint8_t> mask(64);
  // Has to exist before the driver calls it is meant to record.
  VariantTrace trace;
  Relu(out.data(), a.data(), a.size());
  BatchNormAffine(out.data(), a.data(), b.data(), b.data(), 1, 4, 16);
  MaxPool2x2Same(out.data(), a.data(), 1, 8, 8);
  Gemm(out.data(), a.data(), b.data(), nullptr, 4, 4, 4);
  CtcTop1(classes.data(), out.data(), a.data(), 4, 2, 16);
  PointwiseConv(out.data(), a.data(), b.data(), nullptr, 4, 4, 16);
  ConvTranspose2x2(out.data(), a.data(), b.data(), nullptr, 1, 1, 4, 4, 0);
  BuildDetectorMask(mask.data(), a.data(), 8, 8, 0.3f, false);
  // Pairs a driver's recorded name with the name of its family's chosen row. Gemm and CtcTop1
  // belong to one family and so expect the same row.
  const std::pair<const char*, const char*> want[] = {
      {"Relu", ChosenElementwiseVariant().name},
      {"BatchNormAffine", ChosenNormalizationVariant().name},
      {"MaxPool2x2Same", ChosenPoolingVariant().name},
      {"Gemm", ChosenGemmCtcVariant().name},
      {"CtcTop1", ChosenGemmCtcVariant().name},
      {"PointwiseConv", ChosenConvolutionVariant().name},
      {"ConvTranspose2x2", ChosenConvTransposeVariant().name},
      {"BuildDetectorMask", ChosenDetectorMaskVariant().name},
  };
  for (const auto& [driver, row] : want) {
    // Expects a list of exactly one name, so a driver that recorded nothing, or recorded twice,
    // fails as well as one that ran another row.
    EXPECT_EQ(trace.Of(driver), std::vector<std::string>{row}) << driver;
  }
  const char* forced = std::getenv("DIRUV_FORCE_ISA");
  if (forced != nullptr && std::strcmp(forced, "scalar") == 0) {
    // Goes over every recorded step, not just the drivers listed above, so a step recorded under
    // another name must be scalar too.
    for (const VariantStep& step : trace.Steps()) {
      EXPECT_STREQ(step.variant, "scalar") << step.driver << " under DIRUV_FORCE_ISA=scalar";
    }
  }
}

}  // namespace
}  // namespace tavix::detail::kernels
