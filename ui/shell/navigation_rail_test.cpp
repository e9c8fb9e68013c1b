/*
 * Checks the rail from outside: inputs go in through `setInputs`, and badges, names, menu entries
 * and action calls are read back. The fixture shows a rail whose select, reselect and settings
 * actions write into members the tests compare. Since the rail does not change the current section
 * by itself, a test that wants another state hands over new inputs. The avatar test builds its own
 * rail because it needs the avatar action, which the fixture leaves unset.
 */
#include "ui/shell/navigation_rail.h"

#include <gtest/gtest.h>

#include <QTest>

#include "ui/kit/avatar.h"

namespace norvalet::ui {
namespace {

class NavigationRailTest : public ::testing::Test {
 protected:
  NavigationRailTest() {
    EXPECT_TRUE(AppIconGlyphs::load());
    // The devices action stays empty as well; DevicesWithoutTheirActionDoNotReact depends on that.
    NavigationRailActions actions;
    actions.onSelect = [this](AppSection s) { m_selected.push_back(s); };
    actions.onReselect = [this] { ++m_reselected; };
    actions.onSettings = [this] { ++m_settings; };
    m_rail = std::make_unique<NavigationRail>(std::move(actions));
    m_rail->resize(60, 700);
    m_rail->show();
  }

  std::unique_ptr<NavigationRail> m_rail;
  std::vector<AppSection> m_selected;
  int m_reselected = 0;
  int m_settings = 0;
};

// One rail goes through the cases in turn, so dots must also disappear: the third case leaves a
// chats dot for 250 unread, and the fourth, with 0 unread, expects it gone. The third also shows
// that the dot follows the count and not the open section, as contacts is current there.
TEST_F(NavigationRailTest, DotsFollowUnreadAndMomentsReminders) {
  struct Case {
    int unread;
    std::optional<QString> actor;
    AppSection current;
    bool chatsDot;
    bool discoverDot;
  } const cases[] = {
      {0, std::nullopt, AppSection::chats, false, false},
      {1, std::nullopt, AppSection::chats, true, false},
      {250, std::nullopt, AppSection::contacts, true, false},
      {0, QStringLiteral("u2"), AppSection::discover, false, true},  // shown while open too
  };
  for (const Case& c : cases) {
    NavigationRailInputs inputs;
    inputs.unreadTotal = c.unread;
    inputs.momentsReminderActor = c.actor;
    inputs.current = c.current;
    m_rail->setInputs(inputs);
    UnreadDot* chats = m_rail->sectionButton(AppSection::chats)->badge();
    UnreadDot* discover = m_rail->sectionButton(AppSection::discover)->badge();
    EXPECT_EQ(chats != nullptr, c.chatsDot) << c.unread;
    EXPECT_EQ(discover != nullptr, c.discoverDot);
    // The chats dot is silent, with an empty name, while the discover dot carries its own
    // announcement.
    if (chats) {
      EXPECT_EQ(chats->size(), QSize(8, 8));
      EXPECT_TRUE(chats->accessibleName().isEmpty());
    }
    if (discover) {
      EXPECT_EQ(discover->size(), QSize(9, 9));
      EXPECT_EQ(discover->accessibleName(), "朋友圈有新提醒");
    }
  }
}

// Going from 1 to 7 unread changes nothing visible, so the same widget has to stay. The addresses
// are compared because a rebuilt dot would look just the same.
TEST_F(NavigationRailTest, ADotAlreadyShownIsKeptAcrossUpdates) {
  NavigationRailInputs inputs;
  inputs.unreadTotal = 1;
  m_rail->setInputs(inputs);
  UnreadDot* dot = m_rail->sectionButton(AppSection::chats)->badge();
  ASSERT_NE(dot, nullptr);
  inputs.unreadTotal = 7;
  m_rail->setInputs(inputs);
  EXPECT_EQ(m_rail->sectionButton(AppSection::chats)->badge(), dot);
}

// No inputs are set here, so the default current section, chats, has to apply from construction
// on.
TEST_F(NavigationRailTest, TappingTheSelectedSectionReselects) {
  QTest::mouseClick(m_rail->sectionButton(AppSection::chats), Qt::LeftButton);
  EXPECT_TRUE(m_selected.empty());
  EXPECT_EQ(m_reselected, 1);
  QTest::mouseClick(m_rail->sectionButton(AppSection::favorites), Qt::LeftButton);
  EXPECT_EQ(m_selected, std::vector<AppSection>{AppSection::favorites});
  // The click on favorites was only reported: `nextCheckState` is empty, so the check stays on
  // chats until the owner sends inputs with a new current section.
  EXPECT_TRUE(m_rail->sectionButton(AppSection::chats)->isChecked());
  EXPECT_FALSE(m_rail->sectionButton(AppSection::favorites)->isChecked());
}

TEST_F(NavigationRailTest, DevicesWithoutTheirActionDoNotReact) {
  NavigationRailInputs inputs;
  inputs.devicesAvailable = true;  // but no devices action was given
  m_rail->setInputs(inputs);
  // Availability alone does not enable the button; the action has to exist too. The disabled
  // button still keeps its accessible name.
  EXPECT_FALSE(m_rail->devicesButton()->isEnabled());
  EXPECT_EQ(m_rail->devicesButton()->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(m_rail->devicesButton()->accessibleName(), "设备");
  EXPECT_EQ(m_rail->moreButton()->accessibleName(), "更多");
  EXPECT_EQ(m_rail->avatarButton()->accessibleName(), "个人信息");
}

TEST_F(NavigationRailTest, MoreMenuOffersSettingsAndTheConnectionState) {
  NavigationRailInputs inputs;
  inputs.connection = ConnectionPhase::connected;
  m_rail->setInputs(inputs);
  // The list is taken once and read again after later updates, so the rail must change the text of
  // its connection entry in place; rebuilding the menu would leave these pointers dangling.
  const QList<QAction*> entries = m_rail->moreMenu()->actions();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0]->text(), "设置");
  EXPECT_TRUE(entries[1]->isSeparator());
  EXPECT_EQ(entries[2]->text(), "已连接");
  EXPECT_FALSE(entries[2]->isEnabled());
  entries[0]->trigger();
  EXPECT_EQ(m_settings, 1);

