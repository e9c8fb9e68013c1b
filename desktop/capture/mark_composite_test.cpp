/*
 * Checks the cached drawing against the simple way, which copies the canvas and draws every mark
 * from the start. One test takes a single MarkComposite through a chain of edits, so that a base
 * left over from an earlier step would show as a difference. The other pins down the dirty flag's
 * part in get().
 */
#include "desktop/capture/mark_composite.h"

#include <gtest/gtest.h>

#include <functional>

#include "desktop/capture/annotation_painter.h"
#include "desktop/capture/annotation_test_util.h"

namespace norvalet::desktop {
namespace {

// A new shift changes the red of every pixel, so a stale canvas cannot pass. qRgb keeps the low
// eight bits: at x = 59 with shift 20, 59 * 4 + 20 = 256 becomes 0, still unlike the 236 of shift
// 0.
QImage gradient(int shift) {
  QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4 + shift, y * 6, 90));
  }
  return image;
}

QImage drawnAtOnce(const QImage& canvas, const std::vector<Annotation>& marks) {
  QImage image = canvas.copy();
  for (const Annotation& mark : marks) drawAnnotation(image, mark, 1);
  return image;
}

// Every change a person makes, one after another: each frame and composite equals the marks
// drawn anew.
TEST(MarkComposite, EveryChangeGivesTheMarksDrawnAnew) {
  QImage canvas = gradient(0);
  std::vector<Annotation> marks;
  MarkComposite composite;
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"no mark", [] {}},
      {"a rectangle",
       [&] {
         marks.push_back(testMark(AnnotationKind::Rectangle, {4, 4}, {30, 20}));
       }},
      {"its drag goes on",
       [&] {
         marks.back().end = {40, 30};
       }},
      {"a mosaic over it",
       [&] {
         marks.push_back(testMark(AnnotationKind::Mosaic, {10, 2}, {50, 36}, 2));
       }},
      {"the mosaic's drag goes on",
       [&] {
         marks.back().end = {56, 38};
       }},
      {"the rectangle under it moves", [&] { marks.front().offset(3, 2); }},
      {"undo of the mosaic", [&] { marks.pop_back(); }},
      {"the canvas is drawn again", [&] { canvas = gradient(20); }},
      {"a black box",
       [&] {
         marks.push_back(testMark(AnnotationKind::BlackBox, {0, 0}, {8, 8}));
       }},
  };
  // Kept across the steps so that its buffer is reused, and pixels left from the step before would
  // be noticed.
  QImage frame;
  for (const Step& step : steps) {
    step.change();
    const QImage expected = drawnAtOnce(canvas, marks);
    // Called before get(), so with any marks present get() then works from a base that is already
    // built, and both routes are compared.
    composite.drawInto(frame, canvas, marks);
    EXPECT_EQ(frame, expected) << "frame: " << step.what;
    bool dirty = true;
    const QImage& shown = composite.get(canvas, marks, dirty);
    EXPECT_FALSE(dirty);
    EXPECT_EQ(shown, expected) << step.what;
  }
}

TEST(MarkComposite, NothingIsRebuiltUntilAChangeIsMarked) {
  const QImage canvas = gradient(0);
  std::vector<Annotation> marks = {testMark(AnnotationKind::BlackBox, {0, 0}, {10, 10})};
  MarkComposite composite;
  bool dirty = false;
  // Held by value, since get() returns a reference to the image it later redraws.
  const QImage first = composite.get(canvas, marks, dirty);  // never built: built now
  EXPECT_EQ(first, drawnAtOnce(canvas, marks));
  marks.push_back(testMark(AnnotationKind::BlackBox, {20, 20}, {30, 30}));
  // The new mark stays out while dirty is false: get() does not compare the marks itself, so the
  // caller must report each change.
  EXPECT_EQ(composite.get(canvas, marks, dirty), first);
  dirty = true;
  EXPECT_EQ(composite.get(canvas, marks, dirty), drawnAtOnce(canvas, marks));
}

}  // namespace
}  // namespace norvalet::desktop
