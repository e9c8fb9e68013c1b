// Every row of the expand-GELU-project table against its own fused order, the driver against the
// scalar row within the GELU approximation's bound, over pixel counts around the tile widths.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/expand_gelu/expand_gelu_variants.h"
#include "recognizer/kernels/variant_test_util.h"

namespace tavix::detail::kernels::expand_gelu_walk {
namespace {

using V = ExpandGeluVariant;
class ExpandGeluWalk : public VariantWalk<V> {};

struct Block {
  int C, E;
  size_t plane;
};
constexpr Block kBlocks[] = {{1, 1, 1},  {3, 5, 7},  {8, 16, 8}, {4, 6, 9},     {2, 3, 15},
                             {5, 7, 16}, {3, 4, 17}, {6, 9, 33}, {8, 24, 1000}, {2, 2, 0}};

struct Weights {
  std::vector<float> w1, b1, w2, b2;
};
Weights WeightsFor(const Block& b) {
  return {KernelValues(static_cast<size_t>(b.E) * b.C, 1), KernelValues(b.E, 2),
          KernelValues(static_cast<size_t>(b.C) * b.E, 3), KernelValues(b.C, 4)};
}

// The vector rows' order, written out with std::fma; the GELU is the row's own vector GELU over
// whole vectors (a zero-padded array), which is element-wise.
std::vector<float> FusedOrder(const V& row, const Block& b, const Weights& w,
                              const std::vector<float>& in, bool biases) {
  const size_t hidden_n = static_cast<size_t>(b.E) * b.plane;
  std::vector<float> g((hidden_n + 15) / 16 * 16 + 16, 0.0f);
  for (size_t p = 0; p < b.plane; ++p) {
    for (int j = 0; j < b.E; ++j) {
      float s = biases ? w.b1[j] : 0.0f;
      for (int c = 0; c < b.C; ++c) s = std::fma(w.w1[j * b.C + c], in[c * b.plane + p], s);
      g[j * b.plane + p] = s;
    }
  }
  (row.isa == Isa::kAvx512 ? &ExactGeluAvx512 : &ExactGeluAvx2)(g.data(), g.data(), g.size());
  std::vector<float> out(in.size());
  for (size_t p = 0; p < b.plane; ++p) {
    for (int c = 0; c < b.C; ++c) {
      const float x = in[c * b.plane + p];
      float s = biases ? x + w.b2[c] : x;
      for (int j = 0; j < b.E; ++j) s = std::fma(w.w2[c * b.E + j], g[j * b.plane + p], s);
      out[c * b.plane + p] = s;
    }
  }
  return out;
}

TEST_P(ExpandGeluWalk, RowKeepsItsOrderAtEveryStart) {
  for (const Block& b : kBlocks) {
    const Weights w = WeightsFor(b);
    const auto in = KernelValues(static_cast<size_t>(b.C) * b.plane, 5);
    for (bool biases : {true, false}) {
      const float* b1 = biases ? w.b1.data() : nullptr;
      const float* b2 = biases ? w.b2.data() : nullptr;
      std::vector<float> want(in.size());
      if (Row().isa == Isa::kScalar) {
        ExpandGeluProjectAddScalar(want.data(), in.data(), w.w1.data(), b1, w.w2.data(), b2, b.C,
                                   b.E, b.plane, 0, b.plane);
      } else {
        want = FusedOrder(Row(), b, w, in, biases);
      }
      std::vector<float> got(in.size(), 7.0f);
      // Two ranges meeting at a tile boundary, as the driver's split hands them out.
      const size_t cut = b.plane / Row().tile / 2 * Row().tile;
      Row().expand_gelu_project_add(got.data(), in.data(), w.w1.data(), b1, w.w2.data(), b2, b.C,
                                    b.E, b.plane, 0, cut);
      Row().expand_gelu_project_add(got.data(), in.data(), w.w1.data(), b1, w.w2.data(), b2, b.C,
                                    b.E, b.plane, cut, b.plane);
      EXPECT_TRUE(SameBits(got, want)) << b.C << "x" << b.E << "x" << b.plane;
      got = in;  // in place
      Row().expand_gelu_project_add(got.data(), got.data(), w.w1.data(), b1, w.w2.data(), b2, b.C,
                                    b.E, b.plane, 0, b.plane);
      EXPECT_TRUE(SameBits(got, want)) << "in place " << b.C << "x" << b.E << "x" << b.plane;
    }
  }
}

// The driver (the chosen row, split over the pool for the last block) against the scalar row:
// the erf approximation's 1e-5 per hidden value times sum |W2|, plus the roundings of the sums.
TEST(DriversExpandGelu, WithinItsBoundOfTheScalarRow) {
  std::vector<Block> blocks(std::begin(kBlocks), std::end(kBlocks));
  blocks.push_back({16, 64, 4099});
  for (const Block& b : blocks) {
    const Weights w = WeightsFor(b);
    const auto in = KernelValues(static_cast<size_t>(b.C) * b.plane, 6);
    std::vector<float> got(in.size()), want(in.size());
    ExpandGeluProjectAdd(got.data(), in.data(), w.w1.data(), w.b1.data(), w.w2.data(), w.b2.data(),
                         b.C, b.E, b.plane);
    ExpandGeluProjectAddScalar(want.data(), in.data(), w.w1.data(), w.b1.data(), w.w2.data(),
                               w.b2.data(), b.C, b.E, b.plane, 0, b.plane);
    for (size_t i = 0; i < got.size(); ++i) {
      const int c = static_cast<int>(i / b.plane);
      float abs_w2 = 0.0f;
      for (int j = 0; j < b.E; ++j) abs_w2 += std::fabs(w.w2[c * b.E + j]);
      const float bound = 2e-5f * abs_w2 + 1e-6f * (b.C + b.E) * (1.0f + abs_w2);
      ASSERT_LE(std::fabs(got[i] - want[i]), bound) << b.C << "x" << b.E << "x" << b.plane;
    }
  }
  std::vector<float> untouched(4, 3.0f);
  ExpandGeluProjectAdd(untouched.data(), untouched.data(), nullptr, nullptr, untouched.data(),
                       nullptr, 2, 2, 2);
  EXPECT_EQ(untouched, std::vector<float>(4, 3.0f));
}

TAVIX_WALK_VARIANTS(ExpandGeluWalk, V, ExpandGeluVariants());

}  // namespace
}  // namespace tavix::detail::kernels::expand_gelu_walk
