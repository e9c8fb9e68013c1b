// The settings as a person uses them in the real window: Ctrl+comma opens the settings window,
// clicks at window coordinates turn the window dark and the text larger (the main window follows
// at once), the storage figures show and a clean-up runs, an update check answers, and the
// account signs out from there, back to onboarding.
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSlider>

#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

class SettingsRoad : public WindowRoad {};

// The shown top-level window that is not the main one and holds `name`, or whose title it is.
QWidget* shownWindow(const QString& title, const QWidget* except = nullptr) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top != except && top->isVisible() && top->windowTitle() == title) return top;
  }
  return nullptr;
}

QWidget* waitWindow(const QString& title, const QWidget* except = nullptr) {
  QWidget* found = nullptr;
  waitFor([&] {
    found = shownWindow(title, except);
    return found != nullptr;
  });
  return found;
}

bool showsText(QWidget* root, const QString& part) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text().contains(part)) return true;
  }
  return false;
}

// Wheels the settings body down until `target` lies wholly in its viewport, as a person scrolls.
bool scrollTo(const WindowDriver& hands, QWidget* settings, QWidget* target) {
  auto* body = settings->findChild<QAbstractScrollArea*>("settings-body");
  if (!body || !target) return false;
  QWidget* viewport = body->viewport();
  // The pointer goes over the body once: moving it where it already is waits for a motion that
  // never comes.
  if (!hands.moveTo(viewport)) return false;
  for (int turn = 0; turn < 40; ++turn) {
    ui::testing::settle();
    const QRect shown(target->mapTo(viewport, QPoint(0, 0)), target->size());
    if (viewport->rect().contains(shown)) return true;
    const bool up = shown.top() < 0;
    if (!hands.xdotool({"click", "--repeat", "2", "--delay", "10", up ? "4" : "5"})) return false;
  }
  return false;
}

bool dark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// Clicks the button of a shown message box (or dialog) titled `title` whose label is `label`.
bool answer(const QString& title, const QString& label) {
  QWidget* box = waitWindow(title);
  if (!box || !QTest::qWaitForWindowExposed(box)) return false;
  ui::testing::settle();
  for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->text() == label) {
      QPointer<QWidget> shown(box);
      return WindowDriver(box).click(button) && waitFor([&] { return !shown || !shown->isVisible(); });
    }
  }
  ADD_FAILURE() << "no button " << label.toStdString() << " in " << title.toStdString();
  return false;
}

