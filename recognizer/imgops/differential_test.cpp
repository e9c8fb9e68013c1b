// The production resize and warp against the per-pixel second implementation, byte for byte (bit
// for bit in float mode), on random sizes, factors, matrices and switches, with 1 and 8 threads
// and, for the warp, with the AVX2 rows and the portable rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "recognizer/imgops/reference_imgops.h"
#include "recognizer/imgops/tavix_img.h"
#include "recognizer/imgops/warp_affine.h"
#include "recognizer/imgops/warp_rows.h"
#include "recognizer/runtime/cpu_features.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The ramp climbs by 7 per byte with noise of 0 to 2 and wraps at 256: byte 36 is 252..254 and
// byte 37 is 3..5. Either kind uses one draw for the choice and one per byte, so the kind of image
// does not shift the cases drawn later from the same generator.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  // Half the images are smooth ramps with noise, so that rounding ties and flat runs occur too.
  const bool smooth = rng() % 2 == 0;
  for (size_t i = 0; i < n; ++i) {
    b[i] = smooth ? static_cast<uint8_t>((i * 7 + rng() % 3) & 255) : static_cast<uint8_t>(rng());
  }
  return b;
}

std::string Describe(int sw, int sh, int dw, int dh, int interpolation, int flags) {
  return std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(dw) + "x" +
         std::to_string(dh) + " interpolation " + std::to_string(interpolation) + " flags " +
         std::to_string(flags);
}

// The reference runs once and its result serves both thread counts. A fatal assertion leaves only
// this helper, which is why the callers ask HasFatalFailure after it.
void CheckResize(const Bytes& src, int sw, int sh, int dw, int dh, int interpolation, int flags) {
  Bytes want;
  const int status = tavix::reference::ResizeU8(src, sw, sh, want, dw, dh, interpolation, flags);
  ASSERT_EQ(status, 0);
  for (int threads : {1, 8}) {
    tavix_img_set_local_threads(threads);
    // Filled with 0xEE so that a pixel the resize never writes shows up as a difference, unless
    // the expected byte happens to be the same.
    Bytes got(static_cast<size_t>(dw) * dh, 0xEE);
    const int rc =
        tavix_img_resize_u8(src.data(), sw, sh, got.data(), dw, dh, interpolation, flags);
    // Put back before the assertions, because a failing one returns at once and would leave the
    // thread setting in place for later tests.
    tavix_img_set_local_threads(0);
    ASSERT_EQ(rc, 0) << Describe(sw, sh, dw, dh, interpolation, flags);
    if (got != want) {
      size_t i = 0;
      while (got[i] == want[i]) ++i;
      FAIL() << Describe(sw, sh, dw, dh, interpolation, flags) << " threads " << threads
             << ": first difference at (" << i % dw << ", " << i / dw << "): " << int{got[i]}
             << " instead of " << int{want[i]};
    }
  }
}

// Switch values handed unchanged to both implementations. The random test draws one per round,
// while the path test tries each of them on each case.
const int kResizeFlags[] = {-1,          0,   1,   2,   3,   2 | 8 | 16,    64,
                            65,          128, 129, 130, 131, 2 | 128 | 256, 2 | 128 | 512 | 1,
                            64 | 128 | 2};

TEST(Differential, ResizeOnRandomSizesAndFactors) {
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<double> factor(0.15, 4.5);
  for (int round = 0; round < 400; ++round) {
    const int sw = 1 + static_cast<int>(rng() % 180), sh = 1 + static_cast<int>(rng() % 120);
    // A small side can round to nothing, so it is raised to 1: width 1 at factor 0.15 gives
    // lround(0.15) = 0.
    int dw = std::max(1, static_cast<int>(std::lround(sw * factor(rng))));
    int dh = std::max(1, static_cast<int>(std::lround(sh * factor(rng))));
    // Every fourth round keeps the aspect ratio, so both axes get nearly the same factor: 100 x 50
    // going to width 30 gets height 15. The other rounds scale the axes independently.
    if (round % 4 == 0) dh = std::max(1, static_cast<int>(std::lround(dw * double(sh) / sw)));
    const Bytes src = RandomBytes(rng, static_cast<size_t>(sw) * sh);
    const int interpolation = rng() % 2 == 0 ? 1 : 3;
    const int flags = kResizeFlags[rng() % std::size(kResizeFlags)];
    CheckResize(src, sw, sh, dw, dh, interpolation, flags);
    if (HasFatalFailure()) return;
  }
}

