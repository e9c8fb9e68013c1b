// Every row of the pooling and resize table against the scalar row, over plane shapes with
// odd edges, single rows and columns, and sizes past the split thresholds.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "recognizer/kernels/pooling/pooling_variants.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/switches.h"
#include "recognizer/runtime/variant_trace.h"

namespace tavix::detail::kernels::pooling_walk {
namespace {

using V = PoolingVariant;
class PoolingWalk : public VariantWalk<V> {};

const V& Scalar() { return PoolingVariants().front(); }

struct Tile {
  int planes, H, W;
};
constexpr Tile kTiles[] = {{1, 1, 1},  {1, 2, 2},    {2, 3, 17},
                           {3, 9, 33}, {4, 64, 129}, {16, 96, 96}};

using PoolFn = void (*)(float*, const float*, size_t, int, int);

TEST_P(PoolingWalk, Pools) {
  for (PoolFn V::*entry :
       {&V::max_pool2x2_same, &V::max_pool2x2_valid, &V::average_pool3x2_valid}) {
    for (const Tile& t : kTiles) {
      // No pool's output is larger than its input; what a pool leaves unwritten stays equal too.
      const size_t size = static_cast<size_t>(t.planes) * t.H * t.W;
      const auto in = KernelValues(size, 1);
      std::vector<float> got(size, 7.0f), want(size, 7.0f);
      (Row().*entry)(got.data(), in.data(), t.planes, t.H, t.W);
      (Scalar().*entry)(want.data(), in.data(), t.planes, t.H, t.W);
      EXPECT_TRUE(SameBits(got, want)) << t.planes << "x" << t.H << "x" << t.W;
    }
  }
}

// The max pools on every row tail, with NaN and zeros of both signs in vector lanes and at the
// row ends, and at the 16-plane split of 1000000 values.
TEST_P(PoolingWalk, MaxPoolTailsAndSpecials) {
  std::vector<Tile> tiles;
  for (int w : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 18, 21, 31, 32, 33, 34})
    tiles.push_back({2, 3, w});
  tiles.push_back({15, 256, 264});
  tiles.push_back({16, 250, 251});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Tile& t : tiles) {
    const size_t size = static_cast<size_t>(t.planes) * t.H * t.W;
    auto in = KernelValues(size, 5);
    for (size_t i = 0; i < size; i += 5)
      in[i] = (i / 5) % 3 == 0 ? nan : ((i / 5) % 3 == 1 ? -0.0f : 0.0f);
    for (PoolFn V::*entry : {&V::max_pool2x2_same, &V::max_pool2x2_valid}) {
      std::vector<float> got(size, 7.0f), want(size, 7.0f);
      (Row().*entry)(got.data(), in.data(), t.planes, t.H, t.W);
      (Scalar().*entry)(want.data(), in.data(), t.planes, t.H, t.W);
      EXPECT_TRUE(SameBits(got, want)) << t.planes << "x" << t.H << "x" << t.W;
    }
  }
}

// The average pool on every output-row tail (ow = 1..33) and at the split (65536 outputs over 2
// planes or more), out of place and in place: in place equals out of place, also where the
// planes run on several threads.
TEST_P(PoolingWalk, AveragePoolTailsAndInPlace) {
  std::vector<Tile> tiles;
  for (int ow = 1; ow <= 33; ++ow) tiles.push_back({2, 7, 2 * ow + ow % 2});
  tiles.push_back({16, 96, 320});  // 32 x 160 outputs a plane: 81920 in all
  tiles.push_back({1, 3 * 256, 2 * 256 + 1});
  for (const Tile& t : tiles) {
    const size_t size = static_cast<size_t>(t.planes) * t.H * t.W;
    auto in = KernelValues(size, 4);
    in[0] = -0.0f;
    std::vector<float> got(size, 7.0f), want(size, 7.0f);
    Row().average_pool3x2_valid(got.data(), in.data(), t.planes, t.H, t.W);
    for (int p = 0; p < t.planes; ++p) {
      const int oh = (t.H - 3) / 3 + 1, ow = (t.W - 2) / 2 + 1;
      for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
          float s = 0.0f;
          for (int ky = 0; ky < 3; ++ky) {
            for (int kx = 0; kx < 2; ++kx) s += in[(p * t.H + 3 * y + ky) * t.W + 2 * x + kx];
          }
          want[(static_cast<size_t>(p) * oh + y) * ow + x] = s * 0.1666666716337204f;
        }
      }
    }
    EXPECT_TRUE(SameBits(got, want)) << t.planes << "x" << t.H << "x" << t.W;
    std::vector<float> inplace = in;
    Row().average_pool3x2_valid(inplace.data(), inplace.data(), t.planes, t.H, t.W);
    const size_t outputs =
        static_cast<size_t>(t.planes) * ((t.H - 3) / 3 + 1) * ((t.W - 2) / 2 + 1);
    inplace.resize(outputs);
    got.resize(outputs);
    EXPECT_TRUE(SameBits(inplace, got)) << "in place " << t.planes << "x" << t.H << "x" << t.W;
  }
}

