/*
 * Opens the viewer over a shown window and checks it through the mouse, the keys and its
 * accessors. The slide helpers pause the viewer's own animation and set its time, so positions and
 * the index are compared at exact milliseconds and not at whatever the clock gives. Pictures are
 * plain green PNG files that the fixture writes to a temporary folder. The last test leaves the
 * viewer aside and checks the sizes that the decoding functions return.
 */
#include "ui/media/image_viewer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include "testing/support/temp_dir.h"
#include "testing/ui/accessibility_walk.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"
#include "ui/icons/app_icon.h"
#include "ui/media/bounded_image.h"

namespace norvalet::ui {
namespace {

class ImageViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AppIconGlyphs::load().has_value());
    // The pixel numbers in the slide and margin tests rest on this size: a page moves 800 px, and
    // a click 20 px from the left edge falls in the margin.
    window.resize(800, 600);
    window.show();
    testing::settle();
  }
  QString picture(const char* name, QSize size = QSize(200, 100)) {
    const QString path = QString::fromStdString((dir.path() / name).string());
    QFile file(path);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // QString cannot do.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testing::pngOf(size, Qt::green));
    return path;
  }
  std::vector<ViewableImage> three() {
    return {{picture("a.png"), std::nullopt},
            {picture("b.png"), std::nullopt},
            {picture("c.png"), std::nullopt}};
  }

  // Declared before the window, so it is destroyed after it and the picture files outlast the
  // window.
  testsupport::TempDir dir;
  QWidget window;
};

// Holds the viewer's slide still and moves it to `ms` of its time; past its end it ends.
void slideTo(ImageViewer* viewer, int ms) {
  QVariantAnimation* paging = viewer->pagingAnimation();
  // Pausing comes first so that real time adds nothing between the jump and the checks. A stopped
  // animation is left alone, so a call with no slide running does nothing.
  if (paging->state() == QAbstractAnimation::Running) paging->pause();
  if (paging->state() == QAbstractAnimation::Paused) paging->setCurrentTime(ms);
}
void endSlide(ImageViewer* viewer) { slideTo(viewer, ImageViewer::kPagingMs); }

// The viewer's pages (the page has no meta-object of its own, so findChildren would take any
// widget).
std::vector<ImageViewerPage*> pagesOf(ImageViewer* viewer) {
  std::vector<ImageViewerPage*> pages;
  for (QWidget* child : viewer->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* page = dynamic_cast<ImageViewerPage*>(child)) pages.push_back(page);
  }
  return pages;
}

TEST_F(ImageViewerTest, OneImageHasNoArrowsAndTheKeysDoNothing) {
  ImageViewer* viewer = openImageViewer(&window, {{picture("one.png"), std::nullopt}});
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->previousButton(), nullptr);
  EXPECT_EQ(viewer->nextButton(), nullptr);
  QTest::keyClick(viewer, Qt::Key_Right);
  EXPECT_EQ(viewer->index(), 0);
  // An empty list opens no viewer, so a caller must be ready for a null result.
  EXPECT_EQ(openImageViewer(&window, {}), nullptr);
  viewer->close();
}

TEST_F(ImageViewerTest, TheInitialIndexIsClampedAndTheArrowsStopAtTheEnds) {
  // With three pictures the index 9 is brought down to 2; further down, -2 is brought up to 0.
  ImageViewer* last = openImageViewer(&window, three(), 9);
  EXPECT_EQ(last->index(), 2);
  EXPECT_EQ(last->counterText(), QStringLiteral("3 / 3"));
  EXPECT_FALSE(last->nextButton()->isEnabled());
  QTest::keyClick(last, Qt::Key_Right);
  EXPECT_EQ(last->index(), 2);
  QTest::keyClick(last, Qt::Key_Left);
  // The index still names the old page right after the key, so the slide has to be ended before
  // the check.
  endSlide(last);
  EXPECT_EQ(last->index(), 1);
  last->close();
  ImageViewer* first = openImageViewer(&window, three(), -2);
  EXPECT_EQ(first->index(), 0);
  EXPECT_FALSE(first->previousButton()->isEnabled());
  EXPECT_EQ(first->previousButton()->accessibleName(), QStringLiteral("上一张"));
  EXPECT_EQ(first->nextButton()->accessibleName(), QStringLiteral("下一张"));
  EXPECT_EQ(first->closeButton()->accessibleName(), QStringLiteral("关闭"));
  EXPECT_EQ(testing::accessibilityFaults(first), QStringList());
  first->close();
}

