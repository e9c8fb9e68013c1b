/*
 * Pins the size rule with a table of pages and checks the int32 limit from both sides.
 */
#include "recognizer/ppocr/detector_size.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavix::detail {
namespace {

TEST(DetectorInputSizeTest, Table) {
  struct Case {
    int32_t w, h, max_side, limit_type;
    DetectorSize want;
  };
  // 4000 x 3000 scales by 0.24 to 960 x 720, and 720 / 32 = 22.5 rounds to the even 22, giving
  // 704. A limit of 10 is raised to 32, and type 7 behaves like type 0.
  const Case cases[] = {
      {100, 30, 960, 0, {96, 32}},      {4000, 3000, 960, 0, {960, 704}},
      {1920, 1080, 960, 0, {960, 544}}, {1280, 720, 960, 0, {960, 544}},
      {960, 540, 960, 0, {960, 544}},   {100, 50, 960, 1, {1920, 960}},
      {48, 80, 960, 0, {64, 64}},       {10, 10, 960, 0, {32, 32}},
      {200, 100, 10, 0, {32, 32}},      {1, 1, 960, 7, {32, 32}},
      {2000, 1000, 960, 1, {1984, 992}},
  };
  for (const Case& c : cases) {
    Image page;
    page.width = c.w;
    page.height = c.h;
    OCR::Options options;
    options.det_max_side = c.max_side;
    options.det_limit_type = c.limit_type;
    EXPECT_EQ(DetectorInputSize(page, options), c.want) << c.w << "x" << c.h;
  }
}

TEST(DetectorInputSizeTest, ThinPageBeyondInt32FailsCleanly) {
  Image page;
  page.width = 1;
  // The short side of 1 gives a ratio of 960, so the height becomes 2.88e9, above the int32 range.
  page.height = 3000000;
  OCR::Options options;
  options.det_limit_type = 1;
  try {
    DetectorInputSize(page, options);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "diruv: detector input size exceeds int32");
  }
  page.height = 2000000;  // 1.92e9 still fits
  EXPECT_EQ(DetectorInputSize(page, options).height, 1920000000);
}

}  // namespace
}  // namespace tavix::detail
