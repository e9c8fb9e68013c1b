// Every row of the expand-GELU-project table against its own fused order, the driver against the
// scalar row within the GELU approximation's bound, over pixel counts around the tile widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "recognizer/kernels/elementwise/elementwise_variants.h"
#include "recognizer/kernels/expand_gelu/expand_gelu_variants.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::expand_gelu_walk {
namespace {

using V = ExpandGeluVariant;
class ExpandGeluWalk : public VariantWalk<V> {};

struct Block {
  int C, E;
  size_t plane;
};
constexpr Block kBlocks[] = {{1, 1, 1},     {3, 5, 7},  {8, 16, 8},   {4, 6, 9},
                             {2, 3, 15},    {5, 7, 16}, {3, 4, 17},   {6, 9, 33},
                             {8, 24, 1000}, {2, 2, 0},  {12, 20, 65}, {9, 13, 47}};

struct Weights {
  std::vector<float> w1, b1, w2, b2;
};
Weights WeightsFor(const Block& b) {
  return {KernelValues(static_cast<size_t>(b.E) * b.C, 1), KernelValues(b.E, 2),
          KernelValues(static_cast<size_t>(b.C) * b.E, 3), KernelValues(b.C, 4)};
}

// Where the pixels of [0, plane) that the AVX2 row takes one at a time start: after its last
// whole tile of 8.
size_t SinglePixelsFrom(const V& row, size_t plane) {
  return row.isa == Isa::kAvx2 ? plane / 8 * 8 : plane;
}

// The vector rows' order, written out with std::fma; the GELU is the row's own vector GELU over
// whole vectors (a zero-padded array), which is element-wise. From pixel `single` on, the AVX2
// row's single pixels: the library erf, the projection summed from 0 and then added.
std::vector<float> FusedOrder(const V& row, const Block& b, const Weights& w,
                              const std::vector<float>& in, bool biases, size_t single = SIZE_MAX) {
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
      if (p >= single) {
        float sum = 0.0f;
        for (int j = 0; j < b.E; ++j) {
          float s = biases ? w.b1[j] : 0.0f;
          for (int k = 0; k < b.C; ++k) s = std::fma(w.w1[j * b.C + k], in[k * b.plane + p], s);
          sum = std::fma(w.w2[c * b.E + j], (std::erf(s * 0.70710677f) + 1.0f) * s * 0.5f, sum);
        }
        out[c * b.plane + p] = ((biases ? w.b2[c] : 0.0f) + x) + sum;
        continue;
      }
      float s = biases ? x + w.b2[c] : x;
      for (int j = 0; j < b.E; ++j) s = std::fma(w.w2[c * b.E + j], g[j * b.plane + p], s);
      out[c * b.plane + p] = s;
    }
  }
  return out;
}

// The AVX-512 row's code on 16 lanes in memory with the AVX2 row's vector GELU (the two perform
// the same steps), so its weight-blocked road runs on any processor with AVX2 and under the
// sanitizers.
namespace lanes {
struct Lanes {
  struct Vec {
    float f[16];
  };
  static constexpr size_t kWidth = 16;
  static Vec Load(const float* p) {
    Vec r;
    std::copy_n(p, 16, r.f);
    return r;
  }
  static void Store(float* p, Vec v) { std::copy_n(v.f, 16, p); }
  static Vec Zero() { return Set1(0.0f); }
  static Vec Set1(float x) {
    Vec r;
    std::fill_n(r.f, 16, x);
    return r;
  }
  static Vec Add(Vec a, Vec b) {
    for (int i = 0; i < 16; ++i) a.f[i] += b.f[i];
    return a;
  }
  static Vec Fma(Vec a, Vec b, Vec c) {
    for (int i = 0; i < 16; ++i) c.f[i] = std::fma(a.f[i], b.f[i], c.f[i]);
    return c;
  }
};
constexpr bool kWideRow = true;
constexpr const char* kKernelName = "LanesExpandGeluProjectAdd";
constexpr const char* kRoadName = "LanesExpandGeluProjectAdd road";
void ExactGeluLanes(float* out, const float* in, size_t n) { ExactGeluAvx2(out, in, n); }

#define TAVIX_ISA_NAME(name) name##Lanes
#define TAVIX_KERNEL_NAME(name) Lanes##name
#define TAVIX_EXPAND_WEIGHT_BLOCKED
#include "recognizer/kernels/expand_gelu/expand_gelu_kernels.inc"
#undef TAVIX_EXPAND_WEIGHT_BLOCKED
#undef TAVIX_KERNEL_NAME
#undef TAVIX_ISA_NAME
}  // namespace lanes

