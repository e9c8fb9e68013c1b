// Every row of the normalisation table against the scalar row, over plane sizes around the
// vector widths and the split thresholds, in place and out of place.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recognizer/kernels/normalization/normalization_variants.h"
#include "recognizer/kernels/variant_test_util.h"

namespace tavix::detail::kernels::normalization_walk {
namespace {

using V = NormalizationVariant;
class NormalizationWalk : public VariantWalk<V> {};

const V& Scalar() { return NormalizationVariants().front(); }

struct Tile {
  int N, C;
  size_t plane;
};
// Single planes, odd tails, and N * C * plane past the 65536 split.
constexpr Tile kTiles[] = {{1, 1, 1}, {1, 3, 17}, {2, 5, 64}, {1, 16, 4099}, {2, 8, 8192}};

using AffineFn = void (*)(float*, const float*, const float*, const float*, int, int, size_t);

// The affine form: one rounding per value in the vector rows, the product rounded first in the
// scalar row; parallel planes and the calling thread give the same bits.
TEST_P(NormalizationWalk, BatchNormAffine) {
  const bool fused = Row().isa != Isa::kScalar;
  // The last two are one plane below and at the 65,536-value split.
  constexpr Tile kAffineTiles[] = {{1, 1, 1},  {1, 3, 17},    {2, 5, 64},   {1, 16, 4099},
                                   {1, 3, 33}, {1, 1, 65535}, {1, 16, 4096}};
  for (const Tile& t : kAffineTiles) {
    const size_t n = static_cast<size_t>(t.N) * t.C * t.plane;
    const auto in = KernelValues(n, 1), scale = KernelValues(t.C, 2), shift = KernelValues(t.C, 3);
    std::vector<float> got(n), want(n);
    for (size_t i = 0; i < n; ++i) {
      const float s = scale[(i / t.plane) % t.C], h = shift[(i / t.plane) % t.C];
      if (fused) {
        want[i] = std::fma(in[i], s, h);
      } else {
        const float p = in[i] * s;
        want[i] = p + h;
      }
    }
    Row().batch_norm_affine(got.data(), in.data(), scale.data(), shift.data(), t.N, t.C, t.plane);
    EXPECT_TRUE(SameBits(got, want)) << t.N << "x" << t.C << "x" << t.plane;
    got = in;  // in place
    Row().batch_norm_affine(got.data(), got.data(), scale.data(), shift.data(), t.N, t.C, t.plane);
    EXPECT_TRUE(SameBits(got, want)) << "in place " << t.N << "x" << t.C << "x" << t.plane;
  }
}

TEST_P(NormalizationWalk, BatchNormForms) {
  for (AffineFn V::*entry : {&V::batch_norm_gelu, &V::batch_norm_swish}) {
    for (const Tile& t : kTiles) {
      const size_t n = static_cast<size_t>(t.N) * t.C * t.plane;
      const auto in = KernelValues(n, 1), scale = KernelValues(t.C, 2),
                 shift = KernelValues(t.C, 3);
      std::vector<float> got(n), want(n);
      (Row().*entry)(got.data(), in.data(), scale.data(), shift.data(), t.N, t.C, t.plane);
      (Scalar().*entry)(want.data(), in.data(), scale.data(), shift.data(), t.N, t.C, t.plane);
      EXPECT_TRUE(SameBits(got, want)) << t.N << "x" << t.C << "x" << t.plane;
      got = in;  // in place
      (Row().*entry)(got.data(), got.data(), scale.data(), shift.data(), t.N, t.C, t.plane);
      EXPECT_TRUE(SameBits(got, want)) << "in place " << t.N << "x" << t.C << "x" << t.plane;
    }
  }
  for (const Tile& t : kTiles) {
    const size_t n = static_cast<size_t>(t.N) * t.C * t.plane;
    const auto in = KernelValues(n, 4), other = KernelValues(n, 5);
    const auto scale = KernelValues(t.C, 6), shift = KernelValues(t.C, 7);
    std::vector<float> got(n), want(n);
    Row().batch_norm_swish_binary(got.data(), in.data(), scale.data(), shift.data(), other.data(),
                                  t.N, t.C, t.plane, BinaryOp::kAdd);
    Scalar().batch_norm_swish_binary(want.data(), in.data(), scale.data(), shift.data(),
                                     other.data(), t.N, t.C, t.plane, BinaryOp::kAdd);
    EXPECT_TRUE(SameBits(got, want)) << t.N << "x" << t.C << "x" << t.plane;
  }
}

TEST_P(NormalizationWalk, SoftmaxAndMeans) {
  for (const Tile& t : kTiles) {
    const size_t rows = static_cast<size_t>(t.N) * t.C;
    auto got = KernelValues(rows * t.plane, 8);
    auto want = got;
    Row().softmax_rows_inplace(got.data(), rows, t.plane);
    Scalar().softmax_rows_inplace(want.data(), rows, t.plane);
    EXPECT_TRUE(SameBits(got, want)) << "softmax " << rows << "x" << t.plane;

    const auto in = KernelValues(rows * t.plane, 9);
    std::vector<float> got_mean(rows), want_mean(rows);
    Row().spatial_mean(got_mean.data(), in.data(), rows, t.plane);
    Scalar().spatial_mean(want_mean.data(), in.data(), rows, t.plane);
    EXPECT_TRUE(SameBits(got_mean, want_mean)) << "mean " << rows << "x" << t.plane;
  }
}

TEST_P(NormalizationWalk, SqueezeExcitationGate) {
  for (const Tile& t : kTiles) {
    const int Cm = t.C / 2 + 1;
    const auto w1 = KernelValues(static_cast<size_t>(Cm) * t.C, 10), b1 = KernelValues(Cm, 11);
    const auto w2 = KernelValues(static_cast<size_t>(t.C) * Cm, 12), b2 = KernelValues(t.C, 13);
    for (bool residual : {false, true}) {
      auto got = KernelValues(static_cast<size_t>(t.N) * t.C * t.plane, 14);
      auto want = got;
      Row().squeeze_excitation_gate_inplace(got.data(), w1.data(), b1.data(), w2.data(), b2.data(),
                                            t.N, t.C, Cm, t.plane, 0.2f, 0.5f, residual);
      Scalar().squeeze_excitation_gate_inplace(want.data(), w1.data(), b1.data(), w2.data(),
                                               b2.data(), t.N, t.C, Cm, t.plane, 0.2f, 0.5f,
                                               residual);
      EXPECT_TRUE(SameBits(got, want)) << t.N << "x" << t.C << "x" << t.plane;
    }
  }
}

TAVIX_WALK_VARIANTS(NormalizationWalk, V, NormalizationVariants());

}  // namespace
}  // namespace tavix::detail::kernels::normalization_walk
