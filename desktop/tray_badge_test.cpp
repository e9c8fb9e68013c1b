/*
 * Checks the badge's text and type size as values, then the drawn picture by its pixels, with no
 * stored reference image. Glyph shapes depend on the installed font, so heights are compared with
 * one another and not with fixed numbers.
 */
#include "desktop/tray_badge.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace norvalet::desktop {
namespace {

// The rows that hold white text pixels.
int textHeight(const QImage& image) {
  int top = -1, bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Without antialiasing the text is pure white on red, so an exact match finds it.
      if (image.pixel(x, y) == qRgba(255, 255, 255, 255)) {
        if (top < 0) top = y;
        bottom = y;
      }
    }
  }
  // Both ends count: rows 6 to 25 give 20. No white at all gives 0.
  return top < 0 ? 0 : bottom - top + 1;
}

TEST(TrayBadge, CountsAreDrawnAtTheirSizes) {
  struct Case {
    int count;
    const char* text;
    int pixels;
  } cases[] = {{7, "7", 24}, {42, "42", 19}, {100, "99+", 14}, {12345, "99+", 14}};
  for (const Case& c : cases) {
    EXPECT_EQ(badgeText(c.count), c.text);
    EXPECT_EQ(badgeTextPixelSize(c.count), c.pixels) << c.count;
  }
  EXPECT_EQ(badgeText(0), "");
  // Both counts read "99+" at size 14, so the pictures are identical.
  EXPECT_EQ(drawUnreadBadge(100), drawUnreadBadge(12345));
  EXPECT_NE(drawUnreadBadge(7), drawUnreadBadge(8));
  // Larger type for fewer digits: the drawn glyphs grow with the size the count asks for.
  EXPECT_GT(textHeight(drawUnreadBadge(7)), textHeight(drawUnreadBadge(42)));
  EXPECT_GT(textHeight(drawUnreadBadge(42)), textHeight(drawUnreadBadge(100)));
  // Fails if the text was not drawn, where the height would be 0.
  EXPECT_GT(textHeight(drawUnreadBadge(100)), 5);
}

TEST(TrayBadge, OnlyTheDiscIsOpaqueAndNothingIsHalfTransparent) {
  const QImage badge = drawUnreadBadge(7);
  ASSERT_EQ(badge.size(), QSize(32, 32));
  for (QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31), QPoint(31, 31)}) {
    EXPECT_EQ(qAlpha(badge.pixel(corner)), 0);
  }
  // Near the disc's left edge, clear of the centred digit.
  EXPECT_EQ(badge.pixel(4, 16), qRgba(225, 48, 56, 255));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int alpha = qAlpha(badge.pixel(x, y));
      EXPECT_TRUE(alpha == 0 || alpha == 255) << x << "," << y;
      const QRgb p = badge.pixel(x, y);
      if (alpha == 255) {
        EXPECT_TRUE(p == qRgba(225, 48, 56, 255) || p == qRgba(255, 255, 255, 255))
            << x << "," << y;
      }
    }
  }
  const QImage blank = drawUnreadBadge(-3);
  for (int y = 0; y < 32; ++y) {
    // 0 means the colour channels are zero too, not just the alpha.
    for (int x = 0; x < 32; ++x) EXPECT_EQ(blank.pixel(x, y), 0u);
  }
}

}  // namespace
}  // namespace norvalet::desktop
