/*
 * Runs caretRevealDelta() over a table of rectangles against a viewport 100 high; a failing row
 * names itself.
 */
#include "ui/composer/composer_caret_reveal.h"

#include <gtest/gtest.h>

namespace norvalet::ui {
namespace {

// The tall image runs from -150 to 30, so the change is 30 - 100 = -70. The one that fits moves by
// its top, which happens to be -70 as well.
TEST(CaretRevealTest, ScrollsByTheOverflowOnlyAndTallImagesShowTheirBottom) {
  const struct {
    const char* what;
    QRectF caret;
    std::optional<double> delta;
  } cases[] = {
      {"inside the viewport", QRectF(10, 40, 2, 20), std::nullopt},
      {"touching the top edge", QRectF(10, 0, 2, 20), std::nullopt},
      {"ending on the bottom edge", QRectF(10, 80, 2, 20), std::nullopt},
      {"a new line below the bottom", QRectF(10, 92, 2, 20), 12.0},
      {"above the top", QRectF(10, -15, 2, 20), -15.0},
      {"an image above the top that fits", QRectF(10, -70, 60, 90), -70.0},
      {"an image above the top taller than the viewport", QRectF(10, -150, 60, 180), -70.0},
      {"an image reaching below the bottom", QRectF(10, 30, 60, 90), 20.0},
  };
  for (const auto& c : cases) EXPECT_EQ(caretRevealDelta(c.caret, 100), c.delta) << c.what;
}

}  // namespace
}  // namespace norvalet::ui
