#include "recognizer/ppocr/rec_input.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recognizer/ppocr/crop.h"

namespace tavix::detail {
namespace {

TEST(PadQuadTest, GrowsAlongTheBoxOwnSides) {
  struct Case {
    const char* what;
    float in[8];
    float margin;
    float out[8];
  } cases[] = {
      // 100 x 20: 2 px (a tenth of the shorter side) on every side.
      {"axis-aligned", {10, 10, 110, 10, 110, 30, 10, 30}, 0.1f, {8, 8, 112, 8, 112, 32, 8, 32}},
      // Tall: the shorter side is the width.
      {"tall", {0, 0, 20, 0, 20, 60, 0, 60}, 0.5f, {-10, -10, 30, -10, 30, 70, -10, 70}},
      // Turned by 90 degrees (top edge downward): the growth follows the box, not the page.
      {"turned", {30, 0, 30, 100, 10, 100, 10, 0}, 0.1f, {32, -2, 32, 102, 8, 102, 8, -2}},
      {"margin 0", {1, 2, 50, 2, 50, 9, 1, 9}, 0.0f, {1, 2, 50, 2, 50, 9, 1, 9}},
      // A side under a pixel: kept, so the crop's own rule for a degenerate box still applies.
      {"degenerate", {5, 5, 5, 5, 5, 5, 5, 5}, 0.1f, {5, 5, 5, 5, 5, 5, 5, 5}},
      {"flat", {0, 3, 40, 3, 40, 3.5f, 0, 3.5f}, 0.1f, {0, 3, 40, 3, 40, 3.5f, 0, 3.5f}},
  };
  for (const Case& c : cases) {
    float out[8];
    PadQuad(c.in, c.margin, out);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], c.out[i], 1e-4f) << c.what << " " << i;
  }
  // A turned (45 degree) square keeps its centre and grows its sides by 2 * margin * side.
  const float s = 20.0f / std::sqrt(2.0f);
  const float diamond[8] = {50, 50 - s, 50 + s, 50, 50, 50 + s, 50 - s, 50};
  float grown[8];
  PadQuad(diamond, 0.25f, grown);
  const float side = std::hypot(grown[2] - grown[0], grown[3] - grown[1]);
  EXPECT_NEAR(side, 30.0f, 1e-3f);
  EXPECT_NEAR((grown[0] + grown[4]) * 0.5f, 50.0f, 1e-4f);
  EXPECT_NEAR((grown[1] + grown[5]) * 0.5f, 50.0f, 1e-4f);
}

TEST(TrimMarginSpacesTest, OnlyTheEndsGo) {
  const std::pair<std::string, std::string> cases[] = {
      {"Harbor ", "Harbor"}, {" Station", "Station"}, {"  two words  ", "two words"},
      {"two  words", "two  words"}, {" ", ""}, {"", ""}, {"\t tab", "\t tab"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    TrimMarginSpaces(text);
    EXPECT_EQ(text, out) << "'" << in << "'";
  }
}

TEST(CutCropsTest, CropsCarryTheMarginRoundTheBox) {
  Image page;
  page.width = 200;
  page.height = 60;
  page.rgb.assign(size_t(200) * 60 * 3, 0);
  for (size_t i = 0; i < page.rgb.size(); ++i) page.rgb[i] = uint8_t(i * 7 % 251);
  Box box;
  box.pts[0] = {50, 20}, box.pts[1] = {150, 20}, box.pts[2] = {150, 40}, box.pts[3] = {50, 40};
  const std::vector<Crop> crops = CutCrops(page, {box, box}, 2);
  ASSERT_EQ(crops.size(), 2u);
  // 100 x 20 grown by kCropMargin * 20 = 5 on each side; integer corners sample the page
  // exactly.
  ASSERT_EQ(kCropMargin, 0.25f);
  ASSERT_EQ(crops[0].width, 110);
  ASSERT_EQ(crops[0].height, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 110 * 3; ++x) {
      ASSERT_EQ(crops[0].pixels[size_t(y) * 110 * 3 + x], page.rgb[size_t(15 + y) * 600 + 45 * 3 + x]);
    }
  }
  EXPECT_EQ(crops[1].pixels, crops[0].pixels);
}

TEST(MakeRecBatchInputTest, SamplesInPlanOrderBlueFirstZeroFiller) {
  // Two one-colour sources of different widths, in the plan's order (second box first).
  const std::vector<uint8_t> red(size_t(4) * 2 * 3, 0), blue(size_t(8) * 2 * 3, 0);
  std::vector<uint8_t> r = red, b = blue;
  for (size_t i = 0; i < r.size(); i += 3) r[i] = 255;
  for (size_t i = 2; i < b.size(); i += 3) b[i] = 255;
  const std::vector<RecSource> sources = {{r.data(), 4, 2}, {b.data(), 8, 2}};
  RecPlan plan;
  plan.order = {1, 0};
  plan.batches = {{.width = 8, .first = 0, .count = 2}};
  OCR::Options options;
  options.rec_height = 2;
  const Tensor t = MakeRecBatchInput(sources, plan, plan.batches[0], options, 2);
  ASSERT_EQ(t.shape, (std::vector<int64_t>{2, 3, 2, 8}));
  const size_t plane = 2 * 8, sample = 3 * plane;
  // Sample 0 is the blue source, 8 wide: plane 0 (blue) at 1, red plane at -1.
  for (size_t i = 0; i < plane; ++i) {
    EXPECT_EQ(t.data[i], 1.0f);
    EXPECT_EQ(t.data[2 * plane + i], -1.0f);
  }
  // Sample 1 is the red source, 4 wide: its columns 4..7 stay 0.
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      const float red_plane = t.data[sample + 2 * plane + y * 8 + x];
      EXPECT_EQ(red_plane, x < 4 ? 1.0f : 0.0f) << x;
    }
  }
}

}  // namespace
}  // namespace tavix::detail