const V& Avx2Row() {
  for (const V& row : ExpandGeluVariants()) {
    if (row.isa == Isa::kAvx2) return row;
  }
  return ExpandGeluVariants().front();
}

// The wide row packs a range of at least 64 pixels into blocks of 32 and streams each group of 8
// weight rows over them when both channel counts are multiples of 8, unless
// DIRUV_DISABLE_EXPAND_WEIGHT_BLOCKING; a pixel takes the fused order's bits on either road (so
// the AVX2 row's too), only the range's pixels are written, and out may be in.
void CheckWeightBlockedRoad(ExpandGeluRange kernel, const char* road, const V& gelu_row) {
  const bool blocking = !SwitchPresent(switches::kDisableExpandWeightBlocking);
  struct Case {
    int C, E;
    size_t begin, count, plane;
    bool blocked;
  };
  for (const Case& c : {Case{8, 16, 0, 63, 63, false}, Case{8, 16, 0, 64, 64, true},
                        Case{8, 16, 0, 65, 65, true}, Case{16, 8, 32, 96, 140, true},
                        Case{12, 16, 0, 96, 96, false}, Case{8, 20, 0, 96, 96, false}}) {
    const Block b{c.C, c.E, c.plane};
    const Weights w = WeightsFor(b);
    // Exactly the plane's values: a read past the range's last pixel leaves the allocation.
    const auto in = KernelValues(static_cast<size_t>(c.C) * c.plane, 51);
    const auto fused = FusedOrder(gelu_row, b, w, in, true);
    std::vector<float> want(in.size(), 7.0f);
    for (int ch = 0; ch < c.C; ++ch) {
      const size_t at = static_cast<size_t>(ch) * c.plane + c.begin;
      std::copy_n(fused.begin() + at, c.count, want.begin() + at);
    }
    std::vector<float> got(in.size(), 7.0f);
    VariantTrace trace;
    kernel(got.data(), in.data(), w.w1.data(), w.b1.data(), w.w2.data(), w.b2.data(), c.C, c.E,
           c.plane, c.begin, c.begin + c.count);
    EXPECT_EQ(trace.Of(road),
              std::vector<std::string>{c.blocked && blocking ? "weight-blocked" : "tiles"})
        << c.C << "x" << c.E << " pixels " << c.count;
    EXPECT_TRUE(SameBits(got, want)) << c.C << "x" << c.E << " pixels " << c.count;
    // Six ranges of 16 as the driver's units hand them out, and in place.
    std::vector<float> pieces(in.size(), 7.0f);
    for (size_t p = c.begin; p < c.begin + c.count; p += 16) {
      kernel(pieces.data(), in.data(), w.w1.data(), w.b1.data(), w.w2.data(), w.b2.data(), c.C, c.E,
             c.plane, p, std::min(p + 16, c.begin + c.count));
    }
    EXPECT_TRUE(SameBits(pieces, want)) << "by 16: " << c.C << "x" << c.E;
    std::vector<float> inplace = in;
    kernel(inplace.data(), inplace.data(), w.w1.data(), w.b1.data(), w.w2.data(), w.b2.data(), c.C,
           c.E, c.plane, c.begin, c.begin + c.count);
    for (int ch = 0; ch < c.C; ++ch) {
      const size_t at = static_cast<size_t>(ch) * c.plane + c.begin;
      std::copy_n(inplace.begin() + at, c.count, got.begin() + at);
    }
    EXPECT_TRUE(SameBits(got, want)) << "in place: " << c.C << "x" << c.E;
  }
  std::vector<float> untouched(8 * 64, 3.0f);
  const auto w1 = KernelValues(64, 52);
  kernel(untouched.data(), untouched.data(), w1.data(), nullptr, w1.data(), nullptr, 8, 8, 64, 64,
         64);
  kernel(untouched.data(), untouched.data(), w1.data(), nullptr, w1.data(), nullptr, 8, 8, 64, 0,
         65);
  EXPECT_EQ(untouched, std::vector<float>(8 * 64, 3.0f));
}

