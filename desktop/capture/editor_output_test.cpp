/*
 * Checks the fit and both outputs on small images with sizes worked out by hand. The edit tests
 * share a fit at half size with the image at (10, 50), so a window point maps to the image by
 * subtracting that origin and doubling.
 */
#include "desktop/capture/editor_output.h"

#include <gtest/gtest.h>

namespace norvalet::desktop {
namespace {

TEST(ImageFit, ScalesDownToFitButNeverUp) {
  const ImageFit small = fitImage({800, 600}, {200, 100}, 1);
  EXPECT_EQ(small.viewScale, 1);
  EXPECT_EQ(small.imageRect, QRectF(300, 41 + (600 - 100 - 42) / 2.0, 200, 100));

  // The width decides here: 798 / 1596 is 0.5, while the height would allow 558 / 1000.
  const ImageFit large = fitImage({800, 600}, {1596, 1000}, 1);
  EXPECT_DOUBLE_EQ(large.viewScale, 0.5) << "(800 - 2) / 1596";
  EXPECT_DOUBLE_EQ(large.imageRect.width(), 798);
  EXPECT_DOUBLE_EQ(large.imageRect.x(), 1);
  EXPECT_DOUBLE_EQ(large.imageRect.y(), 41 + (600 - 500 - 42) / 2.0);

  // 41 * 1.5 is 61.5 and rounds to 62; 42 * 1.5 is exactly 63.
  const ImageFit hiDpi = fitImage({1200, 900}, {100, 100}, 1.5);
  EXPECT_DOUBLE_EQ(hiDpi.imageRect.y(), 62 + (900 - 100 - 63) / 2.0);
}

TEST(EditOutput, MarksKeepTheirOnScreenLookAtFullSize) {
  QImage source(400, 200, QImage::Format_ARGB32);
  source.fill(Qt::white);
  const ImageFit fit{0.5, QRectF(10, 50, 200, 100)};
  Annotation line;
  line.kind = AnnotationKind::Line;
  line.start = QPointF(20, 100);  // image (20, 100)
  line.end = QPointF(200, 100);   // image (380, 100)
  line.points = {line.start};
  line.width = 2;
  line.color = 0xFF000000;
  const std::optional<QImage> out = editOutput(source, {line}, fit, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), QSize(400, 200)) << "no crop: the whole image";
  int dark = 0;
  // Counts down one column across the line, away from its ends, so the count is the line's
  // thickness.
  for (int y = 90; y < 110; ++y) dark += qGray(out->pixel(200, y)) < 128;
  EXPECT_EQ(dark, 4) << "2 px on screen at 50 % is 4 px in the image";
}

TEST(EditOutput, ACropOffTheImageIsClipped) {
  QImage source(400, 200, QImage::Format_ARGB32);
  source.fill(Qt::white);
  const ImageFit fit{0.5, QRectF(10, 50, 200, 100)};
  // From image (300, 100) to beyond the right and bottom edges.
  const std::optional<QImage> out = editOutput(source, {}, fit, QRectF(160, 100, 200, 200));
  ASSERT_TRUE(out);
  // The right edge maps to (360 - 10) / 0.5 = 700 and is cut to 400, leaving 300 to 400; the
  // bottom is cut from 500 to 200.
  EXPECT_EQ(out->size(), QSize(100, 100));
  EXPECT_FALSE(editOutput(source, {}, fit, QRectF(400, 100, 50, 50))) << "wholly outside";
}

TEST(CaptureOutput, TakesTheSelectionInWholePixels) {
  QImage composite(100, 80, QImage::Format_ARGB32);
  composite.fill(Qt::gray);
  // Columns 10 to 31 and rows 0 to 31, since partly covered pixels count.
  EXPECT_EQ(captureOutput(composite, QRectF(10.5, 0.5, 20.2, 30))->size(), QSize(21, 31));
  EXPECT_EQ(captureOutput(composite, QRectF(90, 70, 50, 50))->size(), QSize(10, 10));
  EXPECT_FALSE(captureOutput(composite, QRectF(10, 10, 1.9, 30))) << "under 2 is no region";
}

}  // namespace
}  // namespace norvalet::desktop
