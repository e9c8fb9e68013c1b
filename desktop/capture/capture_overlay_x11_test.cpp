// The capture overlay as a person uses it on an X server: xdotool drags a region over a test
// window, clicks a window, presses the toolbar's buttons and the keys, and the channel's answer
// carries the region's pixels. Pictures of the overlay go to NORVALET_SCREENSHOT_DIR (else the
// build folder's "screenshots") for a person to look at.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include "desktop/capture/capture_overlay.h"
#include "desktop/capture/capture_x11_test_util.h"
#include "desktop/capture/image_editor_window.h"
#include "desktop/capture/randr_monitors_test_util.h"
#include "desktop/capture/screen_capture_host.h"
#include "desktop/screenshot_test_util.h"
#include "testing/ui/accessibility_walk.h"
#include "testing/ui/gtest_qt_main.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

constexpr char kChannel[] = "com.ostrand.norvalet/screenshot";

// A window whose every pixel tells where it is: red the x, green the y (both modulo 256).
class Pattern final : public QWidget {
 public:
  Pattern() {
    setWindowTitle(QStringLiteral("Pattern"));
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  static QColor at(QPoint p) { return QColor(p.x() % 256, p.y() % 256, 128); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage image(size(), QImage::Format_RGB32);
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) image.setPixelColor(x, y, at({x, y}));
    }
    QPainter(this).drawImage(0, 0, image);
  }
};

const ui::testing::BeforeApplication display(&prepareTwoScreenDisplay);

class CaptureOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsEmpty("NORVALET_TEST_WINDOW_MANAGER")) {
      ASSERT_TRUE(ui::testing::waitUntil(&windowManagerRuns)) << "no window manager";
    }
    pattern.setGeometry(200, 150, 400, 300);
    // A window mapped while a window manager that just started is still taking over the
    // display may never be framed and shown: it is mapped again then.
    bool exposed = false;
    for (int attempt = 0; attempt < 3 && !exposed; ++attempt) {
      pattern.show();
      exposed = QTest::qWaitForWindowExposed(&pattern, 3000);
      if (!exposed) pattern.hide();
    }
    ASSERT_TRUE(exposed);
    ASSERT_TRUE(ui::testing::waitUntil([&] { return pattern.geometry().topLeft().x() > 0; }));
  }
  // Starts a capture; the overlay is up and takes input when this returns.
  std::shared_ptr<std::optional<ui::ChannelReply>> capture() {
    auto reply = std::make_shared<std::optional<ui::ChannelReply>>();
    hub.channel(kChannel)->invoke(ui::ChannelSide::Interface, "capture", ui::ChannelValue(),
                                  [reply](const ui::ChannelReply& r) { *reply = r; });
    EXPECT_TRUE(ui::testing::waitUntil([&] { return host.captureOverlay() != nullptr; }));
    if (CaptureOverlay* overlay = host.captureOverlay()) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(overlay));
      EXPECT_TRUE(ui::testing::waitUntil([overlay] { return overlay->hasFocus(); }));
    }
    return reply;
  }
  QImage answerImage(const std::shared_ptr<std::optional<ui::ChannelReply>>& reply) {
    EXPECT_TRUE(ui::testing::waitUntil([&] { return reply->has_value(); }));
    if (!reply->has_value() || (*reply)->kind() != ui::ChannelReply::Kind::Success) return {};
    return QImage::fromData((*reply)->value().asBytes().value_or(QByteArray()), "png");
  }
  void shoot(const QString& name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect all = virtualGeometry(QGuiApplication::screens());
    const QPixmap shot = screen->grabWindow(0, all.x(), all.y(), all.width(), all.height());
    EXPECT_TRUE(shot.save(screenshotPath(name)));
  }

  ui::ChannelHub hub;
  NoDialogs dialogs;
  ScreenCaptureHost host{hub.channel(kChannel), *QGuiApplication::clipboard(), &dialogs};
  Pattern pattern;
};

