/*
 * Compares what KeptPicture paints with the same drawing painted directly, pixel for pixel, and
 * counts how often the drawing runs. The count tells a copy from a fresh drawing, which the pixels
 * alone cannot do. One test takes a new picture through each kind of transform; the other takes a
 * single picture through a sequence of changes.
 */
#include "ui/design/kept_picture.h"

#include <gtest/gtest.h>

#include "ui/design/painting.h"

namespace norvalet::ui {
namespace {

constexpr QSize kBox(40, 30);

// An anti-aliased shape and a line of text, counting how often it is drawn.
struct Drawing {
  int draws = 0;
  void operator()(QPainter& painter) {
    ++draws;
    fillRoundedBox(painter, QRectF(2, 2, 36, 26), 6, QColor(0xFF07C160));
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 40, 30), Qt::AlignCenter, QStringLiteral("甲a"));
  }
};

// What `picture` paints onto white at `transform`, through KeptPicture or, with `direct`,
// straight from the drawing.
QImage paintAt(KeptPicture* picture, Drawing& drawing, const QTransform& transform,
               QSize size = kBox) {
  // Large enough for the box at scale 2 moved by (3, 5), which ends at (83, 65).
  QImage image(QSize(100, 80), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setTransform(transform);
  // Captures by reference, so the runs are counted in the caller's Drawing and not in a copy.
  const auto paint = [&drawing](QPainter& target) { drawing(target); };
  if (picture) {
    picture->paint(painter, size, paint);
  } else {
    paint(painter);
  }
  return image;
}

TEST(KeptPictureTest, DrawsOncePerSizeAndScaleAndCopiesWhatTheDrawingWould) {
  const struct {
    const char* name;
    QTransform transform;
    bool kept;
  } cases[] = {
      {"scale 1", QTransform(), true},
      {"scale 2", QTransform::fromScale(2, 2), true},
      {"moved by whole pixels", QTransform::fromTranslate(3, 5).scale(2, 2), true},
      {"stretched", QTransform::fromScale(2, 1.5), false},
      {"rotated", QTransform().rotate(10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case: a picture left from a scaled case would make isEmpty() false in the
    // stretched and rotated ones.
    KeptPicture picture;
    Drawing drawing;
    // Counts the direct painting apart, so it does not add to `drawing.draws`.
    Drawing reference;
    const QImage first = paintAt(&picture, drawing, c.transform);
    EXPECT_EQ(first, paintAt(nullptr, reference, c.transform));
    EXPECT_EQ(picture.isEmpty(), !c.kept);
    EXPECT_EQ(paintAt(&picture, drawing, c.transform), first);
    // Two paints went through the picture: a kept one draws for the first and copies for the
    // second, the others draw both times.
    EXPECT_EQ(drawing.draws, c.kept ? 1 : 2);
  }
}

TEST(KeptPictureTest, ANewSizeScaleOrClearDrawsAgain) {
  KeptPicture picture;
  Drawing drawing;
  // The steps share one picture and one counter, so their order matters and `draws` is the running
  // total after each step.
  const struct {
    const char* step;
    QTransform transform;
    QSize size;
    bool clear;
    int draws;
  } steps[] = {
      {"first paint", QTransform(), kBox, false, 1},
      {"the same again", QTransform(), kBox, false, 1},
      {"another scale", QTransform::fromScale(1.5, 1.5), kBox, false, 2},
      {"another size", QTransform::fromScale(1.5, 1.5), QSize(30, 30), false, 3},
      {"cleared", QTransform::fromScale(1.5, 1.5), QSize(30, 30), true, 4},
      {"an empty size is drawn straight", QTransform(), QSize(0, 10), false, 5},
  };
  for (const auto& s : steps) {
    if (s.clear) picture.clear();
    paintAt(&picture, drawing, s.transform, s.size);
    EXPECT_EQ(drawing.draws, s.draws) << s.step;
  }
}

}  // namespace
}  // namespace norvalet::ui