TEST(ExpandGeluLanes, WeightBlockedRoad) {
  if (!IsaSupportedAvx2()) GTEST_SKIP() << "the lanes take the AVX2 row's vector GELU";
  CheckWeightBlockedRoad(&lanes::LanesExpandGeluProjectAdd, "LanesExpandGeluProjectAdd road",
                         Avx2Row());
}

TEST_P(ExpandGeluWalk, WideRowWeightBlockedRoad) {
  if (Row().isa != Isa::kAvx512) GTEST_SKIP() << "the weight-blocked road is the AVX-512 row's";
  CheckWeightBlockedRoad(Row().expand_gelu_project_add, "Avx512ExpandGeluProjectAdd road", Row());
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
        want = FusedOrder(Row(), b, w, in, biases, SinglePixelsFrom(Row(), b.plane));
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

// The 3x3, stride 1, pad 1 depthwise convolution with each tap fused in row-major order, the
// taps outside the image skipped: the fused depthwise rows' first stage.
std::vector<float> DepthwiseFused(const std::vector<float>& in, const std::vector<float>& wd,
                                  const float* bd, int C, int H, int W) {
  std::vector<float> d(in.size());
  for (int c = 0; c < C; ++c) {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        float s = bd != nullptr ? bd[c] : 0.0f;
        for (int ky = 0; ky < 3; ++ky) {
          for (int kx = 0; kx < 3; ++kx) {
            const int iy = y + ky - 1, ix = x + kx - 1;
            if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
            s = std::fma(wd[9 * c + 3 * ky + kx], in[(static_cast<size_t>(c) * H + iy) * W + ix],
                         s);
          }
        }
        d[(static_cast<size_t>(c) * H + y) * W + x] = s;
      }
    }
  }
  return d;
}

struct Image {
  int C, E, H, W;
};

// The fused depthwise rows equal the fused depthwise convolution followed by the row's own block
// over the whole image, bit for bit, whatever rows a call covers: edge rows, rows too narrow for a
// vector (W < 18), one vector and its edges (W = 18), and the row range's clamps.
TEST_P(ExpandGeluWalk, DepthwiseRowsEqualDepthwiseThenBlock) {
  if (Row().depthwise_rows == nullptr) GTEST_SKIP() << "no fused depthwise rows in this row";
  for (const Image& im : {Image{3, 5, 1, 17}, Image{2, 3, 2, 18}, Image{3, 4, 5, 18},
                          Image{8, 16, 6, 40}, Image{4, 6, 33, 35}}) {
    const size_t size = static_cast<size_t>(im.C) * im.H * im.W;
    const Block b{im.C, im.E, static_cast<size_t>(im.H) * im.W};
    const Weights w = WeightsFor(b);
    const auto in = KernelValues(size, 41), wd = KernelValues(9 * static_cast<size_t>(im.C), 42);
    const auto bd = KernelValues(im.C, 43);
    for (bool biases : {true, false}) {
      const float* b1 = biases ? w.b1.data() : nullptr;
      const float* b2 = biases ? w.b2.data() : nullptr;
      const auto d = DepthwiseFused(in, wd, biases ? bd.data() : nullptr, im.C, im.H, im.W);
      std::vector<float> want(size);
      Row().expand_gelu_project_add(want.data(), d.data(), w.w1.data(), b1, w.w2.data(), b2, im.C,
                                    im.E, b.plane, 0, b.plane);
      std::vector<float> got(size, 7.0f);
      const int cut = im.H / 2;
      Row().depthwise_rows(got.data(), in.data(), wd.data(), biases ? bd.data() : nullptr,
                           w.w1.data(), b1, w.w2.data(), b2, im.C, im.E, im.H, im.W, -5, cut);
      Row().depthwise_rows(got.data(), in.data(), wd.data(), biases ? bd.data() : nullptr,
                           w.w1.data(), b1, w.w2.data(), b2, im.C, im.E, im.H, im.W, cut, -1);
      EXPECT_TRUE(SameBits(got, want)) << im.C << "x" << im.E << "x" << im.H << "x" << im.W;
    }
  }
}