TEST_F(CaptureOnX11, ADraggedRegionAnswersItsPixelsAndEscapeCancels) {
  const QPoint origin = pattern.mapToGlobal(QPoint(0, 0));
  const QPoint from = origin + QPoint(30, 40);
  const QPoint to = origin + QPoint(230, 190);
  const QImage before =
      QGuiApplication::primaryScreen()
          ->grabWindow(0, from.x(), from.y(), to.x() - from.x(), to.y() - from.y())
          .toImage()
          .convertToFormat(QImage::Format_RGB32);

  auto reply = capture();
  CaptureOverlay* overlay = host.captureOverlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->geometry(), virtualGeometry(QGuiApplication::screens()));
  EXPECT_FALSE(overlay->toolbar()->isVisible());

  // A second capture while this one runs is refused and leaves it alone.
  std::optional<ui::ChannelReply> busy;
  hub.channel(kChannel)->invoke(ui::ChannelSide::Interface, "capture", ui::ChannelValue(),
                                [&busy](const ui::ChannelReply& r) { busy = r; });
  ui::testing::settle();
  EXPECT_EQ(busy, ui::ChannelReply::error("capture_busy", QStringLiteral("已有截图正在进行")));

  drag(from, to);
  ASSERT_TRUE(ui::testing::waitUntil([&] { return overlay->toolbar()->isVisible(); }));
  const QRect bar = overlay->toolbar()->geometry();
  EXPECT_EQ(bar.topLeft(), QPoint(from.x(), to.y() + 12)) << "below the region, at its left";
  EXPECT_EQ(ui::testing::accessibilityFaults(overlay->toolbar()), QStringList());
  shoot("capture_overlay_region");
  // Tab reaches the toolbar; a tool's key still works from there and Enter still finishes.
  xdotool({"key", "Tab"});
  ASSERT_TRUE(ui::testing::waitUntil([&] { return overlay->button(0)->hasFocus(); }));
  EXPECT_EQ(overlay->button(0)->accessibleName(), QStringLiteral("选区 C"));
  xdotool({"key", "r"});
  EXPECT_TRUE(ui::testing::waitUntil([&] { return overlay->model().tool() == 2; }));

  xdotool({"key", "Return"});
  const QImage out = answerImage(reply).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(out.size(), QSize(200, 150));
  EXPECT_EQ(out, before) << "exactly the pixels that were on screen";
  EXPECT_EQ(out.pixelColor(0, 0), Pattern::at({30, 40}));
  EXPECT_EQ(host.captureOverlay(), nullptr);
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasImage());

  auto cancelled = capture();
  xdotool(moveTo(from) + QStringList{"mousedown", "1"});
  xdotool(moveTo(to));
  xdotool({"key", "Escape"});  // during the drag: the drag is undone, the job stays
  xdotool({"mouseup", "1"});
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_FALSE(host.captureOverlay()->toolbar()->isVisible());
  xdotool({"key", "Escape"});
  ASSERT_TRUE(ui::testing::waitUntil([&] { return cancelled->has_value(); }));
  EXPECT_EQ(**cancelled, ui::ChannelReply::success());
}

TEST_F(CaptureOnX11, AClickTakesTheWindowAndCopyFillsTheClipboard) {
  auto reply = capture();
  CaptureOverlay* overlay = host.captureOverlay();
  const QPoint inside = pattern.mapToGlobal(QPoint(100, 100));
  xdotool(moveTo(inside) + QStringList{"click", "1"});
  ASSERT_TRUE(ui::testing::waitUntil([&] { return overlay->toolbar()->isVisible(); }));
  // A rectangle in the region, in blue.
  const QPoint bar = overlay->toolbar()->mapToGlobal(QPoint(0, 0));
  xdotool(moveTo(bar + overlay->button(2)->geometry().center()) + QStringList{"click", "1"});
  xdotool(moveTo(bar + overlay->button(21)->geometry().center()) + QStringList{"click", "1"});
  drag(pattern.mapToGlobal(QPoint(40, 40)), pattern.mapToGlobal(QPoint(160, 120)));
  shoot("capture_overlay_window");

  xdotool(moveTo(bar + overlay->button(14)->geometry().center()) + QStringList{"click", "1"});
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply->has_value(); }));
  EXPECT_EQ(**reply, ui::ChannelReply::success()) << "copy answers nothing";
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), pattern.frameGeometry().size());
  EXPECT_EQ(copied.pixelColor(40, 80), QColor(0x1E, 0x78, 0xF5)) << "the mark is in the copy";
  const QString targets =
      QString::fromLatin1(runTool("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}));
  EXPECT_TRUE(targets.contains("image/png")) << targets.toStdString();
  const QImage viaXclip = QImage::fromData(
      runTool("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}), "png");
  EXPECT_EQ(viaXclip.size(), pattern.frameGeometry().size());
}

// Run on two screens side by side with openbox managing the windows.
TEST_F(CaptureOnX11, TheCanvasSpansEveryScreenAndTheToolbarStaysOnItsMonitor) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (qEnvironmentVariableIntValue("NORVALET_TEST_SPLIT_MONITORS") > 0) {
    ASSERT_EQ(screens.size(), 2) << "the display was split into two";
  }
  if (screens.size() < 2) {
    GTEST_SKIP() << "needs two screens; the display has " << screens.size() << " of "
                 << virtualGeometry(screens).width() << "x" << virtualGeometry(screens).height();
  }
  auto reply = capture();
  CaptureOverlay* overlay = host.captureOverlay();
  const QRect all = virtualGeometry(screens);
  EXPECT_EQ(overlay->geometry(), all);
  // The window manager's list has the pattern window, frame and all.
  const std::vector<QRect> windows = snappableWindows();
  const QRect frame = pattern.frameGeometry();
  EXPECT_NE(std::find(windows.begin(), windows.end(), frame), windows.end());

  // A region low on the second screen: the toolbar goes above it and stays on that screen.
  const QRect second = screens[1]->geometry();
  drag(second.bottomLeft() + QPoint(40, -80), second.bottomLeft() + QPoint(300, -20));
  ASSERT_TRUE(ui::testing::waitUntil([&] { return overlay->toolbar()->isVisible(); }));
  const QRect bar = overlay->toolbar()->geometry().translated(all.topLeft());
  EXPECT_TRUE(second.contains(bar)) << bar.x() << "," << bar.y();
  EXPECT_LT(bar.bottom(), second.bottom() - 80);
  shoot("capture_overlay_two_screens");
  xdotool({"key", "Escape"});
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply->has_value(); }));
}

}  // namespace
}  // namespace norvalet::desktop
