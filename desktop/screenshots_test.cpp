// Pictures of the window for a person to look at, never compared: the onboarding form and the
// conversation list, light and dark, on a real X server (xcb) at the scale the test is given.
// They land in NORVALET_SCREENSHOT_DIR, else in the build folder's "screenshots".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QListView>
#include <QPixmap>
#include <QTest>

#include "desktop/e2e_support.h"
#include "testing/support/tree_paths.h"

namespace norvalet::desktop::e2e {
namespace {

class Screenshots : public EndToEndTest {
 protected:
  // Paints the window as it is now into <dir>/<name>.png.
  void shoot(Interface& ui, const QString& name) { shoot(ui.root(), name); }
  void shoot(QWidget* window, const QString& name) {
    ui::testing::settle();
    QString dir = QString::fromLocal8Bit(qgetenv("NORVALET_SCREENSHOT_DIR"));
    if (dir.isEmpty())
      dir = QString::fromStdString(::norvalet::testsupport::BinaryDir()) +
            QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QPixmap picture = window->grab();
    ASSERT_FALSE(picture.isNull());
    const QString file = QDir(dir).filePath(name + ".png");
    ASSERT_TRUE(picture.save(file)) << file.toStdString();
    std::cout << "screenshot " << file.toStdString() << " " << picture.width() << "x"
              << picture.height() << "\n";
  }

  bool appearance(Interface& ui, const char* name) {
    if (!ui.setPreference(QStringLiteral("appearance"), ui::ChannelValue(name))) return false;
    // The palette moves over 200 ms; the picture waits for the end of the move.
    const QColor target =
        QString(name) == "dark" ? QColor(0x22, 0x22, 0x22) : QColor(0xFA, 0xFA, 0xFA);
    return waitFor([&] { return QGuiApplication::palette().color(QPalette::Window) == target; });
  }
};

TEST_F(Screenshots, OnboardingAndTheListLightAndDark) {
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  useAccountEnvironment(root_.path() / "alice", url_, ca_);
  Interface ui;
  ASSERT_TRUE(ui.start());
  ASSERT_TRUE(waitFor(
      [&] { return findNamed<QLineEdit>(ui.root(), QStringLiteral("用户名")) != nullptr; }));
  ASSERT_TRUE(appearance(ui, "light"));
  shoot(ui, "onboarding-light");
  ASSERT_TRUE(appearance(ui, "dark"));
  shoot(ui, "onboarding-dark");
  ASSERT_TRUE(appearance(ui, "light"));

  ASSERT_TRUE(ui.registerThroughForm("alice"));
  const Json alice = ui.identity();
  startPeer();
  peerSends(alice["userId"], "你好，alice 👋");
  ASSERT_TRUE(waitFor([&] { return conversationRows(ui.root()).contains("bob，1条未读"); }));
  shoot(ui, "list-light");
  ASSERT_TRUE(appearance(ui, "dark"));
  shoot(ui, "list-dark");
  ASSERT_TRUE(appearance(ui, "light"));

  // The open chat, then the same window at its narrowest: the chat alone with its way back, and
  // the list alone after it.
  auto* list = findNamed<QListView>(ui.root(), QStringLiteral("会话列表"));
  ASSERT_NE(list, nullptr);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(0, 0)).center());
  ASSERT_TRUE(waitFor([&] {
    auto* row = ui.root()->findChild<QWidget*>(QStringLiteral("message-row"));
    return row && row->isVisible();
  }));
  shoot(ui, "chat-light");
  ui.root()->resize(700, ui.root()->height());
  QAbstractButton* back = nullptr;
  ASSERT_TRUE(waitFor([&] {
    back = findNamed<QAbstractButton>(ui.root(), QStringLiteral("返回会话列表"));
    return back != nullptr;
  }));
  shoot(ui, "narrow-chat");
  QTest::mouseClick(back, Qt::LeftButton);
  ASSERT_TRUE(waitFor(
      [&] { return findNamed<QListView>(ui.root(), QStringLiteral("会话列表")) != nullptr; }));
  shoot(ui, "narrow-list");

  // Ctrl+comma: the desktop program opens its settings window beside the main one.
  ui.root()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(ui.root()));
  QTest::keyClick(ui.root(), Qt::Key_Comma, Qt::ControlModifier);
  QWidget* settings = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top != ui.root() && top->isVisible() && top->windowTitle() == QStringLiteral("设置")) {
        settings = top;
      }
    }
    return settings && findNamed<QAbstractButton>(settings, QStringLiteral("通用")) != nullptr;
  }));
  shoot(settings, "settings-window");
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