TEST_F(SettingsRoad, OpenTurnDarkAndLargerCleanCheckAndSignOut) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  // Registering is the onboarding road's; here it is only the way in.
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice")));
  ASSERT_TRUE(waitFor([&] { return showsConversationList(window); })) << shownTexts(window);
  ASSERT_TRUE(hands.click(window, QPoint(window->width() * 3 / 4, window->height() / 2)));
  ASSERT_TRUE(hands.key("ctrl+comma"));
  QWidget* settings = waitWindow(QStringLiteral("设置"), window);
  ASSERT_NE(settings, nullptr) << "no settings window";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  WindowDriver settingsHands(settings);
  auto* general = waitNamed<QAbstractButton>(settings, QStringLiteral("通用"));
  ASSERT_NE(general, nullptr);
  shoot(settings, "settings-account-light");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("; ").toStdString(), "") << "account tab";

  // The general tab: dark by the appearance picker, and the largest text by a click at the
  // slider's right end. The main window follows each at once.
  ASSERT_TRUE(settingsHands.click(general));
  auto* appearance = waitNamed<QComboBox>(settings, QStringLiteral("外观"));
  ASSERT_NE(appearance, nullptr);
  shoot(settings, "settings-general-light");
  ASSERT_TRUE(settingsHands.click(appearance));
  ASSERT_TRUE(waitFor([&] { return appearance->view()->isVisible(); }));
  ASSERT_TRUE(settingsHands.key("Down"));
  ASSERT_TRUE(settingsHands.key("Down"));
  ASSERT_TRUE(settingsHands.key("Return"));
  ASSERT_TRUE(waitFor([&] { return dark(QApplication::palette()); })) << "main window stays light";
  ASSERT_TRUE(waitFor([&] { return dark(settings->findChild<QWidget*>("settings-window-root")->palette()); }));
  auto* slider = findNamed<QSlider>(settings, QStringLiteral("字体大小"));
  ASSERT_NE(slider, nullptr);
  ASSERT_TRUE(settingsHands.click(slider, QPoint(slider->width() - 2, slider->height() / 2)));
  ASSERT_TRUE(waitFor([&] { return showsText(settings, QStringLiteral("当前缩放 1.55 倍")); }));
  ASSERT_TRUE(waitFor([&] { return QApplication::font().pixelSize() == 20; }))
      << QApplication::font().pixelSize();
  shoot(settings, "settings-general-dark-large");
  shoot(window, "main-dark-large");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("; ").toStdString(), "") << "general tab";

  // The storage figures are the core's; a clean-up reports its result.
  ASSERT_TRUE(settingsHands.click(findNamed<QAbstractButton>(settings, QStringLiteral("账号与存储"))));
  auto* manage = waitNamed<QAbstractButton>(settings, QStringLiteral("管理"));
  ASSERT_NE(manage, nullptr);
  ASSERT_TRUE(waitFor([&] { return manage->isEnabled(); }));
  ASSERT_TRUE(waitFor([&] {
    QWidget* row = settings->findChild<QWidget*>("storage-row");
    return row && (showsText(row, " B") || showsText(row, " KB") || showsText(row, " MB"));
  })) << shownTexts(settings);
  ASSERT_TRUE(scrollTo(settingsHands, settings, manage));
  ASSERT_TRUE(settingsHands.click(manage));
  QWidget* storage = waitWindow(QStringLiteral("存储空间"));
  ASSERT_NE(storage, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(storage));
  ASSERT_TRUE(waitFor([&] { return showsText(storage, QStringLiteral("合计：")); }));
  auto* clean = findNamed<QAbstractButton>(storage, QStringLiteral("清理未引用附件"));
  ASSERT_NE(clean, nullptr);
  ASSERT_TRUE(waitFor([&] { return clean->isEnabled(); }));
  ASSERT_TRUE(WindowDriver(storage).click(clean));
  ASSERT_TRUE(answer(QStringLiteral("清理未引用的附件？"), QStringLiteral("清理")));
  ASSERT_TRUE(waitFor([&] { return showsText(storage, QStringLiteral("已清理 0 个文件，释放 0 B")); }))
      << shownTexts(storage);
  auto* done = findNamed<QAbstractButton>(storage, QStringLiteral("完成"));
  ASSERT_TRUE(waitFor([&] { return done->isEnabled(); }));
  shoot(storage, "settings-storage-cleaned");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(storage).join("; ").toStdString(), "") << "storage";
  QPointer<QWidget> storageShown(storage);
  ASSERT_TRUE(WindowDriver(storage).click(done));
  ASSERT_TRUE(waitFor([&] { return !storageShown || !storageShown->isVisible(); }));

  // The update check against the test server, which publishes nothing.
  ASSERT_TRUE(settingsHands.click(findNamed<QAbstractButton>(settings, QStringLiteral("关于 Norvalet"))));
  auto* check = waitNamed<QAbstractButton>(settings, QStringLiteral("检查更新"));
  ASSERT_NE(check, nullptr);
  ASSERT_TRUE(settingsHands.click(check));
  ASSERT_TRUE(waitFor([&] { return showsText(settings, QStringLiteral("当前已是最新版本")); }))
      << shownTexts(settings);
  shoot(settings, "settings-about-dark");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(settings).join("; ").toStdString(), "") << "about tab";

  // Signing out the account's only device deregisters it after the typed confirmation; the
  // settings window closes and the main window is back at onboarding.
  ASSERT_TRUE(settingsHands.click(findNamed<QAbstractButton>(settings, QStringLiteral("账号与存储"))));
  // The account's devices come from the core: this computer, online.
  ASSERT_TRUE(waitFor([&] { return showsText(settings, QStringLiteral("在线")); }))
      << shownTexts(settings);
  auto* signOut = waitNamed<QAbstractButton>(settings, QStringLiteral("退出登录"));
  ASSERT_NE(signOut, nullptr);
  ASSERT_TRUE(waitFor([&] { return signOut->isEnabled(); }));
  ASSERT_TRUE(scrollTo(settingsHands, settings, signOut));
  ASSERT_TRUE(settingsHands.click(signOut));
  ASSERT_TRUE(answer(QStringLiteral("退出 Norvalet？"), QStringLiteral("退出登录")));
  QWidget* deregister = waitWindow(QStringLiteral("永久注销账号"));
  ASSERT_NE(deregister, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(deregister));
  auto* field = deregister->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  WindowDriver deregisterHands(deregister);
  ASSERT_TRUE(deregisterHands.click(field));
  ASSERT_TRUE(deregisterHands.type("alice"));
  ASSERT_TRUE(waitFor([&] { return field->text() == "alice"; }));
  ASSERT_TRUE(answer(QStringLiteral("永久注销账号"), QStringLiteral("永久注销账号")));
  ASSERT_TRUE(waitFor([&] { return shownWindow(QStringLiteral("设置"), window) == nullptr; }));
  ASSERT_TRUE(waitFor([&] { return findNamed<QLineEdit>(window, QStringLiteral("用户名")); }))
      << shownTexts(window);
  shoot(window, "main-after-sign-out");
}

}  // namespace
}  // namespace norvalet::desktop::e2e