// The pools' tiles, every vector tail of the output rows, and planes just below and at the
// 16-plane split (h 16, w 64).
TEST_P(PoolingWalk, NearestResize2xAdd) {
  std::vector<Tile> tiles(std::begin(kTiles), std::end(kTiles));
  for (int w : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 21, 31, 32, 33}) tiles.push_back({2, 3, w});
  tiles.push_back({15, 16, 64});
  tiles.push_back({16, 16, 64});
  for (const Tile& t : tiles) {
    const size_t low_size = static_cast<size_t>(t.planes) * t.H * t.W;
    const auto low = KernelValues(low_size, 2), skip = KernelValues(4 * low_size, 3);
    std::vector<float> got(4 * low_size), want(4 * low_size);
    Row().nearest_resize2x_add(got.data(), low.data(), skip.data(), 1, t.planes, t.H, t.W);
    Scalar().nearest_resize2x_add(want.data(), low.data(), skip.data(), 1, t.planes, t.H, t.W);
    EXPECT_TRUE(SameBits(got, want)) << t.planes << "x" << t.H << "x" << t.W;
  }
}

// The resize splits its planes by its row's rule: AVX2 and AVX-512 from 16 planes of 16 x 64
// low-resolution values, AVX-512 from 8 planes of 16 x 32 under DIRUV_ENABLE_AVX512_RESIZE2X_PF,
// never under the row's DISABLE switch (which wins over the enable one); the scalar row never
// splits. Every split gives the scalar loop's bits.
TEST_P(PoolingWalk, Resize2xSplitRule) {
  const bool wide = SwitchPresent(switches::kEnableAvx512Resize2xPf);
  const bool avx512_off = SwitchPresent(switches::kDisableAvx512Resize2xPf);
  const bool avx2_off = SwitchPresent(switches::kDisableAvx2Resize2xPf);
  const bool scalar_loop = SwitchPresent(switches::kDisableResize2xAddSimd);
  struct Case {
    int planes, h, w;
    bool plain, widened;  // split by the plain rule, by the widened AVX-512 rule
  };
  const Case cases[] = {{16, 16, 64, true, true},   {15, 16, 64, false, true},
                        {8, 16, 32, false, true},   {7, 16, 32, false, false},
                        {8, 15, 32, false, false},  {16, 16, 63, false, true},
                        {16, 16, 31, false, false}, {2, 16, 16, false, false}};
  for (const Case& c : cases) {
    bool split = false;
    if (Row().isa == Isa::kAvx2) split = !avx2_off && c.plain;
    if (Row().isa == Isa::kAvx512) split = !avx512_off && (wide ? c.widened : c.plain);
    const size_t low_size = static_cast<size_t>(c.planes) * c.h * c.w;
    const auto low = KernelValues(low_size, 4), skip = KernelValues(4 * low_size, 5);
    std::vector<float> got(4 * low_size), want(4 * low_size);
    VariantTrace trace;
    Row().nearest_resize2x_add(got.data(), low.data(), skip.data(), 1, c.planes, c.h, c.w);
    std::vector<std::string> path;
    if (scalar_loop && Row().isa != Isa::kScalar)
      path = {"scalar loop"};
    else if (Row().isa != Isa::kScalar)
      path = {split ? "planes split" : "planes serial"};
    EXPECT_EQ(trace.Of("NearestResize2xAdd"), path) << c.planes << "x" << c.h << "x" << c.w;
    Scalar().nearest_resize2x_add(want.data(), low.data(), skip.data(), 1, c.planes, c.h, c.w);
    EXPECT_TRUE(SameBits(got, want)) << c.planes << "x" << c.h << "x" << c.w;
  }
}

TAVIX_WALK_VARIANTS(PoolingWalk, V, PoolingVariants());

}  // namespace
}  // namespace tavix::detail::kernels::pooling_walk
