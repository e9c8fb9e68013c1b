// The choice of every family's row: the widest the processor runs and the switches allow. The
// kernels' test program runs once more with DIRUV_FORCE_ISA=scalar (see CMakeLists.txt), since
// that switch is read once per process.
#include "recognizer/kernels/variant_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/kernels/convolution/convolution_variants.h"
#include "recognizer/kernels/detector_mask/detector_mask_variants.h"
#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/kernels/normalization/normalization_variants.h"
#include "recognizer/kernels/pooling/pooling_variants.h"

namespace tavix::detail::kernels {
namespace {

template <class Variant>
void ExpectChoice(std::span<const Variant> rows, const Variant& chosen, const char* family) {
  ASSERT_FALSE(rows.empty()) << family;
  EXPECT_STREQ(rows.front().name, "scalar") << family << ": the scalar row comes first";
  EXPECT_EQ(rows.front().isa, Isa::kScalar) << family;
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_GT(static_cast<int>(rows[i].isa), static_cast<int>(rows[i - 1].isa))
        << family << ": rows go from plainest to widest";
  }
  const Variant* want = &rows.front();
  for (const Variant& row : rows) {
    if (row.supported() && IsaAllowed(row.isa)) want = &row;
  }
  EXPECT_EQ(&chosen, want) << family << " chose " << chosen.name;
  const char* forced = std::getenv("DIRUV_FORCE_ISA");
  if (forced != nullptr && std::strcmp(forced, "scalar") == 0) {
    EXPECT_EQ(chosen.isa, Isa::kScalar) << family << " under DIRUV_FORCE_ISA=scalar";
  }
}

TEST(VariantChoice, EveryFamilyTakesTheWidestAllowedRow) {
  ExpectChoice(ElementwiseVariants(), ChosenElementwiseVariant(), "elementwise");
  ExpectChoice(NormalizationVariants(), ChosenNormalizationVariant(), "normalization");
  ExpectChoice(PoolingVariants(), ChosenPoolingVariant(), "pooling");
  ExpectChoice(GemmCtcVariants(), ChosenGemmCtcVariant(), "gemm_ctc");
  ExpectChoice(ConvolutionVariants(), ChosenConvolutionVariant(), "convolution");
  ExpectChoice(ConvTransposeVariants(), ChosenConvTransposeVariant(), "conv_transpose");
  ExpectChoice(DetectorMaskVariants(), ChosenDetectorMaskVariant(), "detector_mask");
}

TEST(VariantChoice, ForceSwitchNarrowsTheAllowedSets) {
  EXPECT_TRUE(IsaAllowed(Isa::kScalar));
  const char* forced = std::getenv("DIRUV_FORCE_ISA");
  if (forced != nullptr && std::strcmp(forced, "scalar") == 0) {
    EXPECT_FALSE(IsaAllowed(Isa::kAvx2));
    EXPECT_FALSE(IsaAllowed(Isa::kAvx512));
  }
}

}  // namespace
}  // namespace tavix::detail::kernels
