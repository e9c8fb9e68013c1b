// Every row of the normalisation table against the scalar row, over plane sizes around the
// vector widths and the split thresholds, in place and out of place.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/normalization/layer_norm.h"
#include "recognizer/kernels/normalization/normalization_variants.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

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

// The rows go to the pool from 65,536 values and 2 rows; one value below, on the calling thread,
// each row gives the same bits. A -infinity entry becomes exactly 0, equal values 1 / cols.
TEST_P(NormalizationWalk, SoftmaxSplitsAtItsThreshold) {
  struct Case {
    size_t rows, cols;
    const char* path;
  };
  const Case cases[] = {{3, 21845, "rows serial"},
                        {2, 32768, "rows split"},
                        {1, 70000, "rows serial"},
                        {16, 4096, "rows split"}};
  for (const Case& c : cases) {
    auto data = KernelValues(c.rows * c.cols, 21);
    data[5] = -INFINITY;
    auto one_by_one = data;
    for (size_t r = 0; r < c.rows; ++r) {
      Scalar().softmax_rows_inplace(one_by_one.data() + r * c.cols, 1, c.cols);
    }
    VariantTrace trace;
    Row().softmax_rows_inplace(data.data(), c.rows, c.cols);
    EXPECT_EQ(trace.Of("SoftmaxRowsInplace"), std::vector<std::string>{c.path})
        << c.rows << "x" << c.cols;
    EXPECT_TRUE(SameBits(data, one_by_one)) << c.rows << "x" << c.cols;
    EXPECT_EQ(data[5], 0.0f);
  }
  std::vector<float> flat(7, 2.5f);
  Row().softmax_rows_inplace(flat.data(), 1, flat.size());
  for (float v : flat) EXPECT_FLOAT_EQ(v, 1.0f / 7.0f);
}

// The gate scales its planes on the pool only on the AVX2 row (never on the AVX-512 one), from 8
// planes of 16,384 values, unless DIRUV_DISABLE_AVX2_SE_PF; the scaling is exact, so the split
// gives the bits of a gate per image run on its own.
TEST_P(NormalizationWalk, SqueezeExcitationScalingSplit) {
  const bool split_off = SwitchPresent(switches::kDisableAvx2SePf);
  struct Case {
    int N, C;
    size_t plane;
  };
  for (const Case& c :
       {Case{1, 8, 16384}, Case{1, 7, 16384}, Case{1, 8, 16383}, Case{2, 4, 16384}}) {
    const int Cm = 3;
    const auto w1 = KernelValues(static_cast<size_t>(Cm) * c.C, 22), b1 = KernelValues(Cm, 23);
    const auto w2 = KernelValues(static_cast<size_t>(c.C) * Cm, 24), b2 = KernelValues(c.C, 25);
    const size_t image = static_cast<size_t>(c.C) * c.plane;
    auto got = KernelValues(c.N * image, 26);
    auto want = got;
    for (int n = 0; n < c.N; ++n) {
      Row().squeeze_excitation_gate_inplace(want.data() + n * image, w1.data(), b1.data(),
                                            w2.data(), b2.data(), 1, c.C, Cm, c.plane, 0.2f, 0.5f,
                                            true);
    }
    VariantTrace trace;
    Row().squeeze_excitation_gate_inplace(got.data(), w1.data(), b1.data(), w2.data(), b2.data(),
                                          c.N, c.C, Cm, c.plane, 0.2f, 0.5f, true);
    const bool split = Row().isa == Isa::kAvx2 && !split_off && c.N * c.C >= 8 && c.plane >= 16384;
    EXPECT_EQ(trace.Of("SqueezeExcitationGateInplace"),
              std::vector<std::string>{split ? "planes split" : "planes serial"})
        << c.N << "x" << c.C << "x" << c.plane;
    EXPECT_TRUE(SameBits(got, want)) << c.N << "x" << c.C << "x" << c.plane;
  }
}

constexpr size_t kRowSizes[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 21, 31, 32, 33, 1000};

// A row's statistics in index order, as the driver takes them.
struct RowStats {
  float mean, denom;
};
RowStats StatsOf(const float* x, size_t cols, float epsilon) {
  const float n = static_cast<float>(cols);
  float sum = 0.0f;
  for (size_t j = 0; j < cols; ++j) sum += x[j];
  const float mean = sum / n;
  float squares = 0.0f;
  for (size_t j = 0; j < cols; ++j) squares += (x[j] - mean) * (x[j] - mean);
  return {mean, std::sqrt(squares / n + epsilon)};
}

// The vector rows divide whole vectors and multiply the tail by the reciprocal, the last step
// fused; the scalar row rounds every step.
TEST_P(NormalizationWalk, LayerNormRowInItsOrder) {
  const size_t width = Row().isa == Isa::kAvx512 ? 16 : Row().isa == Isa::kAvx2 ? 8 : 0;
  for (size_t n : kRowSizes) {
    auto in = KernelValues(n, 15);
    for (size_t i = 0; i < n; i += 5) in[i] *= 40.0f;
    const auto gamma = KernelValues(n, 16), beta = KernelValues(n, 17);
    const float mean = 0.3125f, denom = 1.7f;
    std::vector<float> got(n), want(n);
    const size_t whole = width == 0 ? 0 : n - n % width;
    for (size_t i = 0; i < n; ++i) {
      if (width == 0) {
        const float z = (in[i] - mean) * (1.0f / denom);
        const float scaled = z * gamma[i];
        want[i] = scaled + beta[i];
      } else {
        const float z = i < whole ? (in[i] - mean) / denom : (in[i] - mean) * (1.0f / denom);
        want[i] = std::fma(z, gamma[i], beta[i]);
      }
    }
    Row().layer_norm_row(got.data(), in.data(), gamma.data(), beta.data(), n, mean, denom);
    EXPECT_TRUE(SameBits(got, want)) << "n " << n;
    got = in;  // in place
    Row().layer_norm_row(got.data(), got.data(), gamma.data(), beta.data(), n, mean, denom);
    EXPECT_TRUE(SameBits(got, want)) << "in place, n " << n;
  }
}

