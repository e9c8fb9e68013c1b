#include "recognizer/imgops/resize.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "recognizer/imgops/imgops_test_util.h"
#include "recognizer/imgops/tavix_img.h"

namespace tavix::detail {
namespace {

using imgops_test::Bytes;

Bytes Resize(const Bytes& src, int sw, int sh, int dw, int dh, int interpolation, int flags = -1) {
  Bytes dst(static_cast<size_t>(dw) * dh, 0xEE);
  EXPECT_EQ(tavix_img_resize_u8(src.data(), sw, sh, dst.data(), dw, dh, interpolation, flags), 0);
  return dst;
}

using imgops_test::Random;

TEST(Resize, ArgumentsAndCopy) {
  Bytes src = Random(5, 4, 1), dst(20, 0xEE);
  EXPECT_EQ(tavix_img_resize_u8(src.data(), 5, 4, dst.data(), 5, 4, 7, 0), 0);
  EXPECT_EQ(dst, src);
  Bytes small(6, 0xEE);
  EXPECT_EQ(tavix_img_resize_u8(src.data(), 5, 4, small.data(), 3, 2, 2, 0), -2);
  EXPECT_EQ(small, Bytes(6, 0xEE));
  struct Case {
    const uint8_t* src;
    uint8_t* dst;
    int sw, sh, dw, dh;
  } bad[] = {{nullptr, small.data(), 5, 4, 3, 2},    {src.data(), nullptr, 5, 4, 3, 2},
             {src.data(), small.data(), 0, 4, 3, 2}, {src.data(), small.data(), 5, -1, 3, 2},
             {src.data(), small.data(), 5, 4, 0, 2}, {src.data(), small.data(), 5, 4, 3, 0}};
  for (const Case& c : bad) {
    EXPECT_EQ(tavix_img_resize_u8(c.src, c.sw, c.sh, c.dst, c.dw, c.dh, 1, 0), -1);
  }
}

TEST(Resize, ExactValues) {
  // Halving with the linear method is the 2x2 box average.
  Bytes ones(16, 1);
  ones[0] = 4;
  EXPECT_EQ(Resize(ones, 4, 4, 2, 2, 1), (Bytes{2, 1, 1, 1}));

  // Bilinear by hand: 2 -> 4 columns over [0, 100].
  EXPECT_EQ(Resize({0, 100}, 2, 1, 4, 1, 1), (Bytes{0, 25, 75, 100}));

  // A single pixel enlarged linearly stays itself.
  EXPECT_EQ(Resize({77}, 1, 1, 3, 3, 1), Bytes(9, 77));

  // Area enlargement by 2 replicates pixels.
  Bytes src = Random(3, 2, 4);
  Bytes big = Resize(src, 3, 2, 6, 4, 3);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x)
      ASSERT_EQ(big[y * 6 + x], src[(y / 2) * 3 + x / 2]) << x << "," << y;
  }

  // Area shrinking by 3: rounded block means (sum 9 * 10 + 3 = 93 over 9 pixels -> 10).
  Bytes tens(36, 10);
  tens[0] = 13;
  tens[35] = 200;  // the last block: (8 * 10 + 200) / 9 = 31.1
  EXPECT_EQ(Resize(tens, 6, 6, 2, 2, 3), (Bytes{10, 10, 10, 31}));

  // Shrinking by 49 goes through the general area path; a flat image stays flat.
  EXPECT_EQ(Resize(Bytes(98 * 49, 123), 98, 49, 2, 1, 3), (Bytes{123, 123}));

  // Shrinking one axis and enlarging the other uses the area-mode bilinear: rows replicate.
  Bytes mixed = Resize({10, 20, 30, 40}, 4, 1, 2, 2, 3);
  EXPECT_EQ(mixed[0], mixed[2]);
  EXPECT_EQ(mixed[1], mixed[3]);
}

TEST(Resize, FlagsMinusOneEqualsZeroAndThreadsDoNotChangeBytes) {
  struct Case {
    int sw, sh, dw, dh, interpolation;
  } cases[] = {{640, 480, 333, 211, 1}, {640, 480, 333, 211, 3}, {300, 500, 900, 700, 1},
               {300, 500, 900, 700, 3}, {512, 512, 256, 256, 1}, {700, 600, 100, 100, 3},
               {400, 300, 800, 100, 3}};
  for (const Case& c : cases) {
    Bytes src = Random(c.sw, c.sh, c.sw + c.dw);
    tavix_img_set_local_threads(1);
    Bytes one = Resize(src, c.sw, c.sh, c.dw, c.dh, c.interpolation, -1);
    Bytes zero = Resize(src, c.sw, c.sh, c.dw, c.dh, c.interpolation, 0);
    tavix_img_set_local_threads(8);
    Bytes eight = Resize(src, c.sw, c.sh, c.dw, c.dh, c.interpolation, -1);
    tavix_img_set_local_threads(0);
    EXPECT_EQ(one, zero) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    EXPECT_EQ(one, eight) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

}  // namespace
}  // namespace tavix::detail