// Factors that select particular paths: whole factors (box averages), exact 2x and 4x
// enlargement, halving, the block resizer's groups beyond 256 and its tail records, and
// factors like 1/49 whose reciprocal is not integral in double.
TEST(Differential, ResizeOnPathSelectingFactors) {
  struct Case {
    // Some cases mix directions or kinds of factor: 200 x 3 to 50 x 40 shrinks the width and
    // enlarges the height, 7 x 200 to 30 x 20 does the opposite, and 60 x 20 to 35 x 10 halves
    // only the height.
    int sw, sh, dw, dh;
  } cases[] = {{98, 49, 2, 1},   {147, 98, 3, 2},   {64, 64, 32, 32},     {90, 60, 30, 20},
               {31, 17, 62, 34}, {31, 17, 124, 68}, {9000, 6, 8224, 3},   {12000, 5, 9000, 4},
               {60, 20, 35, 10}, {100, 40, 35, 10}, {99, 33, 33, 11},     {48, 30, 32, 20},
               {12, 12, 8, 8},   {640, 2, 427, 1},  {1, 1, 3, 3},         {1, 9, 5, 2},
               {200, 3, 50, 40}, {7, 200, 30, 20},  {255, 254, 128, 127}, {33, 65, 8, 8}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const Bytes src = RandomBytes(rng, static_cast<size_t>(c.sw) * c.sh);
    for (int interpolation : {1, 3}) {
      for (int flags : kResizeFlags) {
        CheckResize(src, c.sw, c.sh, c.dw, c.dh, interpolation, flags);
        if (HasFatalFailure()) return;
      }
    }
  }
}

struct WarpCase {
  int sw, sh, dw, dh;
  double m[6];
  int border_mode;
  double border;
  // Zero or less for unroll, and a negative mode_bits, ask for the defaults. The production call
  // receives them as they are.
  int unroll, mode_bits;
};

std::string Describe(const WarpCase& c, bool is_float) {
  std::string s = std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                  std::to_string(c.dw) + "x" + std::to_string(c.dh) + " m [";
  for (double v : c.m) s += std::to_string(v) + " ";
  return s + "] border " + std::to_string(c.border_mode) + " " + std::to_string(c.border) +
         " unroll " + std::to_string(c.unroll) + " bits " + std::to_string(c.mode_bits) +
         (is_float ? " float" : " u8");
}

void CheckWarp(const WarpCase& c, std::mt19937& rng) {
  const size_t in = static_cast<size_t>(c.sw) * c.sh, out = static_cast<size_t>(c.dw) * c.dh;
  const Bytes src = RandomBytes(rng, in);
  std::vector<float> fsrc(in);
  // Maps bytes 0..255 to about -40.25..140.8, so the float path sees negative and fractional
  // values that the byte path cannot hold.
  for (size_t i = 0; i < in; ++i) fsrc[i] = static_cast<float>(src[i]) * 0.71f - 40.25f;
  // The reference takes explicit values, so the defaults are resolved here and production's own
  // choice is checked along with the pixels. The default depends on the processor and not on the
  // row: with AVX2 and FMA the portable row must also match an unroll of 16.
  const int unroll = c.unroll > 0 ? c.unroll : (tavix::detail::kernels::CpuHasAvx2Fma() ? 16 : 8);
  const int bits = c.mode_bits < 0 ? 12 : c.mode_bits;
  Bytes want;
  std::vector<float> fwant;
  tavix::reference::WarpU8(src, c.sw, c.sh, want, c.dw, c.dh, c.m, c.border_mode, c.border, unroll,
                           bits);
  tavix::reference::WarpFloat(fsrc, c.sw, c.sh, fwant, c.dw, c.dh, c.m, c.border_mode, c.border,
                              unroll, bits);
  // The exported call (the row it dispatches to), then every row of the table this processor
  // runs.
  std::vector<const tavix::detail::WarpVariant*> rows = {nullptr};
  for (const auto& row : tavix::detail::WarpVariants()) {
    if (row.supported()) rows.push_back(&row);
  }
  for (const tavix::detail::WarpVariant* row : rows) {
    const std::string name = row ? row->name : "dispatched";
    for (int threads : {1, 8}) {
      tavix_img_set_local_threads(threads);
      Bytes got(out, 0xEE);
      std::vector<float> fgot(out, -7.0f);
      if (row) {
        ASSERT_EQ(tavix::detail::WarpAffine(*row, src.data(), c.sw, c.sh, got.data(), c.dw, c.dh,
                                            c.m, 0, c.border_mode, c.border, c.unroll, c.mode_bits),
                  0);
        ASSERT_EQ(tavix::detail::WarpAffine(*row, fsrc.data(), c.sw, c.sh, fgot.data(), c.dw, c.dh,
                                            c.m, 1, c.border_mode, c.border, c.unroll, c.mode_bits),
                  0);
      } else {
        ASSERT_EQ(tavix_img_warp_affine(src.data(), c.sw, c.sh, got.data(), c.dw, c.dh, c.m, 0,
                                        c.border_mode, c.border, c.unroll, c.mode_bits),
                  0);
        ASSERT_EQ(tavix_img_warp_affine(fsrc.data(), c.sw, c.sh, fgot.data(), c.dw, c.dh, c.m, 1,
                                        c.border_mode, c.border, c.unroll, c.mode_bits),
                  0);
      }
      tavix_img_set_local_threads(0);
      const std::string where =
          Describe(c, false) + " " + name + " threads " + std::to_string(threads);
      for (size_t i = 0; i < out; ++i) {
        ASSERT_EQ(int{got[i]}, int{want[i]})
            << where << " at (" << i % c.dw << ", " << i / c.dw << ")";
      }
      // Comparing bytes is stricter than comparing floats in one way and looser in another: 0.0
      // and -0.0 differ, while two NaNs with the same bits match.
      ASSERT_EQ(std::memcmp(fgot.data(), fwant.data(), out * sizeof(float)), 0)
          << Describe(c, true) << " " << name;
    }
  }
}

