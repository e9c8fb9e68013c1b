#include "desktop/capture/annotation_painter.h"

#include <gtest/gtest.h>

#include <QPainter>

#include "desktop/capture/annotation_test_util.h"

namespace norvalet::desktop {
namespace {

// Each pixel's colour is its own coordinates, so a block shows which pixel it sampled.
QImage coordinateImage(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x, y, 0));
  }
  return image;
}

TEST(AnnotationPainter, MosaicBlocksTakeTheirCentrePixel) {
  QImage image = coordinateImage(40, 30);
  // Width 2: blocks of max(8, 6) = 8 pixels, clipped at the area's end.
  drawAnnotation(image, testMark(AnnotationKind::Mosaic, {4, 4}, {22.5, 15}, 2), 1);
  struct Case {
    QPoint at;
    QRgb color;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{4, 4}, qRgb(8, 8, 0)},  // first block samples (4+4, 4+4)
           {{11, 11}, qRgb(8, 8, 0)},
           {{12, 4}, qRgb(16, 8, 0)},
           {{20, 12}, qRgb(22, 14, 0)},  // last block: centre clamped to (x1-1, y1-1)
           {{22, 14}, qRgb(22, 14, 0)},
           {{23, 14}, qRgb(23, 14, 0)},  // outside: untouched
           {{3, 4}, qRgb(3, 4, 0)},
           {{4, 15}, qRgb(4, 15, 0)},
       }) {
    EXPECT_EQ(image.pixel(c.at), c.color) << c.at.x() << "," << c.at.y();
  }
}

TEST(AnnotationPainter, MosaicBlockIsNeverZero) {
  EXPECT_EQ(mosaicBlockSize(0.01, 0.1f), 1);
  EXPECT_EQ(mosaicBlockSize(1, 4), 12);
  EXPECT_EQ(mosaicBlockSize(2, 1), 16);
  QImage image = coordinateImage(6, 6);
  Annotation tiny = testMark(AnnotationKind::Mosaic, {0, 0}, {6, 6}, 0.1f);
  tiny.sizeFactor = 0.01f;
  drawAnnotation(image, tiny, 1);  // blocks of one pixel: returns, and changes nothing
  EXPECT_EQ(image, coordinateImage(6, 6));
}

TEST(AnnotationPainter, MosaicPixelatesWhatLiesBeneathOnly) {
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::white);
  const Annotation under = testMark(AnnotationKind::BlackBox, {0, 0}, {5, 32});
  const Annotation mosaic = testMark(AnnotationKind::Mosaic, {0, 0}, {16, 16}, 2);
  const Annotation over = testMark(AnnotationKind::BlackBox, {10, 0}, {16, 32});
  drawAnnotation(image, under, 1);
  drawAnnotation(image, mosaic, 1);
  drawAnnotation(image, over, 1);
  // The first block (0..7) sampled (4, 4): black from the box beneath, spread to x 7.
  EXPECT_EQ(image.pixel(7, 3), qRgb(0, 0, 0));
  // The second block (8..15) sampled (12, 12) before the later box: white, then covered.
  EXPECT_EQ(image.pixel(9, 9), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(10, 9), qRgb(0, 0, 0));
}

TEST(AnnotationPainter, TheBlackBoxIgnoresColourAndEdgesAreExact) {
  QImage image(20, 20, QImage::Format_ARGB32);
  image.fill(Qt::white);
  drawAnnotation(image, testMark(AnnotationKind::BlackBox, {12, 15}, {3, 5}, 8, 0xFFF04141), 1);
  EXPECT_EQ(image.pixel(3, 5), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(11, 14), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(12, 14), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(2, 5), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(3, 15), qRgb(255, 255, 255));
}

TEST(AnnotationPainter, StrokesUseTheMarksColour) {
  QImage image(60, 60, QImage::Format_ARGB32);
  image.fill(Qt::white);
  drawAnnotation(image, testMark(AnnotationKind::Line, {10, 30}, {50, 30}, 4, 0xFFF04141), 1);
  EXPECT_EQ(image.pixel(30, 30), qRgb(0xF0, 0x41, 0x41));
  EXPECT_EQ(image.pixel(30, 35), qRgb(255, 255, 255));
  Annotation dot = testMark(AnnotationKind::Pen, {20, 10}, {20, 10}, 6, 0xFF1EBE5A);
  drawAnnotation(image, dot, 1);
  EXPECT_EQ(image.pixel(20, 10), qRgb(0x1E, 0xBE, 0x5A)) << "a pen click leaves a dot";
}

}  // namespace
}  // namespace norvalet::desktop
