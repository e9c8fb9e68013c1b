// The capture overlay's pure parts: the model in capture mode (snapping, clicks, edges, the
// region's minimum) and the floating toolbar's geometry.
#include "desktop/capture/capture_overlay.h"

#include <gtest/gtest.h>

#include <Qt>

namespace norvalet::desktop {
namespace {

// A canvas of 1000 by 600 with two windows, the upper one first.
ImageEditorModel capturing() {
  ImageEditorModel model;
  model.startCapture(QSizeF(1000, 600), {QRectF(100, 100, 200, 150), QRectF(50, 50, 980, 400)});
  return model;
}

void click(ImageEditorModel& model, QPointF at, QPointF release) {
  model.hoverAt(at);
  model.pointerDown(at);
  model.pointerMove(release, false);
  model.pointerUp();
}

TEST(CaptureModel, AClickTakesTheHoveredWindowClippedOrTheCanvas) {
  struct Case {
    QPointF at, release;
    QRectF selection;
  };
  const Case cases[] = {
      {{150, 150}, {151, 151}, QRectF(100, 100, 200, 150)},  // the upper window
      {{500, 300}, {502, 301}, QRectF(50, 50, 950, 400)},    // the lower, clipped to the canvas
      {{10, 580}, {10, 580}, QRectF(0, 0, 1000, 600)},       // no window: the canvas
      {{150, 150}, {153, 150}, QRectF(150, 150, 3, 0)},      // 3 px is a drag, of no region
  };
  for (const Case& c : cases) {
    ImageEditorModel model = capturing();
    click(model, c.at, c.release);
    EXPECT_EQ(model.selection(), c.selection) << c.at.x() << "," << c.at.y();
  }
}

TEST(CaptureModel, SnappingStopsWhileARegionExistsAndResumesBelowTwoPixels) {
  ImageEditorModel model = capturing();
  EXPECT_TRUE(model.hoverAt({150, 150}));
  EXPECT_FALSE(model.hoverAt({160, 160})) << "the same window";
  EXPECT_EQ(model.hover(), QRectF(100, 100, 200, 150));
  model.pointerDown({400, 400});
  model.pointerMove({401.5, 500}, false);  // 1.5 px wide: no region
  model.pointerUp();
  EXPECT_FALSE(model.regionExists());
  EXPECT_TRUE(model.hoverAt({600, 300}));
  model.pointerDown({400, 400});
  model.pointerMove({480, 460}, false);
  model.pointerUp();
  ASSERT_TRUE(model.regionExists());
  EXPECT_FALSE(model.hoverAt({150, 150}));
  EXPECT_EQ(model.hover(), QRectF(50, 50, 980, 400)) << "unchanged while a region exists";
}

TEST(CaptureModel, EdgesStopShortAndDragsStayOnTheCanvas) {
  ImageEditorModel model = capturing();
  model.pointerDown({400, 300});
  model.pointerMove({1200, 700}, false);  // past the canvas: clamped
  model.pointerUp();
  EXPECT_EQ(model.selection(), QRectF(400, 300, 600, 300));
  // The left edge dragged past the right one stops 2 px short of it.
  model.pointerDown({401, 400});
  model.pointerMove({1100, 400}, false);
  model.pointerUp();
  EXPECT_EQ(model.selection(), QRectF(998, 300, 2, 300));
  // A press outside with the region tool starts anew and drops the marks; a drawing tool's
  // press outside does nothing.
  model.key(Qt::Key_R, false, false);
  model.pointerDown({100, 100});
  model.pointerUp();
  EXPECT_EQ(model.selection(), QRectF(998, 300, 2, 300));
  EXPECT_TRUE(model.annotations().empty());
  // The right press clears the region, then cancels.
  EXPECT_EQ(model.rightPress(), EditorRequest::None);
  EXPECT_FALSE(model.regionExists());
  EXPECT_EQ(model.rightPress(), EditorRequest::Cancel);
}

TEST(CaptureToolbar, SitsBelowOrAboveInsideItsMonitor) {
  const QRect monitor(0, 0, 1920, 1080);  // m = 36: 448 by 116
  struct Case {
    QRectF region;
    QPoint at;
  };
  const Case cases[] = {
      {QRectF(100, 100, 300, 200), {100, 312}},    // below, at the region's left
      {QRectF(1800, 100, 100, 100), {1464, 212}},  // kept inside on the right
      {QRectF(0, 100, 100, 100), {8, 212}},        // and on the left
      {QRectF(300, 900, 200, 100), {300, 772}},    // no room below: above
      {QRectF(300, 20, 200, 1040), {300, 8}},      // no room anywhere: above, kept on screen
  };
  for (const Case& c : cases) {
    const QRect bar = captureToolbarRect(c.region, monitor);
    EXPECT_EQ(bar.topLeft(), c.at) << c.region.x() << "," << c.region.y();
    EXPECT_EQ(bar.size(), QSize(448, 116));
  }
  // A second monitor to the right, narrower: m = (1024 - 32) / 12 = 82, capped at 36; a small
  // one raises it to 24.
  EXPECT_EQ(captureToolbarRect(QRectF(2000, 100, 10, 10), QRect(1920, 0, 1024, 768)).x(), 2000);
  EXPECT_EQ(captureToolbarRect(QRectF(10, 10, 10, 10), QRect(0, 0, 300, 768)).width(), 304);
  EXPECT_EQ(captureToolbarButtonRect(0, 36), QRect(8, 6, 36, 30));
  EXPECT_EQ(captureToolbarButtonRect(16, 36), QRect(8 + 11 * 36, 44, 36, 30));
  EXPECT_EQ(captureToolbarButtonRect(17, 36), QRect(8 + 10 * 36, 44, 36, 30));
  EXPECT_EQ(captureToolbarButtonRect(23, 36), QRect(148, 82, 28, 30));
  EXPECT_EQ(captureToolbarButtonRect(26, 36), QRect(248, 82, 28, 30));
}

TEST(CaptureToolbar, Hints) {
  EXPECT_EQ(captureHint(QRectF()), "拖动选择区域，单击选择窗口 · Esc 取消");
  EXPECT_EQ(captureHint(QRectF(0, 0, 200.7, 150)),
            "200 × 150 px  ·  Shift 约束  ·  Enter 完成  ·  Esc 取消");
}

}  // namespace
}  // namespace norvalet::desktop
