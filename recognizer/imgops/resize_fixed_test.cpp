#include "recognizer/imgops/resize_fixed.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "recognizer/imgops/imgops_test_util.h"
#include "recognizer/imgops/tavix_img.h"

namespace tavix::detail {
namespace {

using imgops_test::Bytes;

Bytes ResizeLinear(const Bytes& src, int sw, int sh, int dw, int dh, int flags) {
  Bytes dst(static_cast<size_t>(dw) * dh, 0xEE);
  EXPECT_EQ(tavix_img_resize_u8(src.data(), sw, sh, dst.data(), dw, dh, 1, flags), 0);
  return dst;
}

using imgops_test::Random;

const char* Name(FixedResize v) {
  switch (v) {
    case FixedResize::kNone: return "none";
    case FixedResize::kX2X4: return "x2x4";
    case FixedResize::kDownBlocks: return "down_blocks";
    case FixedResize::kQ7: return "q7";
    case FixedResize::kDownQ11: return "down_q11";
    case FixedResize::kDownQ8: return "down_q8";
  }
  return "?";
}

struct SelectCase {
  int sw, sh, dw, dh, flags;
  FixedResize want;
};

const SelectCase kSelectCases[] = {
    {5, 3, 10, 6, 64, FixedResize::kX2X4},          // exactly twice
    {5, 3, 20, 12, 64, FixedResize::kX2X4},         // exactly four times
    {5, 3, 15, 9, 64, FixedResize::kNone},          // three times is not taken
    {5, 3, 10, 6, 0, FixedResize::kNone},           // the bit is needed
    {5, 3, 10, 12, 64, FixedResize::kNone},         // 2x and 4x mixed
    {64, 32, 32, 16, 128, FixedResize::kNone},      // exact halving of both axes is refused
    {64, 30, 32, 20, 128, FixedResize::kDownBlocks},  // halving the width only
    {60, 20, 35, 10, 128, FixedResize::kDownBlocks},  // one group and one tail record
    {48, 30, 32, 20, 128, FixedResize::kDownBlocks},
    {48, 30, 15, 20, 128, FixedResize::kNone},      // width shrunk by more than 3
    {24, 30, 10, 20, 128, FixedResize::kNone},      // 2 * dw < sw needs sw >= 32
    {40, 30, 16, 20, 128, FixedResize::kDownBlocks},
    {15, 30, 8, 20, 128, FixedResize::kNone},       // sw >= 16 needed
    {48, 30, 7, 20, 128, FixedResize::kNone},       // dw >= 8 needed
    {48, 30, 32, 30, 128, FixedResize::kNone},      // height not reduced
    {48, 30, 32, 20, 2, FixedResize::kDownQ8},      // 1.5x in both axes
    {48, 30, 32, 20, 130, FixedResize::kDownBlocks},  // bit 7 tries the blocks first
    {64, 32, 32, 16, 130, FixedResize::kDownQ11},   // blocks refuse exact halving
    {64, 32, 32, 16, 2, FixedResize::kDownQ8},
    {48, 30, 16, 10, 2, FixedResize::kQ7},          // 3x reduction
    {48, 30, 32, 40, 2, FixedResize::kNone},        // width reduced, height enlarged, no bit 7
    {48, 30, 32, 40, 130, FixedResize::kDownQ11},   // the same with bit 7
    {12, 12, 8, 8, 2, FixedResize::kQ7},            // narrower than 16: not near
    {16, 16, 32, 40, 2, FixedResize::kQ7},          // enlarging
    {16, 16, 32, 7, 2, FixedResize::kNone},         // dh >= 8 needed
    {7, 16, 32, 40, 2, FixedResize::kNone},         // sw >= 8 needed
    {48, 30, 32, 20, 1, FixedResize::kNone},        // the fused bit alone selects nothing
};

TEST(ResizeFixed, SelectionTable) {
  for (const SelectCase& c : kSelectCases) {
    EXPECT_STREQ(Name(SelectFixedResize(c.sw, c.sh, c.dw, c.dh, c.flags)), Name(c.want))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " flags " << c.flags;
  }
}

TEST(ResizeFixed, X2X4ExactValues) {
  // One source row [0, 4] enlarged to 4 x 2: every row is [0, 1, 3, 4].
  EXPECT_EQ(ResizeLinear({0, 4}, 2, 1, 4, 2, 64), (Bytes{0, 1, 3, 4, 0, 1, 3, 4}));
  // Four times: n = 2 dx - 3 over T = 8; ((n mod 8) weighs the right pixel) with rounding.
  EXPECT_EQ(ResizeLinear({0, 64}, 2, 1, 8, 4, 64),
            (Bytes{0, 0, 8, 24, 40, 56, 64, 64, 0, 0, 8, 24, 40, 56, 64, 64, 0, 0, 8, 24, 40, 56,
                   64, 64, 0, 0, 8, 24, 40, 56, 64, 64}));
}

TEST(ResizeFixed, DownBlockLayout) {
  using Layout = std::vector<std::pair<int64_t, int>>;
  // dw = 35: one group (columns 0 ... 31 in two records) and one tail record that starts at
  // column 27, so its values replace the group's for columns 27 ... 31.
  EXPECT_EQ(DownBlockLayout(60, 35), (Layout{{0, 16}, {16, 16}, {27, 8}}));
  EXPECT_EQ(DownBlockLayout(100, 35), (Layout{{0, 16}, {16, 16}, {27, 8}}));
  // Below one window of source columns no group is made, only tail records.
  EXPECT_EQ(DownBlockLayout(40, 20), (Layout{{0, 8}, {8, 8}, {12, 8}}));
  // A width that is a multiple of 32 needs no tail record.
  EXPECT_EQ(DownBlockLayout(120, 64), (Layout{{0, 16}, {16, 16}, {32, 16}, {48, 16}}));
}

// Every variant keeps a flat image flat: the weights of each output sum to one and no tap of a
// block window reads past its limit with a nonzero weight.
TEST(ResizeFixed, FlatStaysFlat) {
  for (const SelectCase& c : kSelectCases) {
    if (c.want == FixedResize::kNone) continue;
    const Bytes flat(static_cast<size_t>(c.sw) * c.sh, 201);
    EXPECT_EQ(ResizeLinear(flat, c.sw, c.sh, c.dw, c.dh, c.flags),
              Bytes(static_cast<size_t>(c.dw) * c.dh, 201))
        << Name(c.want) << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(ResizeFixed, UnselectedSizesFallBackToTheExactPaths) {
  const Bytes src = Random(48, 30, 7);
  EXPECT_EQ(ResizeLinear(src, 48, 30, 32, 40, 2), ResizeLinear(src, 48, 30, 32, 40, 0));
  EXPECT_EQ(ResizeLinear(src, 48, 30, 144, 90, 64), ResizeLinear(src, 48, 30, 144, 90, 0));
  // The area method never takes a fixed-point variant.
  Bytes area(32 * 20), exact(32 * 20);
  ASSERT_EQ(tavix_img_resize_u8(src.data(), 48, 30, area.data(), 32, 20, 3, 2 | 128), 0);
  ASSERT_EQ(tavix_img_resize_u8(src.data(), 48, 30, exact.data(), 32, 20, 3, 0), 0);
  EXPECT_EQ(area, exact);
}

TEST(ResizeFixed, VariantsDifferFromTheExactBilinear) {
  // They are opted into because they are not bit-exact with it; a variant that silently fell
  // back would pass every other test here.
  const Bytes src = Random(300, 200, 11);
  const Bytes exact = ResizeLinear(src, 300, 200, 200, 150, 0);
  for (int flags : {2, 128, 130}) EXPECT_NE(ResizeLinear(src, 300, 200, 200, 150, flags), exact) << flags;
}

TEST(ResizeFixed, ThreadsDoNotChangeBytes) {
  struct Case {
    int sw, sh, dw, dh, flags;
  } cases[] = {{400, 300, 800, 600, 64},  {12000, 40, 9000, 30, 128}, {640, 480, 500, 400, 128},
               {640, 480, 320, 240, 130}, {640, 480, 427, 320, 2},   {640, 480, 1000, 900, 2},
               {900, 600, 200, 150, 2}};
  for (const Case& c : cases) {
    const Bytes src = Random(c.sw, c.sh, c.dw);
    tavix_img_set_local_threads(1);
    const Bytes one = ResizeLinear(src, c.sw, c.sh, c.dw, c.dh, c.flags);
    tavix_img_set_local_threads(8);
    const Bytes eight = ResizeLinear(src, c.sw, c.sh, c.dw, c.dh, c.flags);
    tavix_img_set_local_threads(0);
    EXPECT_EQ(one, eight) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

}  // namespace
}  // namespace tavix::detail
