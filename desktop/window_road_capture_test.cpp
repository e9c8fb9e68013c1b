// The screenshot road through the real program: the interface asks for a capture over the
// screenshot channel (as the chat's button will), and a person takes a region of the window
// through the overlay with the pointer, or leaves it with Escape.
#include <QClipboard>

#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

// The two helpers split the work: capture() sends the request and returns at once, and overlay()
// then waits for the window that the request brings up.
class CaptureRoad : public WindowRoad {
 protected:
  // The holder is shared between the caller and the callback, so a reply that comes after a failed
  // assertion has ended the test still has somewhere to go. An empty optional means no reply yet,
  // which differs from a reply whose value is null.
  std::shared_ptr<std::optional<ui::ChannelReply>> capture(Interface& ui) {
    auto reply = std::make_shared<std::optional<ui::ChannelReply>>();
    ui.window->hub()
        .channel(QStringLiteral("com.ostrand.norvalet/screenshot"))
        ->invoke(ui::ChannelSide::Interface, QStringLiteral("capture"), {},
                 [reply](const ui::ChannelReply& r) { *reply = r; });
    return reply;
  }
  // The overlay once it is up and takes the keys.
  QWidget* overlay() {
    QWidget* found = nullptr;
    const bool up = waitFor([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->windowTitle() == QStringLiteral("Norvalet 截图")) found = top;
      }
      // Being visible is not enough: the test's keys and pointer need a window that is on screen
      // and holds the focus. Without both in time, the result is null.
      return found && found->windowHandle() && found->windowHandle()->isExposed() &&
             found->hasFocus();
    });
    return up ? found : nullptr;
  }
};

TEST_F(CaptureRoad, ARegionOfTheWindowIsTakenThroughTheOverlayAndEscapeLeavesIt) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  ASSERT_NE(waitNamed<QLineEdit>(window, QStringLiteral("用户名")), nullptr);
  ui::testing::settle();
  const QPoint from = window->mapToGlobal(QPoint(20, 30));
  const QSize size(200, 120);
  QScreen* screen = window->screen();
  // Taken before the request, since the overlay would lie over these pixels. Both pictures are
  // brought to RGB32 so that the comparison is of colours, not of formats.
  const QImage before = screen->grabWindow(0, from.x(), from.y(), size.width(), size.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);

  auto reply = capture(ui);
  QWidget* shade = overlay();
  ASSERT_NE(shade, nullptr);
  WindowDriver hands(shade);
  const QPoint start = shade->mapFromGlobal(from);
  ASSERT_TRUE(hands.moveTo(shade, start));
  ASSERT_TRUE(hands.xdotool({"mousedown", "1"}));
  // A stop on the way, so the drag has movement between press and release. It ends 200 right and
  // 120 below its start, the size of the earlier grab.
  ASSERT_TRUE(hands.moveTo(shade, start + QPoint(90, 50)));
  ASSERT_TRUE(hands.moveTo(shade, start + QPoint(size.width(), size.height())));
  ASSERT_TRUE(hands.xdotool({"mouseup", "1"}));
  auto* toolbar = waitNamed<QWidget>(shade, QStringLiteral("截图工具栏"));
  ASSERT_NE(toolbar, nullptr);
  ASSERT_TRUE(waitFor([&] { return toolbar->isVisible(); }));
  EXPECT_EQ(ui::testing::accessibilityFaults(toolbar), QStringList());
  shoot(shade, "capture_overlay");

  ASSERT_TRUE(hands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return reply->has_value(); }));
  ASSERT_TRUE((*reply)->isSuccess());
  // A reply without bytes gives a null image, which fails the size check below.
  const QImage taken = QImage::fromData((*reply)->value().asBytes().value_or(QByteArray()), "png")
                           .convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(taken.size(), before.size());
  EXPECT_EQ(taken, before) << "the region's pixels as they were on screen";

  auto cancelled = capture(ui);
  shade = overlay();
  ASSERT_NE(shade, nullptr);
  ASSERT_TRUE(WindowDriver(shade).key("Escape"));
  ASSERT_TRUE(waitFor([&] { return cancelled->has_value(); }));
  // Leaving is a success with a null value, not an error.
  EXPECT_TRUE((*cancelled)->isSuccess());
  EXPECT_TRUE((*cancelled)->value().isNull());
  ASSERT_TRUE(ui.closeAndTearDown());
}

}  // namespace
}  // namespace norvalet::desktop::e2e
