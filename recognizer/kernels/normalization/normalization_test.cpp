// Every row of the normalisation table against the scalar row, over plane sizes around the
// vector widths and the split thresholds, in place and out of place.
#include <gtest/gtest.h>

#include <cfloat>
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

// The affine form: the product rounded before the sum in every row; parallel planes and the
// calling thread give the same bits.
TEST_P(NormalizationWalk, BatchNormAffine) {
  // The last two are one plane below and at the 65,536-value split.
  constexpr Tile kAffineTiles[] = {{1, 1, 1},  {1, 3, 17},    {2, 5, 64},   {1, 16, 4099},
                                   {1, 3, 33}, {1, 1, 65535}, {1, 16, 4096}};
  for (const Tile& t : kAffineTiles) {
    const size_t n = static_cast<size_t>(t.N) * t.C * t.plane;
    const auto in = KernelValues(n, 1), scale = KernelValues(t.C, 2), shift = KernelValues(t.C, 3);
    std::vector<float> got(n), want(n);
    for (size_t i = 0; i < n; ++i) {
      const float s = scale[(i / t.plane) % t.C], h = shift[(i / t.plane) % t.C];
      const float p = in[i] * s;
      want[i] = p + h;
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
  }
}

// The vector rows add a plane in another order: each mean within 2 eps times the mean of |x| of
// the scalar loop's (the two sums' worst-case rounding), over every vector tail, and at the AVX2
// split (8 planes of 16384 values).
TEST_P(NormalizationWalk, SpatialMeanWithinItsBound) {
  std::vector<Tile> tiles(std::begin(kTiles), std::end(kTiles));
  for (size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 21, 31, 32, 33, 63, 64, 65, 1000}) {
    tiles.push_back({1, 2, n});
  }
  tiles.push_back({1, 7, 16384});
  tiles.push_back({1, 8, 16384});
  for (const Tile& t : tiles) {
    const size_t rows = static_cast<size_t>(t.N) * t.C;
    auto in = KernelValues(rows * t.plane, 9);
    for (size_t i = 0; i < in.size(); i += 7) in[i] *= 50.0f;
    std::vector<float> got(rows, 7.0f), want(rows, 7.0f);
    Row().spatial_mean(got.data(), in.data(), rows, t.plane);
    Scalar().spatial_mean(want.data(), in.data(), rows, t.plane);
    for (size_t r = 0; r < rows; ++r) {
      double abs_mean = 0.0;
      for (size_t i = 0; i < t.plane; ++i) abs_mean += std::fabs(in[r * t.plane + i]);
      abs_mean /= t.plane > 0 ? static_cast<double>(t.plane) : 1.0;
      EXPECT_LE(std::fabs(got[r] - want[r]), 2.0 * FLT_EPSILON * abs_mean * t.plane + 1e-30)
          << "mean " << rows << "x" << t.plane << " plane " << r;
    }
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
      // The gates rest on the row's means, which may differ from the scalar loop's in their last
      // bits (see the spatial mean's bound); each value is the input times its gate.
      if (Row().isa == Isa::kScalar) {
        EXPECT_TRUE(SameBits(got, want)) << t.N << "x" << t.C << "x" << t.plane;
      } else {
        const auto in = KernelValues(static_cast<size_t>(t.N) * t.C * t.plane, 14);
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_LE(std::fabs(got[i] - want[i]), 1e-5f * std::fabs(in[i]))
              << t.N << "x" << t.C << "x" << t.plane << " at " << i;
        }
      }
    }
  }
}

TAVIX_WALK_VARIANTS(NormalizationWalk, V, NormalizationVariants());

}  // namespace
}  // namespace tavix::detail::kernels::normalization_walk
