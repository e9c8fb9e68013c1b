/*
 * Drives the device widgets through a fake port whose calls stay pending until the test answers
 * them by index. That lets a test look at the state during a wait and give answers out of order.
 * The fixture records what the widgets sent, while plain tests cover the text functions and the
 * typed-name prompt. Indexes count calls from 0 in the order the widgets made them, so an added or
 * removed call shifts the later ones.
 */
#include "ui/contacts/account_devices.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include "testing/ui/accessibility_walk.h"
#include "ui/contacts/contacts_test_util.h"

namespace norvalet::ui {
namespace {

using testing::HeldCalls;
using testing::settle;

// The online flag and last-seen time keep their defaults, which the subtitle test relies on for
// its "从未上线" case.
DeviceSummary device(QString id, QString platform, bool current = false,
                     std::optional<QString> name = std::nullopt) {
  DeviceSummary out;
  out.deviceId = std::move(id);
  out.platform = std::move(platform);
  out.current = current;
  out.name = std::move(name);
  return out;
}

QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    // The visibility test matters: a rebuild hides the old rows and deletes them later, so a stale
    // button with the same name may still be among the children.
    if (button->accessibleName() == name && button->isVisible()) return button;
  }
  return nullptr;
}

// Pairs each spelling with its title and icon, so the two functions cannot drift apart unnoticed.
// The row " windows" fixes that blanks are not trimmed.
TEST(PlatformTest, TitlesAndIconsByTheLowerCasedText) {
  struct Case {
    const char* platform;
    const char* title;
    AppIcon icon;
  } const cases[] = {
      {"1", "Mac", AppIcon::mac},
      {"MacOS", "Mac", AppIcon::mac},
      {"MACOS", "Mac", AppIcon::mac},
      {"darwin", "Mac", AppIcon::mac},
      {"2", "iPhone", AppIcon::device},
      {"IPhone", "iPhone", AppIcon::device},
      {"ios", "iPhone", AppIcon::device},
      {"3", "电脑", AppIcon::window},
      {"Windows", "电脑", AppIcon::window},
      {"win", "电脑", AppIcon::window},
      {" windows", "未知设备", AppIcon::device},
      {"", "未知设备", AppIcon::device},
      {"4", "未知设备", AppIcon::device},
      {"linux", "未知设备", AppIcon::device},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    EXPECT_EQ(platformTitle(QString::fromUtf8(c.platform)), QString::fromUtf8(c.title));
    EXPECT_EQ(platformIcon(QString::fromUtf8(c.platform)), c.icon);
  }
}

TEST(DeviceTextTest, TitlesAndSubtitles) {
  EXPECT_EQ(deviceTitle(device("d", "3")), QStringLiteral("电脑"));
  EXPECT_EQ(deviceTitle(device("d", "3", true)), QStringLiteral("电脑 · 本机"));
  EXPECT_EQ(deviceTitle(device("d", "1", false, QStringLiteral("   "))), QStringLiteral("Mac"));
  EXPECT_EQ(deviceTitle(device("d", "1", true, QStringLiteral(" 书房 "))),
            QStringLiteral("书房 · 本机"));
  DeviceSummary d = device("d", "2");
  EXPECT_EQ(deviceSubtitle(d), QStringLiteral("从未上线"));
  d.online = true;
  // Online with no last-seen time checks that the online flag is tested first.
  d.lastSeenAt = 0;
  EXPECT_EQ(deviceSubtitle(d), QStringLiteral("在线"));
  d.online = false;
  // A fixed clock on the same day makes the expected text just "09:30". Both times are built and
  // shown as local time, so the time zone of the machine does not matter.
  const QDateTime now(QDate(2026, 1, 5), QTime(15, 0));
  d.lastSeenAt = QDateTime(QDate(2026, 1, 5), QTime(9, 30)).toMSecsSinceEpoch();
  EXPECT_EQ(deviceSubtitle(d, now), QStringLiteral("最后在线 09:30"));
}