// The driver against the scalar form: the same statistics, so only the last step differs, by the
// division against the reciprocal and one rounding less: within 4 eps of |z gamma| + |beta|. Rows
// narrower than every vector, and every row with the vector forms switched off, give the scalar
// bits. Rows of 3 x cols and the 65,536-value split.
TEST(DriversLayerNorm, WithinItsBoundOfTheScalarForm) {
  const bool all_scalar = SwitchPresent(switches::kDisableLayerNormSimd) ||
                          ChosenNormalizationVariant().isa == Isa::kScalar;
  std::vector<std::pair<size_t, size_t>> shapes;
  for (size_t cols : kRowSizes) shapes.push_back({3, cols});
  shapes.push_back({64, 1024});
  shapes.push_back({2, 120});
  const float epsilon = 1e-5f;
  for (const auto& [rows, cols] : shapes) {
    auto in = KernelValues(rows * cols, 18);
    for (size_t i = 0; i < in.size(); i += 3) in[i] += 2.0f;
    const auto gamma = KernelValues(cols, 19), beta = KernelValues(cols, 20);
    std::vector<float> want(rows * cols), got(rows * cols);
    for (size_t r = 0; r < rows; ++r) {
      const RowStats st = StatsOf(in.data() + r * cols, cols, epsilon);
      LayerNormRowScalar(want.data() + r * cols, in.data() + r * cols, gamma.data(), beta.data(),
                         cols, st.mean, st.denom);
    }
    LayerNorm(got.data(), in.data(), gamma.data(), beta.data(), rows, cols, epsilon);
    if (all_scalar || cols < 8) {
      EXPECT_TRUE(SameBits(got, want)) << rows << "x" << cols;
    } else {
      for (size_t i = 0; i < got.size(); ++i) {
        const size_t j = i % cols;
        const float bound =
            4.0f * FLT_EPSILON * (std::fabs(want[i] - beta[j]) + std::fabs(beta[j]));
        ASSERT_LE(std::fabs(got[i] - want[i]), bound) << rows << "x" << cols << " at " << i;
      }
    }
    std::vector<float> in_place = in;
    LayerNorm(in_place.data(), in_place.data(), gamma.data(), beta.data(), rows, cols, epsilon);
    EXPECT_TRUE(SameBits(in_place, got)) << "in place " << rows << "x" << cols;
  }
  std::vector<float> untouched(4, 7.0f);
  LayerNorm(untouched.data(), untouched.data(), nullptr, untouched.data(), 1, 4, epsilon);
  EXPECT_EQ(untouched[0], 7.0f);
}

// Batch normalisation then GELU: with DIRUV_APPROX_GELU (the GeluTanhForm registrations set it)
// a vector row takes planes of 65,536 values or more through its fused channel kernel (scale and
// shift fused, then the tanh-form GELU), unless DIRUV_DISABLE_FUSED_BN_GELU; both are looked up for
// every plane, so setting the second here takes effect at once. Every other plane gets the exact
// scalar bits.
TEST(DriversGelu, BatchNormGeluTakesTheTanhFormOnLargePlanes) {
  const V& row = ChosenNormalizationVariant();
  const bool approx = SwitchPresent(switches::kApproxGelu);
  const char* disable = switches::kDisableFusedBnGelu.name;
  ASSERT_EQ(std::getenv(disable), nullptr);
  for (const size_t plane : {size_t{65535}, size_t{65536}}) {
    auto in = KernelValues(2 * plane, 40);
    for (float& v : in) v *= 4.0f;
    const auto scale = KernelValues(2, 41), shift = KernelValues(2, 42);
    std::vector<float> exact(in.size());
    BatchNormGeluScalar(exact.data(), in.data(), scale.data(), shift.data(), 1, 2, plane);
    for (const bool disabled : {false, true}) {
      if (disabled) setenv(disable, "", 1);
      std::vector<float> got(in.size());
      BatchNormGelu(got.data(), in.data(), scale.data(), shift.data(), 1, 2, plane);
      unsetenv(disable);
      const bool tanh_form = approx && !disabled && plane >= 65536 && row.isa != Isa::kScalar;
      if (!tanh_form) {
        EXPECT_TRUE(SameBits(got, exact)) << plane << (disabled ? " disabled" : "");
        continue;
      }
      std::vector<float> want(in.size());
      for (int c = 0; c < 2; ++c) {
        float* w = want.data() + c * plane;
        const bool wide = row.isa == Isa::kAvx512;
        // The channel kernel fuses the scale and shift, then takes the GELU as ApproxGelu does.
        for (size_t i = 0; i < plane; ++i) w[i] = std::fma(in[c * plane + i], scale[c], shift[c]);
        (wide ? &ApproxGeluAvx512 : &ApproxGeluAvx2)(w, w, plane);
      }
      EXPECT_TRUE(SameBits(got, want)) << plane;
      // The form's rational tanh strays most near |y| = 2, by 0.0218 from the exact GELU.
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], exact[i], 0.0225f)
            << "the tanh form strays from the exact GELU at " << i;
      }
    }
  }
}

TAVIX_WALK_VARIANTS(NormalizationWalk, V, NormalizationVariants());

}  // namespace
}  // namespace tavix::detail::kernels::normalization_walk
