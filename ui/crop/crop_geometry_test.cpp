/*
 * Fixes the crop calculations with worked numbers: frames, limits of zoom and movement, bounded
 * sizes, source rectangles and the wheel.
 */
#include "ui/crop/crop_geometry.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <cmath>

namespace norvalet::ui {
namespace {

TEST(CropGeometryTest, FramesFitTheArea) {
  struct Case {
    QSizeF area;
    bool cover;
    QSizeF frame;
  };
  // The cases cover a limit by height, a limit by width, an area without height, and a cover area
  // narrower than its 32 pixel margin.
  for (const Case& c :
       {Case{{500, 400}, false, {400, 400}}, Case{{500, 400}, true, {225, 400}},
        Case{{300, 900}, false, {300, 300}}, Case{{400, 900}, true, {368, 368 / 0.5625}},
        Case{{500, 0}, false, {0, 0}}, Case{{20, 400}, true, {0, 0}}}) {
    const QSizeF frame = cropFrameSize(c.area, c.cover);
    EXPECT_DOUBLE_EQ(frame.width(), c.frame.width());
    EXPECT_DOUBLE_EQ(frame.height(), c.frame.height());
  }
}

TEST(CropGeometryTest, ZoomClampsAndLandscapeMovesOnlySideways) {
  EXPECT_EQ(clampCropZoom(0.2), 1);
  EXPECT_EQ(clampCropZoom(9), 4);
  EXPECT_EQ(clampCropZoom(2.5), 2.5);
  const QSizeF image(2000, 1000);
  // The height needs the larger scale, 400 / 1000 = 0.4, so the picture is 800 by 400: it
  // overhangs sideways and fits exactly in height.
  const QSizeF frame(400, 400);
  EXPECT_DOUBLE_EQ(cropImageScale(image, frame, 1), 0.4);
  const QPointF clamped = clampCropOffset(image, frame, QPointF(1000, 1000), 1);
  EXPECT_DOUBLE_EQ(clamped.x(), 200);  // (2000 * 0.4 - 400) / 2
  EXPECT_DOUBLE_EQ(clamped.y(), 0);
  const QRectF left = cropSourceRect(image, frame, QPointF(200, 0), 1);
  EXPECT_DOUBLE_EQ(left.left(), 0);  // a picture moved right shows its left part
  EXPECT_DOUBLE_EQ(left.width(), 1000);
}

TEST(CropGeometryTest, BoundedSizesAndTheTallCoverCase) {
  struct Case {
    QSizeF size;
    double bound;
    QSizeF out;
  };
  // The last case scales the short side to 0.41, which would floor to 0 and is raised to 1.
  for (const Case& c :
       {Case{{8000, 6000}, 4096, {4096, 3072}}, Case{{1000, 500}, 4096, {1000, 500}},
        Case{{1, 1}, 2048, {1, 1}}, Case{{10000, 1}, 4096, {4096, 1}}}) {
    EXPECT_EQ(boundedCropImageSize(c.size, c.bound), c.out);
  }
  const QSizeF image(2048, 4096);
  // The width sets the scale, 360 / 2048, so 640 / scale gives 3640.9 source pixels. Bounding that
  // to 2048 shrinks by 0.5625, hence a width of 1152.
  const QRectF source = cropSourceRect(image, QSizeF(360, 640), QPointF(), 1);
  EXPECT_DOUBLE_EQ(source.width(), 2048);
  EXPECT_NEAR(source.height(), 3640.9, 0.1);
  EXPECT_EQ(boundedCropImageSize(source.size(), 2048), QSizeF(1152, 2048));
  const QRectF band = coverVisibleBand(QRectF(0, 0, 100, 200));
  // The band is 90 high around the centre at 100, so it starts at 55.
  EXPECT_EQ(band, QRectF(0, 55, 100, 90));
}

TEST(CropGeometryTest, TheWheelZoomsOutDownwards) {
  EXPECT_DOUBLE_EQ(cropWheelDelta(QPoint(0, -120), QPoint()), 100);    // one notch down
  EXPECT_DOUBLE_EQ(cropWheelDelta(QPoint(0, 120), QPoint(0, 7)), -7);  // a touchpad's pixels
  EXPECT_NEAR(cropWheelFactor(100), std::exp(-1.0 / 3), 1e-12);
  EXPECT_NEAR(cropWheelFactor(-100), std::exp(1.0 / 3), 1e-12);
  // 6000 / 300 is 20, which is held at 2.
  EXPECT_NEAR(cropWheelFactor(6000), std::exp(-2.0), 1e-12);
}

}  // namespace
}  // namespace norvalet::ui
