// Every row of the matrix product and CTC table against the scalar row, over shapes around the
// register tiles, the recogniser's tile choices and the split thresholds.
#include <gtest/gtest.h>

#include <vector>

#include "recognizer/kernels/gemm_ctc/gemm_ctc_variants.h"
#include "recognizer/kernels/variant_test_util.h"

namespace tavix::detail::kernels::gemm_ctc_walk {
namespace {

using V = GemmCtcVariant;
class GemmCtcWalk : public VariantWalk<V> {};

const V& Scalar() { return GemmCtcVariants().front(); }

struct Shape {
  int M, N, K;
};
// Single values, odd tails, and 64 x 128 x 200 past the row split.
constexpr Shape kShapes[] = {{1, 1, 1}, {3, 17, 5}, {8, 16, 33}, {15, 31, 64}, {64, 128, 200}};

TEST_P(GemmCtcWalk, Gemm) {
  for (const Shape& s : kShapes) {
    const auto A = KernelValues(static_cast<size_t>(s.M) * s.K, 1);
    const auto B = KernelValues(static_cast<size_t>(s.K) * s.N, 2);
    const auto bias = KernelValues(s.N, 3);
    std::vector<float> got(static_cast<size_t>(s.M) * s.N), want(got.size());
    for (const float* b : {bias.data(), static_cast<const float*>(nullptr)}) {
      Row().gemm(got.data(), A.data(), B.data(), b, s.M, s.N, s.K);
      Scalar().gemm(want.data(), A.data(), B.data(), b, s.M, s.N, s.K);
      EXPECT_TRUE(SameBits(got, want)) << s.M << "x" << s.N << "x" << s.K;
    }
    got = KernelValues(got.size(), 4);
    want = got;
    Row().gemm_accumulate(got.data(), A.data(), B.data(), s.M, s.N, s.K);
    Scalar().gemm_accumulate(want.data(), A.data(), B.data(), s.M, s.N, s.K);
    EXPECT_TRUE(SameBits(got, want)) << "accumulate " << s.M << "x" << s.N << "x" << s.K;
  }
}

struct Steps {
  int sequences, T, V, K;
};
// The vocabulary and depth pairs choose the fused product's 4, 8 and 32-row tiles.
constexpr Steps kSteps[] = {
    {1, 1, 2, 1}, {1, 5, 7, 3}, {2, 40, 97, 16}, {3, 25, 2100, 64}, {2, 33, 1030, 384}};

TEST_P(GemmCtcWalk, CtcTop1) {
  for (const Steps& s : kSteps) {
    const size_t rows = static_cast<size_t>(s.sequences) * s.T;
    auto logits = KernelValues(rows * s.V, 5);
    for (size_t r = 0; r < rows; r += 3) logits[r * s.V] = 4.0f;  // blanks between classes
    std::vector<int> got_classes(rows), want_classes(rows);
    std::vector<float> got_probs(rows), want_probs(rows);
    Row().ctc_top1(got_classes.data(), got_probs.data(), logits.data(), rows, s.T, s.V);
    Scalar().ctc_top1(want_classes.data(), want_probs.data(), logits.data(), rows, s.T, s.V);
    EXPECT_EQ(got_classes, want_classes) << s.sequences << "x" << s.T << "x" << s.V;
    EXPECT_TRUE(SameBits(got_probs, want_probs)) << s.sequences << "x" << s.T << "x" << s.V;

    const auto A = KernelValues(rows * s.K, 6), W = KernelValues(static_cast<size_t>(s.K) * s.V, 7);
    const auto bias = KernelValues(s.V, 8);
    Row().gemm_ctc_top1(got_classes.data(), got_probs.data(), A.data(), W.data(), bias.data(),
                        static_cast<int>(rows), s.K, s.V, s.T);
    Scalar().gemm_ctc_top1(want_classes.data(), want_probs.data(), A.data(), W.data(), bias.data(),
                           static_cast<int>(rows), s.K, s.V, s.T);
    EXPECT_EQ(got_classes, want_classes) << "fused " << s.sequences << "x" << s.T << "x" << s.V;
    EXPECT_TRUE(SameBits(got_probs, want_probs)) << "fused " << s.sequences << "x" << s.T;
  }
}

TAVIX_WALK_VARIANTS(GemmCtcWalk, V, GemmCtcVariants());

}  // namespace
}  // namespace tavix::detail::kernels::gemm_ctc_walk