TEST_F(ImageViewerTest, AZoomOf101IsNotZoomedAndAPageChangeResetsTheZoom) {
  ImageViewer* viewer = openImageViewer(&window, three());
  // The lock asks for a scale strictly above the limit, so exactly 1.01 still counts as not
  // zoomed.
  viewer->page()->setTransform(QTransform::fromScale(1.01, 1.01));
  EXPECT_FALSE(viewer->swipeLocked());
  viewer->page()->setTransform(QTransform::fromScale(2, 2));
  EXPECT_TRUE(viewer->swipeLocked());
  viewer->step(1);
  // Checked before the slide is ended: the zoom is dropped as soon as the step starts, not when
  // the new page comes to rest.
  EXPECT_FALSE(viewer->swipeLocked());
  endSlide(viewer);
  EXPECT_EQ(viewer->index(), 1);
  EXPECT_TRUE(viewer->page()->transform().isIdentity());
  viewer->close();
}

// The next page slides in from the right over 160 ms, easing out: the counter and the arrows
// follow once it covers more than half of the viewer, and the page it replaced goes at the end.
TEST_F(ImageViewerTest, PagingSlidesTheNextPageInAndTheIndexFollowsHalfWay) {
  ImageViewer* viewer = openImageViewer(&window, three());
  testing::settle();
  ImageViewerPage* first = viewer->page();
  QTest::mouseClick(viewer->nextButton(), Qt::LeftButton);
  ASSERT_EQ(viewer->pagingAnimation()->state(), QAbstractAnimation::Running);
  ASSERT_EQ(viewer->leavingPage(), first);
  // At 20 ms t is 0.125, so the share is 1 - 0.875^3, about 0.33, and the page has moved 264 px,
  // short of half. At 80 ms the share is already 0.875, which is 700 px, so the index has changed
  // by half of the time.
  const struct {
    int ms;
    int index;
    int leavingX;  // the eased share of 800 px: 1 - (1 - t)^3
  } steps[] = {{0, 0, 0}, {20, 0, -264}, {80, 1, -700}, {140, 1, -799}};
  ImageViewerPage* coming = nullptr;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.ms);
    slideTo(viewer, step.ms);
    EXPECT_EQ(viewer->index(), step.index);
    EXPECT_EQ(viewer->counterText(), QStringLiteral("%1 / 3").arg(step.index + 1));
    EXPECT_EQ(viewer->previousButton()->isEnabled(), step.index == 1);
    ASSERT_EQ(viewer->leavingPage(), first);
    EXPECT_NEAR(first->x(), step.leavingX, 1);
    // The viewer has no accessor for the page coming in, so it is found as the page that is not
    // the leaving one.
    for (ImageViewerPage* page : pagesOf(viewer)) {
      if (page != first) coming = page;
    }
    ASSERT_NE(coming, nullptr);
    EXPECT_NEAR(coming->x(), step.leavingX + 800, 1) << "beside the leaving page";
  }
  endSlide(viewer);
  EXPECT_EQ(viewer->leavingPage(), nullptr);
  EXPECT_EQ(viewer->page(), coming);
  EXPECT_EQ(viewer->page()->x(), 0);
  EXPECT_EQ(pagesOf(viewer).size(), 1) << "the first page is dropped";
  viewer->close();
}