// The vector rows take tiles of two vectors unless DIRUV_DISABLE_EXPAND_SPATIAL2, and the AVX2
// row's one-vector tile groups 8 channels unless DIRUV_DISABLE_AVX2_EXPAND8; the AVX2 row takes the
// pixels after its last whole tile one at a time (13 pixels: one tile of 8 and 5 single pixels);
// the values are the fused order's whatever the shapes (RowKeepsItsOrderAtEveryStart, run under
// both switches too).
TEST_P(ExpandGeluWalk, TileShapesFollowTheSwitches) {
  if (Row().isa == Isa::kScalar) GTEST_SKIP() << "the scalar row goes pixel by pixel";
  const bool wide = Row().isa == Isa::kAvx512;
  std::vector<std::string> want{
      SwitchPresent(switches::kDisableExpandSpatial2) ? "one-vector tiles" : "two-vector tiles"};
  if (!wide) {
    want.push_back(SwitchPresent(switches::kDisableAvx2Expand8) ? "groups of 4" : "groups of 8");
  }
  for (const size_t plane : {size_t{100}, size_t{13}, size_t{16}}) {
    const Block b{8, 24, plane};
    const Weights w = WeightsFor(b);
    const auto in = KernelValues(static_cast<size_t>(b.C) * b.plane, 8);
    std::vector<float> got(in.size());
    VariantTrace trace;
    Row().expand_gelu_project_add(got.data(), in.data(), w.w1.data(), w.b1.data(), w.w2.data(),
                                  w.b2.data(), b.C, b.E, b.plane, 0, b.plane);
    EXPECT_EQ(trace.Of(wide ? "Avx512ExpandGeluProjectAdd" : "Avx2ExpandGeluProjectAdd"), want);
    const bool singles = !wide && plane % 8 != 0;
    EXPECT_EQ(trace.Of("Avx2ExpandGeluProjectAdd tail"),
              singles ? std::vector<std::string>{"single pixels"} : std::vector<std::string>{})
        << plane;
    EXPECT_TRUE(SameBits(got, FusedOrder(Row(), b, w, in, true, SinglePixelsFrom(Row(), b.plane))))
        << plane;
  }
}

TAVIX_WALK_VARIANTS(ExpandGeluWalk, V, ExpandGeluVariants());

// The driver's row: the widest, except that DIRUV_DISABLE_AVX2_EXPAND_GELU turns an AVX2 choice
// into the scalar loop; its tiles split over the pool from 131072 multiply-adds (C E pixels)
// and 2 tiles; a split gives the row's own bits.
const V& DriverRow() {
  const V& widest = WidestAllowed(ExpandGeluVariants());
  const bool no_avx2 = SwitchPresent(switches::kDisableAvx2ExpandGelu);
  return widest.isa == Isa::kAvx2 && no_avx2 ? ExpandGeluVariants().front() : widest;
}