TEST(Differential, WarpOnRandomMatrices) {
  std::mt19937 rng(1217);
  std::uniform_real_distribution<double> angle(-180.0, 180.0), scale(0.2, 3.0), shift(-40, 40),
      shear(-0.4, 0.4), border(-20.0, 300.0);
  const int bit_choices[] = {-1, 0, 4, 8, 12, 16, 24, 32, 36, 44, 63};
  for (int round = 0; round < 250; ++round) {
    WarpCase c{};
    c.sw = 1 + static_cast<int>(rng() % 90);
    c.sh = 1 + static_cast<int>(rng() % 70);
    c.dw = 1 + static_cast<int>(rng() % 110);
    c.dh = 1 + static_cast<int>(rng() % 60);
    tavix_img_rotation_matrix(c.sw * 0.5, c.sh * 0.5, angle(rng), scale(rng),
                              static_cast<int>(rng() % 3) - 1, c.m);
    // Shear on a single entry turns the rotation and scale into a general affine matrix, so the
    // axes need not stay perpendicular.
    c.m[1] += shear(rng);
    c.m[2] += shift(rng);
    c.m[5] += shift(rng);
    c.border_mode = static_cast<int>(rng() % 3);
    // Reaches below 0 and above 255, so the byte path has to bring an unrepresentable border into
    // range exactly as the reference does.
    c.border = border(rng);
    // Gives -2..17: the default through -2, -1 and 0, then widths that are not powers of two, and
    // values on both sides of 8 and 16.
    c.unroll = static_cast<int>(rng() % 20) - 2;
    c.mode_bits = bit_choices[rng() % std::size(bit_choices)];
    CheckWarp(c, rng);
    if (HasFatalFailure()) return;
  }
}

TEST(Differential, WarpOnSpecialMatrices) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Apart from plain shifts, scales and a swap of the axes, these stress the conversion to
  // integers: 1e30 times column 28 is 2.8e31, far beyond 64 bits, and NaN or infinity has no
  // integer value at all.
  const double matrices[][6] = {
      {1, 0, 0, 0, 1, 0},         {0, 0, 0, 0, 0, 0},       {1, 0, 0.5, 0, 1, 0},
      {2, 0, 0, 0, 2, 0},         {1, 0, -1, 0, 1, -1},     {nan, 0, 0, 0, 1, 0},
      {1, 0, inf, 0, 1, 0},       {1, 0, 0, 0, 1, -inf},    {inf, 0, 0, 0, inf, 0},
      {1e-30, 0, 0, 0, 1e-30, 0}, {1e30, 0, 0, 0, 1e30, 0}, {0, 1, 0, 1, 0, 0}};
  std::mt19937 rng(3);
  for (const auto& m : matrices) {
    for (int border_mode : {0, 1}) {
      for (int unroll : {0, 8, 16, 3}) {
        // A border of 99.5 lies halfway between two bytes, so both implementations must break the
        // tie alike. The matrix starts empty and is copied in next, since an array cannot be
        // assigned.
        WarpCase c{23, 17, 29, 13, {}, border_mode, 99.5, unroll, -1};
        std::memcpy(c.m, m, sizeof(c.m));
        CheckWarp(c, rng);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Large enough for the row splitter to start threads (cost above 131,072 pixels).
TEST(Differential, LargeImagesSplitOverThreads) {
  std::mt19937 rng(8);
  // The source has 307,200 pixels and the destination 364,000, both above the threshold.
  WarpCase c{640, 480, 700, 520, {}, 0, 31.0, 0, -1};
  tavix_img_rotation_matrix(320, 240, 11.0, 1.07, -1, c.m);
  CheckWarp(c, rng);
  if (HasFatalFailure()) return;
  c.border_mode = 1;
  CheckWarp(c, rng);
  const Bytes src = RandomBytes(rng, 800 * 600);
  for (int flags : {0, 2, 128, 130, 64}) {
    // The three sizes are a reduction by about 1.5, an exact doubling and an exact halving,
    // repeated for each switch value with large rows shared out between threads.
    CheckResize(src, 800, 600, 533, 400, 1, flags);
    CheckResize(src, 800, 600, 1600, 1200, 1, flags);
    CheckResize(src, 800, 600, 400, 300, 1, flags);
  }
  CheckResize(src, 800, 600, 333, 250, 3, 0);
  CheckResize(src, 800, 600, 1100, 250, 3, 1);
}

}  // namespace
