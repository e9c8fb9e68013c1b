// The image editor as a person uses it on an X server: xdotool presses the toolbar's buttons and
// drags on the image at window coordinates, and the finished PNG carries the mark. The window is
// kept as a picture in NORVALET_SCREENSHOT_DIR (else the build folder's "screenshots") for a
// person to look at.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "desktop/capture/capture_x11_test_util.h"
#include "desktop/capture/image_editor_window.h"
#include "desktop/capture/screen_capture_host.h"
#include "desktop/screenshot_test_util.h"
#include "testing/ui/png_test_util.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

TEST(ImageEditorOnX11, APersonDrawsARectangleAndFinishes) {
  ui::ChannelHub hub;
  NoDialogs dialogs;
  ScreenCaptureHost host(hub.channel("com.ostrand.norvalet/screenshot"),
                         *QGuiApplication::clipboard(), &dialogs);
  const QByteArray png = ui::testing::pngOf({320, 200}, Qt::white);

  std::optional<ui::ChannelReply> reply;
  hub.channel("com.ostrand.norvalet/screenshot")
      ->invoke(ui::ChannelSide::Interface, "edit", ui::ChannelValue(png),
               [&](const ui::ChannelReply& r) { reply = r; });
  ASSERT_TRUE(ui::testing::waitUntil([&] { return host.editorWindow() != nullptr; }));
  ImageEditorWindow* window = host.editorWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  const QRectF r = window->fit().imageRect;
  const auto onImage = [&](qreal fx, qreal fy) {
    return QPointF(r.x() + r.width() * fx, r.y() + r.height() * fy).toPoint();
  };
  clickAt(window, window->button(2)->geometry().center());  // 矩形 R
  ASSERT_TRUE(ui::testing::waitUntil([&] { return window->colorPanel()->isVisible(); }));
  clickAt(window, window->colorPanel()->geometry().topLeft() +
                      window->button(21)->geometry().center());  // 蓝色
  xdotool(moveTo(window, onImage(0.125, 0.2)) + QStringList{"mousedown", "1"});
  xdotool(moveTo(window, onImage(0.3, 0.5)));
  xdotool(moveTo(window, onImage(0.5, 0.8)) + QStringList{"mouseup", "1"});
  ui::testing::settle();

  const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
  EXPECT_TRUE(shot.save(screenshotPath("image_editor_rectangle")));
  const QPoint edge = onImage(0.125, 0.5) * shot.devicePixelRatio();
  EXPECT_EQ(shot.pixelColor(edge), QColor(0x1E, 0x78, 0xF5)) << "the blue mark is on screen";

  clickAt(window, window->button(16)->geometry().center());  // 完成
  ASSERT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
  ASSERT_EQ(reply->kind(), ui::ChannelReply::Kind::Success);
  const QImage out = QImage::fromData(reply->value().asBytes().value_or(QByteArray()), "png");
  ASSERT_EQ(out.size(), QSize(320, 200));
  EXPECT_EQ(out.pixelColor(40, 100), QColor(0x1E, 0x78, 0xF5));
  EXPECT_EQ(out.pixelColor(100, 100), QColor(Qt::white));
}

}  // namespace
}  // namespace norvalet::desktop