TEST(DriversExpandGelu, RowAndSplitRule) {
  const V& row = DriverRow();
  for (const Block& b :
       {Block{100, 300, 100}, Block{100, 300, 99}, Block{250, 300, 40}, Block{300, 400, 32},
        Block{16, 64, 4099}, Block{8, 16, 1000}, Block{64, 64, 32}, Block{64, 64, 16}}) {
    const Weights w = WeightsFor(b);
    const auto in = KernelValues(static_cast<size_t>(b.C) * b.plane, 44);
    std::vector<float> got(in.size()), want(in.size());
    VariantTrace trace;
    ExpandGeluProjectAdd(got.data(), in.data(), w.w1.data(), w.b1.data(), w.w2.data(), w.b2.data(),
                         b.C, b.E, b.plane);
    const size_t tiles = (b.plane + row.tile - 1) / row.tile;
    const bool split = static_cast<double>(b.C) * b.E * b.plane >= 131072 && tiles >= 2;
    EXPECT_EQ(trace.Of("ExpandGeluProjectAdd"), std::vector<std::string>{row.name});
    EXPECT_EQ(trace.Of("ExpandGeluProjectAdd tiles"),
              std::vector<std::string>{split ? "tiles split" : "tiles serial"})
        << b.C << "x" << b.E << "x" << b.plane;
    row.expand_gelu_project_add(want.data(), in.data(), w.w1.data(), w.b1.data(), w.w2.data(),
                                w.b2.data(), b.C, b.E, b.plane, 0, b.plane);
    EXPECT_TRUE(SameBits(got, want)) << b.C << "x" << b.E << "x" << b.plane;
  }
}

// The depthwise block takes the fused rows only under DIRUV_ENABLE_AVX512_DW_EXPAND_GELU without
// DIRUV_DISABLE_AVX512_DW_EXPAND_GELU, on a row that has them, for the 3x3, stride 1, pad 1
// geometry; its rows split from 32 rows an image. The fused path gives the fused depthwise and
// the row's block bit for bit; the general one the same values up to the depthwise's rounding.
TEST(DriversExpandGelu, DepthwisePath) {
  const bool allowed =
      SwitchOptIn(switches::kEnableAvx512DwExpandGelu, switches::kDisableAvx512DwExpandGelu);
  const V& row = DriverRow();
  struct Case {
    Image im;
    int batch, k, pad;
  };
  for (const Case& c : {Case{{4, 6, 31, 20}, 2, 3, 1}, Case{{4, 6, 32, 20}, 3, 3, 1},
                        Case{{3, 5, 8, 9}, 1, 5, 2}}) {
    const Image& im = c.im;
    const size_t image = static_cast<size_t>(im.C) * im.H * im.W;
    const Block b{im.C, im.E, static_cast<size_t>(im.H) * im.W};
    const Weights w = WeightsFor(b);
    const auto in = KernelValues(image * c.batch, 45);
    const auto wd = KernelValues(static_cast<size_t>(c.k) * c.k * im.C, 46);
    const auto bd = KernelValues(im.C, 47);
    std::vector<float> got(in.size(), 7.0f);
    VariantTrace trace;
    DepthwiseExpandGeluProjectAdd(got.data(), in.data(), wd.data(), bd.data(), w.w1.data(),
                                  w.b1.data(), w.w2.data(), w.b2.data(), c.batch, im.C, im.E, im.H,
                                  im.W, c.k, c.k, 1, 1, c.pad, c.pad);
    const bool fused = allowed && row.depthwise_rows != nullptr && c.k == 3;
    const char* path = !fused ? "general" : im.H >= 32 ? "fused rows split" : "fused rows";
    EXPECT_EQ(trace.Of("DepthwiseExpandGeluProjectAdd"), std::vector<std::string>{path});
    if (c.k != 3) continue;
    for (int n = 0; n < c.batch; ++n) {
      const std::vector<float> one(in.begin() + n * image, in.begin() + (n + 1) * image);
      const auto d = DepthwiseFused(one, wd, bd.data(), im.C, im.H, im.W);
      std::vector<float> want(image);
      row.expand_gelu_project_add(want.data(), d.data(), w.w1.data(), w.b1.data(), w.w2.data(),
                                  w.b2.data(), im.C, im.E, b.plane, 0, b.plane);
      const std::vector<float> mine(got.begin() + n * image, got.begin() + (n + 1) * image);
      if (fused) {
        EXPECT_TRUE(SameBits(mine, want)) << "image " << n << " of " << im.H << " rows";
      } else {
        for (size_t i = 0; i < image; ++i) ASSERT_NEAR(mine[i], want[i], 1e-4f) << i;
      }
    }
  }
}

}  // namespace
}  // namespace tavix::detail::kernels::expand_gelu_walk