// The members outlive the widgets, which are locals of each test body. A section's destructor
// calls the stop function, and that still writes to nameChanged.
class DeviceListTest : public ::testing::Test {
 protected:
  AccountDevicesPort port() {
    AccountDevicesPort out;
    out.loadDevices = [this] { return loads.next(); };
    out.signOutDevice = [this](const QString& id) {
      signedOut << id;
      return signOuts.next();
    };
    out.signOut = [this](bool preserve, bool deregister) {
      accountSignOuts.push_back({preserve, deregister});
      return accountAnswers.next();
    };
    // Keeps one callback at a time; the returned function clears it, as a real watcher would stop
    // calling back.
    out.watchDeviceNames = [this](std::function<void()> callback) {
      nameChanged = std::move(callback);
      return std::function<void()>([this] { nameChanged = nullptr; });
    };
    out.identity = Identity{QStringLiteral("u1"), QStringLiteral("alice"), std::nullopt,
                            QStringLiteral("11111 22222")};
    return out;
  }

  HeldCalls<std::vector<DeviceSummary>> loads;
  HeldCalls<std::optional<QString>> signOuts;
  HeldCalls<SignOutOutcome> accountAnswers;
  QStringList signedOut;
  std::vector<std::pair<bool, bool>> accountSignOuts;
  std::function<void()> nameChanged;
};

// Call 0 is the creation load and the two notices make calls 1 and 2. Call 2 is answered first
// with two devices, so the empty answer to call 1 comes too late and must not clear the list.
TEST_F(DeviceListTest, TwoQuickNameNoticesApplyOnlyTheSecondLoad) {
  DeviceListSection section(port());
  section.show();
  settle();
  EXPECT_TRUE(section.loading());
  loads.answer(0, std::vector{device("a", "3", true)});
  ASSERT_TRUE(nameChanged);
  nameChanged();
  nameChanged();
  ASSERT_EQ(loads.count(), 3);
  loads.answer(2, std::vector{device("a", "3", true), device("b", "1")});
  loads.answer(1, std::vector<DeviceSummary>{});
  EXPECT_EQ(section.devices().size(), 2u);
  EXPECT_EQ(testing::accessibilityFaults(&section).join("\n").toStdString(), "");
}

TEST_F(DeviceListTest, SigningOutAnotherDeviceRunsOneAtATimeAndReloads) {
  DeviceListSection section(port());
  section.show();
  settle();
  loads.answer(0, std::vector{device("a", "3", true), device("b", "1"), device("c", "2")});
  EXPECT_EQ(buttonNamed(&section, QStringLiteral("退出登录 电脑 · 本机")), nullptr)
      << "this computer has no sign-out button";
  QAbstractButton* mac = buttonNamed(&section, QStringLiteral("退出登录 Mac"));
  ASSERT_NE(mac, nullptr);
  QTest::mouseClick(mac, Qt::LeftButton);
  settle();
  // Calls the section directly while "b" is still pending. signedOut holding just "b" shows that
  // the request for "c" was dropped.
  section.signOut(section.devices()[2]);
  EXPECT_EQ(signedOut, QStringList{"b"});
  EXPECT_EQ(section.signingOut(), QStringLiteral("b"));
  signOuts.answer(0, QStringLiteral("设备退出失败"));
  EXPECT_EQ(section.error(), QStringLiteral("设备退出失败"));
  EXPECT_EQ(loads.count(), 1) << "a failure does not reload";
  // The second attempt succeeds, which must clear the earlier error and start load number two.
  section.signOut(section.devices()[1]);
  signOuts.answer(1, std::nullopt);
  EXPECT_FALSE(section.error());
  EXPECT_EQ(loads.count(), 2);
}

TEST_F(DeviceListTest, WithoutTheActionsTheListSaysSo) {
  DeviceListSection section(AccountDevicesPort{});
  section.show();
  settle();
  EXPECT_TRUE(testing::accessibleNames(&section).contains(
      QStringLiteral("核心进程还没起来，暂时读不到设备列表。")));
  // An empty port has no identity either, so the view builds no sign-out row and the button stays
  // null.
  AccountDevicesView view(AccountDevicesPort{}, {});
  EXPECT_EQ(view.signOutButton(), nullptr);
}