// A step while a slide runs goes on from the page that slide brings; the way back slides in
// from the left.
TEST_F(ImageViewerTest, AStepDuringASlideEndsItFirst) {
  ImageViewer* viewer = openImageViewer(&window, three());
  testing::settle();
  QTest::keyClick(viewer, Qt::Key_Right);
  // At 10 ms only about 18 percent of the width is covered, so the index is still 0. The second
  // key must bring it to 1 before the slide towards 2 starts.
  slideTo(viewer, 10);
  EXPECT_EQ(viewer->index(), 0);
  QTest::keyClick(viewer, Qt::Key_Right);
  EXPECT_EQ(viewer->index(), 1) << "the first slide ended";
  // The first page is gone by now: these are the second, leaving, and the third, coming in.
  EXPECT_EQ(pagesOf(viewer).size(), 2);
  endSlide(viewer);
  EXPECT_EQ(viewer->index(), 2);
  EXPECT_EQ(viewer->counterText(), QStringLiteral("3 / 3"));
  EXPECT_FALSE(viewer->nextButton()->isEnabled());
  QTest::keyClick(viewer, Qt::Key_Left);
  slideTo(viewer, 80);
  // On the way back the page leaves to the right, so the same 700 px carry a positive sign.
  EXPECT_NEAR(viewer->leavingPage()->x(), 700, 1);
  endSlide(viewer);
  EXPECT_EQ(viewer->index(), 1);
  viewer->close();
}

TEST_F(ImageViewerTest, AClickInTheMarginClosesAndAClickOnThePictureDoesNot) {
  ImageViewer* viewer = openImageViewer(&window, three());
  bool closed = false;
  QObject::connect(viewer, &ImageViewer::closed, [&] { closed = true; });
  testing::settle();
  const QRectF picture = viewer->page()->imageRect();
  // With an empty rectangle there would be no picture to hit, and the first click would prove
  // nothing.
  ASSERT_FALSE(picture.isEmpty());
  // Both clicks are sent to the same page, so only their position tells them apart.
  QTest::mouseClick(viewer->page(), Qt::LeftButton, Qt::NoModifier, picture.center().toPoint());
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_FALSE(closed);
  QTest::mouseClick(viewer->page(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 300));
  EXPECT_TRUE(closed);
}

TEST_F(ImageViewerTest, AMissingFileShowsItsTextAndEscapeCloses) {
  ImageViewer* viewer =
      openImageViewer(&window, {{QStringLiteral("/nowhere/x.png"), std::nullopt}});
  bool closed = false;
  QObject::connect(viewer, &ImageViewer::closed, [&] { closed = true; });
  testing::settle();
  EXPECT_FALSE(viewer->page()->decoded());
  // The text names the path, so the user can tell which picture failed.
  EXPECT_EQ(viewer->page()->errorText(), QStringLiteral("图片打不开了：/nowhere/x.png"));
  QTest::keyClick(viewer, Qt::Key_Escape);
  EXPECT_TRUE(closed);
}

TEST_F(ImageViewerTest, PicturesAreDecodedAtTheSizeAsked) {
  const QString big = picture("big.png", QSize(1200, 600));
  EXPECT_EQ(imageFileSize(big), QSize(1200, 600));
  // The 2:1 shape is kept: a width of 300 gives a height of 150, and further down a height of 80
  // gives a width of 160.
  EXPECT_EQ(decodeImageAtWidth(big, 300).size(), QSize(300, 150));
  EXPECT_EQ(decodeImageAtWidth(big, 5000).size(), QSize(1200, 600)) << "never enlarged";
  EXPECT_EQ(decodeImageAtHeight(big, 80).size(), QSize(160, 80));
  EXPECT_EQ(imageFileSize(QStringLiteral("/nowhere.png")), std::nullopt);
}

}  // namespace
}  // namespace norvalet::ui
