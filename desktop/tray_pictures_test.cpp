// The tray icon as a person sees it: the program's real tray parts beside trayer (an XEmbed
// tray) on the virtual display, with the badge at 7 and at "99+" on a light and a dark tray.
// The pictures land in the build's screenshots folder for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>

#include "desktop/tray_attention.h"
#include "testing/support/tree_paths.h"
#include "testing/ui/qt_wait.h"

namespace norvalet::desktop {
namespace {

class Trayer {
 public:
  explicit Trayer(const char* tint) {
    m_process.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                               "--height", "32", "--transparent", "false", "--tint", tint});
  }
  ~Trayer() {
    m_process.kill();
    m_process.waitForFinished();
  }

 private:
  QProcess m_process;
};

// The top right corner, where trayer sits.
QImage corner() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect whole = screen->geometry();
  return screen->grabWindow(0, whole.right() - 159, 0, 160, 48).toImage();
}

TEST(TrayPictures, TheBadgeOnALightAndADarkTray) {
  const QString folder = QString::fromStdString(testsupport::BinaryDir()) + "/screenshots";
  QDir().mkpath(folder);
  for (const auto& [tint, look] : {std::pair{"0xf2f2f2", "light"}, std::pair{"0x202020", "dark"}}) {
    Trayer trayer(tint);
    ASSERT_TRUE(ui::testing::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    ui::ChannelHub hub;
    HostWindow window;
    window.create("tray pictures", QPoint(10, 10), QSize(200, 100));
    TrayAttention tray(hub.channel(kMessageAlertsChannel), &window, desktopTrayParts());
    ASSERT_TRUE(tray.iconAdded());
    for (const auto& [count, name] : {std::pair{7, "7"}, std::pair{100, "99plus"}}) {
      std::optional<ui::ChannelReply> reply;
      hub.channel(kMessageAlertsChannel)
          ->invoke(ui::ChannelSide::Interface, "setUnread",
                   ui::ChannelValue::Map{{"badgeCount", count}, {"attentionCount", count}},
                   [&](const ui::ChannelReply& r) { reply = r; });
      ASSERT_TRUE(ui::testing::waitUntil([&] { return reply.has_value(); }));
      // The tray repaints the embedded icon on its own time: wait until the corner shows the
      // badge's red.
      QImage picture;
      ASSERT_TRUE(ui::testing::waitUntil([&] {
        picture = corner();
        for (int y = 0; y < picture.height(); ++y) {
          for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixel(x, y) == qRgb(225, 48, 56)) return true;
          }
        }
        return false;
      }));
      EXPECT_TRUE(picture.save(QString("%1/tray-badge-%2-%3.png").arg(folder, name, look)));
    }
  }
}

}  // namespace
}  // namespace norvalet::desktop