// Walks one view through four clicks: declined, last device with the prompt declined, last device
// with the prompt accepted and then a network failure, and at last success. Each step depends on
// the view being idle again after the one before.
TEST_F(DeviceListTest, SignOutThroughTheLastDeviceAndTheTypedUserName) {
  int closes = 0;
  int asked = 0;
  QStringList deregisterNames;
  bool deregisterAnswer = false;
  AccountDevicesView::Confirmations confirmations;
  // Declines the first question and accepts the later ones.
  confirmations.signOut = [&](QWidget*) { return ++asked > 1; };
  confirmations.deregister = [&](QWidget*, const QString& name) {
    deregisterNames << name;
    return deregisterAnswer;
  };
  AccountDevicesView view(
      port(), [&] { ++closes; }, confirmations);
  view.show();
  settle();
  EXPECT_EQ(testing::accessibilityFaults(&view).join("\n").toStdString(), "");
  QTest::mouseClick(view.copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("u1"));
  EXPECT_EQ(view.copyButton()->text(), QStringLiteral("已复制"));

  // Declining the first confirmation sends nothing.
  view.signOutButton()->click();
  settle();
  EXPECT_TRUE(accountSignOuts.empty());
  // The last device: the prompt is declined, and the view is idle without an error.
  view.signOutButton()->click();
  settle();
  ASSERT_EQ(accountSignOuts.size(), 1u);
  EXPECT_EQ(accountSignOuts[0], std::make_pair(true, false));
  EXPECT_TRUE(view.signingOutAccount());
  // The message "x" must not surface: a lastDevice failure leads to the prompt and not to the
  // error line.
  accountAnswers.answer(0,
                        SignOutOutcome{SignOutFailureKind::lastDevice, QStringLiteral("x"), false});
  EXPECT_EQ(deregisterNames, QStringList{"alice"});
  EXPECT_FALSE(view.signingOutAccount());
  EXPECT_FALSE(view.error());
  // Accepted: the sign-out runs again with the deregistration confirmed, without asking again.
  deregisterAnswer = true;
  view.signOutButton()->click();
  settle();
  accountAnswers.answer(1, SignOutOutcome{SignOutFailureKind::lastDevice, QString(), false});
  // One call came from the second click and two from the third, whose repeat carries the confirmed
  // deregistration.
  ASSERT_EQ(accountSignOuts.size(), 3u);
  EXPECT_EQ(accountSignOuts[2], std::make_pair(true, true));
  // Three clicks, three questions: the repeated sign-out did not ask again.
  EXPECT_EQ(asked, 3);
  accountAnswers.answer(
      2, SignOutOutcome{SignOutFailureKind::network, QStringLiteral("网络不通"), false});
  EXPECT_EQ(view.error(), QStringLiteral("网络不通"));
  EXPECT_EQ(closes, 0);
  view.signOutButton()->click();
  settle();
  // An outcome without a failure is the one result that closes the view.
  accountAnswers.answer(3, SignOutOutcome{});
  EXPECT_EQ(closes, 1);
}

// Covers a shorter text, a trailing blank and a different case before the exact name, so each near
// miss has to leave the button disabled.
TEST(DeregisterPromptTest, OnlyTheExactUserNameEnablesTheButton) {
  std::optional<bool> answer;
  DeregisterPrompt prompt(QStringLiteral("alice"), [&](bool yes) { answer = yes; });
  prompt.show();
  const std::pair<const char*, bool> cases[] = {
      {"", false}, {"alic", false}, {"alice ", false}, {"Alice", false}, {"alice", true}};
  for (const auto& [typed, enabled] : cases) {
    prompt.field()->setText(QString::fromUtf8(typed));
    EXPECT_EQ(prompt.confirmButton()->isEnabled(), enabled) << typed;
  }
  prompt.confirmButton()->click();
  EXPECT_EQ(answer, true);
  // With no user name, the empty field equals the name, and the button must still stay disabled.
  DeregisterPrompt nameless(QString(), [&](bool yes) { answer = yes; });
  EXPECT_FALSE(nameless.confirmButton()->isEnabled());
  nameless.field()->setText(QString());
  EXPECT_FALSE(nameless.confirmButton()->isEnabled());
}

}  // namespace
}  // namespace norvalet::ui
