// The own profile as a person reaches it in the real window: the rail's own avatar opens the
// profile card, its more menu opens the account-and-devices dialog, and the link of a fresh
// computer is confirmed in its window (the signed-in device that authorises it is a peer core:
// this program has no screen for that side).
#include <QClipboard>

#include "desktop/window_road_test_util.h"

namespace norvalet::desktop::e2e {
namespace {

class ProfileRoad : public WindowRoad {};

// Turns the wheel over the control's column until the whole control shows (a short window
// scrolls the link view's column); true once it does.
bool wheelIntoView(const WindowDriver& hands, QWidget* control) {
  const auto shows = [control] {
    return control->visibleRegion().boundingRect().height() == control->height();
  };
  for (int turn = 0; turn < 5 && !shows(); ++turn) {
    if (!hands.wheel(control->parentWidget(), 3, false)) return false;
    waitFor(shows, 500);
  }
  return shows();
}

TEST_F(ProfileRoad, TheOwnAvatarOpensTheProfileCardAndTheAccountDialog) {
  Interface ui;
  QWidget* window = openWindow(ui, "alice");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  ASSERT_TRUE(ui.registerThroughForm(QStringLiteral("alice"))) << shownTexts(window);
  const QString userId = QString::fromStdString(ui.identity().value("userId", ""));
  ASSERT_FALSE(userId.isEmpty());

  // The card opens beside the avatar, faded in.
  auto* avatar = waitNamed<QAbstractButton>(window, QStringLiteral("个人信息"));
  ASSERT_NE(avatar, nullptr);
  ASSERT_TRUE(hands.click(avatar));
  auto* more = waitNamed<QAbstractButton>(window, QStringLiteral("个人资料更多操作"));
  ASSERT_NE(more, nullptr) << shownTexts(window);
  ASSERT_NE(findNamed<QAbstractButton>(window, QStringLiteral("打开文件传输助手")), nullptr);
  // The own picture is the crop dialog's button now that the window crops avatars.
  ASSERT_NE(findNamed<QAbstractButton>(window, QStringLiteral("更换我的头像")), nullptr);
  EXPECT_GT(more->mapTo(window, QPoint(0, 0)).x(),
            avatar->mapTo(window, QPoint(avatar->width(), 0)).x());
  QTest::qWait(300);  // the fade is over
  shoot(window, "profile-panel");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "profile panel";

  // A click outside closes it; the avatar opens it again.
  ASSERT_TRUE(hands.click(window, QPoint(window->width() - 40, window->height() - 40)));
  ASSERT_TRUE(waitFor([&] {
    return findNamed<QAbstractButton>(window, QStringLiteral("个人资料更多操作")) == nullptr;
  }));
  ASSERT_TRUE(hands.click(avatar));
  ASSERT_NE(waitNamed<QAbstractButton>(window, QStringLiteral("个人资料更多操作")), nullptr);
  QTest::qWait(300);  // the fade is over
  // The card builds its body anew at every notice of the state, so its button is found after
  // the wait, right before the click.
  more = waitNamed<QAbstractButton>(window, QStringLiteral("个人资料更多操作"));
  ASSERT_NE(more, nullptr);

  // The more menu: "账号与设备" takes the card away and opens the dialog.
  ASSERT_TRUE(hands.click(more));
  auto* entry = waitNamed<QAbstractButton>(window, QStringLiteral("账号与设备"));
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  ASSERT_NE(findNamed<QAbstractButton>(window, QStringLiteral("复制我的用户 ID")), nullptr);
  shoot(window, "profile-more-menu");
  ASSERT_TRUE(hands.click(entry));
  QWidget* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = shownDialogTitled(QStringLiteral("账号与设备"))); }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_TRUE(waitFor([&] {
    return findNamed<QAbstractButton>(window, QStringLiteral("个人资料更多操作")) == nullptr;
  })) << "the card has gone";

  // The own user ID, the device list, the fingerprint.
  ASSERT_TRUE(waitFor([&] { return showsLabelText(dialog, userId); })) << shownTexts(dialog);
  // This computer is listed under the name the core gave it (the host name), marked current.
  ASSERT_TRUE(waitFor([&] {
    for (const QString& name : ui::testing::accessibleNames(dialog)) {
      if (name.endsWith(QStringLiteral(" · 本机"))) return true;
    }
    return false;
  })) << ui::testing::accessibleNames(dialog).join(" | ").toStdString();
  EXPECT_TRUE(showsLabelText(dialog, QStringLiteral("我的安全码指纹"))) << shownTexts(dialog);
  EXPECT_FALSE(showsLabelText(dialog, QStringLiteral("还没算出来"))) << "the fingerprint is shown";
  shoot(dialog, "account-devices");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(dialog).join("; ").toStdString(), "")
      << "account and devices";
  WindowDriver dialogHands(dialog);
  auto* close = findNamed<QAbstractButton>(dialog, QStringLiteral("关闭"));
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(dialogHands.click(close));
  ASSERT_TRUE(waitFor([&] { return shownDialogTitled(QStringLiteral("账号与设备")) == nullptr; }));
  ASSERT_TRUE(ui.closeAndTearDown());
}

// A fresh computer's window shows the offer, the account's device (a peer core) prepares and
// authorises it, and the window's confirmation signs it in as that account.
TEST_F(ProfileRoad, ALinkIsConfirmedInTheFreshWindow) {
  const Json bob = startPeer();
  const std::string bobId = bob.value("userId", "");
  ASSERT_FALSE(bobId.empty());
  Interface ui;
  QWidget* window = openWindow(ui, "fresh");
  ASSERT_NE(window, nullptr);
  WindowDriver hands(window);
  auto* entry = waitNamed<QAbstractButton>(window, QStringLiteral("用已登录的设备扫码登录"));
  ASSERT_NE(entry, nullptr) << shownTexts(window);
  ASSERT_TRUE(hands.click(entry));
  ASSERT_NE(waitNamed<QWidget>(window, QStringLiteral("登录二维码，用已登录的设备扫描")), nullptr)
      << shownTexts(window);
  auto* copy = waitNamed<QAbstractButton>(window, QStringLiteral("复制链接"));
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(wheelIntoView(hands, copy));
  ASSERT_TRUE(hands.click(copy));
  ASSERT_NE(waitNamed<QAbstractButton>(window, QStringLiteral("重新复制链接")), nullptr);
  const std::string offer = QGuiApplication::clipboard()->text().toStdString();
  ASSERT_FALSE(offer.empty());

  const QString shown = peerPreparesLink(offer);
  ASSERT_FALSE(shown.isEmpty());
  ASSERT_TRUE(waitFor([&] { return showsLabelText(window, shown); })) << shownTexts(window);
  auto* confirm = waitNamed<QAbstractButton>(window, QStringLiteral("两端一致，继续"));
  ASSERT_NE(confirm, nullptr);
  shoot(window, "link-confirm");
  EXPECT_EQ(ui::testing::windowAccessibilityFaults(window).join("; ").toStdString(), "")
      << "link confirmation";

  ok(*peer_, "device.link.authorize", Json{{"platform", 3}, {"history", "all"}});
  ASSERT_TRUE(wheelIntoView(hands, confirm));
  ASSERT_TRUE(hands.click(confirm));
  ASSERT_TRUE(waitFor([&] { return showsConversationList(window); }, 120000)) << shownTexts(window);
  EXPECT_EQ(ui.identity().value("userId", ""), bobId);
  ASSERT_TRUE(ui.closeAndTearDown());
  stopPeer();
}

}  // namespace
}  // namespace norvalet::desktop::e2e
