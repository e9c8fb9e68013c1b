// Every row of the transposed-convolution table against the scalar row, over channel counts,
// planes past the split threshold and every activation.
#include <gtest/gtest.h>

#include <vector>

#include "recognizer/kernels/conv_transpose/conv_transpose_variants.h"
#include "recognizer/kernels/variant_test_util.h"

namespace tavix::detail::kernels::conv_transpose_walk {
namespace {

using V = ConvTransposeVariant;
class ConvTransposeWalk : public VariantWalk<V> {};

const V& Scalar() { return ConvTransposeVariants().front(); }

struct Tile {
  int N, C, M, H, W;
};
constexpr Tile kTiles[] = {
    {1, 1, 1, 1, 1}, {1, 3, 5, 7, 9}, {2, 16, 8, 17, 33}, {1, 32, 16, 64, 64}};

TEST_P(ConvTransposeWalk, Upsampling) {
  for (const Tile& t : kTiles) {
    const size_t plane = static_cast<size_t>(t.H) * t.W;
    const auto in = KernelValues(t.N * t.C * plane, 1);
    const auto weight = KernelValues(static_cast<size_t>(t.C) * t.M * 4, 2);
    const auto bias = KernelValues(t.M, 3);
    for (int activation : {0, 1, 2}) {
      std::vector<float> got(4 * t.N * t.M * plane), want(got.size());
      Row().conv_transpose2x2_batch(got.data(), in.data(), weight.data(), bias.data(), t.N, t.C,
                                    t.M, t.H, t.W, activation);
      Scalar().conv_transpose2x2_batch(want.data(), in.data(), weight.data(), bias.data(), t.N, t.C,
                                       t.M, t.H, t.W, activation);
      EXPECT_TRUE(SameBits(got, want))
          << "batch C " << t.C << " M " << t.M << " act " << activation;
      got.assign(4 * t.M * plane, 0.0f);
      want.assign(got.size(), 0.0f);
      Row().conv_transpose2x2(got.data(), in.data(), weight.data(), nullptr, t.C, t.M, t.H, t.W,
                              activation);
      Scalar().conv_transpose2x2(want.data(), in.data(), weight.data(), nullptr, t.C, t.M, t.H, t.W,
                                 activation);
      EXPECT_TRUE(SameBits(got, want)) << "one image C " << t.C << " act " << activation;
    }
    const int C2 = t.M / 2 + 1;
    const auto w2 = KernelValues(static_cast<size_t>(t.M) * C2 * 4, 4);
    const auto b2 = KernelValues(C2, 5);
    std::vector<float> got(16 * C2 * plane), want(got.size());
    Row().conv_transpose2x2_chain(got.data(), in.data(), weight.data(), bias.data(), w2.data(),
                                  b2.data(), t.C, t.M, C2, t.H, t.W);
    Scalar().conv_transpose2x2_chain(want.data(), in.data(), weight.data(), bias.data(), w2.data(),
                                     b2.data(), t.C, t.M, C2, t.H, t.W);
    EXPECT_TRUE(SameBits(got, want)) << "chain C " << t.C << " M " << t.M;
  }
}

TAVIX_WALK_VARIANTS(ConvTransposeWalk, V, ConvTransposeVariants());

}  // namespace
}  // namespace tavix::detail::kernels::conv_transpose_walk