  // Attempts that fail on the server's certificate say so until one gets through.
  inputs.connection = ConnectionPhase::waitingToReconnect;
  inputs.connectionCertificateFails = true;
  m_rail->setInputs(inputs);
  EXPECT_EQ(entries[2]->text(), "等待重新连接…（服务器的证书无法验证）");
  // The certificate flag is still true here, so the connected phase has to drop the suffix by
  // itself.
  inputs.connection = ConnectionPhase::connected;
  m_rail->setInputs(inputs);
  EXPECT_EQ(entries[2]->text(), "已连接");
}

}  // namespace
}  // namespace norvalet::ui

namespace norvalet::ui {
namespace {

// The avatar in the rail's own button: the screens' avatar of this user.
const Avatar* railAvatarOf(const NavigationRail& rail) {
  // findChildren searches nested children too, and dynamic_cast picks the avatar by its C++ type
  // without relying on Qt's meta-object. Without a match the result is null, which the test
  // asserts on before using it.
  for (QWidget* widget : rail.avatarButton()->findChildren<QWidget*>()) {
    if (auto* avatar = dynamic_cast<const Avatar*>(widget)) return avatar;
  }
  return nullptr;
}

TEST(NavigationRailAvatarTest, TheOwnAvatarShowsThePersonAndOpensFromItsButton) {
  QWidget* openedFrom = nullptr;
  NavigationRailActions actions;
  actions.onAvatar = [&](QWidget* control) { openedFrom = control; };
  NavigationRail rail(std::move(actions));
  rail.resize(60, 700);
  rail.show();
  NavigationRailInputs inputs;
  inputs.displayName = "alice";
  inputs.userId = QStringLiteral("u-alice");
  rail.setInputs(inputs);
  const Avatar* avatar = railAvatarOf(rail);
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->name(), "alice");
  EXPECT_EQ(avatar->initial(), "A");
  inputs.displayName = "bob";
  rail.setInputs(inputs);
  // Looked up again after the update, so the test holds whether the rail renames its avatar view
  // or replaces it.
  ASSERT_NE(railAvatarOf(rail), nullptr);
  EXPECT_EQ(railAvatarOf(rail)->name(), "bob");
  QTest::mouseClick(rail.avatarButton(), Qt::LeftButton);
  // The action receives the button itself as its control, not the avatar view inside it.
  EXPECT_EQ(openedFrom, rail.avatarButton());
}

}  // namespace
}  // namespace norvalet::ui
