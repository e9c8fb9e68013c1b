/*
 * Checks the warp and the rotation matrix for exact results, mostly through the exported C
 * functions. Hand-computed cases cover borders, singular and non-finite matrices and the choice of
 * block length. Further tests compare whole outputs between thread counts and between each walked
 * row kernel and the portable one. Comparisons are exact on purpose, since a last-bit difference
 * in the arithmetic counts as a failure.
 */
#include "recognizer/imgops/warp_affine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "recognizer/imgops/imgops_test_util.h"
#include "recognizer/imgops/tavix_img.h"
#include "recognizer/imgops/warp_rows.h"
#include "recognizer/kernels/variant_test_util.h"
#include "recognizer/runtime/cpu_features.h"

namespace tavix::detail {
namespace {

using imgops_test::Bytes;

using imgops_test::Random;

// Runs the 8-bit warp with default mode bits. The 0xEE fill makes pixels that were never written
// show up in comparisons.
Bytes Warp(const Bytes& src, int sw, int sh, int dw, int dh, const double m[6], int border_mode,
           double border = 0.0, int unroll = 0) {
  Bytes dst(static_cast<size_t>(dw) * dh, 0xEE);
  EXPECT_EQ(tavix_img_warp_affine(src.data(), sw, sh, dst.data(), dw, dh, m, 0, border_mode, border,
                                  unroll, -1),
            0);
  return dst;
}

TEST(RotationMatrix, Table) {
  double m[6];
  EXPECT_EQ(tavix_img_rotation_matrix(0, 0, 0, 1, -1, m), -1);
  EXPECT_EQ(m[0], 1.0);
  EXPECT_EQ(m[1], 0.0);
  EXPECT_EQ(m[2], 0.0);
  EXPECT_EQ(m[3], 0.0);
  // The angle 0 makes out[3] a negated zero, which compares equal to 0.0, so the sign needs its
  // own check.
  EXPECT_TRUE(std::signbit(m[3]));
  EXPECT_EQ(m[4], 1.0);
  EXPECT_EQ(m[5], 0.0);
  EXPECT_EQ(tavix_img_rotation_matrix(5, 6, 0, 1, 1, m), 1);

  // The centre goes through single precision first; odd flags use the fused forms.
  const double r = 30 * 0.017453292519943295, al = std::cos(r), be = std::sin(r);
  const double x = static_cast<float>(0.1), y = static_cast<float>(0.2);
  EXPECT_EQ(x, 0.100000001490116119384765625);
  tavix_img_rotation_matrix(0.1, 0.2, 30, 1, -1, m);
  EXPECT_EQ(m[2], (1 - al) * x - y * be);
  EXPECT_EQ(m[5], be * x + (1 - al) * y);
  // Flag 3 is odd and takes the fused path; flag 2 below goes back to separately rounded steps.
  tavix_img_rotation_matrix(0.1, 0.2, 30, 1, 3, m);
  EXPECT_EQ(m[2], std::fma(1 - al, x, -(y * be)));
  EXPECT_EQ(m[5], std::fma(be, x, (1 - al) * y));
  EXPECT_EQ(tavix_img_rotation_matrix(0.1, 0.2, 30, 1, 2, m), 2);
  EXPECT_EQ(m[2], (1 - al) * x - y * be);
}

TEST(WarpAffine, ExactCases) {
  const Bytes src = Random(37, 23, 5);
  const double identity[6] = {1, 0, 0, 0, 1, 0};
  // The last column and row have neighbours outside the image, but their weight is 0, so border 0
  // leaves the pixels unchanged. The width of 37 leaves 5 tail columns with a block length of 8 or
  // 16.
  EXPECT_EQ(Warp(src, 37, 23, 37, 23, identity, 0), src);
  EXPECT_EQ(Warp(src, 37, 23, 37, 23, identity, 1), src);

  const double zero[6] = {0, 0, 0, 0, 0, 0};
  // The determinant is 0, so the inverse is all zeros and each of the 36 pixels reads source
  // position (0, 0).
  EXPECT_EQ(Warp(src, 37, 23, 9, 4, zero, 0), Bytes(36, src[0]));

  // Every destination pixel far outside: the 8-bit border is rounded and clamped.
  const double away[6] = {1, 0, 1000, 0, 1, 1000};
  // The inverse shift of -1000 puts every coordinate at the lower limit. The border 300.7 rounds
  // to 301 and is clamped to 255; float output below keeps 300.7f.
  EXPECT_EQ(Warp(src, 37, 23, 20, 3, away, 0, 300.7), Bytes(60, 255));
  EXPECT_EQ(Warp(src, 37, 23, 20, 3, away, 0, -3), Bytes(60, 0));
  std::vector<float> fsrc(37 * 23, 1.0f), fdst(60, 0.0f);
  ASSERT_EQ(
      tavix_img_warp_affine(fsrc.data(), 37, 23, fdst.data(), 20, 3, away, 1, 0, 300.7, 0, -1), 0);
  for (float v : fdst) ASSERT_EQ(v, 300.7f);

  // Half a pixel beyond the left edge still blends the border with column 0.
  Bytes flat(4 * 4, 100);
  // The matrix maps source to destination, so column 0 samples x = -0.5: half border 0 and half
  // pixel 100 give 50. Column 1 samples 0.5, between two pixels of 100. With replication the
  // outside tap is column 0 itself, hence 100.
  const double half[6] = {1, 0, 0.5, 0, 1, 0};
  Bytes shifted = Warp(flat, 4, 4, 4, 4, half, 0, 0.0);
  EXPECT_EQ(shifted[0], 50);
  EXPECT_EQ(shifted[1], 100);
  EXPECT_EQ(Warp(flat, 4, 4, 4, 4, half, 1)[0], 100);

  // No destination: nothing written, success; bad source arguments: -1.
  Bytes none(4, 0xEE);
  EXPECT_EQ(tavix_img_warp_affine(flat.data(), 4, 4, none.data(), 0, 4, identity, 0, 0, 0, 0, -1),
            0);
  EXPECT_EQ(none, Bytes(4, 0xEE));
  EXPECT_EQ(tavix_img_warp_affine(nullptr, 4, 4, none.data(), 2, 2, identity, 0, 0, 0, 0, -1), -1);
  EXPECT_EQ(tavix_img_warp_affine(flat.data(), 0, 4, none.data(), 2, 2, identity, 0, 0, 0, 0, -1),
            -1);
}

TEST(WarpAffine, NonFiniteMatricesCountAsOutside) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Bytes src = Random(16, 16, 9);
  // The bad values spread through the inverse. In the last matrix the determinant is infinite, its
  // reciprocal is 0, and inf * 0 gives NaN coefficients, so coordinates land on the lower limit,
  // outside the image.
  const double cases[][6] = {
      {nan, 0, 0, 0, 1, 0}, {1, 0, inf, 0, 1, 0}, {1, 0, 0, 0, 1, -inf}, {inf, 0, 0, 0, inf, 0}};
  for (const auto& m : cases) {
    // 20 columns, so both the main block and the tail columns meet the odd coordinates.
    EXPECT_EQ(Warp(src, 16, 16, 20, 3, m, 0, 77.0), Bytes(60, 77));
    Bytes replicated = Warp(src, 16, 16, 20, 3, m, 1);
    EXPECT_EQ(replicated.size(), 60u);  // reaching here without undefined conversions is the point
  }
}

TEST(WarpAffine, UnrollTable) {
  // An unroll of 0 or -1 counts as not given. Switch values 0 and -3 fall back to the processor
  // default, 4 is accepted, and an explicit 5 wins over a switch of 7.
  struct Case {
    int unroll;
    std::optional<long> uf;
    bool avx2;
    int want;
  } cases[] = {{0, std::nullopt, true, 16},
               {0, std::nullopt, false, 8},
               {-1, std::nullopt, true, 16},
               {0, 0L, true, 16},
               {0, -3L, false, 8},
               {0, 4L, true, 4},
               {5, 7L, true, 5}};
  for (const Case& c : cases) EXPECT_EQ(WarpUnroll(c.unroll, c.uf, c.avx2), c.want) << c.unroll;

  // A zero switch no longer divides by zero.
  setenv("DIRUV_IMG_WARP_UF", "0", 1);
  const Bytes src = Random(8, 8, 2);
  const double identity[6] = {1, 0, 0, 0, 1, 0};
  // Warp passes unroll 0, so the switch is consulted and its 0 is rejected. With a default of 16
  // all 8 columns are tail columns; with 8 there is no tail.
  EXPECT_EQ(Warp(src, 8, 8, 8, 8, identity, 0), src);
  unsetenv("DIRUV_IMG_WARP_UF");
}

TEST(WarpAffine, ThreadsDoNotChangeBytes) {
  const Bytes src = Random(640, 480, 3);
  double m[6];
  tavix_img_rotation_matrix(320, 240, 7.5, 1.1, -1, m);
  // Border value 12 matters only in mode 0; mode 1 repeats edge pixels.
  for (int border : {0, 1}) {
    tavix_img_set_local_threads(1);
    Bytes one = Warp(src, 640, 480, 700, 500, m, border, 12.0);
    tavix_img_set_local_threads(8);
    Bytes eight = Warp(src, 640, 480, 700, 500, m, border, 12.0);
    tavix_img_set_local_threads(0);
    EXPECT_EQ(one, eight) << border;
  }
}

TEST(WarpAffine, SwitchChoosesThePortableRows) {
  EXPECT_EQ(&WarpVariantFor(true), &WarpVariants().front());
  const WarpVariant& widest = WarpVariantFor(false);
  EXPECT_TRUE(widest.supported());
  // The chosen row is a reference into the table, so pointer steps reach the rows after it. The
  // last supported row wins, so none of those may be supported.
  for (const WarpVariant* row = &widest + 1; row < WarpVariants().data() + WarpVariants().size();
       ++row) {
    EXPECT_FALSE(row->supported()) << row->name << " is wider and runs here";
  }
}

// Every row of the warp's table gives the bytes (and the float bits) of the portable rows on
// every matrix, border, unroll and arithmetic variant, non-finite matrices included.
class WarpRows : public kernels::VariantWalk<WarpVariant> {};

TEST_P(WarpRows, EqualPortable) {
  const WarpVariant& portable = WarpVariants().front();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> angle(-40.0, 40.0), scale(0.3, 2.5), shift(-30.0, 30.0);
  // The shapes aim at block edges: 31 columns with unroll 5 end the main part at 30, a partial
  // vector of 6; 7 columns are all tail; unroll 1 has no tail. The 1x1 source has no interior, and
  // the mode bits reach every tail form.
  struct Case {
    int sw, sh, dw, dh, unroll, mode_bits;
  } cases[] = {{37, 23, 41, 29, 0, -1}, {64, 48, 64, 48, 8, 12},  {5, 3, 33, 17, 16, 0},
               {1, 1, 9, 9, 0, 4},      {2, 9, 31, 5, 5, 8 | 32}, {100, 80, 77, 91, 3, 16 | 4},
               {20, 20, 7, 40, 0, 24},  {50, 40, 100, 3, 64, 63}, {3, 70, 19, 23, 1, 12}};
  for (const Case& c : cases) {
    const Bytes src = Random(c.sw, c.sh, static_cast<uint32_t>(c.sw * 131 + c.dw));
    std::vector<float> fsrc(src.begin(), src.end());
    // Fractions and negative values, from -11 to about 83, keep the float path from being tested
    // on whole numbers alone.
    for (float& v : fsrc) v = v * 0.37f - 11.0f;
    std::vector<std::array<double, 6>> matrices;
    for (int i = 0; i < 6; ++i) {
      double m[6];
      tavix_img_rotation_matrix(c.sw * 0.5, c.sh * 0.5, angle(rng), scale(rng), -1, m);
      m[2] += shift(rng);
      m[5] += shift(rng);
      matrices.push_back({m[0], m[1], m[2], m[3], m[4], m[5]});
    }
    matrices.push_back({1, 0, 0, 0, 1, 0});
    matrices.push_back({0, 0, 0, 0, 0, 0});
    matrices.push_back({nan, 0, 0, 0, 1, 0});
    matrices.push_back({1, 0, inf, 0, 1, 0});
    // The inverse scale is 1e30, so column 0 samples 0 while column 1 is already cut to the upper
    // limit.
    matrices.push_back({1e-30, 0, 0, 0, 1e-30, 0});
    for (const auto& m : matrices) {
      for (int border_mode : {0, 1}) {
        for (int is_float : {0, 1}) {
          const size_t n = static_cast<size_t>(c.dw) * c.dh;
          // The two outputs start with different fills, so a pixel that both kernels skip still
          // fails the comparison.
          std::vector<float> fast(n, -1.0f), plain(n, -2.0f);
          Bytes fast8(n, 0xEE), plain8(n, 0x11);
          void* fast_out = is_float ? static_cast<void*>(fast.data()) : fast8.data();
          void* plain_out = is_float ? static_cast<void*>(plain.data()) : plain8.data();
          const void* in = is_float ? static_cast<const void*>(fsrc.data()) : src.data();
          ASSERT_EQ(WarpAffine(Row(), in, c.sw, c.sh, fast_out, c.dw, c.dh, m.data(), is_float,
                               border_mode, 17.6, c.unroll, c.mode_bits),
                    0);
          ASSERT_EQ(WarpAffine(portable, in, c.sw, c.sh, plain_out, c.dw, c.dh, m.data(), is_float,
                               border_mode, 17.6, c.unroll, c.mode_bits),
                    0);
          const std::string where =
              std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) +
              "x" + std::to_string(c.dh) + " m0 " + std::to_string(m[0]) + " border " +
              std::to_string(border_mode) + " float " + std::to_string(is_float);
          if (is_float) {
            // Comparing memory tells 0.0 from -0.0 and accepts identical NaN bits, which comparing
            // floats would not.
            ASSERT_EQ(std::memcmp(fast.data(), plain.data(), n * sizeof(float)), 0) << where;
          } else {
            ASSERT_EQ(fast8, plain8) << where;
          }
        }
      }
    }
  }
}

TAVIX_WALK_VARIANTS(WarpRows, WarpVariant, WarpVariants());

}  // namespace
}  // namespace tavix::detail
