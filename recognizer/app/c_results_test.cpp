// The lite engine's lines as C records: edges rounded outwards, corners unrounded, and edges
// that leave int32 as its smallest value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recognizer/app/c_handle.h"

namespace tavix::app {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(CResults, LiteRoundingTable) {
  const float nan = std::nanf("");
  struct Case {
    float x0, y0, x1, y1;
    int32_t x, y, width, height;
  } cases[] = {
      {10.5f, 20.2f, 30.1f, 40.0f, 10, 20, 21, 20},
      {2.4f, 3.6f, 10.5f, 8.5f, 2, 3, 9, 6},
      {0.0f, 0.0f, 100.0f, 50.0f, 0, 0, 100, 50},
      {-1.5f, -0.5f, 2.0f, 3.0f, -2, -1, 4, 4},
      {7.0f, 7.0f, 7.0f, 7.0f, 7, 7, 0, 0},
      // An edge outside int32 (or NaN) becomes the smallest int32, and so does a difference
      // that leaves the range because of it.
      {3e9f, nan, 3e9f, nan, kMin, kMin, 0, 0},
      {-3e9f, 0.0f, 100.0f, 1e10f, kMin, 0, kMin, kMin},
      {0.0f, 0.0f, 2147483648.0f, 1.0f, 0, 0, kMin, 1},
  };
  std::vector<vesk::LiteLine> lines;
  for (const Case& c : cases) {
    lines.push_back({c.x0, c.y0, c.x1, c.y1, "line", 0.5f});
  }
  tavix_result_list list{nullptr, 0};
  ASSERT_EQ(ConvertLiteLines(lines, &list), 0);
  ASSERT_EQ(list.count, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const tavix_result& r = list.items[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_STREQ(r.text, "line");
    EXPECT_EQ(r.score, 0.5f);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    const float corners[8] = {c.x0, c.y0, c.x1, c.y0, c.x1, c.y1, c.x0, c.y1};
    for (int k = 0; k < 8; ++k) {
      if (std::isnan(corners[k])) {
        EXPECT_TRUE(std::isnan(r.points[k])) << k;
      } else {
        EXPECT_EQ(r.points[k], corners[k]) << k;
      }
    }
    EXPECT_EQ(r.reserved_zero, 0u);
  }
  tavix_result_free(&list);
  EXPECT_EQ(list.items, nullptr);

  tavix_result_list empty{reinterpret_cast<tavix_result*>(1), 4};
  EXPECT_EQ(ConvertLiteLines({}, &empty), 0);
  EXPECT_EQ(empty.items, nullptr);
  EXPECT_EQ(empty.count, 0u);
}

}  // namespace
}  // namespace tavix::app
