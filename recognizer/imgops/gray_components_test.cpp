#include "recognizer/imgops/gray_components.h"

#include <gtest/gtest.h>

#include <vector>

#include "recognizer/imgops/tavix_img.h"

namespace tavix::detail {
namespace {

TEST(RgbToGray, WeightsAndStride) {
  // Two rows of five pixels, stride 20 (five padding bytes per row that must be skipped).
  const uint8_t pixels[5][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  std::vector<uint8_t> rgb(40, 0xAA);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 3; ++c) rgb[y * 20 + 3 * x + c] = pixels[x][c];
    }
  }
  std::vector<uint8_t> gray(10, 0xEE);
  tavix_img_rgb2gray(rgb.data(), 5, 2, 20, gray.data());
  EXPECT_EQ(gray, (std::vector<uint8_t>{255, 0, 76, 150, 29, 255, 0, 76, 150, 29}));
}

struct Labelled {
  int count;
  std::vector<int32_t> labels, stats;
};

Labelled Label(const std::vector<uint8_t>& mask, int w, int h, int max_stats = 16) {
  Labelled out{0, std::vector<int32_t>(mask.size(), -7), std::vector<int32_t>(5 * 16, -7)};
  out.count = tavix_img_cc4(mask.data(), w, h, out.labels.data(), out.stats.data(), max_stats);
  return out;
}

TEST(Components4, Cases) {
  Labelled empty = Label(std::vector<uint8_t>(6, 0), 3, 2);
  EXPECT_EQ(empty.count, 1);
  EXPECT_EQ(std::vector<int32_t>(empty.stats.begin(), empty.stats.begin() + 5),
            (std::vector<int32_t>{0, 0, 3, 2, 6}));

  // A U: two bars joined at the bottom start as two provisional labels and end as one.
  const std::vector<uint8_t> u = {1, 0, 1,  //
                                  1, 0, 1,  //
                                  1, 1, 1};
  Labelled one = Label(u, 3, 3);
  EXPECT_EQ(one.count, 2);
  EXPECT_EQ(one.labels, (std::vector<int32_t>{1, 0, 1, 1, 0, 1, 1, 1, 1}));
  EXPECT_EQ(std::vector<int32_t>(one.stats.begin() + 5, one.stats.begin() + 10),
            (std::vector<int32_t>{0, 0, 3, 3, 7}));

  Labelled diagonal = Label({1, 0, 0, 9}, 2, 2);
  EXPECT_EQ(diagonal.count, 3);
  EXPECT_EQ(diagonal.labels, (std::vector<int32_t>{1, 0, 0, 2}));

  Labelled full = Label(std::vector<uint8_t>(6, 255), 3, 2);
  EXPECT_EQ(full.count, 2);
  EXPECT_EQ(std::vector<int32_t>(full.stats.begin(), full.stats.begin() + 10),
            (std::vector<int32_t>{3, 2, -3, -2, 0, 0, 0, 3, 2, 6}));

  // Labels follow the raster order of each region's first pixel.
  const std::vector<uint8_t> three = {0, 0, 0, 1,  //
                                      1, 0, 0, 1,  //
                                      1, 0, 1, 0};
  Labelled ordered = Label(three, 4, 3);
  EXPECT_EQ(ordered.count, 4);
  EXPECT_EQ(ordered.labels, (std::vector<int32_t>{0, 0, 0, 1, 2, 0, 0, 1, 2, 0, 3, 0}));

  // No room, or no stats: the count alone.
  Labelled room = Label(three, 4, 3, 0);
  EXPECT_EQ(room.count, 4);
  EXPECT_EQ(room.stats, std::vector<int32_t>(80, -7));
  std::vector<int32_t> labels(12);
  EXPECT_EQ(tavix_img_cc4(three.data(), 4, 3, labels.data(), nullptr, 16), 4);
  Labelled two = Label(three, 4, 3, 2);
  EXPECT_EQ(two.stats[10], -7);  // only records 0 and 1 written
}

}  // namespace
}  // namespace tavix::detail
